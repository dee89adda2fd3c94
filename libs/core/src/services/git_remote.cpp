/*
 * Finds the remote URL of a project by reading git's own files, without running git.
 * read_git_remote locates the config through find_config, lets pick_remote_url choose one URL from
 * its text, and removes any user info before returning it. A step that finds nothing, or meets
 * text that is not valid UTF-8, ends the search with none.
 */
#include "quorvane/core/services/git_remote.hpp"

#include <system_error>

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/text.hpp"

namespace quorvane::core {
namespace {

namespace stdfs = std::filesystem;

std::optional<std::string> read_utf8_file(const stdfs::path& path) {
    auto text = base::read_file(path);
    if (!text || !base::is_valid_utf8(*text)) return std::nullopt;
    return std::move(*text);
}

// With base /work/app, "../main/.git" becomes /work/app/../main/.git; the ".." is left for the
// file system to resolve.
stdfs::path resolve_against(const stdfs::path& base_dir, std::string_view named) {
    stdfs::path p{std::string(named)};
    return p.is_absolute() ? p : base_dir / p;
}

// The git folder of a working tree: ".git" itself, or where its pointer file leads.
std::optional<stdfs::path> find_git_dir(const stdfs::path& project_root) {
    const stdfs::path dot_git = project_root / ".git";
    std::error_code ec;
    if (stdfs::is_directory(dot_git, ec)) return dot_git;
    const auto pointer = read_utf8_file(dot_git);
    if (!pointer) return std::nullopt;
    for (std::string_view line : base::split_lines(*pointer)) {
        if (line.starts_with("gitdir:"))
            return resolve_against(project_root, base::trim_unicode_whitespace(line.substr(7)));
    }
    return std::nullopt;
}

// A linked working tree has its own git folder, but the shared config lies where its "commondir"
// file points. For /main/.git/worktrees/app and "../..", that is /main/.git. Without such a file,
// the git folder itself must hold the config.
std::optional<stdfs::path> find_config(const stdfs::path& project_root) {
    const auto git_dir = find_git_dir(project_root);
    if (!git_dir) return std::nullopt;
    stdfs::path common = *git_dir;
    if (const auto commondir = read_utf8_file(*git_dir / "commondir")) {
        common = resolve_against(*git_dir, base::trim_unicode_whitespace(*commondir));
    }
    stdfs::path config = common / "config";
    std::error_code ec;
    if (!stdfs::is_regular_file(config, ec)) return std::nullopt;
    return config;
}

// The name of a "[remote ...]" section line, or none for any other section.
std::optional<std::string_view> remote_section_name(std::string_view line) {
    // The prefix "[remote" is 7 characters long, so [remote "origin"] leaves "origin"] after
    // trimming, then the bare name origin. The result is a view into the line's text.
    if (!line.starts_with("[remote") || line.size() <= 7) return std::nullopt;
    const std::string_view rest = base::trim_unicode_whitespace(line.substr(7));
    if (rest.empty() || !rest.ends_with(']')) return std::nullopt;
    return base::trim_chars(base::trim_unicode_whitespace(rest.substr(0, rest.size() - 1)), "\"");
}

// The first url of "origin" wins wherever it stands in the file; otherwise the first url of any
// remote is used.
std::optional<std::string> pick_remote_url(std::string_view config) {
    std::optional<std::string> origin_url;
    std::optional<std::string> first_url;
    bool in_remote = false;
    bool is_origin = false;
    for (std::string_view raw : base::split_lines(config)) {
        const std::string_view line = base::trim_unicode_whitespace(raw);
        if (line.starts_with('[')) {
            const auto name = remote_section_name(line);
            // Every section header resets both flags, so a url key under a section that is not a
            // remote is passed over.
            in_remote = name.has_value();
            is_origin = name && *name == "origin";
            continue;
        }
        if (!in_remote) continue;
        const auto eq = line.find('=');
        if (eq == std::string_view::npos ||
            !base::iequals_ascii(base::trim_unicode_whitespace(line.substr(0, eq)), "url"))
            continue;
        std::string url(base::trim_chars(base::trim_unicode_whitespace(line.substr(eq + 1)), "\""));
        // This copy must come before the move below, which leaves url without its text.
        if (is_origin && !origin_url) origin_url = url;
        if (!first_url) first_url = std::move(url);
    }
    if (origin_url) return origin_url;
    return first_url;
}

}  // namespace

// After "://", "user:pw@host:8443/app" becomes "host:8443/app". Text without "://", such as the
// short form "git@host:app", is returned unchanged.
std::string strip_url_user_info(std::string_view url) {
    const auto sep = url.find("://");
    if (sep == std::string_view::npos) return std::string(url);
    const std::string_view scheme = url.substr(0, sep);
    const std::string_view rest = url.substr(sep + 3);
    const auto slash = rest.find('/');
    std::string_view host = rest.substr(0, slash);
    const std::string_view path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    // The host part ends at the first slash, so an "@" in the path is kept. Searching from the
    // right drops user info that itself contains an "@".
    if (const auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
    std::string out;
    out.reserve(url.size());
    out.append(scheme).append("://").append(host).append(path);
    return out;
}

std::optional<std::string> read_git_remote(const std::filesystem::path& project_root) {
    const auto config_path = find_config(project_root);
    if (!config_path) return std::nullopt;
    const auto config = read_utf8_file(*config_path);
    if (!config) return std::nullopt;
    auto url = pick_remote_url(*config);
    if (!url) return std::nullopt;
    return strip_url_user_info(*url);
}

}  // namespace quorvane::core
