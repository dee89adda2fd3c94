#pragma once
// The one check of a clip path the page sends, and where the outside media
// tools (ffmpeg, ffprobe) are found.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/server/common/api_error.hpp"
#include "quorvane/server/common/app_state.hpp"

namespace quorvane::server {

// The full path of a media file of the active project. `path` is relative to
// the project root or absolute under it ('/' or '\' separate names); every
// sentence quotes it as sent:
//   400 "No project is open", 404 "Path outside project: {}" (also for a
//   link that leads out of the project), 400 "{} is not a video or audio
//   file the editor plays", 404 "No file at {}".
// A page names the project it shows (`project`, ?project=): files of two
// projects share their paths, so while another one is open (another window
// opened it) the clip is refused, 409 "The project {} is not the open one",
// before its path is looked at.
ApiResult<std::filesystem::path> clip_path(const AppState& state, std::string_view path,
                                           const std::optional<std::string>& project = std::nullopt);
// The same check against a given root (none: no project).
ApiResult<std::filesystem::path> clip_path_in(const std::optional<std::filesystem::path>& root, std::string_view path,
                                              const std::optional<std::string>& project = std::nullopt);

// A copy of the tool beside the server program wins; otherwise the bare
// name, which the program search path resolves when it is started.
std::filesystem::path tool_path(std::string_view tool);

}  // namespace quorvane::server
