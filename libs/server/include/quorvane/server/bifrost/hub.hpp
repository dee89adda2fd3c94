#pragma once
// The message hub (AppState::hub): named peers on WebSockets call each
// other's methods, answer, publish events to subscribers and cancel. All
// state is behind one lock held only for synchronous work; frames go out
// through each socket's own queue, and a peer with 256 frames unsent is let
// go rather than waited for. Time-outs run on one timer thread of the hub.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "quorvane/net/websocket.hpp"
#include "quorvane/server/common/routes.hpp"
#include "quorvane/server/bifrost/envelope.hpp"

namespace quorvane::server {

class HubState {
public:
    HubState();
    ~HubState();

    std::uint64_t connect(std::shared_ptr<net::WebSocketSender> sender);
    void on_text(std::uint64_t conn, const std::string& text);
    void on_binary(std::uint64_t conn);
    void disconnect(std::uint64_t conn);
    // PeerInfo of every named peer, sorted by address.
    nlohmann::json peer_list();

    // The socket callbacks of one hub connection (32 MiB messages, 60 s silence).
    static net::WebSocketHandler socket(std::shared_ptr<HubState> hub);

private:
    struct Peer {
        std::optional<std::string> address, about;
        std::vector<bifrost::Offer> offers;
        std::vector<std::string> subscriptions;
        std::uint64_t since = 0;
        std::shared_ptr<net::WebSocketSender> sender;
    };
    struct Pending {
        std::string asker_address, to, method;
        std::uint64_t asker_conn = 0;
        std::uint64_t timer = 0;
    };
    using PendingKey = std::pair<std::uint64_t, std::string>;

    std::string next_id();
    void deliver(std::uint64_t conn, const bifrost::Envelope& envelope);
    void refuse(std::uint64_t conn, const std::string& re, std::string code, std::string message);
    void publish(const bifrost::Envelope& envelope, const std::set<std::uint64_t>& leave_out);
    nlohmann::json peer_list_locked() const;
    void hello(std::uint64_t conn, const bifrost::Envelope& request);
    void hub_method(std::uint64_t conn, const bifrost::Envelope& request);
    void route_request(std::uint64_t conn, bifrost::Envelope request);
    void route_response(std::uint64_t conn, bifrost::Envelope response);
    void route_event(std::uint64_t conn, bifrost::Envelope event);
    void route_cancel(std::uint64_t conn, const bifrost::Envelope& cancel);
    void peer_left(std::uint64_t conn);
    void drop_overflowed();
    void timed_out(PendingKey key, std::uint64_t timer, std::chrono::milliseconds after);
    void timer_loop();

    std::mutex mutex_;
    std::map<std::uint64_t, Peer> peers_;
    std::map<std::string, std::uint64_t> addresses_;
    std::map<PendingKey, Pending> pending_;
    std::uint64_t next_conn_ = 0, next_cli_ = 0, next_timer_ = 0;
    std::vector<std::uint64_t> to_drop_;
    std::atomic<std::uint64_t> envelopes_{0};

    // Deadlines of requests on their way: (when, key, timer number, time-out).
    std::mutex timer_mutex_;
    std::condition_variable timer_cv_;
    std::multimap<std::chrono::steady_clock::time_point,
                  std::tuple<PendingKey, std::uint64_t, std::chrono::milliseconds>>
        timers_;
    bool stopping_ = false;
    std::thread timer_thread_;
};

void register_bifrost_routes(Routes& routes);

}  // namespace quorvane::server
