// POST /api/live-server/start and /api/live-server/stop.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "quorvane/net/extract.hpp"
#include "quorvane/server/live_preview/live_server.hpp"
#include "quorvane/server/common/routes.hpp"
#include "quorvane/server/common/with_store.hpp"
#include "quorvane/server/common/ok_reply.hpp"

namespace quorvane::server {

namespace {

struct StartRequest {
    static constexpr std::string_view kRecord = "struct StartRequest";
    static constexpr std::string_view kMembers[] = {"path"};
    std::string path;
};
void from_json(const nlohmann::json& j, StartRequest& r) { j.at("path").get_to(r.path); }

struct StopRequest {
    static constexpr std::string_view kRecord = "struct StopRequest";
    static constexpr std::string_view kMembers[] = {"port"};
    std::uint16_t port = 0;
};
void from_json(const nlohmann::json& j, StopRequest& r) {
    const auto& port = j.at("port");
    if (!port.is_number_integer() || (port.is_number_unsigned() ? port.get<std::uint64_t>() > 65535 : true)) {
        throw nlohmann::json::type_error::create(302, "port: expected an integer from 0 to 65535", &port);
    }
    r.port = static_cast<std::uint16_t>(port.get<std::uint64_t>());
}

RouteResult start_live_server(AppState& state, net::Request& request) {
    auto body = QV_TRY(net::json_body<StartRequest>(request));
    const auto root = QV_TRY(recorded_project_root(state));
    const auto preview = QV_TRY(start_live_preview(*state.live_servers, root, body.path));
    return net::Response::json(nlohmann::json{{"url", preview.url}, {"port", preview.port}});
}

RouteResult stop_live_server(AppState& state, net::Request& request) {
    auto body = QV_TRY(net::json_body<StopRequest>(request));
    stop_live_preview(*state.live_servers, body.port);
    return ok_reply();
}

}  // namespace

void register_live_server_routes(Routes& routes) {
    routes.post("/api/live-server/start", start_live_server);
    routes.post("/api/live-server/stop", stop_live_server);
}

}  // namespace quorvane::server
