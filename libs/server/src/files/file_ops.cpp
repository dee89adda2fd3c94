// Creating, deleting, moving, copying and renaming entries of the open
// project. Each route does all of its work in one store-locked unit: the file
// system change, the index upkeep and the new tree.
#include "quorvane/server/files/file_ops.hpp"

#include <type_traits>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/core/graph/file_tree.hpp"
#include "quorvane/base/file_io.hpp"
#include "quorvane/base/json_members.hpp"
#include "quorvane/base/log.hpp"
#include "quorvane/base/record_form.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/net/extract.hpp"
#include "quorvane/server/files/file_upkeep.hpp"
#include "quorvane/server/common/routes.hpp"
#include "quorvane/server/common/temp_names.hpp"
#include "quorvane/server/common/open_project.hpp"
#include "quorvane/server/common/with_store.hpp"
#include "quorvane/server/files/workspace_paths.hpp"

namespace quorvane::server {

namespace {

// An entry removed, moved or renamed while the full-text index cannot be
// opened: the documents of its files leave (or follow) it with the next
// full-text write, and the log says why they wait.
void note_waiting_documents(const quorvane::Result<core::SearchIndex>& search, std::string_view what,
                            std::string_view path) {
    // An opened index means nothing is waiting, so callers call this after each change without
    // testing first.
    if (search) return;
    // The path and the error text are escaped, since a file name may hold line breaks or other
    // control characters that would garble the log.
    base::logger("quorvane_server::routes::files")
        ->error("The {} {} waits to leave the full-text index: the search index cannot be opened: {}", what,
                base::escape_control_chars(path), base::escape_control_chars(core::display(search.error())));
}

// The bodies, read in the array form too (base::read_record) and then by
// their tables below.

struct CreateBody {
    // These names go to base::read_record, and the RecordForm table below lists the same ones
    // again, so a renamed or added member has to change in both places.
    static constexpr std::string_view kMembers[] = {"path", "type"};
    std::string path;
    // The exact text "directory" makes a folder; every other value makes a file. The text is sent
    // back unchanged as the reply's kind.
    std::string type;
    static Result<CreateBody> read(std::string_view text);
};

struct DeleteBody {
    static constexpr std::string_view kMembers[] = {"path"};
    std::string path;
    static Result<DeleteBody> read(std::string_view text);
};

struct DeleteBatchBody {
    static constexpr std::string_view kMembers[] = {"paths"};
    // Taken in the order delete_batch_order gives, which need not be the order here.
    std::vector<std::string> paths;
    static Result<DeleteBatchBody> read(std::string_view text);
};

// Shared by move and copy. An empty destDir means the project root itself.
struct TransferBody {
    static constexpr std::string_view kMembers[] = {"src", "destDir"};
    std::string src;
    std::string dest_dir;
    static Result<TransferBody> read(std::string_view text);
};

struct RenameBody {
    static constexpr std::string_view kMembers[] = {"src", "name"};
    std::string src;
    // A name for the entry inside the folder it is already in; it goes through checked_entry_name
    // before it is joined to a path.
    std::string name;
    static Result<RenameBody> read(std::string_view text);
};

}  // namespace

}  // namespace quorvane::server

namespace quorvane::base::form {

// These specializations have to be declared before read_body is instantiated for their body, which
// is why the read functions are defined further down and not inside the structs.
template <>
struct RecordForm<server::CreateBody> {
    using R = server::CreateBody;
    static constexpr std::string_view expecting = "struct CreateBody";
    static constexpr std::array fields{
        field<&R::path>("path", Req),
        field<&R::type>("type", Req),
    };
};

template <>
struct RecordForm<server::DeleteBody> {
    using R = server::DeleteBody;
    static constexpr std::string_view expecting = "struct DeleteBody";
    static constexpr std::array fields{
        field<&R::path>("path", Req),
    };
};

template <>
struct RecordForm<server::DeleteBatchBody> {
    using R = server::DeleteBatchBody;
    static constexpr std::string_view expecting = "struct DeleteBatchBody";
    static constexpr std::array fields{
        field<&R::paths>("paths", Req),
    };
};

template <>
struct RecordForm<server::TransferBody> {
    using R = server::TransferBody;
    static constexpr std::string_view expecting = "struct TransferBody";
    // The JSON name "destDir" and the C++ member dest_dir differ; this table is what ties them
    // together.
    static constexpr std::array fields{
        field<&R::src>("src", Req),
        field<&R::dest_dir>("destDir", Req),
    };
};

template <>
struct RecordForm<server::RenameBody> {
    using R = server::RenameBody;
    static constexpr std::string_view expecting = "struct RenameBody";
    static constexpr std::array fields{
        field<&R::src>("src", Req),
        field<&R::name>("name", Req),
    };
};

}  // namespace quorvane::base::form

