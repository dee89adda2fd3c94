#pragma once
// The library "studio": speak, open_in_media_editor, open_in_3d_editor,
// texture_from_pictures and switch_studio act in the user's Studio window.
// Each checks its arguments (files through the workspace guard, their kind
// and size), hands one request to the StudioDoor and answers the page's
// answer as {"text": …}.
#include <quorvane/agent_tools/executor/doors.hpp>
#include <quorvane/agent_tools/executor/tool.hpp>
#include <quorvane/agent_tools/executor/tool_context.hpp>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace quorvane::agent_tools {

class ToolDispatcher;

inline constexpr std::uint64_t kPictureLimit = 64ull * 1024 * 1024;
inline constexpr std::uint64_t kModelLimit = 256ull * 1024 * 1024;

// speak, open_in_media_editor, open_in_3d_editor, texture_from_pictures, switch_studio.
void register_studio_tools(ToolDispatcher& dispatcher, const std::shared_ptr<StudioDoor>& door);

// The trimmed `said` of an object answer when not blank; a string answer as
// it is; otherwise the answer's compact JSON.
std::string studio_answer_text(const nlohmann::json& answer);

// A project file of one of `kinds` (extensions, compared in ASCII lower
// case) and at most `limit` bytes: its path relative to the workspace root,
// "/" between parts.
Result<std::string> check_project_file(const ToolContext& context, std::string_view path,
                                       std::span<const std::string_view> kinds, std::string_view role,
                                       std::uint64_t limit);

}  // namespace quorvane::agent_tools
