// Opening a project (store switch, watched root, background indexing),
// renaming and removing registered projects, and a folder's git remote.
#include "quorvane/server/projects/project_open.hpp"
#include "quorvane/server/project_api/host.hpp"

#include "quorvane/server/scripts/runner.hpp"

#include <array>
#include <system_error>

#include <nlohmann/json.hpp>

#include "quorvane/base/log.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/core/services/git_remote.hpp"
#include "quorvane/core/registry/project_registry.hpp"
#include "quorvane/core/store/store_lock.hpp"
#include "quorvane/fs/tree.hpp"
#include "quorvane/net/extract.hpp"
#include "quorvane/server/projects/marks.hpp"
#include "quorvane/server/projects/project_entries.hpp"
#include "quorvane/server/projects/rebuild.hpp"
#include "quorvane/server/common/json_body.hpp"
#include "quorvane/base/json_members.hpp"
#include "quorvane/base/record_form.hpp"
#include "quorvane/server/projects/start_project.hpp"
#include "quorvane/server/common/workspace_dirs.hpp"
#include "quorvane/server/common/ok_reply.hpp"

namespace quorvane::server {

namespace {

namespace stdfs = std::filesystem;

auto log() { return base::logger("quorvane_server::routes::project"); }

// Body of the open route, and of the remove route too, which uses only the path.
struct OpenRequest {
    std::string path;
    std::optional<std::string> label;
    bool plugin = false;
    std::optional<std::string> plugin_brief;

    // Keep in step with the RecordForm below: read checks the text with this list, then fills the
    // struct through the form.
    static constexpr std::string_view kMembers[] = {"path", "label", "plugin", "plugin_brief"};
    static Result<OpenRequest> read(std::string_view text);
};

struct RenameRequest {
    std::string path;
    std::string label;

    static constexpr std::string_view kMembers[] = {"path", "label"};
    static Result<RenameRequest> read(std::string_view text);
};

}  // namespace
}  // namespace quorvane::server

namespace quorvane::base::form {

// Has to be in the form namespace and stand before the definition of read, whose call to
// read_record_object uses it.
template <>
struct RecordForm<server::OpenRequest> {
    using R = server::OpenRequest;
    static constexpr std::string_view expecting = "struct OpenRequest";
    static constexpr std::array fields{
        field<&R::path>("path", Req),
        field<&R::label>("label", Opt),
        field<&R::plugin>("plugin", Def),
        field<&R::plugin_brief>("plugin_brief", Opt),
    };
};

template <>
struct RecordForm<server::RenameRequest> {
    using R = server::RenameRequest;
    static constexpr std::string_view expecting = "struct RenameRequest";
    static constexpr std::array fields{
        field<&R::path>("path", Req),
        field<&R::label>("label", Req),
    };
};

}  // namespace quorvane::base::form