namespace quorvane::server {

namespace {

namespace stdfs = std::filesystem;

// Works in two steps: the text becomes JSON under the body's member names, then the RecordForm
// table fills the struct. The first step that fails ends the read with its error.
template <typename Body>
Result<Body> read_body(std::string_view text) {
    auto json = QV_TRY(base::read_record(text, Body::kMembers, base::form::RecordForm<Body>::expecting));
    return base::form::read_members<Body>(json);
}

Result<CreateBody> CreateBody::read(std::string_view text) { return read_body<CreateBody>(text); }
Result<DeleteBody> DeleteBody::read(std::string_view text) { return read_body<DeleteBody>(text); }
Result<DeleteBatchBody> DeleteBatchBody::read(std::string_view text) { return read_body<DeleteBatchBody>(text); }
Result<TransferBody> TransferBody::read(std::string_view text) { return read_body<TransferBody>(text); }
Result<RenameBody> RenameBody::read(std::string_view text) { return read_body<RenameBody>(text); }

// A failed file operation, answered as every system refusal of the file
// routes is (file_call_failure).
Error file_failure(std::string_view prefix, const std::error_code& ec) {
    // Only these two categories carry errno values here. A number from another category could pass
    // for an unrelated errno, so it is handed on as 0 while its message is kept. For example,
    // EACCES in the generic category passes through as EACCES.
    const int error =
        ec.category() == std::generic_category() || ec.category() == std::system_category() ? ec.value() : 0;
    return file_call_failure(std::string(prefix) + ec.message(), error);
}

// Builds the tree from the index and not from the disk, so a route has to finish its index upkeep
// before calling this, or the reply shows the old tree.
ApiResult<nlohmann::json> tree_json(core::Store& store) {
    const auto nodes = QV_TRY(core::index_file_tree(store));
    nlohmann::json tree = nlohmann::json::array();
    for (const auto& node : nodes) tree.push_back(node.to_json());
    return tree;
}

// Looks at the entry itself, so a link that leads nowhere still counts as taking its name. A
// lookup that fails counts as not existing; the system call that makes or renames the entry then
// has the last word.
bool exists_no_follow(const stdfs::path& path) {
    std::error_code ec;
    return stdfs::exists(stdfs::symlink_status(path, ec));
}

// True when `inner` is `outer` or lies below it, compared component by component.
bool within(const stdfs::path& inner, const stdfs::path& outer) {
    // Normalizing works on the text alone: "." and ".." are folded without asking the disk, and
    // links are not resolved.
    const stdfs::path a = inner.lexically_normal();
    const stdfs::path b = outer.lexically_normal();
    // Finds the first component where the two part. With outer /p/a, inner /p/a/b uses up all of
    // outer and is within, while /p/ab stops at "ab" against "a" and is not, though its text
    // starts the same.
    auto [end_b, at_a] = std::mismatch(b.begin(), b.end(), a.begin(), a.end());
    (void)at_a;
    // An outer path written with a trailing slash, such as /p/a/, ends in an empty component that
    // matches nothing in /p/a/b. Stopping at that last empty one still counts as within.
    return end_b == b.end() || (std::next(end_b) == b.end() && end_b->empty());
}

// Compares paths as text after normalizing: /p/x/../a equals /p/a, but two names that reach one
// file through a link or a hard link are different entries.
bool same_entry(const stdfs::path& a, const stdfs::path& b) { return a.lexically_normal() == b.lexically_normal(); }

// Wraps a plain errno in the generic category, which lets file_failure recover the number as well
// as the message.
std::error_code system_error(int error) { return std::error_code(error, std::generic_category()); }

// The folder that will hold `target`, made with its missing parents and
// held through the root's handle.
ApiResult<HeldEntry> held_parents(const stdfs::path& root, const stdfs::path& target, std::string_view client) {
    auto held = hold_entry(root, target, {.make_parents = true});
    // A refusal that hold_refusal knows is answered in its own words first; what remains is
    // reported as a failed system call.
    if (!held)
        if (auto refused = hold_refusal(held.error(), client)) return std::unexpected(ApiError(*refused));
    if (!held) return fail(file_failure("Failed to create parent dirs: ", system_error(held.error().code)));
    return std::move(*held);
}

// A resolved source that exists, with the answer of a status query, and
// (below the root) its folder held through the root's handle.
struct Source {
    stdfs::path path;
    // Describes the entry itself with no link followed, so a link to a folder is a link here and
    // not a directory.
    stdfs::file_status status;
    // Empty for the project root, which has no parent folder inside the project to hold. Test it
    // before use wherever the source may be the root.
    std::optional<HeldEntry> held;
};

// Sockets, pipes and devices all become unknown.
stdfs::file_status status_of(const struct stat& st) {
    const auto type = S_ISDIR(st.st_mode)   ? stdfs::file_type::directory
                      : S_ISLNK(st.st_mode) ? stdfs::file_type::symlink
                      : S_ISREG(st.st_mode) ? stdfs::file_type::regular
                                            : stdfs::file_type::unknown;
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits: 0100644
    // becomes 0644.
    return stdfs::file_status(type, static_cast<stdfs::perms>(st.st_mode & 07777));
}

// Resolves the client's path and checks that it stays in the project before looking for the entry,
// so a path leading outside is refused whether or not something exists there. Errors name the path
// as the client wrote it.
ApiResult<Source> existing_source(const stdfs::path& root, const std::string& client) {
    stdfs::path resolved = QV_TRY(resolve_workspace_path(root, client));
    QV_TRY(check_canonical_containment(root, resolved, client, false));
    const auto missing = [&] { return std::unexpected(ApiError::not_found("Not found: " + client)); };
    // An empty answer path means the root itself, which is looked at by its path since no folder
    // handle stands for it.
    if (answer_path(resolved, root).empty()) {
        std::error_code ec;
        const auto status = stdfs::symlink_status(resolved, ec);
        if (ec || !stdfs::exists(status)) return missing();
        return Source{std::move(resolved), status, std::nullopt};
    }
    auto held = hold_entry(root, resolved);
    if (!held)
        if (auto refused = hold_refusal(held.error(), client)) return std::unexpected(ApiError(*refused));
    if (!held) return missing();
    struct stat st {};
    // Asks relative to the held folder, so the status belongs to the entry under the very handle
    // that the later rename or copy uses, even if a folder on the way is swapped meanwhile.
    if (::fstatat(held->folder.get(), held->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return missing();
    return Source{std::move(resolved), status_of(st), std::move(*held)};
}

nlohmann::json entry_reply(std::string path, std::string kind, nlohmann::json tree) {
    return nlohmann::json{
        {"ok", true}, {"path", std::move(path)}, {"kind", std::move(kind)}, {"tree", std::move(tree)}};
}

ApiResult<nlohmann::json> create_entry(core::Store& store, core::EventSink& events, const CreateBody& body) {
    const stdfs::path root = QV_TRY(store.project_root());
    const stdfs::path resolved = QV_TRY(resolve_workspace_path(root, body.path));
    QV_TRY(check_canonical_containment(root, resolved, body.path, false));
    // Tested before the parents are made, so a create refused for a taken name leaves no new
    // folders behind. The calls below still handle a name taken after this test.
    if (exists_no_follow(resolved)) return std::unexpected(ApiError::conflict("Already exists: " + body.path));
    const HeldEntry held = QV_TRY(held_parents(root, resolved, body.path));
    if (body.type == "directory") {
        // The process's umask narrows the 0777.
        if (::mkdirat(held.folder.get(), held.name.c_str(), 0777) != 0) {
            if (errno == EEXIST) return std::unexpected(ApiError::conflict("Already exists: " + body.path));
            return fail(file_failure("Failed to create directory: ", system_error(errno)));
        }
        // Adds the folder, with the folders above it, to the index. When no id comes back the
        // create still succeeds, since the folder is on disk, but no event is published.
        if (auto id = store.ensure_directory_chain(answer_path(resolved, root))) {
            events.publish(core::events::StoreDirectoryCreated{*id, body.path});
        }
    } else {
        // O_EXCL: a file that appeared since the test above is never
        // truncated, and answers as one that was there before.
        const int fd =
            ::openat(held.folder.get(), held.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno == EEXIST) return std::unexpected(ApiError::conflict("Already exists: " + body.path));
        if (fd < 0)
            return fail(file_failure("Failed to create file: ", std::error_code(errno, std::generic_category())));
        ::close(fd);
        // The new file is empty and already closed here; it takes the same indexing path as a
        // saved one.
        reindex_written_file(store, root, resolved, events);
    }
    auto tree = QV_TRY(tree_json(store));
    return nlohmann::json{{"ok", true}, {"path", body.path}, {"kind", body.type}, {"tree", std::move(tree)}};
}

ApiResult<nlohmann::json> delete_entry(core::Store& store, const std::string& path) {
    const stdfs::path root = QV_TRY(store.project_root());
    // An index that cannot be opened does not stop the delete: a null pointer is passed on
    // instead, and the note below logs it once the delete has succeeded.
    auto search = open_search_index(root);
    QV_TRY(delete_project_path(store, search ? &*search : nullptr, root, path));
    note_waiting_documents(search, "removed", path);
    auto tree = QV_TRY(tree_json(store));
    return nlohmann::json{{"ok", true}, {"path", path}, {"tree", std::move(tree)}};
}

// Deletes each path on its own, so one failure does not stop the rest. The top-level ok is true
// when no path failed, and each result carries its own path, ok and, on failure, error.
ApiResult<nlohmann::json> delete_batch(core::Store& store, const std::vector<std::string>& paths) {
    const stdfs::path root = QV_TRY(store.project_root());
    // Opened once and shared by the whole batch.
    auto search = open_search_index(root);
    nlohmann::json results = nlohmann::json::array();
    bool all_ok = true;
    // The order comes as positions in `paths`, and results are appended in that order. Clients
    // have to match a result by its path and not by its position.
    for (const std::size_t i : delete_batch_order(root, paths)) {
        auto deleted = delete_project_path(store, search ? &*search : nullptr, root, paths[i]);
        if (deleted) {
            note_waiting_documents(search, "removed", paths[i]);
            results.push_back({{"path", paths[i]}, {"ok", true}});
        } else {
            all_ok = false;
            results.push_back({{"path", paths[i]}, {"ok", false}, {"error", ApiError(deleted.error()).message()}});
        }
    }
    auto tree = QV_TRY(tree_json(store));
    return nlohmann::json{{"ok", all_ok}, {"results", std::move(results)}, {"tree", std::move(tree)}};
}

// Picks between renaming the entry and copying it, and the wording of the refusals.
enum class Transfer { Move, Copy };

// Copies through the held folders of both ends: first to a temporary name
// beside the target, then renamed to it, so a copy cut short (a full disk)
// leaves nothing under the target's name.
ApiResult<void> copy_entry(const Source& source, const HeldEntry& to) {
    // The root has no held folder, so copying from it falls back to its plain path.
    const stdfs::path from = source.held ? source.held->through() : source.path;
    const std::string temporary = writing_temp_name(to.name);
    // Names the held target folder through its descriptor, for calls that take a path: with
    // descriptor 12 this is /proc/self/fd/12/ followed by the temporary name. It stays valid only
    // while `to` keeps that descriptor open.
    const stdfs::path staged = stdfs::path("/proc/self/fd") / std::to_string(to.folder.get()) / temporary;
    const auto discard = [&] {
        // Clearing up is best effort: its own error is dropped so that the copy's error is the one
        // answered.
        std::error_code ignored;
        stdfs::remove_all(staged, ignored);
    };
    discard();  // one a killed copy left
    // A link to a folder is not a directory in this status, so it goes to the single-entry copy
    // below and stays a link.
    if (stdfs::is_directory(source.status)) {
        if (auto copied = copy_tree_keeping_links(from, staged); !copied) {
            discard();
            return std::unexpected(ApiError::internal("Failed to copy directory: " + copied.error().message));
        }
    } else if (auto copied = copy_entry_at(source.held->folder.get(), source.held->name.c_str(), to.folder.get(),
                                           temporary.c_str());
               !copied) {
        // Through the held folders, nothing followed: a file swapped for a
        // link since it was looked at is copied as that link.
        discard();
        return fail(file_failure("Failed to copy file: ", system_error(copied.error())));
    }
    const int folder = to.folder.get();
    // The temporary entry sits in the target's own folder, so this is a rename within one folder.
    // If something took the name during the copy, that entry is kept, the copy is discarded and a
    // conflict is answered.
    if (auto renamed = base::rename_no_replace(folder, temporary.c_str(), folder, to.name.c_str()); !renamed) {
        discard();
        if (renamed.error() == EEXIST) return std::unexpected(ApiError::conflict("Already exists: " + to.name));
        return fail(file_failure("Failed to copy file: ", system_error(renamed.error())));
    }
    return {};
}

// Move and copy share every check up to the held target folder, then part: a move renames the
// entry and carries its index rows along, a copy makes a new entry and indexes it afresh.
ApiResult<nlohmann::json> transfer_entry(core::Store& store, core::EventSink& events, const TransferBody& body,
                                         Transfer how) {
    const stdfs::path root = QV_TRY(store.project_root());
    const Source source = QV_TRY(existing_source(root, body.src));
    const stdfs::path dest = body.dest_dir.empty() ? root : QV_TRY(resolve_workspace_path(root, body.dest_dir));
    const stdfs::path name = source.path.filename();
    // A path that ends in a slash has an empty file name, and joining that to the destination
    // would name the folder itself.
    if (name.empty()) return std::unexpected(ApiError::bad_request("Invalid source name"));
    // Checks the path the entry would get, and does so before any folder is made.
    QV_TRY(check_canonical_containment(root, dest / name, body.dest_dir, false));

    const bool is_directory = stdfs::is_directory(source.status);
    // Moving or copying /p/a into /p/a/b, or into /p/a itself, stops here; a copy would otherwise
    // write into the tree it is reading. Links to folders are exempt, as they are handled as
    // links.
    if (is_directory && within(dest, source.path)) {
        return std::unexpected(ApiError::bad_request(how == Transfer::Move ? "Can't move a folder into itself"
                                                                           : "Can't copy a folder into itself"));
    }
    // Moving a/x.txt to "a" changes nothing and is answered as done. This has to come before
    // unique_copy_target, which would find the name taken by the source itself and pick another. A
    // copy into the same folder goes on and gets that new name.
    if (how == Transfer::Move && same_entry(dest / name, source.path)) {
        auto tree = QV_TRY(tree_json(store));
        return entry_reply(body.src, entry_kind(source.path), std::move(tree));
    }
    // The name may differ from the source's when that one is taken, so the index calls and the
    // reply below use `target`.
    const stdfs::path target = unique_copy_target(dest, name.string());
    const HeldEntry to = QV_TRY(held_parents(root, target, body.dest_dir));
    if (how == Transfer::Move) {
        // Only the root comes without a held folder, and the root cannot be moved.
        if (!source.held) return std::unexpected(ApiError::bad_request("Can't move a folder into itself"));
        // The free name found above may be taken meanwhile: what took it is
        // never replaced, the move is answered as for a taken name.
        if (auto moved = base::rename_no_replace(source.held->folder.get(), source.held->name.c_str(), to.folder.get(),
                                                 to.name.c_str());
            !moved) {
            if (moved.error() == EEXIST) return std::unexpected(ApiError::conflict("Already exists: " + to.name));
            return fail(file_failure("Failed to move: ", system_error(moved.error())));
        }
        // The index is touched once the disk move has succeeded, so a failed move leaves it as it
        // was.
        auto search = open_search_index(root);
        // The source path no longer exists on disk by now, so whether it was a folder is told from
        // the status taken before the move.
        move_index_path(store, search ? &*search : nullptr, root, source.path, target, events, is_directory);
        note_waiting_documents(search, "moved", answer_path(source.path, root));
    } else {
        QV_TRY(copy_entry(source, to));
        // A copy takes nothing out of the full-text index, so there is no waiting note on this
        // side.
        index_new_path(store, root, target, events, is_directory);
    }
    auto tree = QV_TRY(tree_json(store));
    return entry_reply(answer_path(target, root), entry_kind(target), std::move(tree));
}

ApiResult<nlohmann::json> rename_entry(core::Store& store, core::EventSink& events, const RenameBody& body) {
    const stdfs::path root = QV_TRY(store.project_root());
    const Source source = QV_TRY(existing_source(root, body.src));
    const std::string name = QV_TRY(checked_entry_name(body.name));
    // Besides refusing the root, this guarantees that source.held is set for the rename below.
    if (answer_path(source.path, root).empty()) {
        return std::unexpected(ApiError::bad_request("Can't rename the workspace root"));
    }
    const stdfs::path renamed = source.path.parent_path() / name;
    // Renaming to the same name is answered as done; without this the test below would find the
    // entry itself and answer a conflict.
    if (same_entry(renamed, source.path)) {
        auto tree = QV_TRY(tree_json(store));
        return entry_reply(body.src, entry_kind(source.path), std::move(tree));
    }
    if (exists_no_follow(renamed))
        return std::unexpected(ApiError::conflict("Already exists: " + base::lossless_name_text(name)));
    // In the source's held folder: no folder on the way is looked up again.
    const int folder = source.held->folder.get();
    // This `renamed` hides the path of the same name within the if statement alone; after it,
    // `renamed` is the new path again.
    if (auto renamed = base::rename_no_replace(folder, source.held->name.c_str(), folder, name.c_str()); !renamed) {
        if (renamed.error() == EEXIST)
            return std::unexpected(ApiError::conflict("Already exists: " + base::lossless_name_text(name)));
        return fail(file_failure("Failed to rename: ", system_error(renamed.error())));
    }
    const bool is_directory = stdfs::is_directory(source.status);
    auto search = open_search_index(root);
    // Runs after the disk rename and covers the entries below a folder too, which is why
    // is_directory is passed.
    move_index_path(store, search ? &*search : nullptr, root, source.path, renamed, events, is_directory);
    note_waiting_documents(search, "renamed", answer_path(source.path, root));
    auto tree = QV_TRY(tree_json(store));
    return entry_reply(answer_path(renamed, root), entry_kind(renamed), std::move(tree));
}

// Reads the body, runs `work(store, events, body)` under the store lock and
// answers its JSON. An operation that names its project (?project=) is
// refused while another one is open: two projects' files share their paths.
template <typename Body, typename Work>
RouteResult run_file_op(AppState& state, net::Request& request, Work work,
                        std::source_location caller = std::source_location::current()) {
    // The body and the query are read before the store is asked for, so a malformed request never
    // waits for the lock.
    auto body = QV_TRY(net::json_body<Body>(request));
    auto project = QV_TRY(net::query<OpenProjectQuery>(request)).project;
    // The work owns its body, project name and hold on the events, so nothing in it refers back to
    // this call's locals. The default argument `caller` is evaluated where run_file_op is called,
    // so with_store is given the route's place and not this one.
    auto reply = QV_TRY(state.with_store(
        [events = state.events, body = std::move(body), project = std::move(project),
         work](core::Store& store) -> std::invoke_result_t<Work, core::Store&, core::EventSink&, const Body&> {
            // Checked in the same locked unit as the work, so no project switch can come between
            // the two.
            QV_TRY(check_open_project(store, project));
            return work(store, *events, body);
        },
        caller));
    return net::Response::json(reply);
}

RouteResult files_create(AppState& state, net::Request& request) {
    return run_file_op<CreateBody>(state, request, &create_entry);
}

// delete_entry publishes no events itself, so this lambda drops the sink to fit the common work
// signature.
RouteResult files_delete(AppState& state, net::Request& request) {
    return run_file_op<DeleteBody>(state, request, [](core::Store& store, core::EventSink&, const DeleteBody& body) {
        return delete_entry(store, body.path);
    });
}

RouteResult files_delete_batch(AppState& state, net::Request& request) {
    return run_file_op<DeleteBatchBody>(state, request,
                                        [](core::Store& store, core::EventSink&, const DeleteBatchBody& body) {
                                            return delete_batch(store, body.paths);
                                        });
}

// Differs from files_copy in the Transfer value alone; both read the same body.
RouteResult files_move(AppState& state, net::Request& request) {
    return run_file_op<TransferBody>(state, request,
                                     [](core::Store& store, core::EventSink& events, const TransferBody& body) {
                                         return transfer_entry(store, events, body, Transfer::Move);
                                     });
}

RouteResult files_copy(AppState& state, net::Request& request) {
    return run_file_op<TransferBody>(state, request,
                                     [](core::Store& store, core::EventSink& events, const TransferBody& body) {
                                         return transfer_entry(store, events, body, Transfer::Copy);
                                     });
}

RouteResult files_rename(AppState& state, net::Request& request) {
    return run_file_op<RenameBody>(state, request, &rename_entry);
}

}  // namespace

// All of these are POST routes, deletes included, since each takes its arguments from a JSON body.
void register_file_op_routes(Routes& routes) {
    routes.post("/api/files/create", files_create);
    routes.post("/api/files/delete", files_delete);
    routes.post("/api/files/delete-batch", files_delete_batch);
    routes.post("/api/files/move", files_move);
    routes.post("/api/files/copy", files_copy);
    routes.post("/api/files/rename", files_rename);
}

}  // namespace quorvane::server
