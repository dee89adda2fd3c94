/*
 * Works out how to launch the TypeScript language server and which compiler version goes with a
 * project. The server comes from the language-servers folder, found through an environment
 * variable or by searching from the running program, while the compiler is looked for in the
 * workspace first and in that folder second. typescript_root picks the directory that the other
 * lookups take as their root. Nothing is cached: each call looks at the environment and the disk
 * again.
 */
#include "quorvane/server/lsp/lookup.hpp"

#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/core/path.hpp"
#include "quorvane/core/services/node_locator.hpp"
#include "quorvane/core/services/program_resources.hpp"

namespace quorvane::server {
namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view kFolderName = "language-servers";
constexpr std::string_view kMarker = "package.json";
constexpr std::string_view kTypescriptPackage = "node_modules/typescript/package.json";
constexpr std::string_view kServerScript = "node_modules/typescript-language-server/lib/cli.mjs";
constexpr std::uint64_t kPackageJsonMaxBytes = 4 * 1024 * 1024;

// With the error_code overload, a missing or unreadable path counts as "no" instead of throwing;
// is_dir does the same.
bool is_file(const stdfs::path& path) {
    std::error_code ec;
    return stdfs::is_regular_file(path, ec);
}

bool is_dir(const stdfs::path& path) {
    std::error_code ec;
    return stdfs::is_directory(path, ec);
}

// Whole components: "/a/b" is under "/a" and "/a" itself, "/ab" is not.
bool is_under(const stdfs::path& path, const stdfs::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty()) continue;  // a trailing separator
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

}  // namespace

Result<stdfs::path> language_servers_dir() {
    // An unset, empty or non-UTF-8 value falls through to the search. A usable one wins without a
    // look at the disk, so a wrong path shows up only when a file in it is needed.
    if (const char* value = std::getenv("QUORVANE_LANGUAGE_SERVERS"); value && *value && base::is_valid_utf8(value)) {
        return stdfs::path(value);
    }
    if (const auto program = core::current_program_path()) {
        auto marker = core::find_resource_upward(*program, kFolderName, kMarker);
        if (!marker) marker = core::find_resource_in_lib(*program, kFolderName, kMarker);
        // The search finds the package.json inside the folder; its parent is the folder itself.
        if (marker) return marker->parent_path();
    }
    return fail(Error::Kind::NotFound,
                fmt::format("the language servers are not part of this build (no {}/ beside the app)", kFolderName));
}

LookupResult resolve_typescript_server(const stdfs::path& root) {
    const stdfs::path folder = QV_TRY(language_servers_dir());
    const stdfs::path script = folder / kServerScript;
    // The folder can exist without its packages installed, so the script is checked separately and
    // the error names the folder.
    if (!is_file(script)) {
        return fail(Error::Kind::NotFound, fmt::format("the {} language server is not installed in {} (npm ci there)",
                                                       "TypeScript", core::path_text(folder)));
    }
    return LaunchSpec{
        core::find_node_binary(), {script.string(), "--stdio"}, stdfs::path(without_verbatim_prefix(root))};
}

// Climbs from `path` to the nearest directory holding an installed TypeScript, never above
// project_root. For /p/web/src/a.ts in /p it tries /p/web/src, /p/web and /p. If none has one, or
// `path` lies outside the project, the answer is project_root.
stdfs::path typescript_root(const stdfs::path& project_root, const stdfs::path& path) {
    stdfs::path current = path;
    if (!is_dir(current)) current = current.has_parent_path() ? current.parent_path() : project_root;
    while (is_under(current, project_root)) {
        if (is_file(current / kTypescriptPackage)) return current;
        const stdfs::path parent = current.parent_path();
        // A filesystem root is its own parent, so without this check a project at "/" would loop
        // forever.
        if (parent == current || parent.empty()) break;
        current = parent;
    }
    return project_root;
}

CompilerInfo typescript_compiler(const stdfs::path& root) {
    if (is_file(root / kTypescriptPackage)) return {package_version(root / kTypescriptPackage), "workspace"};
    auto folder = language_servers_dir();
    // No folder, or an unreadable package.json, still answers "bundled", just with no version.
    return {folder ? package_version(*folder / kTypescriptPackage) : std::nullopt, "bundled"};
}

// Every failure, from a missing file to a version that is not a string, gives nullopt, so callers
// cannot tell them apart.
std::optional<std::string> package_version(const stdfs::path& package_json) {
    auto text = base::read_file(package_json, kPackageJsonMaxBytes);
    if (!text) return std::nullopt;
    auto json = base::parse_json(*text);
    if (!json || !json->is_object()) return std::nullopt;
    const auto version = json->find("version");
    if (version == json->end() || !version->is_string()) return std::nullopt;
    return version->get<std::string>();
}

std::string without_verbatim_prefix(const stdfs::path& path) {
    const std::string text = core::path_text(path);
    constexpr std::string_view kVerbatimUnc = "\\\\?\\UNC\\";
    constexpr std::string_view kVerbatim = "\\\\?\\";
    // The longer prefix goes first because it also starts with the shorter one: \\?\UNC\srv\share
    // must become \\srv\share, not UNC\srv\share. \\?\C:\x becomes C:\x.
    if (text.starts_with(kVerbatimUnc)) return "\\\\" + text.substr(kVerbatimUnc.size());
    if (text.starts_with(kVerbatim)) return text.substr(kVerbatim.size());
    return text;
}

}  // namespace quorvane::server
