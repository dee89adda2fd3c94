/*
 * Serves the preferences, which are kept as UI-state rows of JSON text: their schema, their values
 * laid over the defaults, and writes or deletes. A write is checked against the registry first,
 * then stored under the store lock after the project check, and announced as an event only when
 * the store call has succeeded. The origin sent in a request header travels with that event.
 * check_preference_value also serves the UI-state write route, which can reach the same rows.
 */
#include "quorvane/server/user_state/preferences.hpp"

#include "quorvane/base/json.hpp"
#include "quorvane/core/registry/preferences.hpp"
#include "quorvane/net/extract.hpp"
#include "quorvane/net/response.hpp"
#include "quorvane/server/common/open_project.hpp"
#include "quorvane/server/common/routes.hpp"
#include "quorvane/server/events/server_event.hpp"
#include "quorvane/server/user_state/stored_values.hpp"
#include "quorvane/server/user_state/ui_state.hpp"
#include "quorvane/server/common/with_store.hpp"
#include "quorvane/server/common/ok_reply.hpp"

namespace quorvane::server {
namespace {

// Members of objects by name, as every object these routes write.
nlohmann::json by_name(const nlohmann::ordered_json& value) {
    return base::to_json_value(value, base::JsonBadUtf8::Replace);
}

void announce(AppState& state, std::string key, const nlohmann::json& value, const std::optional<std::string>& origin) {
    // The change is already stored when this runs, so with no event publisher the announcement is
    // dropped and the request still succeeds.
    if (!state.events) return;
    state.events->publish(server_events::PreferenceChanged{std::move(key), nlohmann::ordered_json(value), origin});
}

}  // namespace

ApiResult<void> check_preference_value(std::string_view key, const nlohmann::json& value) {
    // A returned sentence is the refusal and becomes the message of the bad request; no sentence
    // means the value is accepted.
    if (auto refusal = core::preference_value_refusal(key, value))
        return std::unexpected(ApiError::bad_request(std::move(*refusal)));
    return {};
}

std::optional<std::string> preference_origin(const net::Request& request) {
    auto value = request.header(kOriginHeader);
    if (!value) return std::nullopt;
    for (unsigned char c : *value) {
        // Tab and 0x20 to 0x7e pass. One other byte, such as 0x7f or the 0xc3 that begins a UTF-8
        // é, drops the whole origin, and the change is then announced without one.
        if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
    }
    return std::string(*value);
}

nlohmann::json preference_schema_json() {
    nlohmann::json rows = nlohmann::json::array();
    for (const auto& definition : core::preference_definitions()) rows.push_back(by_name(core::to_json(definition)));
    return rows;
}

nlohmann::json preference_values(const std::vector<std::pair<std::string, std::string>>& rows) {
    nlohmann::json values = nlohmann::json::object();
    // Defaults go in first and rows overwrite them, so a preference with no row still appears with
    // its default.
    for (const auto& definition : core::preference_definitions())
        values[definition.key] = by_name(definition.default_value);
    for (const auto& [key, text] : rows) {
        // A row whose key has no dot is left out: sidebar would be skipped, while editor.size
        // would be kept even when no definition names it.
        if (key.find('.') == std::string::npos) continue;
        values[key] = stored_value_json(text);
    }
    return values;
}

RouteResult get_preference_schema(AppState&, net::Request&) { return net::Response::json(preference_schema_json()); }

// The preferences are UI-state keys: with `?project=` those of the project's
// own are read or written only while that project is the open one.
RouteResult list_preferences(AppState& state, net::Request& request) {
    auto project = QV_TRY(net::query<OpenProjectQuery>(request)).project;
    auto rows = QV_TRY(state.with_store_read(
        [project = std::move(project)](core::Store& store) -> ApiResult<std::vector<core::KeyValue>> {
            QV_TRY(check_open_project(store, project));
            auto listed = QV_TRY(store.list_ui_state(""));
            return listed;
        }));
    return net::Response::json(preference_values(rows));
}

RouteResult put_preferences(AppState& state, net::Request& request) {
    auto body = QV_TRY(net::json_value(request));
    if (!body.is_object()) {
        return net::reject_json_data("invalid type: " + std::string(body.type_name()) + ", expected a map");
    }
    // the whole batch is refused before anything of it is stored
    for (const auto& [key, value] : body.items()) QV_TRY(check_preference_value(key, value));
    std::vector<core::KeyValue> pairs;
    pairs.reserve(body.size());
    for (const auto& [key, value] : body.items()) pairs.emplace_back(key, compact_json_text(value));
    auto project = QV_TRY(net::query<OpenProjectQuery>(request)).project;
    QV_TRY(state.with_store(
        [pairs = std::move(pairs), project = std::move(project)](core::Store& store) -> ApiResult<void> {
            // Keys are checked one by one because user-wide ones need no project. The first
            // refusal leaves the lambda before set_ui_state_many, so none of the batch is stored.
            for (const auto& pair : pairs) QV_TRY(check_ui_state_project(store, pair.first, project));
            QV_TRY(store.set_ui_state_many(pairs));
            return {};
        }));
    auto origin = preference_origin(request);
    // body is still whole here, since pairs holds copies of its keys and the text of its values.
    // One event goes out for each member.
    for (const auto& [key, value] : body.items()) announce(state, key, value, origin);
    return ok_reply();
}

RouteResult put_preference(AppState& state, net::Request& request) {
    std::string key(request.param("key").value_or(""));
    auto body = QV_TRY(net::json_value(request));
    QV_TRY(check_preference_value(key, body));
    auto project = QV_TRY(net::query<OpenProjectQuery>(request)).project;
    QV_TRY(state.with_store(
        [key, text = compact_json_text(body), project = std::move(project)](core::Store& store) -> ApiResult<void> {
            QV_TRY(check_ui_state_project(store, key, project));
            QV_TRY(store.set_ui_state(key, text));
            return {};
        }));
    announce(state, std::move(key), body, preference_origin(request));
    return ok_reply();
}

RouteResult delete_preference(AppState& state, net::Request& request) {
    std::string key(request.param("key").value_or(""));
    auto project = QV_TRY(net::query<OpenProjectQuery>(request)).project;
    QV_TRY(state.with_store([key, project = std::move(project)](core::Store& store) -> ApiResult<void> {
        QV_TRY(check_ui_state_project(store, key, project));
        QV_TRY(store.delete_ui_state(key));
        return {};
    }));
    // A delete is announced as a change to null, not to the default that list_preferences goes
    // back to showing.
    announce(state, std::move(key), nullptr, preference_origin(request));
    return ok_reply();
}

void register_preference_routes(Routes& routes) {
    routes.get("/api/preferences/schema", get_preference_schema);
    routes.get("/api/preferences", list_preferences);
    routes.put("/api/preferences", put_preferences);
    routes.put("/api/preferences/{key}", put_preference);
    routes.del("/api/preferences/{key}", delete_preference);
}

}  // namespace quorvane::server
