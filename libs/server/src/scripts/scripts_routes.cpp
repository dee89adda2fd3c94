#include "quorvane/server/scripts/scripts_routes.hpp"

#include <array>

#include "quorvane/base/json.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/net/extract.hpp"
#include "quorvane/base/json_members.hpp"
#include "quorvane/base/record_form.hpp"
#include "quorvane/server/common/json_body.hpp"
#include "quorvane/server/common/open_project.hpp"
#include "quorvane/server/scripts/packages.hpp"
#include "quorvane/server/scripts/runner.hpp"
#include "quorvane/server/common/save_base.hpp"
#include "quorvane/server/scripts/saved.hpp"
#include "quorvane/server/terminal/exec.hpp"
#include "quorvane/server/common/ok_reply.hpp"

namespace quorvane::server {
namespace {

using Json = nlohmann::ordered_json;
namespace stdfs = std::filesystem;

struct ScriptRef {
    std::string dir;
    std::string script;

    static Result<ScriptRef> read(std::string_view text);
};

}  // namespace
}  // namespace quorvane::server

namespace quorvane::base::form {

template <>
struct RecordForm<server::ScriptRef> {
    using R = server::ScriptRef;
    static constexpr std::string_view expecting = "struct ScriptRef";
    static constexpr std::array fields{
        field<&R::dir>("dir", Def),
        field<&R::script>("script", Req),
    };
};

}  // namespace quorvane::base::form

namespace quorvane::server {
namespace {

Result<ScriptRef> ScriptRef::read(std::string_view text) {
    static constexpr std::string_view kMembers[] = {"dir", "script"};
    const auto json = QV_TRY(base::read_record(text, kMembers, "struct ScriptRef"));
    return base::form::read_members<ScriptRef>(json);
}

void read_query(net::QueryReader& reader, ScriptRef& query) {
    reader.with_default("dir", query.dir);
    reader.required("script", query.script);
}

struct SavedRun {
    std::string id;
    std::map<std::string, std::string> params;
    bool restart = false;

