/*
 * Turns the path text given to a tool into a path under the workspace root or the optional extra
 * root, or into the error that refuses it. The text is joined to a root, its links are resolved to
 * find the real place, and the boundary check judges that place against the real roots. Callers
 * get the joined form back, not the resolved one. The write variants also check that the root is
 * still there and that no guarded folder is touched; the entry variants judge a link by where it
 * sits. Nothing is held open, so an answer describes the disk at the time of the call.
 */
#include "quorvane/agent_tools/filesystem/workspace_path.hpp"

#include <quorvane/base/paths.hpp>
#include <quorvane/base/text.hpp>
#include <quorvane/core/path.hpp>

#include <sys/stat.h>

#include <deque>
#include <string>
#include <system_error>

namespace quorvane::agent_tools {
namespace stdfs = std::filesystem;
namespace {

constexpr int kMaxLinkHops = 40;  // as the kernel's own limit

// Puts the parts ahead of those still waiting, in their own order: with "c" pending, a link target
// "x/y" gives x, y, c. The leading "/" is dropped, so the caller has to deal with an absolute
// target.
void push_parts_front(std::deque<std::string>& pending, const stdfs::path& path) {
    std::deque<std::string> parts;
    for (const auto& part : path.relative_path()) parts.push_back(part.native());
    pending.insert(pending.begin(), parts.begin(), parts.end());
}

}  // namespace

// Resolves part by part, as opening the path would, but accepts parts that do not exist, so the
// place of a file yet to be made can be judged too. A ".." applies after the link before it is
// followed: with /w/a linking to /t/u, "/w/a/../b" becomes /t/b, not /w/b. Answers none when the
// path cannot be made absolute, a link cannot be read or there are too many links.
std::optional<stdfs::path> resolve_real_path(const stdfs::path& path) {
    std::error_code ec;
    const stdfs::path absolute = path.is_absolute() ? path : stdfs::absolute(path, ec);
    if (ec) return std::nullopt;
    std::deque<std::string> pending;
    push_parts_front(pending, absolute);
    stdfs::path resolved = "/";
    int hops = 0;
    while (!pending.empty()) {
        const std::string part = std::move(pending.front());
        pending.pop_front();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // The parent of "/" is "/", so surplus ".." parts stop there.
            resolved = resolved.parent_path();
            continue;
        }
        stdfs::path next = resolved / part;
        struct stat st {};
        // Every part is looked at, even after a missing one: a ".." in a
        // link's target can climb back to parts that exist.
        if (::lstat(next.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            // The 40th link is still followed and the 41st gives up, which also ends a loop of
            // links.
            if (++hops > kMaxLinkHops) return std::nullopt;
            const stdfs::path target = stdfs::read_symlink(next, ec);
            if (ec) return std::nullopt;
            // A relative target starts from the folder that holds the link, which `resolved` still
            // is because `next` has not been taken over.
            if (target.is_absolute()) resolved = "/";
            push_parts_front(pending, target);
            continue;
        }
        resolved = std::move(next);
    }
    return resolved;
}

// Compares whole parts, so /w/app2 is not within /w/app, though a plain prefix test would say so.
// A path is within itself. Only the text is compared: links and ".." must be resolved beforehand
// where they matter.
bool path_within(const stdfs::path& path, const stdfs::path& folder) {
    auto p = path.begin();
    for (const auto& part : folder) {
        if (part.empty()) continue;  // a trailing separator
        if (p == path.end() || *p != part) return false;
        ++p;
    }
    return true;
}

namespace {

// Containment both ways rather than ==, so that a trailing separator makes no difference.
bool same_path(const stdfs::path& a, const stdfs::path& b) { return path_within(a, b) && path_within(b, a); }

// Tries the paths as written first, which needs no disk access, then where they really are. If
// either cannot be resolved, only the first try counts.
template <typename Test>
bool either_form(const stdfs::path& a, const stdfs::path& b, Test test) {
    if (test(a, b)) return true;
    const auto real_a = resolve_real_path(a);
    const auto real_b = resolve_real_path(b);
    return real_a && real_b && test(*real_a, *real_b);
}

}  // namespace

bool same_place(const stdfs::path& a, const stdfs::path& b) { return either_form(a, b, same_path); }

bool place_within(const stdfs::path& path, const stdfs::path& folder) { return either_form(path, folder, path_within); }

bool is_workspace_root(const ToolContext& context, const stdfs::path& path) {
    std::error_code ec;
    // A link is removed or moved itself, never what it leads to.
    const bool is_link = stdfs::is_symlink(stdfs::symlink_status(path, ec));
    for (const stdfs::path* root : {&context.workspace_root, context.extra_root ? &*context.extra_root : nullptr}) {
        if (root == nullptr) continue;
        // A link /w/self that leads to /w is therefore not the root, though its real place is.
        if (is_link ? same_path(path, *root) : same_place(path, *root)) return true;
    }
    return false;
}

namespace {

// The path text's own checks, then the root joined with it; or the refusal.
Result<stdfs::path> joined_workspace_path(const ToolContext& context, std::string_view path) {
    if (!base::is_valid_utf8(path)) {
        return std::unexpected(invalid_argument("Path is not valid UTF-8: " + base::utf8_lossy(path)));
    }
    if (path.find('\0') != std::string_view::npos) {
        return std::unexpected(invalid_argument("Path holds a NUL byte: " + base::escape_control_chars(path)));
    }
    std::optional<stdfs::path> joined = core::project_relative_path(context.workspace_root, path);
    if (!joined && context.extra_root) joined = core::project_relative_path(*context.extra_root, path);
    if (!joined) return std::unexpected(escapes_boundary(path));
    return std::move(*joined);
}

// Studio data is kept apart from Outside so that the refusal can give the true reason.
enum class Placed { Inside, Outside, StudioData };

// Judges a real place against the real roots; a path that could not be resolved counts as outside.
Placed place_in_roots(const ToolContext& context, const std::optional<stdfs::path>& real) {
    if (!real) return Placed::Outside;
    bool in_studio_data = false;
    for (const stdfs::path* root : {&context.workspace_root, context.extra_root ? &*context.extra_root : nullptr}) {
        if (root == nullptr) continue;
        const std::optional<stdfs::path> real_root = resolve_real_path(*root);
        if (!real_root || !path_within(*real, *real_root)) continue;
        if (!in_studio_data_folder(*real, *real_root)) return Placed::Inside;
        // The search goes on, because the other root may itself lie inside the data folder and so
        // allow this place.
        in_studio_data = true;
    }
    return in_studio_data ? Placed::StudioData : Placed::Outside;
}

Result<void> check_placed(const ToolContext& context, const std::optional<stdfs::path>& real, std::string_view path) {
    switch (place_in_roots(context, real)) {
        case Placed::Inside: return {};
        case Placed::StudioData: return std::unexpected(in_studio_data(path));
        case Placed::Outside: break;
    }
    return std::unexpected(escapes_boundary(path));
}

}  // namespace

Error escapes_boundary(std::string_view path) {
    return invalid_argument("Path escapes the workspace boundary: " + std::string(path));
}

Error in_studio_data(std::string_view path) {
    return invalid_argument("Path lies in the studio's own data folder, which holds its keys and tokens: " +
                            std::string(path));
}

bool in_studio_data_folder(const stdfs::path& real, const stdfs::path& real_root) {
    // Read afresh each time: HOME is the process's, and tests change it.
    const std::optional<stdfs::path> data = resolve_real_path(home_data_dir());
    // The last test lets a project kept inside the data folder work. With the data in /h/d, the
    // root /h refuses /h/d/x, while the root /h/d/p allows /h/d/p/x.
    return data && path_within(real, *data) && !path_within(real_root, *data);
}

// The check uses the real place but the joined path is returned, so code that opens it later has
// to guard against links changed in between.
Result<stdfs::path> resolve_workspace_path(const ToolContext& context, std::string_view path) {
    stdfs::path joined = QV_TRY(joined_workspace_path(context, path));
    QV_TRY(check_placed(context, resolve_real_path(joined), path));
    return joined;
}

namespace {

// The folders of the programs that run what their files name: git's
// (configuration and hooks) and Claude Code's (settings with hooks, a status
// line and allowed commands, which a Claude Code task run here loads).
constexpr std::string_view kGitFolder = ".git";
constexpr std::string_view kClaudeFolder = ".claude";

// The first part of `path` below one of the roots (as given, or where they
// really are) that names one of those folders.
std::optional<std::string_view> guarded_part(const ToolContext& context, const stdfs::path& path) {
    for (const stdfs::path* root : {&context.workspace_root, context.extra_root ? &*context.extra_root : nullptr}) {
        if (root == nullptr) continue;
        // Both forms of the root are tried because callers pass paths as written as well as
        // resolved ones.
        for (const std::optional<stdfs::path>& base : {std::optional<stdfs::path>(*root), resolve_real_path(*root)}) {
            if (!base || !path_within(path, *base)) continue;
            // Only the parts below the root count, so a project that itself lies under such a
            // folder is not refused for that. Whole parts are compared: ".gitignore" does not
            // match.
            const stdfs::path below = path.lexically_relative(*base);
            for (const auto& part : below)
                for (const std::string_view folder : {kGitFolder, kClaudeFolder})
                    if (part == folder) return folder;
        }
    }
    return std::nullopt;
}

Error in_guarded_folder(std::string_view folder, std::string_view path) {
    return folder == kGitFolder ? in_git_folder(path) : in_claude_folder(path);
}

}  // namespace

Error in_git_folder(std::string_view path) {
    return invalid_argument("Path lies in git's own folder, which the agent tools do not change: " + std::string(path));
}

Error in_claude_folder(std::string_view path) {
    return invalid_argument("Path lies in Claude Code's own folder, which the agent tools do not change: " +
                            std::string(path));
}

// Checks two forms, since each catches what the other misses: the written one a `.git` that is a
// link to elsewhere, the real one a link with a harmless name that leads into `.git`.
Result<void> outside_tool_folders(const ToolContext& context, const stdfs::path& path, std::string_view text) {
    if (const auto folder = guarded_part(context, path)) return std::unexpected(in_guarded_folder(*folder, text));
    const std::optional<stdfs::path> real = resolve_real_path(path);
    if (const auto folder = real ? guarded_part(context, *real) : std::nullopt)
        return std::unexpected(in_guarded_folder(*folder, text));
    return {};
}

Error root_gone(const stdfs::path& root) {
    return not_found_error("The project folder " + core::path_text(root) +
                           " was moved or removed; nothing is written there until it is back or the project is "
                           "opened at its new place");
}

Error root_linked(const stdfs::path& root, const stdfs::path& target) {
    return not_found_error("The project folder " + core::path_text(root) + " was replaced by a link to " +
                           core::path_text(target) +
                           "; nothing is written there until it is back or the project is opened at its new place");
}

// Looks at the first root that holds the path as written and at no other.
Result<void> root_still_there(const ToolContext& context, const stdfs::path& path) {
    for (const stdfs::path* root : {&context.workspace_root, context.extra_root ? &*context.extra_root : nullptr}) {
        if (root == nullptr || !path_within(path, *root)) continue;
        std::error_code ec;
        if (!stdfs::is_directory(*root, ec)) return std::unexpected(root_gone(*root));
        // is_directory follows links, so a link to another folder passes the test above. It is
        // refused only where the context says its root was a real path, since otherwise the root
        // may have been a link from the start.
        if (root == &context.workspace_root && context.root_is_real_path &&
            stdfs::is_symlink(stdfs::symlink_status(*root, ec))) {
            const stdfs::path target = stdfs::read_symlink(*root, ec);
            return std::unexpected(root_linked(*root, ec ? stdfs::path("another place") : target));
        }
        return {};
    }
    return {};
}

Result<stdfs::path> resolve_workspace_write_path(const ToolContext& context, std::string_view path) {
    stdfs::path joined = QV_TRY(resolve_workspace_path(context, path));
    // The boundary check accepts missing parts, so a root that has vanished would pass it; this
    // call is what stops the write.
    QV_TRY(root_still_there(context, joined));
    QV_TRY(outside_tool_folders(context, joined, path));
    return joined;
}

// For a tool that removes or moves the entry itself. Anything but a link gets the same checks as
// an ordinary write.
Result<stdfs::path> resolve_workspace_write_entry(const ToolContext& context, std::string_view path) {
    stdfs::path joined = QV_TRY(resolve_workspace_entry(context, path));
    QV_TRY(root_still_there(context, joined));
    std::error_code ec;
    if (!stdfs::is_symlink(stdfs::symlink_status(joined, ec))) {
        QV_TRY(outside_tool_folders(context, joined, path));
        return joined;
    }
    // A link is removed or moved itself: its own place counts, not where it leads.
    const std::optional<stdfs::path> folder = resolve_real_path(joined.parent_path());
    if (!folder) return std::unexpected(in_git_folder(path));
    // The second place catches a link reached through another link: with /w/d leading to /w/.git,
    // the entry /w/d/l really sits at /w/.git/l and is refused.
    for (const stdfs::path& place : {joined, *folder / joined.filename()})
        if (const auto guarded = guarded_part(context, place))
            return std::unexpected(in_guarded_folder(*guarded, path));
    return joined;
}

// Lets a link be named even when its target lies outside: /w/out leading to /etc is accepted,
// because its own place is in /w. Everything else goes through the full resolution.
Result<stdfs::path> resolve_workspace_entry(const ToolContext& context, std::string_view path) {
    stdfs::path joined = QV_TRY(joined_workspace_path(context, path));
    std::error_code ec;
    const bool is_link = stdfs::is_symlink(stdfs::symlink_status(joined, ec));
    if (!is_link || !joined.has_parent_path() || joined.filename().empty())
        return resolve_workspace_path(context, path);
    // The link's own place: where its folder really is, with its own name.
    const std::optional<stdfs::path> folder = resolve_real_path(joined.parent_path());
    if (!folder) return std::unexpected(escapes_boundary(path));
    // The last name is added unresolved; resolving it would judge the target instead of the link.
    QV_TRY(check_placed(context, *folder / joined.filename(), path));
    return joined;
}

}  // namespace quorvane::agent_tools
