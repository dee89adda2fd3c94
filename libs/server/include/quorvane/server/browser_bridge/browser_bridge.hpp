#pragma once
// The bridge to a browser extension (AppState::browser_bridge): extensions
// connect at GET /bridge/ws; POST /bridge/send hands one of them a request
// and waits for its response; GET /bridge/clients lists them. docs/bridge.md.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "quorvane/net/websocket.hpp"
#include "quorvane/server/common/routes.hpp"

namespace quorvane::server {

namespace browser_bridge {

struct Request {
    std::string id, target, kind;
    nlohmann::json payload;
    std::optional<std::int64_t> tab_id;
};
struct Response {
    std::uint8_t v = 1;
    std::string id;
    bool ok = false;
    std::optional<nlohmann::json> payload;
    std::optional<std::string> error;
};
struct Event {
    std::uint8_t v = 1;
    std::string topic;
    nlohmann::json payload;
};
using Envelope = std::variant<Request, Response, Event>;

std::string write_envelope(const Envelope& envelope);
Result<Envelope> read_envelope(std::string_view text);
// "15s", "2.5s", "250ms", "0ns"
std::string duration_text(std::chrono::milliseconds ms);

}  // namespace browser_bridge

class BrowserBridgeState {
public:
    net::WebSocketHandler client_socket(std::shared_ptr<BrowserBridgeState> self);
    nlohmann::json clients() const;
    // 200 with the response, or the bridge's own {"error","ok":false} reply.
    net::Response send(const nlohmann::json& body);

private:
    struct Client {
        std::shared_ptr<net::WebSocketSender> sender;
        std::uint64_t connected_at_ms = 0;
    };
    struct Slot {
        std::string client;  // the extension the request went to: only its answer counts
        std::mutex mutex;
        std::condition_variable ready;
        std::optional<browser_bridge::Response> answer;
    };
    void answer(const std::string& client, browser_bridge::Response response);

    mutable std::mutex clients_mutex_;
    std::map<std::string, Client> clients_;
    std::mutex pending_mutex_;
    std::map<std::string, std::shared_ptr<Slot>> pending_;
};

std::string next_bridge_id();

void register_browser_bridge_routes(Routes& routes);

}  // namespace quorvane::server
