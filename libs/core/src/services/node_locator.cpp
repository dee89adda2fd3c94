/*
 * Chooses which Node.js binary to run, from the most explicit source to the least.
 * find_node_binary tries a configured path, then PATH, then the folders of version managers under
 * the home folder, then fixed system locations. Where several versions are installed side by side,
 * newest_install ranks them by the numbers that parse_node_version reads from the folder names.
 */
#include "quorvane/core/services/node_locator.hpp"

#include <charconv>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "quorvane/base/paths.hpp"
#include "quorvane/base/text.hpp"

namespace quorvane::core {
namespace {

namespace stdfs = std::filesystem;

// Text that is not wholly a number, or that overflows 64 bits, counts as 0 instead of failing, so
// "20-rc" gives 0. The plus sign is dropped first because from_chars does not accept one.
std::uint64_t parse_version_number(std::string_view part) {
    if (part.starts_with('+')) part.remove_prefix(1);
    if (part.empty()) return 0;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc{} || end != part.data() + part.size()) return 0;
    return value;
}

bool is_file(const stdfs::path& p) {
    std::error_code ec;
    return stdfs::is_regular_file(p, ec);
}

std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !base::is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

// The absolute folders of PATH, in order.
std::vector<stdfs::path> path_folders() {
    std::vector<stdfs::path> folders;
    const char* path = std::getenv("PATH");
    if (path == nullptr) return folders;
    std::string_view rest(path);
    while (true) {
        const auto colon = rest.find(':');
        const std::string_view entry = rest.substr(0, colon);
        // Empty and relative entries are skipped because they depend on the current folder:
        // "/usr/bin::bin:/opt" yields /usr/bin and /opt.
        if (!entry.empty() && entry.front() == '/') folders.emplace_back(std::string(entry));
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return folders;
}

// In each entry of `versions_dir` whose `binary_rel` is a regular file, the
// one with the highest version (by folder name); the first listed wins ties.
std::optional<stdfs::path> newest_install(const stdfs::path& versions_dir, const stdfs::path& binary_rel) {
    std::error_code ec;
    stdfs::directory_iterator it(versions_dir, ec);
    if (ec) return std::nullopt;
    std::optional<stdfs::path> best;
    NodeVersion best_version{};
    for (; it != stdfs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const stdfs::path candidate = it->path() / binary_rel;
        if (!is_file(candidate)) continue;
        const std::string name = it->path().filename().string();
        const NodeVersion version = base::is_valid_utf8(name) ? parse_node_version(name) : NodeVersion{};
        // The test for an empty best lets a folder with an unreadable version, ranked 0.0.0, be
        // chosen when nothing better exists.
        if (!best || version > best_version) {
            best = candidate;
            best_version = version;
        }
    }
    return best;
}

// The first manager with an installed binary wins, even if a later one holds a newer version.
std::optional<stdfs::path> from_version_managers(const stdfs::path& home) {
    if (auto nvm = newest_install(home / ".nvm/versions/node", "bin/node")) return nvm;
    for (const char* fnm_dir : {".local/share/fnm/node-versions", ".fnm/node-versions"}) {
        if (auto fnm = newest_install(home / fnm_dir, "installation/bin/node")) return fnm;
    }
    const stdfs::path volta = home / ".volta/bin/node";
    if (is_file(volta)) return volta;
    return std::nullopt;
}

}  // namespace

// "v20.11.1" gives 20, 11, 1 and "v18" gives 18, 0, 0. A bad part becomes 0 without affecting the
// others, and anything after a third dot is ignored.
NodeVersion parse_node_version(std::string_view text) {
    while (text.starts_with('v')) text.remove_prefix(1);
    std::uint64_t parts[3] = {0, 0, 0};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto dot = text.find('.');
        parts[i] = parse_version_number(text.substr(0, dot));
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return {parts[0], parts[1], parts[2]};
}

// The exact path goes first. The suffix is tried only for a name without an extension, so "node"
// can match "node.exe", but "node.20" has no second attempt.
std::optional<stdfs::path> executable_candidate(const stdfs::path& path) {
    if (is_file(path)) return path;
    if (path.has_extension()) return std::nullopt;
    stdfs::path with_exe = path;
    with_exe += ".exe";
    if (is_file(with_exe)) return with_exe;
    return std::nullopt;
}

std::optional<stdfs::path> find_in_path(std::string_view name) {
    for (const stdfs::path& folder : path_folders()) {
        if (auto hit = executable_candidate(folder / std::string(name))) return hit;
    }
    return std::nullopt;
}

// The result is never checked for being runnable. A configured path is returned even if no file is
// there, and the last resort is the bare name "node", so a returned path does not prove that a
// binary was found.
stdfs::path find_node_binary() {
    if (auto configured = env_text("QUORVANE_NODE"); configured && !configured->empty()) {
        return stdfs::path(*configured);
    }
    if (auto on_path = find_in_path("node")) return *on_path;
    // A relative HOME would make the search depend on the current folder.
    if (auto home = home_dir(); home && home->is_absolute()) {
        if (auto managed = from_version_managers(*home)) return *managed;
    }
    for (const char* fixed : {"/usr/local/bin/node", "/opt/homebrew/bin/node", "/usr/bin/node", "/snap/bin/node"}) {
        if (is_file(fixed)) return stdfs::path(fixed);
    }
    return stdfs::path("node");
}

}  // namespace quorvane::core
