/*
 * Serves the HTTP routes for browsing transcript folders, starting, watching and cancelling an
 * import, and counting or deleting what was imported. A handler reads its input, resolves folder
 * and project root, and hands file or store work to run_conversation_work, with QV_TRY ending the
 * handler at the first error. Both starting routes build an ImportRequest and pass it to the
 * single job slot in the app state, so they compete for the same job. They answer without waiting
 * for the import; its progress is read through the current-job route.
 */
#include "quorvane/server/claude_import/routes.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <set>

#include "quorvane/base/text.hpp"
#include "quorvane/core/registry/project_paths.hpp"
#include "quorvane/net/extract.hpp"
#include "quorvane/net/response.hpp"
#include "quorvane/server/common/json_body.hpp"
#include "quorvane/server/claude_import/job.hpp"
#include "quorvane/server/claude_import/sessions.hpp"
#include "quorvane/server/conversations/route_helpers.hpp"
#include "quorvane/server/conversations/store.hpp"
#include "quorvane/base/json_members.hpp"
#include "quorvane/base/record_form.hpp"
#include "quorvane/server/common/one_member_bodies.hpp"

namespace quorvane::server {

namespace {

namespace stdfs = std::filesystem;

// Shared by three routes. The count and delete routes use only project and ignore a root given to
// them.
struct FolderQuery {
    std::optional<std::string> root;
    std::optional<std::string> project;
};
void read_query(net::QueryReader& reader, FolderQuery& query) {
    reader.optional("root", query.root);
    reader.optional("project", query.project);
}

struct SessionsQuery {
    std::string dir;
    std::optional<std::string> project;
};
void read_query(net::QueryReader& reader, SessionsQuery& query) {
    reader.required("dir", query.dir);
    reader.optional("project", query.project);
}

// The member functions of the record form below fill this from the JSON body. An absent sessions
// list and an empty one stay distinct up to start_route.
struct ImportStartBody {
    std::string dir;
    std::optional<std::string> project;
    std::optional<std::vector<std::string>> sessions;

    static Result<ImportStartBody> read(std::string_view text);
};

// The sessions to import (none: all of them); a list or a session that is
// not the right kind is refused without the member's path.
Result<std::optional<std::vector<std::string>>> read_sessions(const base::OrderedJson& object, std::string_view name) {
    const base::OrderedJson* list = base::present_member(object, name);
    // No list gives an empty optional, whereas [] gives an optional holding an empty vector.
    if (!list) return std::optional<std::vector<std::string>>();
    if (!list->is_array()) return std::unexpected(base::invalid_type(*list, "a sequence"));
    std::vector<std::string> sessions;
    for (const auto& id : *list) {
        // One wrong element refuses the whole list; nothing is imported from the part that was
        // good.
        if (!id.is_string()) return std::unexpected(base::invalid_type(id, "a string"));
        sessions.push_back(id.get<std::string>());
    }
    return std::optional<std::vector<std::string>>(std::move(sessions));
}

}  // namespace
}  // namespace quorvane::server

namespace quorvane::base::form {

// The specialization has to stand in the form's namespace and before the read_members call that
// uses it, which is why the server namespace is closed here and opened again below.
template <>
struct RecordForm<server::ImportStartBody> {
    using R = server::ImportStartBody;
    static constexpr std::string_view expecting = "struct ImportStartBody";
    static constexpr std::array fields{
        field<&R::dir>("dir", Req),
        field<&R::project>("project", Opt),
        field<&R::sessions, server::read_sessions>("sessions", Opt),
    };
};

}  // namespace quorvane::base::form

