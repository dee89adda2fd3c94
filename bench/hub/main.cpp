// Two peers on the message hub over loopback WebSockets: one answers
// "echo", the other sends 10,000 requests one after another; prints the
// total time and the mean round trip.
#include <chrono>
#include <cstdio>
#include <thread>

#include <nlohmann/json.hpp>

#include "quorvane/base/json.hpp"
#include "quorvane/net/router.hpp"
#include "quorvane/net/server.hpp"
#include "quorvane/net/websocket_client.hpp"
#include "quorvane/server/bifrost/hub.hpp"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace base = quorvane::base;
namespace net = quorvane::net;
using Json = nlohmann::json;

// Runs the server, both peers and the measurement in one process. Each peer says hello to the hub
// and reads one reply before any traffic starts; the answering peer then echoes on its own thread
// while the main thread asks and times.
int main() {
    // Shared ownership lets the route handler keep its own reference to the hub.
    auto hub = std::make_shared<quorvane::server::HubState>();
    net::Router router;
    router.get("/ws", [hub](net::Request& request) {
        return net::websocket_upgrade(request, quorvane::server::HubState::socket(hub));
    });
    auto server = net::Server::start(std::move(router));
    if (!server) return std::fprintf(stderr, "%s\n", server.error().message.c_str()), 1;
    const std::string url = "ws://127.0.0.1:" + std::to_string((*server)->port()) + "/ws";
    auto answerer = net::WebSocketClient::connect(url);
    auto asker = net::WebSocketClient::connect(url);
    if (!answerer || !asker) return std::fprintf(stderr, "could not connect\n"), 1;
    (void)(*answerer)->send_text(
        R"({"v":1,"id":"h","kind":"request","to":"hub","method":"hello","payload":{"address":"bench:echo","offers":[{"method":"echo"}]}})");
    (void)(*answerer)->receive(10s);
    (void)(*asker)->send_text(R"({"v":1,"id":"h","kind":"request","to":"hub","method":"hello","payload":{}})");
    (void)(*asker)->receive(10s);

    // Copies the request's id into "re" and its payload back unchanged. The loop has no stop flag:
    // it ends when a receive yields no message, be it from a closed connection or ten quiet
    // seconds.
    std::thread echo([&] {
        for (;;) {
            auto message = (*answerer)->receive(10s);
            if (!message) return;
            const auto read = base::parse_json(message->data);
            if (!read || !read->is_object()) continue;
            const Json& request = *read;
            // Anything that is not a request is ignored, so only requests get a response.
            if (request.value("kind", "") != "request") continue;
            (void)(*answerer)->send_text(
                Json{{"v", 1}, {"kind", "response"}, {"re", request["id"]}, {"payload", request["payload"]}}.dump());
        }
    });
    constexpr int kRounds = 10'000;
    const auto start = Clock::now();
    for (int i = 0; i < kRounds; ++i) {
        (void)(*asker)->send_text(Json{
            {"v", 1},
            {"id", std::to_string(i)},
            {"kind", "request"},
            {"to", "bench:echo"},
            {"method", "echo"},
            {"payload", i}}.dump());
        // Just one request is outstanding at a time, so the next message is taken as its answer
        // without comparing ids.
        auto answer = (*asker)->receive(10s);
        if (!answer) return std::fprintf(stderr, "no answer to %d\n", i), 1;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Because rounds never overlap, total time over rounds is the mean round trip: 2 s for 10,000
    // rounds is 200 us each.
    std::printf("%d round trips in %.2f s (%.1f us each)\n", kRounds, seconds, seconds * 1e6 / kRounds);
    (*answerer)->close();
    // Comes after the close, since the echo thread returns only once its receive fails.
    echo.join();
    return 0;
}
