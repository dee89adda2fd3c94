/*
 * Runs the WebSocket client against a real server on loopback and checks messages, close codes and
 * refusals from both ends. Each server test builds its own `EchoServer`, whose layer sees a
 * request before the route's handler can upgrade it. Once a session is open, text and binary
 * messages come back through `on_message`, while `/burst` only sends. What the server side saw is
 * left in `layer_saw` and `close_code`, which some tests read after the client has closed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "quorvane/net/client.hpp"
#include "quorvane/net/server.hpp"
#include "quorvane/net/websocket_client.hpp"

namespace quorvane::net {
namespace {

using namespace std::chrono_literals;

struct EchoServer {
    // Guards `layer_saw`, which the layer appends to while serving a request and a test reads from
    // its own thread.
    std::mutex mu;
    std::vector<std::string> layer_saw;
    // 0 means no close has been reported yet, so tests can poll until it changes.
    std::atomic<int> close_code = 0;
    std::unique_ptr<Server> server;

    EchoServer() {
        Router router;
        router.get("/ws/{room}", [this](Request& req) {
            std::string room(req.param("room").value_or(""));
            WebSocketHandler h;
            // The handlers are built before any sender exists, so they share this outer pointer as
            // a slot: `on_open` fills it and `on_message` reads it later.
            auto sender = std::make_shared<std::shared_ptr<WebSocketSender>>();
            h.on_open = [sender, room](std::shared_ptr<WebSocketSender> s) {
                *sender = s;
                // Talking from another thread is allowed.
                std::thread([s, room] { s->send_text("welcome to " + room); }).detach();
            };
            h.on_message = [sender](const WebSocketMessage& m) {
                if (std::string_view(m.data) == "bye") {
                    (*sender)->close(4000, "asked to leave");
                    return;
                }
                if (m.binary)
                    (*sender)->send_binary(m.data);
                else
                    (*sender)->send_text("echo:" + m.data);
            };
            h.on_close = [this](std::uint16_t code, std::string) { close_code = code; };
            return websocket_upgrade(req, std::move(h));
        });
        router.get("/burst", [](Request& req) {
            WebSocketHandler h;
            h.on_open = [](std::shared_ptr<WebSocketSender> s) {
                std::thread([s] {
                    // 100 messages of 512 KiB make about 50 MiB, and the number in front lets the
                    // receiver check order and loss.
                    const std::string big(512 * 1024, 'b');
                    for (int i = 0; i < 100; ++i) {
                        s->send_text(std::to_string(i) + ":" + big);
                        // Pauses after messages 0, 8, 16 and so on up to 96, so sends arrive both
                        // back to back and after short gaps.
                        if (i % 8 == 0) std::this_thread::sleep_for(2ms);
                    }
                }).detach();
            };
            return websocket_upgrade(req, std::move(h));
        });
        // The pattern is recorded before the token check, so refused requests are logged too.
        // Returning without calling `next` keeps the route's handler from running, so no upgrade
        // takes place.
        router.layer([this](Request& req, const Next& next) {
            {
                std::lock_guard lock(mu);
                layer_saw.push_back(req.matched_pattern);
            }
            if (req.query_param("token") != "t") return Response::text(403, "no token");
            Response res = next(req);
            res.headers.set("X-Layer", "seen");
            return res;
        });
        auto started = Server::start(std::move(router));
        EXPECT_TRUE(started);
        server = std::move(*started);
    }

    std::string ws_url(const std::string& rest) const {
        return "ws://127.0.0.1:" + std::to_string(server->port()) + rest;
    }
};

TEST(WebSocket, EchoesThroughALayer) {
    EchoServer s;
    auto client = WebSocketClient::connect(s.ws_url("/ws/lobby?token=t"));
    ASSERT_TRUE(client) << client.error().message;
    auto& ws = **client;

    // The welcome has to be taken off first, or the next `receive` would return it instead of the
    // echo.
    auto welcome = ws.receive(2s);
    ASSERT_TRUE(welcome) << welcome.error().message;
    EXPECT_EQ(welcome->data, "welcome to lobby");

    ASSERT_TRUE(ws.send_text("hi"));
    auto echo = ws.receive(2s);
    ASSERT_TRUE(echo);
    EXPECT_FALSE(echo->binary);
    EXPECT_EQ(echo->data, "echo:hi");

    // The explicit length keeps the leading zero byte; built from the bare literal, the string
    // would end there and be empty.
    const std::string bytes("\x00\x01\xFF", 3);
    ASSERT_TRUE(ws.send_binary(bytes));
    auto back = ws.receive(2s);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->binary);
    EXPECT_EQ(back->data, bytes);

    ws.close(1000, "done");
    // The server learns of the close asynchronously, so this waits up to 200 × 10 ms = 2 s and
    // stops early once a code arrives.
    for (int i = 0; i < 200 && s.close_code == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(s.close_code, 1000);
    std::lock_guard lock(s.mu);
    ASSERT_EQ(s.layer_saw.size(), 1u);
    // The layer sees the route's pattern, not the requested path `/ws/lobby`.
    EXPECT_EQ(s.layer_saw[0], "/ws/{room}");
}

TEST(WebSocket, MessagesSentDuringAWriteAreNotHeldBack) {
    EchoServer s;
    auto client = WebSocketClient::connect(s.ws_url("/burst?token=t"));
    ASSERT_TRUE(client) << client.error().message;
    for (int i = 0; i < 100; ++i) {
        // The time limit applies to each message, so one stuck in the server's queue fails here
        // with its index.
        auto m = (*client)->receive(3s);
        ASSERT_TRUE(m) << "message " << i << ": " << m.error().message;
        EXPECT_TRUE(m->data.starts_with(std::to_string(i) + ":"));
    }
}

TEST(WebSocket, ServerSideCloseReachesClient) {
    EchoServer s;
    auto client = WebSocketClient::connect(s.ws_url("/ws/a?token=t"));
    ASSERT_TRUE(client);
    ASSERT_TRUE((*client)->receive(2s));  // welcome
    ASSERT_TRUE((*client)->send_text("bye"));
    // The handler closes instead of echoing "bye", so the next result is an error, and the code
    // and reason are read from `closed()`.
    auto next = (*client)->receive(2s);
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error().kind, Error::Kind::Cancelled);
    auto why = (*client)->closed();
    ASSERT_TRUE(why);
    EXPECT_EQ(why->code, 4000);
    EXPECT_EQ(why->reason, "asked to leave");
    EXPECT_FALSE((*client)->send_text("late"));
}

TEST(WebSocket, LayerCanRefuseTheUpgrade) {
    EchoServer s;
    // Without a token the layer answers 403, and the client must report that status in its error.
    auto client = WebSocketClient::connect(s.ws_url("/ws/a"));
    ASSERT_FALSE(client);
    EXPECT_NE(client.error().message.find("403"), std::string::npos) << client.error().message;
}

TEST(WebSocket, PlainGetOnASocketRouteIs400) {
    EchoServer s;
    HttpClient http;
    // The token is needed to get past the layer; otherwise the answer would be 403 and the upgrade
    // check would not be reached.
    auto res = http.send(ClientRequest::get(s.server->base_url() + "/ws/a?token=t"));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(res->body, "Connection header did not include 'upgrade'");
}

TEST(WebSocket, ClientDestructorClosesPolitely) {
    EchoServer s;
    {
        auto client = WebSocketClient::connect(s.ws_url("/ws/a?token=t"));
        ASSERT_TRUE(client);
        // Receiving the welcome proves the session is open before the client is destroyed.
        ASSERT_TRUE((*client)->receive(2s));
        // The client's destructor closes politely (1000).
    }
    // The client is gone by now, so its close code can only be observed on the server side.
    for (int i = 0; i < 200 && s.close_code == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(s.close_code, 1000);
}

TEST(WebSocket, ServerStopClosesSessionsGoingAway) {
    EchoServer s;
    auto client = WebSocketClient::connect(s.ws_url("/ws/a?token=t"));
    ASSERT_TRUE(client);
    ASSERT_TRUE((*client)->receive(2s));
    s.server->stop();
    auto next = (*client)->receive(3s);
    ASSERT_FALSE(next);
    ASSERT_TRUE((*client)->closed());
    // 1001 is the protocol's "going away" code, distinct from the 1000 of a normal close.
    EXPECT_EQ((*client)->closed()->code, 1001);
}

TEST(WebSocketClient, RefusesOtherSchemes) {
    auto c = WebSocketClient::connect("http://127.0.0.1:1/");
    ASSERT_FALSE(c);
    // The error kind shows that the URL itself was refused, rather than a connection attempt
    // having failed.
    EXPECT_EQ(c.error().kind, Error::Kind::InvalidInput);
}

}  // namespace
}  // namespace quorvane::net
