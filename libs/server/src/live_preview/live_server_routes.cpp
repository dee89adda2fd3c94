// POST /api/live-server/start and /api/live-server/stop, GET /api/live-server.
#include <array>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "quorvane/base/json_members.hpp"
#include "quorvane/base/record_form.hpp"
#include "quorvane/net/extract.hpp"
#include "quorvane/server/common/one_member_bodies.hpp"
#include "quorvane/server/live_preview/live_server.hpp"
#include "quorvane/server/common/routes.hpp"
#include "quorvane/server/common/with_store.hpp"
#include "quorvane/server/common/ok_reply.hpp"

namespace quorvane::server {

namespace {

struct StartRequest {
    std::string path;

    static Result<StartRequest> read(std::string_view text) {
        return StartRequest{QV_TRY(read_text_member_body(text, "path", "StartRequest"))};
    }
};

// The reader is declared here and defined further down, because its body instantiates
// RecordForm<StopRequest>; that specialization needs this struct complete and must be seen before
// its first use.
struct StopRequest {
    static constexpr std::string_view kMembers[] = {"port"};
    std::uint16_t port = 0;

    static Result<StopRequest> read(std::string_view text);
};

}  // namespace
}  // namespace quorvane::server

namespace quorvane::base::form {

// The port member is named both here and in kMembers, so the two lists must change together when a
// member is added: kMembers goes to read_record, and this form fills the struct.
template <>
struct RecordForm<server::StopRequest> {
    using R = server::StopRequest;
    static constexpr std::string_view expecting = "struct StopRequest";
    static constexpr std::array fields{
        field<&R::port>("port", Req),
    };
};

}  // namespace quorvane::base::form

namespace quorvane::server {
namespace {

Result<StopRequest> StopRequest::read(std::string_view text) {
    auto json = QV_TRY(base::read_record(text, kMembers, "struct StopRequest"));
    return base::form::read_members<StopRequest>(json);
}

// The body is read before the project root, so a malformed request fails without touching the
// state, and the preview starts only once both steps have succeeded.
RouteResult start_live_server(AppState& state, net::Request& request) {
    auto body = QV_TRY(net::json_body<StartRequest>(request));
    const auto root = QV_TRY(recorded_project_root(state));
    const auto preview = QV_TRY(start_live_preview(*state.live_servers, root, body.path));
    return net::Response::json(nlohmann::json{{"url", preview.url}, {"port", preview.port}});
}

RouteResult stop_live_server(AppState& state, net::Request& request) {
    auto body = QV_TRY(net::json_body<StopRequest>(request));
    // Nothing from this call reaches the reply, so a client cannot tell from it whether a preview
    // was running on the port.
    stop_live_preview(*state.live_servers, body.port);
    return ok_reply();
}

RouteResult list_live_servers(AppState& state, net::Request&) {
    // Starting from array() makes an empty list go out as [], where a default-constructed value
    // would go out as null. The ordered type keeps port ahead of url in each entry.
    nlohmann::ordered_json previews = nlohmann::ordered_json::array();
    for (const auto port : running_live_previews(*state.live_servers)) {
        previews.push_back({{"port", port}, {"url", live_preview_base_url(port)}});
    }
    return net::Response::json(nlohmann::ordered_json{{"previews", std::move(previews)}});
}

}  // namespace

void register_live_server_routes(Routes& routes) {
    routes.get("/api/live-server", list_live_servers);
    routes.post("/api/live-server/start", start_live_server);
    routes.post("/api/live-server/stop", stop_live_server);
}

}  // namespace quorvane::server
