// The folder picker: listing folders anywhere, showing a path in the file
// manager, creating a folder.
#include "quorvane/server/files/browse.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "quorvane/base/child_process.hpp"
#include "quorvane/base/paths.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/core/path.hpp"
#include "quorvane/base/json_members.hpp"
#include "quorvane/base/record_form.hpp"
#include "quorvane/net/extract.hpp"
#include "quorvane/server/common/safe_slug.hpp"
#include "quorvane/server/common/routes.hpp"
#include "quorvane/server/common/with_store.hpp"
#include "quorvane/server/common/ok_reply.hpp"
#include "quorvane/server/common/name_limits.hpp"

namespace quorvane::server {

namespace stdfs = std::filesystem;

namespace {

// Folders with these exact names are still listed, only marked hidden, just like names that start
// with a dot.
constexpr std::array<std::string_view, 9> kHiddenFolderNames{
    "out", "dist", "venv", "build", "target", "vendor", "coverage", "__pycache__", "node_modules"};
// Limits both the opener and the D-Bus call. The timeout message in open_with_default spells out
// 30 seconds, so change the two together.
constexpr std::chrono::seconds kOpenerLimit{30};

// is_directory follows links, so the second test is what leaves out links to folders. An entry
// that cannot be examined is left out too.
bool is_plain_folder(const stdfs::directory_entry& entry) {
    std::error_code ec;
    return entry.is_directory(ec) && !entry.is_symlink(ec);
}

// Stops at the first subfolder, since the picker only needs to know whether the folder can be
// expanded. An unreadable folder counts as having none.
bool has_subfolder(const stdfs::path& folder) {
    std::error_code ec;
    stdfs::directory_iterator it(folder, ec);
    if (ec) return false;
    for (const stdfs::directory_iterator end; it != end; it.increment(ec)) {
        if (is_plain_folder(*it)) return true;
    }
    return false;
}

struct BrowseQuery {
    std::optional<std::string> path;
};
void read_query(net::QueryReader& reader, BrowseQuery& query) { reader.optional("path", query.path); }

struct OpenPathRequest {
    static constexpr std::string_view kMembers[] = {"path"};
    std::string path;

    // Only declared here: the body uses the RecordForm specialization, which needs the finished
    // struct and so comes after it.
    static Result<OpenPathRequest> read(std::string_view text);
};

struct MkdirRequest {
    static constexpr std::string_view kMembers[] = {"parent", "name"};
    std::string parent;
    std::string name;

    static Result<MkdirRequest> read(std::string_view text);
};

}  // namespace
}  // namespace quorvane::server

namespace quorvane::base::form {

// A specialization has to be declared in a namespace that encloses its template, so the server
// namespace is closed for these two and opened again below.
template <>
struct RecordForm<server::OpenPathRequest> {
    using R = server::OpenPathRequest;
    static constexpr std::string_view expecting = "struct OpenPathRequest";
    static constexpr std::array fields{
        field<&R::path>("path", Req),
    };
};

template <>
struct RecordForm<server::MkdirRequest> {
    using R = server::MkdirRequest;
    static constexpr std::string_view expecting = "struct MkdirRequest";
    static constexpr std::array fields{
        field<&R::parent>("parent", Req),
        field<&R::name>("name", Req),
    };
};

}  // namespace quorvane::base::form

