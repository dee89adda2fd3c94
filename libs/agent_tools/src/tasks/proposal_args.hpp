#pragma once
// The argument rules that propose_task and propose_task_change share.
#include <quorvane/agent_tools/executor/tool.hpp>
#include <quorvane/agent_tools/executor/tool_context.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::agent_tools::proposal_args {

// The six kind-specific parameters, in the order they are checked, with the
// kind that owns each.
struct KindField {
    std::string_view param;
    std::string_view kind;
};
inline constexpr KindField kKindFields[] = {
    {"prompt", "agent"}, {"model", "agent"}, {"command", "shell"}, {"url", "api"}, {"method", "api"}, {"body", "api"},
};

// The argument as trimmed text when it is a string that is not blank.
std::optional<std::string> text_param(const nlohmann::json& args, std::string_view name);
// InvalidArgument "\"{name}\" is required" unless text_param gives a text.
Result<std::string> required_param(const nlohmann::json& args, std::string_view name);
// The kind's own given parameters (trimmed) as an object; refuses an unknown
// kind and a parameter that belongs to another kind.
Result<nlohmann::json> collect_kind_fields(const nlohmann::json& args, std::string_view kind);
// The stored payload members of those fields.
nlohmann::json task_payload(std::string_view kind, const nlohmann::json& fields);
// "agent:{id}", "task:{id}" or "agent".
std::string proposer(const ToolContext& context);
// timeout_minutes as seconds: none when not a JSON number; InvalidArgument
// "timeout_minutes {} — give 1 to 1440" outside (0, 1440].
Result<std::optional<std::uint64_t>> timeout_secs(const nlohmann::json& args);
// The problem lines as the refusal's bullet list.
std::string bullet_lines(const std::vector<std::string>& lines);

}  // namespace quorvane::agent_tools::proposal_args
