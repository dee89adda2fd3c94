// Channel routes: one store operation per request under the store lock; the
// reply is built after the lock is released.
#include "quorvane/server/user_state/channels.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/core/store/records.hpp"
#include "quorvane/base/json_members.hpp"
#include "quorvane/base/record_form.hpp"
#include "quorvane/net/extract.hpp"
#include "quorvane/server/common/routes.hpp"
#include "quorvane/server/user_state/stored_values.hpp"
#include "quorvane/server/common/with_store.hpp"
#include "quorvane/server/common/ok_reply.hpp"
#include "quorvane/server/common/open_project.hpp"

namespace quorvane::server {

namespace {

// Body of the create route. read() works in two steps: the text is parsed with kMembers, then the
// RecordForm table further down fills the struct. A new member therefore needs an entry in both
// lists.
struct CreateChannelRequest {
    static constexpr std::string_view kMembers[] = {"id", "label", "icon", "target_type", "target_path", "view_mode"};
    std::string id, label, icon, target_type, target_path;
    // The only member that starts with a value; its form row is Def where the other five are Req,
    // so a body without view_mode gives "visual".
    std::string view_mode = "visual";

    static Result<CreateChannelRequest> read(std::string_view text);
};

// Body of the update route. Members are optional so that one left out stays distinct from one
// given as an empty string.
struct UpdateChannelRequest {
    static constexpr std::string_view kMembers[] = {"view_mode", "label", "target_type", "target_path", "icon"};
    // Each member given changes its column.
    std::optional<std::string> view_mode, label, target_type, target_path, icon;

    static Result<UpdateChannelRequest> read(std::string_view text);
    // Moves the strings out and so can be called on an rvalue only, as in
    // std::move(body).update(). The braces match core::ChannelUpdate by position, and all five
    // values have the same type, so a changed order would still compile and put a label in another
    // column.
    core::ChannelUpdate update() && {
        return {std::move(view_mode), std::move(label), std::move(target_type), std::move(target_path),
                std::move(icon)};
    }
};

}  // namespace
}  // namespace quorvane::server

namespace quorvane::base::form {

// The form tables stand in the namespace of the template they specialise and ahead of both read()
// definitions, since a specialisation must be declared before the first use that would instantiate
// it. This is why the server namespace is closed and opened again around them.
template <>
struct RecordForm<server::CreateChannelRequest> {
    using R = server::CreateChannelRequest;
    static constexpr std::string_view expecting = "struct CreateChannelRequest";
    static constexpr std::array fields{
        field<&R::id>("id", Req),
        field<&R::label>("label", Req),
        field<&R::icon>("icon", Req),
        field<&R::target_type>("target_type", Req),
        field<&R::target_path>("target_path", Req),
        field<&R::view_mode>("view_mode", Def),
    };
};

template <>
struct RecordForm<server::UpdateChannelRequest> {
    using R = server::UpdateChannelRequest;
    static constexpr std::string_view expecting = "struct UpdateChannelRequest";
    static constexpr std::array fields{
        field<&R::view_mode>("view_mode", Opt),
        field<&R::label>("label", Opt),
        field<&R::target_type>("target_type", Opt),
        field<&R::target_path>("target_path", Opt),
        field<&R::icon>("icon", Opt),
    };
};

}  // namespace quorvane::base::form