namespace quorvane::server {

namespace {

Result<OpenRequest> OpenRequest::read(std::string_view text) {
    auto json = QV_TRY(base::read_record(text, kMembers, "struct OpenRequest"));
    return base::form::read_record_object<OpenRequest>(json);
}

Result<RenameRequest> RenameRequest::read(std::string_view text) {
    auto json = QV_TRY(base::read_record(text, kMembers, "struct RenameRequest"));
    return base::form::read_record_object<RenameRequest>(json);
}

struct PathQuery {
    std::string path;
};

void read_query(net::QueryReader& reader, PathQuery& query) { reader.required("path", query.path); }

// The error_code overload does not throw on a file system error: a path that cannot be examined
// counts as no folder, and open_project answers not found.
bool is_folder(const stdfs::path& path) {
    std::error_code ec;
    return stdfs::is_directory(path, ec) && !ec;
}

// Paths compared component by component (a trailing separator makes no difference).
bool same_folder(const stdfs::path& a, const stdfs::path& b) {
    // After normalising, "/a/b/" has no filename, so its parent "/a/b" is taken. A root such as
    // "/" has no filename either, but is kept as it is.
    auto strip = [](stdfs::path p) { return p.has_filename() || p == p.root_path() ? p : p.parent_path(); };
    return strip(a.lexically_normal()) == strip(b.lexically_normal());
}

// Hands the opened store back to open_project, which puts it in the store cell only after the
// folder has been walked.
struct Registration {
    core::ProjectEntry entry;
    core::Store store;
    bool index_empty = false;
};

// Registry, store and workspace folder of the folder being opened.
quorvane::Result<Registration> register_folder(const stdfs::path& registry, const stdfs::path& folder,
                                               const OpenRequest& request) {
    core::ProjectEntry entry = QV_TRY(core::add_project(registry, folder, request.label));
    if (request.plugin) {
        entry = QV_TRY(mark_plugin_project(registry, entry.path, entry.label)).entry;
        // A brief counts only when plugin is set. Failing to write it is logged and does not stop
        // the opening.
        if (request.plugin_brief) {
            if (auto brief = write_plugin_brief(folder, *request.plugin_brief); !brief) {
                log()->warn("Plugin description not saved for {}: {}", entry.path, brief.error().message);
            }
        }
    }
    // Opened before the project is made active: when the store cannot be opened, the function
    // returns without reaching registry_set_active.
    auto opened = QV_TRY(core::Store::open_for_project(folder));
    entry = QV_TRY(core::registry_set_active(registry, entry.path)).entry;
    if (auto made = ensure_workspace_dirs(folder); !made) {
        log()->warn("ensure_workspace_dirs failed: {}", made.error().message);
    }
    const core::IndexCounts counts = QV_TRY(opened.store.counts());
    const bool index_empty = counts.file_count == 0;
    // The registry may say indexed while the store counts no files. The mark is then cleared both
    // in the registry and in the local copy, so the event and the answer say indexed=false and
    // open_project starts a build.
    if (index_empty && entry.indexed) {
        QV_TRY(core::clear_project_indexed(registry, entry.path));
        entry.indexed = false;
    }
    return Registration{std::move(entry), std::move(opened.store), index_empty};
}

// The checks on the path run before the switch lock is taken. Under the lock come the registry and
// the store, the walk, the store swap, then the active project and the watched root. Steps that
// can answer with an error all stand before the swap; keep new ones there too.
RouteResult open_project(AppState& state, net::Request& request) {
    auto body = QV_TRY(read_json_body<OpenRequest>(request));
    const stdfs::path given(body.path);
    if (!is_folder(given)) return std::unexpected(ApiError::not_found("Directory not found: " + body.path));
    std::error_code ec;
    // Resolves links and dot segments, so "/work/x/../app" and "/work/app" reach the registry as
    // one path when x is a plain folder.
    const stdfs::path folder = stdfs::canonical(given, ec);
    if (ec) return std::unexpected(ApiError::internal("Cannot resolve path: " + ec.message()));
    // The registry, the index and the page name a project by its path as
    // text: a path that is not UTF-8 would be registered under a changed name
    // that no longer leads to the folder.
    if (!base::is_valid_utf8(folder.native())) {
        return std::unexpected(ApiError::bad_request(not_utf8_folder_sentence(folder)));
    }

    // One switch at a time: the store cell, the active project and the
    // watched root change together under this lock.
    std::lock_guard switching(project_switch_lock());
    // A rebuild exchanges only its own files: with none running, what an
    // exchange killed midway left is finished before the index opens.
    if (!state.reindex_running->load()) restore_interrupted_exchange(folder);
    auto registered = register_folder(*state.registry_path, folder, body);
    if (!registered) return std::unexpected(ApiError(registered.error()));

    // The walk supplies the tree for the answer. It runs before the swap, so an unreadable folder
    // returns while the store cell, the active project and the watched root are still unchanged.
    auto walked = fs::walk_file_list(folder);
    if (!walked) {
        return std::unexpected(ApiError::internal("The project folder could not be read, so it was not opened: " +
                                                  walked.error().display()));
    }

    {
        // The old store is declared after the guard and so destroyed before it: it closes while
        // the store lock is still held, and the lock goes at the end of this block.
        core::StoreGuard guard = core::lock_store(*state.store);
        core::Store previous = guard.replace_store(std::move(registered->store));
    }
    // The store has been moved out of the registration by now; only the entry and index_empty are
    // used from here on.
    const core::ProjectEntry& entry = registered->entry;
    state.set_active_project(to_active_project(entry));
    // The old root is compared before it is overwritten. Opening the folder that is already
    // watched gives false, and its running scripts are left alone.
    const bool root_changed = state.watched_root->with([&](stdfs::path& watched) {
        const bool differs = !same_folder(watched, folder);
        watched = folder;
        return differs;
    });
    // Runs never outlive the project they were started in. The project API
    // follows the folder before the answer; a start that fails is only logged.
    if (root_changed && state.scripts) stop_all_script_runs(*state.scripts);
    if (state.project_api) state.project_api->follow_active_project(folder);

    // A missing mark starts a build even when the store has files, as after a rebuild that could
    // not be marked. The build must stay on its own thread: exchange_index takes the switch lock
    // that this function still holds, so waiting for it here would deadlock.
    if (!entry.indexed || registered->index_empty) start_auto_reindex(folder, state);
    // The flag is the state before the build just started, so a first opening reports false.
    state.events->publish(core::events::ProjectOpened{folder.string(), entry.label, entry.indexed});
    log()->info("Project opened: {} ({}) indexed={}", entry.label, entry.path, entry.indexed);

    nlohmann::ordered_json tree;
    fs::to_json(tree, *walked);
    nlohmann::json out;
    out["project"] = project_entry_json(to_active_project(entry));
    // Converting to plain json sorts the object members by name; the order of the ordered_json is
    // not kept.
    out["tree"] = nlohmann::json(tree);
    return net::Response::json(out);
}

RouteResult rename_project(AppState& state, net::Request& request) {
    auto body = QV_TRY(read_json_body<RenameRequest>(request));
    // " Atlas " is stored as "Atlas", while a name of blanks alone becomes empty and is refused.
    const std::string label(base::trim_unicode_whitespace(body.label));
    if (label.empty()) return std::unexpected(ApiError::bad_request("Project name cannot be empty"));
    const core::ProjectEntry entry = QV_TRY(core::rename_project(*state.registry_path, body.path, label));
    const ActiveProject project = to_active_project(entry);
    // The state keeps its own copy of the active project, which the active route answers from, so
    // writing the registry alone would not update that answer.
    state.refresh_active_project(project);
    state.events->publish(core::events::ProjectRenamed{entry.path, entry.label});
    log()->info("Project renamed: {} ({})", entry.label, entry.path);
    return net::Response::json(project_entry_json(project));
}

RouteResult remove_project(AppState& state, net::Request& request) {
    auto body = QV_TRY(read_json_body<OpenRequest>(request));
    // A failed removal returns here, before the event, so listeners hear only of removals that
    // succeeded.
    QV_TRY(core::remove_project(*state.registry_path, body.path));
    state.events->publish(core::events::ProjectRemoved{body.path});
    return ok_reply();
}

RouteResult git_remote(AppState&, net::Request& request) {
    auto query = QV_TRY(net::query<PathQuery>(request));
    const stdfs::path folder{std::string(base::trim_unicode_whitespace(query.path))};
    auto remote = core::read_git_remote(folder);
    // A folder without a readable remote is answered with a null remote, not with an error.
    return net::Response::json(nlohmann::json{{"remote", remote ? nlohmann::json(*remote) : nlohmann::json(nullptr)}});
}

}  // namespace

// One mutex for the whole process, shared by open_project, close_project and the exchange step of
// a rebuild. Code that needs the store lock as well must take this one first, as open_project and
// exchange_index do; the opposite order could deadlock. It is not recursive, so nothing called
// under it may take it again on the same thread.
std::mutex& project_switch_lock() {
    static std::mutex lock;
    return lock;
}

void register_project_open_routes(Routes& routes) {
    routes.post("/api/projects/open", open_project);
    routes.post("/api/projects/rename", rename_project);
    routes.post("/api/projects/remove", remove_project);
    routes.get("/api/projects/git-remote", git_remote);
}

}  // namespace quorvane::server
