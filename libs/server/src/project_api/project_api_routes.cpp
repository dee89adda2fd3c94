/*
 * Connects the HTTP routes under /api/project-api to the project API host and the engine it runs.
 * A handler that changes something reads its body, finds the open project's folder, refuses when
 * the page names a different project, and only then acts. The routes for switching, applying and
 * saving collections answer with a fresh status. The record routes go straight to the engine and
 * report its failures in the API's own error format, including a 409 "off" answer when no API
 * runs.
 */
#include "quorvane/server/project_api/project_api_routes.hpp"

#include <array>

#include "quorvane/api/service.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/json_members.hpp"
#include "quorvane/base/record_form.hpp"
#include "quorvane/base/log.hpp"
#include "quorvane/net/blocking_pool.hpp"
#include "quorvane/server/common/app_state.hpp"
#include "quorvane/server/common/json_body.hpp"
#include "quorvane/server/common/open_project.hpp"
#include "quorvane/server/common/routes.hpp"
#include "quorvane/server/project_api/collection_edits.hpp"
#include "quorvane/server/project_api/host.hpp"
#include "quorvane/server/common/ok_reply.hpp"

namespace quorvane::server {

namespace stdfs = std::filesystem;

namespace {

auto log() { return base::logger("quorvane_server::routes::project_api"); }

struct RequestsQuery {
    std::uint64_t after = 0;
};
// Without ?after= the default of 0 stays in place.
void read_query(net::QueryReader& reader, RequestsQuery& query) { reader.with_default("after", query.after); }

struct SwitchBody {
    bool on = false;
    static Result<SwitchBody> read(std::string_view text);
};

struct ApplyBody {
    bool allow_delete = false;
    static Result<ApplyBody> read(std::string_view text);
};

}  // namespace
}  // namespace quorvane::server

namespace quorvane::base::form {

// The server namespace is closed above and reopened below because a specialisation has to be
// declared in a namespace enclosing its template. It also has to come before read_record_object
// first uses it.
template <>
struct RecordForm<server::SwitchBody> {
    using R = server::SwitchBody;
    static constexpr std::string_view expecting = "struct SwitchBody";
    static constexpr std::array fields{
        field<&R::on>("on", Req),
    };
};

template <>
struct RecordForm<server::ApplyBody> {
    using R = server::ApplyBody;
    static constexpr std::string_view expecting = "struct ApplyBody";
    // Optional, so a body without it keeps the default of false and deletes are allowed only when
    // the caller asks for them.
    static constexpr std::array fields{
        field<&R::allow_delete>("allowDelete", Opt),
    };
};

}  // namespace quorvane::base::form

