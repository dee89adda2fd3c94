// Reading and saving a file of the open project, and its file tree.
#include "quorvane/server/files/file_routes.hpp"
#include "quorvane/server/files/raw_files.hpp"

#include <optional>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/hash.hpp"
#include "quorvane/base/json_events.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/core/graph/file_tree.hpp"
#include "quorvane/core/path.hpp"
#include "quorvane/fs/tree.hpp"
#include "quorvane/net/content_coding.hpp"
#include "quorvane/server/common/contained_file.hpp"
#include "quorvane/server/common/routes.hpp"
#include "quorvane/server/common/json_body.hpp"
#include "quorvane/server/common/kept_answer.hpp"
#include "quorvane/server/common/one_member_bodies.hpp"
#include "quorvane/server/common/open_project.hpp"
#include "quorvane/server/common/with_store.hpp"
#include "quorvane/server/files/workspace_paths.hpp"
#include "files/found_files.hpp"

namespace quorvane::server {

namespace {

namespace stdfs = std::filesystem;

std::string name_param(const net::Request& request) { return std::string(request.param("name").value_or("")); }

// The language of the index row stored under exactly this file; none when
// there is no such row or the lookup fails.
std::optional<std::string> language_of(core::Store& store, const stdfs::path& file) {
    // The row under the path itself, else under its stored form: one read
    // when the first finds it (resolve_stored_path would read it twice).
    const std::string path = core::path_text(file);
    auto row = store.get_file(path);
    if (row && !*row) row = store.get_file(store.to_stored_path(path));
    if (!row || !*row) return std::nullopt;
    return (*row)->language;
}

// The file object, members in name order, written straight into its text
// (the same escaping as every other JSON answer).
std::string file_object(const std::string& text, const std::optional<std::string>& language, const std::string& path) {
    const bool binary = !base::is_valid_utf8(text);
    std::string out;
    out.reserve((binary ? 0 : text.size() + text.size() / 8) + path.size() + 96);
    out += binary ? R"({"binary":true,"content":"","language":)" : R"({"binary":false,"content":)";
    if (!binary) {
        base::append_json_utf8_string(out, text);
        out += R"(,"language":)";
    }
    if (language)
        base::append_json_string(out, *language);
    else
        out += "null";
    out += R"(,"path":)";
    base::append_json_string(out, path);
    if (binary) {
        out += R"(,"size":)";
        out += std::to_string(text.size());
    }
    out += '}';
    return out;
}

// Files up to this size are answered on the connection's I/O thread when
// the store's read is known and the file is in the system's cache.
constexpr std::uint64_t kQuickFileMax = 128 * 1024;

struct FileToRead {
    stdfs::path root;
    stdfs::path file;
    std::string answer;
    std::optional<std::string> language;
    std::optional<net::FileStream> opened;  // when found at its path inside the project
    std::optional<Error> failure;           // when found there but unreadable
};

ApiResult<FileToRead> locate_file(core::Store& store, const stdfs::path& root, const std::string& name) {
    // A link counts when where it leads lies inside the project too. The
    // file is opened here, through the root's handle, and read later.
    if (auto resolved = core::project_relative_path(root, name)) {
        auto opened = open_within(root, *resolved);
        if (opened || open_refusal(opened.error()) == OpenRefusal::Failed) {
            FileToRead found{root, *resolved, answer_path(*resolved, root), language_of(store, *resolved), {}, {}};
            if (opened)
                found.opened = std::move(*opened);
            else
                found.failure = std::move(opened.error());
            return found;
        }
    }
    // Not a file at that path: the first indexed file whose path contains the name.
    auto rows = QV_TRY(store.find_files(name, 1));
    if (rows.empty()) return std::unexpected(ApiError(file_not_found(root, "No file matching '" + name + "'")));
    std::string answer = core::strip_project_root(rows.front().path, root);
    stdfs::path file = answer.empty() ? root : root / answer;
    return FileToRead{root, std::move(file), std::move(answer), rows.front().language, {}, {}};
}

// Kept for the next request of the same name while the store's read is
// the same (found_files.hpp).
void keep_found(AppState& state, core::Store& store, const std::string& name, const FileToRead& found) {
    const auto stamp = core::read_stamp(*state.store, store);
    if (!stamp || !found.opened) return;
    FoundFiles::route_table().keep(
        state.store, *stamp, name,
        FoundFile{found.root, found.file, found.answer, found.language, found.opened->size() > kQuickFileMax});
}

// The answer on the I/O thread, as the store read below would give it: a
// file found at this name in a read of the same stamp, no larger than
// kQuickFileMax and wholly in the system's cache, of the project the read
// names. None: ask the pool.
std::optional<std::string> quick_file_content(AppState& state, const std::string& name,
                                              const std::optional<std::string>& project) {
    const auto stamp = core::known_read_stamp(*state.store);
    if (!stamp) return std::nullopt;
    const auto found = FoundFiles::route_table().find(state.store, *stamp, name);
    if (!found || found->large || !check_project_folder(found->root, project)) return std::nullopt;
    auto opened = open_within(found->root, found->file);
    if (!opened || opened->size() > kQuickFileMax) return std::nullopt;
    thread_local std::string text;
    if (!read_cached_into(std::move(*opened), text)) return std::nullopt;
    return file_object(text, found->language, found->answer);
}

// The store answers where the file is; the file itself is read after the
// store read has ended, so a large file holds up no project switch. Tried
// first on the connection's I/O thread (quick_file_content). A read that
// names its project is answered only while that project is open.
RouteResult read_file_content(AppState& state, net::Request& request) {
    const std::string name = name_param(request);
    auto project = QV_TRY(net::query<OpenProjectQuery>(request)).project;
    if (request.on_io_thread) {
        if (auto answer = quick_file_content(state, name, project)) return net::Response::json_text(std::move(*answer));
        return net::Response::would_block();
    }
    const stdfs::path watched = state.active_project_root();
    auto target = QV_TRY(state.with_store_read([&](core::Store& store) -> ApiResult<FileToRead> {
        auto recorded = store.project_root();
        const stdfs::path root = recorded ? *recorded : watched;
        QV_TRY(check_project_folder(root, project));
        auto found = QV_TRY(locate_file(store, root, name));
        if (recorded) keep_found(state, store, name, found);
        return found;
    }));

    auto opened = [&]() -> Result<net::FileStream> {
        if (target.opened) return std::move(*target.opened);
        if (target.failure) return std::unexpected(*target.failure);
        return open_within(target.root, target.file);
    }();
    if (!opened) {
        if (open_refusal(opened.error()) == OpenRefusal::Failed)
            return std::unexpected(ApiError(file_call_failure(
                "Could not read " + target.answer + ": " + opened.error().message, opened.error().code)));
        return std::unexpected(ApiError(file_not_found(target.root, "No file at " + target.answer)));
    }
    // Read into this thread's buffer (kept for the next read unless it grew
    // past a large file's size) and escaped once into the answer.
    constexpr std::size_t kKeptBuffer = 1 << 20;
    thread_local std::string text;
    auto read = read_whole_into(std::move(*opened), text);
    std::string answer = read ? file_object(text, target.language, target.answer) : std::string();
    if (text.capacity() > kKeptBuffer) std::string().swap(text);
    if (!read)
        return std::unexpected(ApiError::internal("Could not read " + target.answer + ": " + read.error().message));
    return net::Response::json_text(std::move(answer));
}

// The tag a save names the text it read by (If-Match): the SHA-256 of its
// bytes, quoted as an entity tag.
std::string text_tag(std::string_view bytes) { return "\"" + base::sha256_hex(bytes) + "\""; }

// The refusal of a save whose text read is no longer the file's: nothing
// written.
ApiError changed_since_read(const std::string& name) {
    return precondition_failed_reply(name + " was changed since it was read; it was not written.", std::nullopt);
}

// Saves over an existing file only: a temporary file in the same folder is
// synced and renamed over it with the old mode bits, so a failed save leaves
// the old file whole. A file of more than one name (a hard link) is written
// in place instead, so that its other names, inside the project or outside
// it, read the saved text too. Writing through a link that leaves the
// project is refused, and so is writing a read-only file, and a save that
// names a project other than the open one.
RouteResult save_file_content(AppState& state, net::Request& request) {
    auto body = QV_TRY(read_json_body<SaveBody>(request));
    const std::string name = name_param(request);
    auto project = QV_TRY(net::query<OpenProjectQuery>(request)).project;
    // A save may name the text it looked at (its tag): it is written only over that text, so a
    // write that landed after the look (an agent's, a formatter's) is never replaced unseen.
    std::optional<std::string> read_as;
    if (auto header = request.header("If-Match")) read_as = std::string(base::trim_unicode_whitespace(*header));
    QV_TRY(state.with_store([&](core::Store& store) -> ApiResult<void> {
        const stdfs::path root = QV_TRY(store.project_root());
        QV_TRY(check_project_folder(root, project));
        const stdfs::path resolved = QV_TRY(resolve_workspace_path(root, name));
        // Written through the root's handle: a link on the way that leads
        // out of the project is refused, one at the end that stays inside
        // is written through. A save never makes a file.
        auto held = hold_entry(root, resolved, {.follow_link = true});
        if (!held)
            if (auto refused = hold_refusal(held.error(), name)) return std::unexpected(ApiError(*refused));
        struct stat st {};
        if (!held || ::fstatat(held->folder.get(), held->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return std::unexpected(ApiError::not_found("File not found: " + name));
        const stdfs::path target = held->path;
        if (read_only_file(*held))
            return std::unexpected(ApiError(
                file_call_failure("Failed to write file: " + answer_path(target, root) + " is read-only", EACCES)));
        if (read_as && *read_as != "*") {
            auto now = base::read_file(held->through());
            if (!now)
                return std::unexpected(
                    ApiError::internal("Could not read " + answer_path(target, root) + ": " + now.error().message));
            if (text_tag(*now) != *read_as) return std::unexpected(changed_since_read(name));
        }
        auto in_place = save_linked_in_place(*held, body.content);
        auto written = in_place ? std::move(*in_place)
                                : base::write_file_atomic(held->through(), body.content, base::FileMode::keep_or(0644));
        if (!written) {
            // Named as the project knows the file, not by the handle's path.
            std::string why = written.error().message;
            const std::string through = held->through().string();
            if (auto at = why.find(through); at != std::string::npos) why.replace(at, through.size(), target.string());
            return std::unexpected(ApiError::internal("Failed to write file: " + why));
        }
        reindex_written_file(store, root, target, *state.events);
        return {};
    }));
    return net::Response::json(nlohmann::json{{"ok", true}, {"path", name}});
}

// What the store says of the tree: the index's own answer, or the folder to walk.
struct TreeSource {
    std::optional<KeptAnswer> indexed;
    stdfs::path root;
};

// The index's tree as the answer's JSON text.
quorvane::Result<std::string> index_tree_text(core::Store& store) {
    auto tree = QV_TRY(core::index_file_tree(store));
    nlohmann::json nodes = nlohmann::json::array();
    for (const auto& node : tree) nodes.push_back(node.to_json());
    return nodes.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A read that names its project is answered only while that project is the
// open one: the explorer of a window that still shows one project must not
// take another's tree, opened meanwhile in another window, for its own.
RouteResult file_tree(AppState& state, net::Request& request) {
    auto project = QV_TRY(net::query<OpenProjectQuery>(request)).project;
    const stdfs::path watched = state.active_project_root();
    const auto coding = net::accepted_coding(request);
    auto source = QV_TRY(state.with_store_read([&](core::Store& store) -> ApiResult<TreeSource> {
        TreeSource found;
        auto recorded = store.project_root();
        found.root = recorded ? *recorded : watched;
        QV_TRY(check_project_folder(found.root, project));
        if (auto has = store.has_files(); has && *has) {
            // The same answer, and its coded form, for every read until the next write.
            if (auto kept = kept_answer(store, "answer.file-tree", coding, [&] { return index_tree_text(store); })) {
                found.indexed = std::move(*kept);
                return found;
            }
        }
        return found;
    }));
    if (source.indexed) return kept_reply(*source.indexed, coding);
    // The walk runs after the store read has ended.
    auto walked = ::quorvane::fs::walk_file_list(source.root);
    if (!walked) return std::unexpected(ApiError::internal("Walk error: " + walked.error().display()));
    nlohmann::ordered_json children = nlohmann::ordered_json::array();
    for (const auto& child : walked->children) children.push_back(child);
    // Replies list members in name order.
    return net::Response::json(nlohmann::json(children));
}

}  // namespace

void register_file_routes(Routes& routes) {
    routes.quick("GET", "/api/file-content/{name}", read_file_content);
    routes.put("/api/file-content/{name}", save_file_content);
    routes.get("/api/file-tree", file_tree);
}

}  // namespace quorvane::server