namespace quorvane::server {
namespace {

// Parses against the member names, then fills the fields through the RecordForm above.
Result<OpenPathRequest> OpenPathRequest::read(std::string_view text) {
    auto json = QV_TRY(base::read_record(text, kMembers, "struct OpenPathRequest"));
    return base::form::read_members<OpenPathRequest>(json);
}

Result<MkdirRequest> MkdirRequest::read(std::string_view text) {
    auto json = QV_TRY(base::read_record(text, kMembers, "struct MkdirRequest"));
    return base::form::read_members<MkdirRequest>(json);
}

// Nothing, "" and "~" mean the home folder, and "~/docs" means docs inside it. Other text is taken
// as a path as it stands, so "~bob" is just a relative name and not another user's home.
ApiResult<stdfs::path> chosen_folder(const std::optional<std::string>& path) {
    const std::string text = path.value_or("");
    if (text.empty() || text == "~" || text.starts_with("~/")) {
        auto home = quorvane::home_dir();
        if (!home) return std::unexpected(ApiError::internal("Cannot determine home directory"));
        // Skips the "~/"; for "~" or "~/" nothing remains and the home folder itself is returned.
        const std::string rest = text.size() > 2 ? text.substr(2) : std::string();
        return rest.empty() ? *home : *home / rest;
    }
    return stdfs::path(text);
}

// Lists the subfolders of the chosen folder, with its parent so the picker can go up.
RouteResult browse(AppState&, net::Request& request) {
    auto query = QV_TRY(net::query<BrowseQuery>(request));
    const stdfs::path folder = QV_TRY(chosen_folder(query.path));
    std::error_code ec;
    // A path that cannot be examined is reported as not found, just like a file or a missing
    // folder.
    if (!stdfs::is_directory(folder, ec)) {
        return std::unexpected(ApiError::not_found("Directory not found: " + folder.string()));
    }
    // Resolves links and ".." first, so the parent sent to the page is the real one and not merely
    // the text before the last slash.
    const stdfs::path canonical = stdfs::canonical(folder, ec);
    if (ec) return std::unexpected(ApiError::internal("Cannot resolve path: " + ec.message()));
    // The parent of "/" is "/" again, so null tells the page that it cannot go higher.
    const bool at_top = canonical == canonical.root_path();
    nlohmann::ordered_json out;
    out["path"] = browse_path_text(canonical);
    out["parent"] =
        at_top ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(browse_path_text(canonical.parent_path()));
    out["entries"] = nlohmann::ordered_json::array();
    for (const auto& entry : list_subfolders(canonical)) out["entries"].push_back(entry.to_json());
    return net::Response::json(out);
}

// Opens a path with the desktop's default program and waits for the opener's
// verdict; the opened program is left running.
ApiResult<void> open_with_default(const stdfs::path& path) {
    base::CommandOptions options;
    // The opener may start the file manager as its own child. These two settings let that program
    // live on after the opener, or this server, has ended.
    options.spawn.die_with_parent = false;
    options.kill_group_on_exit = false;
    options.timeout = kOpenerLimit;
    options.max_output_bytes = 64 * 1024;
    auto ran = base::run_command({"xdg-open", path.string()}, options);
    // Hides the namespace's own fail within this function, giving every failure here the same
    // opening words.
    const auto fail = [](const std::string& why) {
        return std::unexpected(ApiError::internal("Failed to open file manager: " + why));
    };
    if (!ran) {
        if (ran.error().kind == Error::Kind::NotFound) return fail("xdg-open was not found (install xdg-utils)");
        return fail(ran.error().message);
    }
    if (ran->timed_out) return fail("xdg-open did not finish within 30 seconds");
    // A normal exit has a status code, an ended process has a signal instead. Anything the opener
    // wrote to its error output is added after a colon.
    if (!ran->status.success()) {
        std::string why = ran->status.code
                              ? "xdg-open exited with status " + std::to_string(*ran->status.code)
                              : "xdg-open was ended by signal " + std::to_string(ran->status.signal.value_or(0));
        const auto detail = base::trim_unicode_whitespace(ran->stderr_text);
        if (!detail.empty()) why += ": " + std::string(detail);
        return fail(why);
    }
    return {};
}

// Asks the file manager to show a file selected; false when dbus-send cannot
// be started. The request does not wait for it; a thread of its own reaps it.
bool show_file_in_manager(const stdfs::path& file) {
    base::SpawnOptions options;
    options.die_with_parent = false;
    // Nobody reads the output, so it is discarded rather than left to fill a pipe.
    options.stdout_mode = base::Stdio::Null;
    options.stderr_mode = base::Stdio::Null;
    auto child = base::ChildProcess::spawn(
        {"dbus-send", "--session", "--dest=org.freedesktop.FileManager1", "--type=method_call",
         "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1.ShowItems", "array:string:" + file_uri(file),
         "string:"},
        options);
    if (!child) return false;
    // The thread owns the child. If it is still running after the limit its group is killed, and
    // the final wait collects it so that no zombie stays behind. True therefore means only that
    // the command was started, not that a file manager answered.
    std::thread([child = std::move(*child)]() mutable {
        if (!child.wait_for(kOpenerLimit)) (void)child.kill_group();
        (void)child.wait();
    }).detach();
    return true;
}

// Shows a path on the desktop of the machine the server runs on. Folders are opened; files are
// shown selected in their folder.
RouteResult open_path(AppState& state, net::Request& request) {
    auto body = QV_TRY(net::json_body<OpenPathRequest>(request));
    const stdfs::path root = QV_TRY(recorded_project_root(state));
    const stdfs::path given(body.path);
    // A relative path starts at the project root: with root /p, "src/../docs/a.txt" becomes
    // /p/docs/a.txt. The ".." parts are resolved in the text alone, without following links.
    const stdfs::path target = (given.is_absolute() ? given : root / given).lexically_normal();
    std::error_code ec;
    // Looks at the link itself, so a link whose target is gone still counts as found and is then
    // shown like a file.
    if (!stdfs::exists(stdfs::symlink_status(target, ec))) {
        return std::unexpected(ApiError::not_found("Path not found: " + target.string()));
    }
    if (!stdfs::is_directory(target, ec)) {
        if (show_file_in_manager(target)) return ok_reply();
        // When the command cannot be started, opening the folder that holds the file is the next
        // best thing.
        const stdfs::path folder = target.has_parent_path() ? target.parent_path() : target;
        QV_TRY(open_with_default(folder));
    } else {
        QV_TRY(open_with_default(target));
    }
    return ok_reply();
}

RouteResult make_folder(AppState&, net::Request& request) {
    auto body = QV_TRY(net::json_body<MkdirRequest>(request));
    // Trimmed before the checks, so a name of spaces counts as empty and " .. " is caught as "..".
    const std::string name(base::trim_unicode_whitespace(body.name));
    if (name.empty()) return std::unexpected(ApiError::bad_request("Folder name is empty"));
    // Such names would put the folder somewhere other than directly inside the parent.
    if (name.find_first_of("/\\") != std::string::npos || name == "." || name == "..") {
        return std::unexpected(ApiError::bad_request("Folder name cannot contain path separators or be '.'/'..'"));
    }
    const stdfs::path parent(body.parent);
    std::error_code ec;
    if (!stdfs::is_directory(parent, ec)) {
        return std::unexpected(ApiError::not_found("Parent directory not found: " + body.parent));
    }
    QV_TRY(check_name_lengths(parent, name, 0, name));
    const stdfs::path target = parent / name;
    // A dangling link also takes up the name, which following the link would hide.
    if (stdfs::exists(stdfs::symlink_status(target, ec))) {
        return std::unexpected(ApiError::bad_request("Already exists: " + target.string()));
    }
    // Creates one level only, which is why the parent had to exist already.
    stdfs::create_directory(target, ec);
    if (ec) return std::unexpected(ApiError::internal("Failed to create directory: " + ec.message()));
    return net::Response::json(nlohmann::json{{"path", browse_path_text(target)}});
}

}  // namespace

// The ordered JSON type keeps the members in the order they are added here.
nlohmann::ordered_json BrowseEntry::to_json() const {
    nlohmann::ordered_json out;
    out["name"] = name;
    out["path"] = path;
    out["has_children"] = has_children;
    out["hidden"] = hidden;
    return out;
}

std::string browse_path_text(const stdfs::path& path) { return core::path_text(path); }

// Lists the direct subfolders, without links, sorted by name regardless of case. A folder that
// cannot be read gives an empty list, and a walk that fails midway keeps what it has found. Each
// subfolder is itself opened to see whether it has children, so large folders cost one extra look
// per entry.
std::vector<BrowseEntry> list_subfolders(const stdfs::path& folder) {
    std::vector<BrowseEntry> entries;
    std::error_code ec;
    stdfs::directory_iterator it(folder, ec);
    if (ec) return entries;
    for (const stdfs::directory_iterator end; it != end; it.increment(ec)) {
        if (!is_plain_folder(*it)) continue;
        BrowseEntry entry;
        entry.name = core::path_text(it->path().filename());
        entry.path = browse_path_text(folder / it->path().filename());
        entry.hidden = entry.name.starts_with('.') || std::find(kHiddenFolderNames.begin(), kHiddenFolderNames.end(),
                                                                entry.name) != kHiddenFolderNames.end();
        entry.has_children = has_subfolder(it->path());
        entries.push_back(std::move(entry));
    }
    // The lower-case key is made once per entry instead of at every comparison. "Zeta" and "alpha"
    // come out as alpha, Zeta; names that differ only in case keep the order of the directory
    // walk.
    std::vector<std::pair<std::string, BrowseEntry>> keyed;
    keyed.reserve(entries.size());
    // The move is only a cast until the pair is built, so the key is made from the name while it
    // is still there.
    for (auto& entry : entries) keyed.emplace_back(base::to_lower(entry.name), std::move(entry));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    entries.clear();
    for (auto& [key, entry] : keyed) entries.push_back(std::move(entry));
    return entries;
}

// Each part is encoded on its own and joined with plain slashes, so the separators are not encoded
// with it. The root is left out of the loop because the slash before each part already stands for
// it.
std::string file_uri(const stdfs::path& absolute) {
    std::string uri = "file://";
    for (const auto& part : absolute.relative_path()) {
        uri += '/';
        uri += safe_slug(part.string());
    }
    if (absolute.relative_path().empty()) uri += '/';
    return uri;
}

void register_browse_routes(Routes& routes) {
    routes.get("/api/browse", browse);
    routes.post("/api/browse/open", open_path);
    routes.post("/api/browse/mkdir", make_folder);
}

}  // namespace quorvane::server
