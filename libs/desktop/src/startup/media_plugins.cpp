#include "quorvane/desktop/startup/media_plugins.hpp"

#include <cstdlib>
#include <string>
#include <system_error>

namespace quorvane::desktop {

namespace stdfs = std::filesystem;

namespace {

// `current` with `folder` in front, or `folder` alone.
std::string plugin_path_with(const stdfs::path& folder, const char* current) {
    if (current == nullptr || *current == '\0') return folder.string();
    return folder.string() + ":" + current;
}

}  // namespace

std::optional<stdfs::path> find_media_plugins(const stdfs::path& program) {
    if (!program.has_parent_path()) return std::nullopt;
    const stdfs::path folder = program.parent_path();
    for (const stdfs::path& candidate :
         {folder / "gstreamer-1.0", folder / ".." / "lib" / "Quorvane Studio" / "gstreamer-1.0"}) {
        std::error_code error;
        if (stdfs::is_directory(candidate, error)) return candidate;
    }
    return std::nullopt;
}

void settle_media_plugin_path(const std::optional<stdfs::path>& program) {
    if (!program) return;
    const auto folder = find_media_plugins(*program);
    if (!folder) return;
    const char* name = std::getenv("GST_PLUGIN_PATH_1_0") != nullptr ? "GST_PLUGIN_PATH_1_0" : "GST_PLUGIN_PATH";
    ::setenv(name, plugin_path_with(*folder, std::getenv(name)).c_str(), 1);
}

}  // namespace quorvane::desktop