namespace quorvane::server {
namespace {

Result<SwitchBody> SwitchBody::read(std::string_view text) {
    static constexpr std::string_view kChecked[] = {"on"};
    auto json = QV_TRY(base::parse_json_checked(text, kChecked));
    return base::form::read_record_object<SwitchBody>(json);
}

Result<ApplyBody> ApplyBody::read(std::string_view text) {
    static constexpr std::string_view kChecked[] = {"allowDelete"};
    auto json = QV_TRY(base::parse_json_checked(text, kChecked));
    return base::form::read_record_object<ApplyBody>(json);
}

struct CollectionBody {
    api::Collection collection;
    static Result<CollectionBody> read(std::string_view text) {
        auto json = QV_TRY(base::parse_json_checked(text));
        auto collection = api::collection_from_value(json);
        // Keeps the parser's message but gives the error the kind for bad input, since the fault
        // lies in the request body.
        if (!collection) return fail(Error::Kind::InvalidInput, collection.error().message);
        return CollectionBody{std::move(*collection)};
    }
};

// Takes any well-formed JSON value, even a number or an array. Whether it fits the collection is
// left to the engine.
struct RecordBody {
    nlohmann::json value;
    static Result<RecordBody> read(std::string_view text) {
        auto json = QV_TRY(base::parse_json_checked(text));
        return RecordBody{nlohmann::json(json)};
    }
};

// Dereferences without a check, so the host has to be set in the state before a handler runs.
ProjectApiHost& host_of(AppState& state) { return *state.project_api; }

constexpr const char* kNoProject = "no project is open: open one to give it an API";

// The active project's folder. With no project open there is none: an empty
// path would name the server's working folder, and the API's files and data
// would be made there.
std::optional<stdfs::path> open_root(const AppState& state) {
    auto root = state.active_root();
    if (!root || root->empty()) return std::nullopt;
    return root;
}

// Gives an empty path when no project is open, so callers test open_root first, as running does.
stdfs::path root_of(const AppState& state) { return open_root(state).value_or(stdfs::path()); }

// A page names the project it shows (?project=): an edit it asks for once
// another window opened another project is refused, never made in that
// project's API. The folder checked is the one worked in; without the name,
// the open project's as before.
Result<stdfs::path, ApiError> project_root(const AppState& state, net::Request& request) {
    auto project = QV_TRY(net::query<OpenProjectQuery>(request)).project;
    auto root = open_root(state);
    QV_TRY(check_open_folder(root, project));
    // An edit needs a folder to work in, so a missing project is an error here, while read_root
    // passes the empty value on and the page gets an empty view.
    if (!root) return std::unexpected(ApiError::bad_request(kNoProject));
    return *root;
}

// The status of the API of `root`, the open project's folder when it was read.
RouteResult view_of(AppState& state, const std::optional<stdfs::path>& root) {
    // No project: nothing is enabled or running, and no folder is looked at.
    if (!root) return net::Response::json(project_api_status_json(ProjectApiStatus{}));
    // An exception thrown while the status is gathered becomes an internal error answer and does
    // not leave the handler.
    try {
        return net::Response::json(project_api_status_json(host_of(state).status(*root)));
    } catch (const std::exception& e) {
        return std::unexpected(ApiError::internal(std::string("Task join error: ") + e.what()));
    }
}

// Reads the open project again after the action, so the answer describes the project that is open
// by then.
RouteResult view(AppState& state) { return view_of(state, open_root(state)); }

// The open project's folder for a read naming the project it is for (?project=): a view
// that reads the status or the log once another window opened another project is refused,
// never shown that project's API as its own. Without the name, the open one's as before.
Result<std::optional<stdfs::path>, ApiError> read_root(const AppState& state, net::Request& request) {
    auto project = QV_TRY(net::query<OpenProjectQuery>(request)).project;
    auto root = open_root(state);
    QV_TRY(check_open_folder(root, project));
    return root;
}

net::Response off() {
    return api::api_error_response(api::ApiFailure{409, "off", kApiNotRunning, std::nullopt, std::nullopt});
}

// Calls to_json only on success. A failure becomes an API error response, which is still a
// returned net::Response and not the error side of RouteResult.
template <typename T, typename F>
net::Response record_reply(Result<T> result, F&& to_json) {
    if (!result) return api::api_error_response(api::failure_of(result.error()));
    return net::Response::json(to_json(*result));
}

// The engine of the running API for the active project, or the "off" answer.
Result<std::shared_ptr<api::ApiEngine>, net::Response> running(AppState& state) {
    // Checked first because root_of would turn a missing project into an empty path and look that
    // up.
    if (!open_root(state)) return std::unexpected(off());
    auto engine = host_of(state).running_api_for(root_of(state));
    if (!engine) return std::unexpected(off());
    return engine;
}

// A record edit's project folder and the engine of its running API: as
// project_root checks a named project, else the "off" answer as `running`.
struct RecordTarget {
    stdfs::path root;
    // Shared ownership keeps the engine usable until the request is done, even if the API is
    // stopped in the meantime.
    std::shared_ptr<api::ApiEngine> engine;
};
Result<RecordTarget, net::Response> record_target(AppState& state, net::Request& request) {
    auto project = net::query<OpenProjectQuery>(request);
    if (!project) return std::unexpected(std::move(project).error());
    auto root = open_root(state);
    // The error type here is a finished response, so the folder check's error is converted by
    // hand. This check comes before the "off" answers, so a page showing another project is told
    // that first.
    if (auto named = check_open_folder(root, project->project); !named)
        return std::unexpected(std::move(named).error().into_response());
    if (!root) return std::unexpected(off());
    auto engine = host_of(state).running_api_for(*root);
    if (!engine) return std::unexpected(off());
    return RecordTarget{*root, std::move(engine)};
}

RouteResult get_view(AppState& state, net::Request& request) {
    return view_of(state, QV_TRY(read_root(state, request)));
}

RouteResult turn_on(AppState& state, net::Request& request) {
    const stdfs::path root = QV_TRY(project_root(state, request));
    // A failure is logged but does not fail the request. The answer is the status either way, so
    // the caller has to look at running, and at error when the start itself failed.
    if (auto done = host_of(state).turn_on(root); !done)
        log()->warn("project api: turned on but not running: {}", done.error().message);
    return view(state);
}

RouteResult switch_api(AppState& state, net::Request& request) {
    auto body = QV_TRY(read_json_body<SwitchBody>(request));
    const stdfs::path root = QV_TRY(project_root(state, request));
    // As with turn_on, a failure goes to the log and the status is still returned.
    if (auto done = host_of(state).switch_api(root, body.on); !done)
        log()->warn("project api: switched {} but: {}", body.on ? "on" : "off", done.error().message);
    return view(state);
}

RouteResult apply(AppState& state, net::Request& request) {
    auto body = QV_TRY(read_json_body<ApplyBody>(request));
    const stdfs::path root = QV_TRY(project_root(state, request));
    // Unlike the two switches above, a failed apply is returned as a bad request with its message,
    // because the caller has to correct something or allow deletes.
    if (auto done = host_of(state).apply(root, body.allow_delete); !done)
        return std::unexpected(ApiError::bad_request(done.error().message));
    return view(state);
}

RouteResult save_collection(AppState& state, net::Request& request) {
    auto body = QV_TRY(read_json_body<CollectionBody>(request));
    const stdfs::path root = QV_TRY(project_root(state, request));
    // Uses the variant that keeps stored access and owner rules, so a body that mentions neither
    // does not wipe them.
    if (auto done = save_collection_keeping_rules(host_of(state), root, std::move(body.collection)); !done)
        return std::unexpected(ApiError::bad_request(done.error().message));
    return view(state);
}

RouteResult requests(AppState& state, net::Request& request) {
    const std::uint64_t after = QV_TRY(net::query<RequestsQuery>(request)).after;
    const auto root = QV_TRY(read_root(state, request));
    // Starts as an array so that an empty result is written as [] and not null. No open project or
    // no running API also gives an empty list, not an error.
    nlohmann::json list = nlohmann::json::array();
    if (auto engine = root ? host_of(state).running_api_for(*root) : nullptr)
        for (const auto& entry : engine->request_log().recent_requests(after))
            list.push_back(api::request_log_json(entry));
    return net::Response::json(nlohmann::json{{"requests", std::move(list)}});
}

RouteResult list_records(AppState& state, net::Request& request) {
    const std::string collection(request.param("collection").value_or(""));
    // The query is handed over whole as pairs; what each one means is for the engine to decide.
    api::QueryPairs pairs(request.query.begin(), request.query.end());
    auto engine = running(state);
    if (!engine) return engine.error();
    return record_reply((*engine)->list_records(collection, pairs),
                        [](const api::RecordPage& p) { return api::page_json(p); });
}

RouteResult create_record(AppState& state, net::Request& request) {
    const std::string collection(request.param("collection").value_or(""));
    // The body is read before the target is looked up, so malformed JSON is reported even when the
    // API is off.
    auto body = QV_TRY(read_json_body<RecordBody>(request));
    auto target = record_target(state, request);
    if (!target) return target.error();
    auto made = target->engine->create_record(collection, body.value);
    // Announced only after a success, since a new record changes the count shown in the status.
    // This has to come before made is moved from below.
    if (made) host_of(state).announce_changed(target->root);
    return record_reply(std::move(made), [](const nlohmann::json& r) { return r; });
}

RouteResult update_record(AppState& state, net::Request& request) {
    const std::string collection(request.param("collection").value_or("")), id(request.param("id").value_or(""));
    auto body = QV_TRY(read_json_body<RecordBody>(request));
    auto target = record_target(state, request);
    if (!target) return target.error();
    // No announcement follows an update: the number of records, which is what the status shows of
    // them, stays the same.
    return record_reply(target->engine->update_record(collection, id, body.value),
                        [](const nlohmann::json& r) { return r; });
}

RouteResult delete_record(AppState& state, net::Request& request) {
    const std::string collection(request.param("collection").value_or("")), id(request.param("id").value_or(""));
    auto target = record_target(state, request);
    if (!target) return target.error();
    auto removed = target->engine->delete_record(collection, id);
    // A failed delete returns here, so the announcement below is sent only when a record was
    // removed.
    if (!removed) return api::api_error_response(api::failure_of(removed.error()));
    host_of(state).announce_changed(target->root);
    return ok_reply();
}

}  // namespace

// The names in braces must match the ones the handlers ask for. A mismatch would not fail at
// startup: request.param would find nothing and the handler would go on with an empty string.
void register_project_api_routes(Routes& routes) {
    routes.get("/api/project-api", get_view);
    routes.post("/api/project-api/turn-on", turn_on);
    routes.post("/api/project-api/switch", switch_api);
    routes.post("/api/project-api/apply", apply);
    routes.post("/api/project-api/collections", save_collection);
    routes.get("/api/project-api/requests", requests);
    routes.get("/api/project-api/records/{collection}", list_records);
    routes.post("/api/project-api/records/{collection}", create_record);
    routes.patch("/api/project-api/records/{collection}/{id}", update_record);
    routes.del("/api/project-api/records/{collection}/{id}", delete_record);
}

}  // namespace quorvane::server