    static Result<SavedRun> read(std::string_view text) {
        auto json = QV_TRY(base::parse_json_strict(text));
        if (!json.is_object()) return fail(Error::Kind::InvalidInput, "invalid type: expected struct SavedRun");
        SavedRun out;
        auto id = json.find("id");
        if (id == json.end()) return fail(Error::Kind::InvalidInput, "missing field `id`");
        if (!id->is_string()) return fail(Error::Kind::InvalidInput, "invalid type for `id`: expected a string");
        out.id = id->get<std::string>();
        if (auto params = json.find("params"); params != json.end()) {
            if (!params->is_object())
                return fail(Error::Kind::InvalidInput, "invalid type for `params`: expected a map");
            for (const auto& [k, v] : params->items()) {
                if (!v.is_string())
                    return fail(Error::Kind::InvalidInput, "invalid type in `params`: expected a string");
                out.params[k] = v.get<std::string>();
            }
        }
        if (auto restart = json.find("restart"); restart != json.end()) {
            if (!restart->is_boolean())
                return fail(Error::Kind::InvalidInput, "invalid type for `restart`: expected a boolean");
            out.restart = restart->get<bool>();
        }
        return out;
    }
};

struct DraftBody {
    scripts::Draft draft;
    static Result<DraftBody> read(std::string_view text) {
        const auto json = QV_TRY(base::read_record(text, scripts::kDraftMembers, "struct Draft"));
        auto draft = scripts::read_draft(json);
        if (!draft) return fail(Error::Kind::InvalidInput, draft.error().message);
        return DraftBody{std::move(*draft)};
    }
};

std::string project_text(const stdfs::path& root) { return base::utf8_lossy(root.string()); }

Json saved_view(const scripts::SavedScript& script) { return scripts::listed_view(script); }

RouteResult list_scripts(AppState& state, net::Request&) {
    const stdfs::path root = state.active_project_root();
    Json packages = Json::array();
    for (const auto& package : scripts::package_json_scripts(root, terminal::command_on_path))
        packages.push_back(to_json(package));
    Json out = Json::object();
    // as the runs name it: the page keeps the runs whose `project` is this one
    out["project"] = ScriptRegistry::project_text(root);
    out["packages"] = std::move(packages);
    out["runs"] = state.scripts->list(root);
    return net::Response::json(out);
}

// A page names the project it shows (?project=): a script it saves, starts,
// stops or deletes once another window opened another project is refused,
// never saved into that project nor run over its files. The folder checked is
// the one worked in; without the name, the open project's as before.
ApiResult<stdfs::path> named_project_root(AppState& state, net::Request& request) {
    auto project = QV_TRY(net::query<OpenProjectQuery>(request)).project;
    const bool open = state.active_project().has_value();
    stdfs::path root = state.active_project_root();
    QV_TRY(check_open_folder(open ? std::optional(root) : std::nullopt, project));
    return root;
}

RouteResult start_script(AppState& state, const stdfs::path& root, const ScriptRef& ref) {
    auto run = state.scripts->start_package_script(root, ref.dir, ref.script, scripts::StartedBy::User);
    if (!run) return std::unexpected(ApiError(run.error()));
    return net::Response::json(*run);
}

RouteResult start_route(AppState& state, net::Request& request) {
    auto ref = QV_TRY(read_json_body<ScriptRef>(request));
    const stdfs::path root = QV_TRY(named_project_root(state, request));
    return start_script(state, root, ref);
}

RouteResult stop_route(AppState& state, net::Request& request) {
    auto ref = QV_TRY(read_json_body<ScriptRef>(request));
    const stdfs::path root = QV_TRY(named_project_root(state, request));
    auto entry = state.scripts->handle(root, ref.dir, ref.script);
    if (!entry) return std::unexpected(ApiError::not_found(ref.script + " has not been started"));
    entry->stop();
    return net::Response::json(entry->snapshot());
}

RouteResult restart_route(AppState& state, net::Request& request) {
    auto ref = QV_TRY(read_json_body<ScriptRef>(request));
    const stdfs::path root = QV_TRY(named_project_root(state, request));
    if (auto entry = state.scripts->handle(root, ref.dir, ref.script)) {
        entry->stop();
        if (!entry->wait_until_stopped(scripts::kRestartTimeout))
            return std::unexpected(ApiError::conflict(ref.script + " did not stop; it was not started again"));
    }
    return start_script(state, root, ref);
}

net::Response attach_route(AppState& state, net::Request& request) {
    if (!net::is_websocket_upgrade(request)) return net::websocket_upgrade(request, {});
    auto ref = net::query<ScriptRef>(request);
    if (!ref) return std::move(ref).error();
    auto entry = state.scripts->handle(state.active_project_root(), ref->dir, ref->script);
    if (!entry) return net::Response::text(404, "that script has not been started");
    return net::websocket_upgrade(request, scripts::script_attach_session(std::move(entry)));
}

RouteResult list_saved(AppState& state, net::Request&) {
    const stdfs::path root = state.active_project_root();
    Json views = Json::array();
    for (const auto& script : scripts::list_saved_scripts(root)) views.push_back(saved_view(script));
    Json out = Json::object();
    out["project"] = project_text(root);
    out["scripts"] = std::move(views);
    return net::Response::json(out);
}

RouteResult save_saved(AppState& state, net::Request& request) {
    auto body = QV_TRY(read_json_body<DraftBody>(request));
    const stdfs::path root = QV_TRY(named_project_root(state, request));
    auto saved = scripts::save_saved_script(root, body.draft, scripts::SavedBy{}, std::nullopt, save_base(request));
    if (!saved && saved.error().kind == Error::Kind::Stale)
        return std::unexpected(ApiError::conflict(saved.error().message));
    if (!saved) return std::unexpected(ApiError::bad_request(saved.error().message));
    state.scripts->announce_saved_scripts_changed(root);
    return net::Response::json(saved_view(*saved));
}

RouteResult delete_saved(AppState& state, net::Request& request) {
    const std::string id(request.param("id").value_or(""));
    const stdfs::path root = QV_TRY(named_project_root(state, request));
    auto removed = scripts::delete_saved_script(root, id);
    if (!removed) return std::unexpected(ApiError::internal(removed.error().message));
    if (!*removed) return std::unexpected(ApiError::not_found("no saved script has that id"));
    state.scripts->announce_saved_scripts_changed(root);
    return ok_reply();
}

RouteResult run_saved(AppState& state, net::Request& request) {
    auto body = QV_TRY(read_json_body<SavedRun>(request));
    const stdfs::path root = QV_TRY(named_project_root(state, request));
    auto script = scripts::find_saved_script(root, body.id);
    if (!script) return std::unexpected(ApiError::not_found("no saved script has that id"));
    // The user's own run: values go in as given (they wrote the command).
    auto command = scripts::fill_placeholders(script->command, body.params, script->params);
    if (!command) return std::unexpected(ApiError::bad_request(command.error().message));
    const scripts::FilledCommand filled{*command, *command, {}};
    auto run = body.restart ? state.scripts->restart_saved_script(root, *script, filled, scripts::kRestartTimeout,
                                                                  scripts::StartedBy::User)
                            : state.scripts->start_saved_script(root, *script, filled, scripts::StartedBy::User);
    if (!run) return std::unexpected(ApiError(run.error()));
    return net::Response::json(*run);
}

}  // namespace

void register_scripts_routes(Routes& routes) {
    routes.get("/api/scripts", list_scripts);
    routes.post("/api/scripts/start", start_route);
    routes.post("/api/scripts/stop", stop_route);
    routes.post("/api/scripts/restart", restart_route);
    routes.raw("GET", "/api/scripts/attach",
               [&state = routes.state()](net::Request& r) { return attach_route(state, r); });
    routes.get("/api/scripts/saved", list_saved);
    routes.post("/api/scripts/saved", save_saved);
    routes.post("/api/scripts/saved/run", run_saved);
    routes.del("/api/scripts/saved/{id}", delete_saved);
}

}  // namespace quorvane::server
