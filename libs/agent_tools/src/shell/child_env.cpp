/*
 * Builds the changes to make to a child process's environment, as a map where a value sets a
 * variable and an empty optional removes it. child_env_overrides starts with the user's PATH, lets
 * scrub_appimage_env take out what an AppImage added, and then marks the fixed names and the
 * prefixed ones for removal. The order matters, because each step works on the map the earlier
 * ones left.
 */
#include "quorvane/agent_tools/shell/child_env.hpp"

#include "quorvane/agent_tools/filesystem/workspace_path.hpp"

#include <quorvane/base/text.hpp>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace quorvane::agent_tools {
namespace stdfs = std::filesystem;
namespace {

// Empty entries are skipped: "/a::/b:" gives "/a" and "/b".
std::vector<std::string> path_entries(std::string_view value) {
    std::vector<std::string> out;
    std::size_t begin = 0;
    while (begin <= value.size()) {
        std::size_t end = value.find(':', begin);
        if (end == std::string_view::npos) end = value.size();
        if (end > begin) out.emplace_back(value.substr(begin, end - begin));
        begin = end + 1;
    }
    return out;
}

std::string join_entries(const std::vector<std::string>& entries) {
    std::string out;
    for (const auto& entry : entries) {
        if (!out.empty()) out += ':';
        out += entry;
    }
    return out;
}

// What the child would see for `name`; none when it is removed or not text.
std::optional<std::string> effective_value(const std::string& name, const EnvOverrides& overrides,
                                           const EnvLookup& own_env) {
    // An override wins over the process's own value even when it is a removal, so a removed
    // variable does not come back from `own_env`.
    if (auto it = overrides.find(name); it != overrides.end()) {
        if (!it->second || !base::is_valid_utf8(*it->second)) return std::nullopt;
        return it->second;
    }
    auto own = own_env(name);
    if (!own || !base::is_valid_utf8(*own)) return std::nullopt;
    return own;
}

}  // namespace

EnvLookup process_env() {
    return [](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
}

void scrub_appimage_env(EnvOverrides& overrides, const EnvLookup& own_env) {
    const auto appdir_text = own_env("APPDIR");
    if (!appdir_text) return;
    const stdfs::path appdir(*appdir_text);
    // With "/" as the folder, all absolute entries would count as part of the image and be
    // stripped, so a bare root is ignored, as is a relative path.
    if (!appdir.is_absolute() || appdir.relative_path().empty()) return;
    std::error_code ec;
    // With the error code, a failed lookup gives false instead of throwing.
    const bool gtk_hook = stdfs::is_regular_file(appdir / "apprun-hooks/linuxdeploy-plugin-gtk.sh", ec);
    const auto under_appdir = [&](const std::string& entry) { return path_within(stdfs::path(entry), appdir); };

    for (const auto& [variable, rule] : APPIMAGE_ENV_RULES) {
        const std::string name(variable);
        const auto value = effective_value(name, overrides, own_env);
        if (!value) continue;
        const std::vector<std::string> entries = path_entries(*value);
        bool tainted = false;
        for (const auto& entry : entries) tainted = tainted || under_appdir(entry);

        switch (rule) {
            case AppImageRule::Drop: overrides[name] = std::nullopt; break;
            case AppImageRule::DropIfTainted:
                if (tainted) overrides[name] = std::nullopt;
                break;
            case AppImageRule::DropWithGtkHook:
                if (gtk_hook) overrides[name] = std::nullopt;
                break;
            case AppImageRule::Filter: {
                // A list with no entry from the image keeps its exact text; rejoining it would
                // drop empty entries.
                if (!tainted) break;
                std::vector<std::string> kept;
                for (const auto& entry : entries) {
                    if (!under_appdir(entry)) kept.push_back(entry);
                }
                // The gtk hook puts the image's share folder first and the
                // system's right after it; both go.
                if (name == "XDG_DATA_DIRS" && gtk_hook) {
                    // Looks at the raw text, so a value starting with ':' does not match. With the
                    // hook present and APPDIR at /tmp/x, "/tmp/x/usr/share:/usr/share:/opt/share"
                    // is first filtered to "/usr/share:/opt/share" and ends as "/opt/share".
                    const std::string first = value->substr(0, value->find(':'));
                    if (!first.empty() && under_appdir(first) && !kept.empty() && kept.front() == "/usr/share") {
                        kept.erase(kept.begin());
                    }
                }
                // When nothing is left the variable is removed, not set to an empty string.
                if (kept.empty()) {
                    overrides[name] = std::nullopt;
                } else {
                    overrides[name] = join_entries(kept);
                }
                break;
            }
        }
    }
}

EnvOverrides child_env_overrides(const std::optional<std::string>& user_path, const EnvLookup& own_env) {
    EnvOverrides overrides;
    // Set before the scrub, so that the scrub sees this PATH and not the process's own.
    if (user_path) overrides["PATH"] = *user_path;
    scrub_appimage_env(overrides, own_env);
    for (const auto variable : kScrubbedChildVariables) overrides[std::string(variable)] = std::nullopt;
    // Names matched by prefix are not known in advance, so the real process environment is walked
    // here, not `own_env`.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        if (text.starts_with(kScrubbedChildPrefix))
            overrides[std::string(text.substr(0, text.find('=')))] = std::nullopt;
    }
    return overrides;
}

}  // namespace quorvane::agent_tools