namespace quorvane::server {
namespace {

Result<CreateChannelRequest> CreateChannelRequest::read(std::string_view text) {
    auto json = QV_TRY(base::read_record(text, kMembers, "struct CreateChannelRequest"));
    return base::form::read_record_object<CreateChannelRequest>(json);
}

Result<UpdateChannelRequest> UpdateChannelRequest::read(std::string_view text) {
    auto json = QV_TRY(base::read_record(text, kMembers, "struct UpdateChannelRequest"));
    return base::form::read_record_object<UpdateChannelRequest>(json);
}

// Gives an owned string, which a store lambda can keep. A missing parameter becomes an empty id
// instead of an error, so the route pattern must spell the name exactly as asked for here.
std::string id_of(const net::Request& request) { return std::string(request.param("id").value_or("")); }
std::string key_of(const net::Request& request) { return std::string(request.param("key").value_or("")); }

// The tab routes name the project the page shows (`?project=`, checked in the
// store operation itself): a page taking up one project while another window
// opens the next must neither read that one's tabs as its own nor write its
// tabs among them.
RouteResult list_channels(AppState& state, net::Request& request) {
    auto project = QV_TRY(net::query<OpenProjectQuery>(request)).project;
    // QV_TRY inside the lambda leaves the lambda alone; the outer one then carries the error out
    // of the handler, before a reply is built.
    auto channels = QV_TRY(state.with_store_read(
        [project = std::move(project)](core::Store& store) -> ApiResult<std::vector<core::Channel>> {
            QV_TRY(check_open_project(store, project));
            auto listed = QV_TRY(store.list_channels());
            return listed;
        }));
    // Begun as an array so that no channels gives [] and not null.
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& channel : channels) out.push_back(channel.to_json());
    return net::Response::json(out);
}

RouteResult create_channel(AppState& state, net::Request& request) {
    // Body and query are read before the store is asked for, so malformed input is refused without
    // taking the lock.
    auto body = QV_TRY(net::json_body<CreateChannelRequest>(request));
    auto project = QV_TRY(net::query<OpenProjectQuery>(request)).project;
    auto channel = QV_TRY(state.with_store(
        [r = std::move(body), project = std::move(project)](core::Store& store) -> ApiResult<core::Channel> {
            QV_TRY(check_open_project(store, project));
            // Six strings go by position, so two swapped here would compile and end up in each
            // other's column. The reply is made from the channel the store hands back, not from
            // the request.
            auto made = QV_TRY(store.create_channel(r.id, r.label, r.icon, r.target_type, r.target_path, r.view_mode));
            return made;
        }));
    return net::Response::json(channel.to_json());
}

RouteResult update_channel(AppState& state, net::Request& request) {
    auto body = QV_TRY(net::json_body<UpdateChannelRequest>(request));
    auto project = QV_TRY(net::query<OpenProjectQuery>(request)).project;
    QV_TRY(state.with_store([id = id_of(request), update = std::move(body).update(),
                             project = std::move(project)](core::Store& store) -> ApiResult<void> {
        QV_TRY(check_open_project(store, project));
        QV_TRY(store.update_channel(id, update));
        return {};
    }));
    return ok_reply();
}

RouteResult delete_channel(AppState& state, net::Request& request) {
    auto project = QV_TRY(net::query<OpenProjectQuery>(request)).project;
    auto next = QV_TRY(state.with_store([id = id_of(request), project = std::move(project)](
                                            core::Store& store) -> ApiResult<std::optional<std::string>> {
        QV_TRY(check_open_project(store, project));
        auto after = QV_TRY(store.delete_channel(id));
        return after;
    }));
    // next_active is present in either case: the id the store returned, or null when it returned
    // none. Both arms are wrapped in json to give the conditional one type.
    return net::Response::json(nlohmann::json{{"next_active", next ? nlohmann::json(*next) : nlohmann::json(nullptr)}});
}

RouteResult activate_channel(AppState& state, net::Request& request) {
    auto project = QV_TRY(net::query<OpenProjectQuery>(request)).project;
    QV_TRY(state.with_store([id = id_of(request), project = std::move(project)](core::Store& store) -> ApiResult<void> {
        QV_TRY(check_open_project(store, project));
        QV_TRY(store.activate_channel(id));
        return {};
    }));
    return ok_reply();
}

RouteResult read_channel_state(AppState& state, net::Request& request) {
    auto pairs = QV_TRY(
        state.with_store_read([id = id_of(request)](core::Store& store) { return store.list_channel_state(id); }));
    nlohmann::json out = nlohmann::json::object();  // members sorted by key
    // Each stored text is turned back into JSON, and one that does not parse is shown as a string.
    // An empty list gives {}.
    for (const auto& [key, text] : pairs) out[key] = stored_value_json(text);
    return net::Response::json(out);
}

RouteResult write_channel_state(AppState& state, net::Request& request) {
    auto body = QV_TRY(net::json_value(request));
    if (!body.is_object()) return net::reject_json_data("invalid type: expected a map");
    std::vector<core::KeyValue> pairs;
    // Values are kept as JSON text, so {"a": "x", "b": 2} gives the pairs a with "x", quotes
    // included, and b with 2.
    for (const auto& [key, value] : body.items()) pairs.emplace_back(key, compact_json_text(value));
    std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // With nothing to write, the reply is given before the project query is read or the store lock
    // taken.
    if (pairs.empty()) return ok_reply();
    auto project = QV_TRY(net::query<OpenProjectQuery>(request)).project;
    QV_TRY(state.with_store([id = id_of(request), project = std::move(project),
                             pairs = std::move(pairs)](core::Store& store) -> ApiResult<void> {
        QV_TRY(check_open_project(store, project));
        QV_TRY(store.set_channel_state_many(id, pairs));
        return {};
    }));
    return ok_reply();
}

RouteResult read_channel_state_key(AppState& state, net::Request& request) {
    auto text = QV_TRY(state.with_store_read(
        [id = id_of(request), key = key_of(request)](core::Store& store) { return store.get_channel_state(id, key); }));
    // Missing and null differ: no row is a not-found error, while a row holding the text null
    // replies with JSON null.
    if (!text) return std::unexpected(ApiError::not_found("channel state key not found"));
    return net::Response::json(stored_value_json(*text));
}

RouteResult write_channel_state_key(AppState& state, net::Request& request) {
    // Any JSON value is accepted, not just an object; null is stored as the text null and does not
    // delete the key.
    auto body = QV_TRY(net::json_value(request));
    auto project = QV_TRY(net::query<OpenProjectQuery>(request)).project;
    QV_TRY(state.with_store([id = id_of(request), key = key_of(request), project = std::move(project),
                             text = compact_json_text(body)](core::Store& store) -> ApiResult<void> {
        QV_TRY(check_open_project(store, project));
        QV_TRY(store.set_channel_state(id, key, text));
        return {};
    }));
    return ok_reply();
}

}  // namespace

// The names in braces are those id_of and key_of look up; a renamed one would reach the store as
// an empty string.
void register_channel_routes(Routes& routes) {
    routes.get("/api/channels", list_channels);
    routes.post("/api/channels", create_channel);
    routes.put("/api/channels/{id}", update_channel);
    routes.del("/api/channels/{id}", delete_channel);
    routes.put("/api/channels/{id}/active", activate_channel);
    routes.get("/api/channels/{id}/state", read_channel_state);
    routes.put("/api/channels/{id}/state", write_channel_state);
    routes.get("/api/channels/{id}/state/{key}", read_channel_state_key);
    routes.put("/api/channels/{id}/state/{key}", write_channel_state_key);
}

}  // namespace quorvane::server
