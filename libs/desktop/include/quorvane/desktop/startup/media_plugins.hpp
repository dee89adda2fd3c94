#pragma once
// The GStreamer plugins shipped with the programs (gstreamer-1.0/), put on the
// plugin path at start so the web view's media pipelines find them: WebKit
// runs them in its web process, which inherits this process's environment.
#include <filesystem>
#include <optional>

namespace quorvane::desktop {

// gstreamer-1.0/ beside the program, else ../lib/Quorvane Studio/gstreamer-1.0;
// the first folder that exists.
std::optional<std::filesystem::path> find_media_plugins(const std::filesystem::path& program);

// Puts the shipped folder first on GST_PLUGIN_PATH_1_0 when that is set
// (GStreamer then reads only it), else on GST_PLUGIN_PATH.
void settle_media_plugin_path(const std::optional<std::filesystem::path>& program);

}  // namespace quorvane::desktop