namespace quorvane::server {
namespace {

Result<ImportStartBody> ImportStartBody::read(std::string_view text) {
    // Names the same members as the record form above; a new member has to be added in both
    // places.
    static constexpr std::string_view kFields[] = {"dir", "project", "sessions"};
    const base::OrderedJson object = QV_TRY(base::parse_json_checked(text, kFields));
    return base::form::read_members<ImportStartBody>(object);
}

// The named folder, canonical, when it exists and is a folder.
ApiResult<stdfs::path> canonical_dir(const std::string& text) {
    const stdfs::path found = QV_TRY(existing_dir(text));
    std::error_code ec;
    // Resolves symbolic links and dot segments, so different spellings of one folder lead to the
    // same path, and sessions_route finds the same stored scans for them. The error_code overloads
    // turn a folder that vanished in the meantime into a not-found answer instead of an exception.
    stdfs::path canonical = stdfs::canonical(found, ec);
    if (ec || !stdfs::is_directory(canonical, ec))
        return std::unexpected(ApiError::not_found("Directory not found: " + text));
    return canonical;
}

// Turns a missing project into a bad request, for the routes that cannot work without a root.
ApiResult<stdfs::path> require_root(std::optional<stdfs::path> root) {
    if (!root) return std::unexpected(ApiError::bad_request("no active project"));
    return std::move(*root);
}

// Runs work whose errors should all come out as internal errors with the context in front of the
// message. Callers must name T, as it cannot be deduced from a lambda passed for the
// std::function.
template <typename T>
ApiResult<T> blocking(const std::function<Result<T>()>& work, const std::string& context) {
    return run_conversation_work(
        [&]() -> Result<T> {
            auto out = work();
            // Rebuilds the error with kind Other, so just the message of the original survives.
            if (!out) return std::unexpected(Error(Error::Kind::Other, out.error().message));
            return std::move(*out);
        },
        [&](const Error& e) { return ApiError::internal(context + e.message); });
}

net::Response json_with_status(const base::OrderedJson& body, int status) {
    auto response = net::Response::json(body);
    response.status = status;
    return response;
}

RouteResult folders_route(AppState& state, net::Request& request) {
    auto query = QV_TRY(net::query<FolderQuery>(request));
    stdfs::path folder;
    // An empty root parameter counts as absent and falls back to the default projects folder.
    if (query.root && !query.root->empty()) {
        folder = QV_TRY(canonical_dir(*query.root));
    } else {
        auto dir = claude_projects_dir();
        if (!dir) return std::unexpected(ApiError::internal("Claude projects dir: " + dir.error().message));
        std::error_code ec;
        if (!stdfs::is_directory(*dir, ec))
            return std::unexpected(
                ApiError::not_found("Claude Code has no projects folder at " + base::utf8_lossy(dir->string())));
        folder = *dir;
    }
    // The root stays optional here, unlike in the other routes, so folders can be listed with no
    // project active.
    const auto root = QV_TRY(resolve_project_root(state, query.project));
    auto folders = QV_TRY(blocking<std::vector<TranscriptFolder>>([&] { return list_transcript_folders(folder, root); },
                                                                  "List Claude Code folders: "));
    base::OrderedJson out = base::OrderedJson::array();
    for (const auto& f : folders) out.push_back(base::OrderedJson(f));
    return net::Response::json(out);
}

RouteResult sessions_route(AppState& state, net::Request& request) {
    auto query = QV_TRY(net::query<SessionsQuery>(request));
    const stdfs::path folder = QV_TRY(canonical_dir(query.dir));
    const stdfs::path root = QV_TRY(require_root(QV_TRY(resolve_project_root(state, query.project))));
    const std::string project_key = core::project_key_for_root(root);
    // Stored scans are loaded first and passed to the description, and only the fresh ones it
    // reports are saved. A failed save fails the whole request, even though the description was
    // complete.
    auto described = QV_TRY(run_conversation_work(
        [&]() -> Result<SessionsDescription> {
            auto index = QV_TRY(load_import_index(root));
            auto cached = QV_TRY(load_transcript_scans(root, base::utf8_lossy(folder.string())));
            auto description = describe_transcript_sessions(folder, index, project_key, cached);
            if (!description) return std::unexpected(Error(Error::Kind::Other, description.error().message));
            QV_TRY(save_transcript_scans(root, description->fresh_scans));
            return std::move(*description);
        },
        [](const Error& e) { return ApiError::internal("Describe Claude Code sessions: " + e.message); }));
    const auto cwd = folder_cwd(folder);
    base::OrderedJson out = base::OrderedJson::object();
    // Echoes the text the client sent, not the canonical path, so the client can match the answer
    // to its request.
    out["dir"] = query.dir;
    out["project_path"] = base::utf8_lossy(root.string());
    out["cwd"] = cwd ? base::OrderedJson(*cwd) : base::OrderedJson(nullptr);
    // Computed with the same check start_route uses for its request, so the flag shown here agrees
    // with what an import of this folder would use.
    out["resumable"] = folder_matches_project(folder, cwd, root);
    base::OrderedJson sessions = base::OrderedJson::array();
    for (const auto& s : described.sessions) sessions.push_back(base::OrderedJson(s));
    out["sessions"] = std::move(sessions);
    return net::Response::json(out);
}

RouteResult start_route(AppState& state, net::Request& request) {
    auto body = QV_TRY(read_json_body<ImportStartBody>(request));
    const stdfs::path folder = QV_TRY(canonical_dir(body.dir));
    const stdfs::path root = QV_TRY(require_root(QV_TRY(resolve_project_root(state, body.project))));
    auto files =
        QV_TRY(blocking<std::vector<TranscriptFile>>([&] { return list_transcript_files(folder); }, "List sessions: "));
    // Without a list every transcript in the folder stays. With one, ids that match no file are
    // ignored: asking for a and x where only a and b exist imports a. An empty list removes
    // everything and ends in the bad request below.
    if (body.sessions) {
        const std::set<std::string, std::less<>> wanted(body.sessions->begin(), body.sessions->end());
        std::erase_if(files, [&](const TranscriptFile& f) { return !wanted.contains(f.session_id); });
    }
    if (files.empty()) return std::unexpected(ApiError::bad_request("no sessions to import"));
    // The match decides whether imported conversations are linked to their session, since the
    // closing false says the request does not come from the companion. home_import_route passes
    // true for both flags.
    ImportRequest import{root, folder, std::move(files), folder_matches_project(folder, folder_cwd(folder), root),
                         false};
    auto job = start_import_job(*state.import_job, state, std::move(import));
    // A second job is refused, not queued; the client has to start it again later.
    if (!job) return std::unexpected(ApiError::bad_request("an import is already running"));
    // 202 because the import has only been started; the body is the record as it stood at the
    // start, with nothing done yet.
    return json_with_status(base::OrderedJson(*job), 202);
}

// Also returns a finished or cancelled job, until the next start replaces it. Not found means that
// no job was started in this slot so far.
RouteResult current_route(AppState& state, net::Request&) {
    auto job = import_job_snapshot(*state.import_job);
    if (!job) return std::unexpected(ApiError::not_found("no import job"));
    return net::Response::json(base::OrderedJson(*job));
}

// The 204 confirms the request to stop, not the stop itself. A client that must wait for the end
// has to read the current job until running is false.
RouteResult cancel_route(AppState& state, net::Request&) {
    if (!state.import_job->cancel()) return std::unexpected(ApiError::not_found("no running import job"));
    return net::Response::empty(204);
}

RouteResult imported_count_route(AppState& state, net::Request& request) {
    auto query = QV_TRY(net::query<FolderQuery>(request));
    const stdfs::path root = QV_TRY(require_root(QV_TRY(resolve_project_root(state, query.project))));
    const auto count = QV_TRY(run_conversation_work(
        [&] { return count_imported_conversations(root); },
        [](const Error& e) { return ApiError::internal("Count imported conversations: " + e.message); }));
    return net::Response::json(base::OrderedJson{{"conversations", count}});
}

RouteResult imported_delete_route(AppState& state, net::Request& request) {
    auto job = import_job_snapshot(*state.import_job);
    // Deleting during a run would mix with the rows the worker is still adding, so a running job
    // refuses the request before anything else is looked at.
    if (job && job->running)
        return std::unexpected(ApiError::bad_request("an import is running \u2014 stop it before deleting"));
    auto query = QV_TRY(net::query<FolderQuery>(request));
    const stdfs::path root = QV_TRY(require_root(QV_TRY(resolve_project_root(state, query.project))));
    const auto count = QV_TRY(run_conversation_work(
        [&] { return delete_imported_conversations(root); },
        [](const Error& e) { return ApiError::internal("Delete imported conversations: " + e.message); }));
    return net::Response::json(base::OrderedJson{{"conversations", count}});
}

// The first 32 lines hold the session-start hook the studio writes for the
// sessions it starts itself.
bool records_session_start(const stdfs::path& file) {
    // A file that cannot be opened counts as having no hook, so it is left out of the pending list
    // without an error.
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    std::string line;
    for (int n = 0; n < 32 && std::getline(in, line); ++n) {
        // A plain text search, with no JSON parsing: a space after the colon would not match. The
        // pattern leaves out the closing quote, so values that merely begin with SessionStart
        // match as well.
        if (line.find(R"("hookName":"SessionStart)") != std::string::npos) return true;
    }
    return false;
}

// Picks the transcripts the home import still has to take, keeping their order. The tests run from
// cheap to costly: two lookups in the index first, and the file itself is opened only if both let
// it through.
std::vector<TranscriptFile> select_pending_transcripts(const std::vector<TranscriptFile>& files,
                                                       const ImportIndex& index) {
    std::vector<TranscriptFile> out;
    for (const auto& file : files) {
        auto record = index.records.find(file.session_id);
        // Skipped only if time, size and converter version all agree with the stored record. A
        // transcript recorded at 500 bytes that has grown to 620 is pending again, and raising
        // kConverterVersion makes every recorded one a candidate again.
        if (record != index.records.end() && record->second.mtime_ns == file.mtime_ns &&
            record->second.size == static_cast<std::int64_t>(file.size) &&
            record->second.converter == kConverterVersion)
            continue;
        // A studio session may be listed under its bare id or with the home# prefix, so for id abc
        // both abc and home#abc are looked up.
        if (index.studio_sessions.contains(file.session_id) ||
            index.studio_sessions.contains("home#" + file.session_id))
            continue;
        if (records_session_start(file.path)) out.push_back(file);
    }
    return out;
}

RouteResult home_import_route(AppState& state, net::Request& request) {
    std::optional<std::string> project;
    // The body is optional: without a Content-Type header it is not read, and the project is
    // resolved with no name given.
    if (request.header("Content-Type")) project = QV_TRY(read_json_body<HomeImportBody>(request)).project;
    const stdfs::path root = QV_TRY(require_root(QV_TRY(resolve_project_root(state, project))));
    struct Found {
        stdfs::path folder;
        std::vector<TranscriptFile> pending;
    };
    // The work has three outcomes: an error becomes an internal error, an empty optional means
    // there is no folder for this project, and Found may still hold an empty pending list.
    auto found = QV_TRY(run_conversation_work(
        [&]() -> Result<std::optional<Found>> {
            const auto fail_with = [](const Error& e) { return std::unexpected(Error(Error::Kind::Other, e.message)); };
            auto dir = claude_projects_dir();
            if (!dir) return fail_with(dir.error());
            const stdfs::path folder = *dir / claude_folder_name(root);
            std::error_code ec;
            if (!stdfs::is_directory(folder, ec)) return std::nullopt;
            // The folder name alone is not enough. The working directory recorded in the folder
            // has to fit the root too, otherwise the folder is treated as if it did not exist.
            if (!folder_matches_project(folder, folder_cwd(folder), root)) return std::nullopt;
            auto index = QV_TRY(load_import_index(root));
            auto files = list_transcript_files(folder);
            if (!files) return fail_with(files.error());
            return std::optional(Found{folder, select_pending_transcripts(*files, index)});
        },
        [](const Error& e) { return ApiError::internal("List the house's sessions: " + e.message); }));
    base::OrderedJson out = base::OrderedJson::object();
    if (!found) {
        out["pending"] = 0;
        out["job"] = nullptr;
        out["note"] = "no Claude Code folder for this project";
        return net::Response::json(out);
    }
    // Taken before the vector is moved into the import request below.
    const std::size_t pending = found->pending.size();
    out["pending"] = pending;
    if (pending == 0) {
        out["job"] = nullptr;
        out["note"] = "nothing new";
        return net::Response::json(out);
    }
    // Unlike start_route, a job already running is no error here: the answer still carries the
    // pending count, with a null job and a note. The pending sessions are not queued, so a later
    // call has to pick them up.
    auto job = start_import_job(*state.import_job, state,
                                ImportRequest{root, found->folder, std::move(found->pending), true, true});
    out["job"] = job ? base::OrderedJson(*job) : base::OrderedJson(nullptr);
    out["note"] = job ? base::OrderedJson(nullptr) : base::OrderedJson("an import is already running");
    return net::Response::json(out);
}

}  // namespace

// Two of the paths are registered twice, with GET to read and DELETE to cancel the job or remove
// the imported conversations.
void register_claude_import_routes(Routes& routes) {
    routes.get("/api/claude-import/folders", folders_route);
    routes.get("/api/claude-import/sessions", sessions_route);
    routes.post("/api/claude-import/jobs", start_route);
    routes.get("/api/claude-import/jobs/current", current_route);
    routes.del("/api/claude-import/jobs/current", cancel_route);
    routes.get("/api/claude-import/imported", imported_count_route);
    routes.del("/api/claude-import/imported", imported_delete_route);
    routes.post("/api/claude/home/import", home_import_route);
}

}  // namespace quorvane::server
