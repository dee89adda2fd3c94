// What the server does with clients that misbehave: oversized parts of a
// request, connections that send nothing or half a head, more connections
// than it keeps open.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "quorvane/net/client.hpp"
#include "quorvane/net/extract.hpp"
#include "quorvane/net/server.hpp"
#include "quorvane/testing/raw_connection.hpp"

namespace quorvane::net {
namespace {

using namespace std::chrono_literals;
using quorvane::testing::RawConnection;

constexpr auto kWait = 10s;

Router echo_router() {
    Router router;
    router.post("/echo", [](Request& req) {
        auto body = take_body(req);
        if (!body) return std::move(body).error();
        return Response::text(200, std::move(*body));
    });
    router.get("/ok", [](Request&) { return Response::text(200, "ok"); });
    router.get("/huge-header", [](Request&) {
        Response r = Response::text(200, "x");
        r.headers.set("X-Huge", std::string(70000, 'h'));
        return r;
    });
    return router;
}

std::unique_ptr<Server> start(Router router, ServerOptions options = {}) {
    auto started = Server::start(std::move(router), options);
    EXPECT_TRUE(started) << (started ? "" : started.error().message);
    return started ? std::move(*started) : nullptr;
}

// One request over its own connection; the whole answer as text.
std::string exchange(std::uint16_t port, const std::string& bytes) {
    auto conn = RawConnection::open(port);
    if (!conn) return "(refused)";
    conn->send(bytes);
    return conn->read_until_closed(kWait);
}

// Answers once the client has stopped sending, so the answer always comes
// after a half-close (the handler's limit only keeps a broken test short).
Response after_client_stops(Request& req) {
    std::string body;
    if (req.method == "PUT") {
        auto taken = take_body(req);
        if (!taken) return std::move(taken).error();
        body = std::move(*taken);
    }
    const auto give_up = std::chrono::steady_clock::now() + kWait;
    while (!req.connection->client_gone && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(2ms);
    return Response::text(200, "answered " + body);
}

bool still_serves(const Server& server) {
    HttpClient client(ClientOptions{.timeouts = Timeouts{.connect = 2s, .total = 10s, .idle = {}}});
    auto res = client.send(ClientRequest::get(server.base_url() + "/ok"));
    return res && res->status == 200 && res->body == "ok";
}

TEST(ServerHardening, OversizedChunkedTrailersEndOnlyTheirConnection) {
    auto server = start(echo_router());
    const std::string head =
        "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    struct Case {
        const char* name;
        std::string body;
        const char* status_line;
    } cases[] = {
        {"one trailer field over 64 KiB", "0\r\nX-T: " + std::string(70000, 'a') + "\r\n\r\n", "HTTP/1.1 431"},
        {"many trailer fields over 64 KiB in all",
         "3\r\nabc\r\n0\r\n" +
             [] {
                 std::string fields;
                 for (int i = 0; i < 2000; ++i)
                     fields += "X-" + std::to_string(i) + ": " + std::string(40, 'v') + "\r\n";
                 return fields;
             }() +
             "\r\n",
         "HTTP/1.1 431"},
        {"a chunk extension over 64 KiB", "3;ext=" + std::string(70000, 'e') + "\r\nabc\r\n0\r\n\r\n", "HTTP/1.1 431"},
        {"a small trailer", "3\r\nabc\r\n0\r\nX-T: fine\r\n\r\n", "HTTP/1.1 200"},
    };
    for (const auto& c : cases) {
        std::string answer = exchange(server->port(), head + c.body);
        EXPECT_TRUE(answer.starts_with(c.status_line)) << c.name << ": " << answer.substr(0, 80);
        EXPECT_TRUE(still_serves(*server)) << c.name;
    }
}

TEST(ServerHardening, AnAnswerTheConnectionCannotCarryEndsOnlyThatConnection) {
    auto server = start(echo_router());
    std::string answer = exchange(server->port(), "GET /huge-header HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(answer.find("hhhhhhhh"), std::string::npos);
    EXPECT_TRUE(still_serves(*server));
}

TEST(ServerHardening, ConnectionsThatStallAreClosed) {
    ServerOptions options;
    options.header_timeout = 200ms;
    options.idle_timeout = 300ms;
    options.body_timeout = 200ms;
    auto server = start(echo_router(), options);
    struct Case {
        const char* name;
        std::string sent;
        const char* answer_starts;  // what the server says before it closes
    } cases[] = {
        {"nothing sent", "", ""},
        {"half a head", "GET /ok HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Partial: ", ""},
        {"kept alive after one answer", "GET /ok HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 200"},
        {"a body that stops arriving", "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\nabc", ""},
    };
    for (const auto& c : cases) {
        auto conn = RawConnection::open(server->port());
        ASSERT_TRUE(conn) << c.name;
        conn->send(c.sent);
        EXPECT_TRUE(conn->wait_closed(kWait)) << c.name;
        EXPECT_TRUE(conn->received().starts_with(c.answer_starts)) << c.name << ": " << conn->received();
    }
    EXPECT_TRUE(still_serves(*server));
}

TEST(ServerHardening, AtTheConnectionCapTheLongestWaitingConnectionMakesRoom) {
    ServerOptions options;
    options.max_connections = 4;
    auto server = start(echo_router(), options);
    std::vector<RawConnection> idle;
    for (int i = 0; i < 4; ++i) {
        auto conn = RawConnection::open(server->port());
        ASSERT_TRUE(conn);
        // One answered request makes sure the server holds the connection.
        conn->send("GET /ok HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        ASSERT_TRUE(conn->read_until("ok", kWait));
        idle.push_back(std::move(*conn));
    }
    // A connection counts as waiting once its session is back at reading the
    // next head, a moment after its answer went out: ask again until then.
    bool served = false;
    for (int attempt = 0; attempt < 100 && !served; ++attempt) served = still_serves(*server);
    EXPECT_TRUE(served) << "a fifth connection is served";
    EXPECT_TRUE(idle.front().wait_closed(kWait)) << "the oldest idle connection made room";
}

TEST(ServerHardening, AtTheConnectionCapWithEveryConnectionBusyANewOneIsTurnedAway) {
    std::mutex mu;
    std::condition_variable cv;
    int waiting = 0;
    bool release = false;
    Router router = echo_router();
    router.get("/hold", [&](Request&) {
        std::unique_lock lock(mu);
        ++waiting;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        return Response::text(200, "held");
    });
    ServerOptions options;
    options.max_connections = 2;
    auto server = start(std::move(router), options);
    std::vector<RawConnection> busy;
    for (int i = 0; i < 2; ++i) {
        auto conn = RawConnection::open(server->port());
        ASSERT_TRUE(conn);
        conn->send("GET /hold HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        busy.push_back(std::move(*conn));
    }
    {
        std::unique_lock lock(mu);
        ASSERT_TRUE(cv.wait_for(lock, kWait, [&] { return waiting == 2; }));
    }
    auto turned_away = RawConnection::open(server->port());
    ASSERT_TRUE(turned_away);
    turned_away->send("GET /ok HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_TRUE(turned_away->wait_closed(kWait));
    EXPECT_EQ(turned_away->received(), "");
    {
        std::lock_guard lock(mu);
        release = true;
    }
    cv.notify_all();
    for (auto& conn : busy) EXPECT_TRUE(conn.read_until("held", kWait));
}

TEST(ServerHardening, AClientThatHalfClosesAfterItsRequestGetsTheAnswerAndTheConnectionEnds) {
    Router router = echo_router();
    router.get("/late", after_client_stops);
    router.put("/late", after_client_stops);
    auto server = start(std::move(router));
    ASSERT_TRUE(server);
    for (const std::string_view keep : {"", "Connection: close\r\n"}) {
        for (const std::string& request :
             {"GET /late HTTP/1.1\r\nHost: x\r\n" + std::string(keep) + "\r\n",
              "PUT /late HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n" + std::string(keep) + "\r\nbody"}) {
            auto conn = RawConnection::open(server->port());
            ASSERT_TRUE(conn);
            ASSERT_TRUE(conn->send(request));
            conn->finish_sending();
            const std::string answer = conn->read_until_closed(kWait);
            EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << request << answer;
            EXPECT_TRUE(answer.ends_with(request.starts_with("PUT") ? "answered body" : "answered ")) << answer;
            EXPECT_TRUE(conn->wait_closed(kWait));
        }
    }
    EXPECT_TRUE(still_serves(*server));
}

// Handlers that wait on bodies that drip in are bounded: past the bound a
// new one is refused before its body is read, and other routes keep answering.
TEST(ServerHardening, PastTheBoundOfWaitingHandlersASlowBodyIsRefusedAtOnce) {
    auto server = start(echo_router());
    ASSERT_TRUE(server);
    // The start of each body comes at once, so its handler runs and waits
    // for the rest.
    const std::string head =
        "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n" + std::string(16 * 1024, '{');
    std::vector<RawConnection> drippers;
    std::string late;
    // Past 128 waiting handlers, the next one is answered at once.
    for (int i = 0; i < 400 && late.empty(); ++i) {
        auto conn = RawConnection::open(server->port());
        ASSERT_TRUE(conn) << i;
        ASSERT_TRUE(conn->send(head));
        if (i >= 128 && conn->read_until("\r\n\r\n", 200ms)) late = conn->received();
        drippers.push_back(std::move(*conn));
    }
    EXPECT_EQ(late.substr(0, 12), "HTTP/1.1 503") << late;
    EXPECT_NE(late.find("too many request bodies are arriving slowly at once"), std::string::npos) << late;
    EXPECT_EQ(exchange(server->port(), "GET /ok HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").substr(0, 12),
              "HTTP/1.1 200");
}

// Bodies that drip in from their first byte reach no handler (nor a pool
// thread) while they drip: however many there are, none is turned away for
// want of a waiting place, other routes answer, and each is cut once its
// window ends short of the pace, whether it sends a byte now and then or
// nothing at all; only then does its handler run, and learn it at once.
TEST(ServerHardening, BodiesThatDripFromTheStartHoldNoHandlerAndAreCutOnTime) {
    std::atomic<int> handlers{0};
    Router router = echo_router();
    router.put(
        "/count",
        [&](Request& req) {
            ++handlers;
            auto body = take_body(req);
            return body ? Response::text(200, "read") : std::move(body).error();
        },
        RouteOptions{.body_limit = std::size_t{64} << 20});
    ServerOptions options;
    options.body_pace_window = 2s;
    auto server = start(std::move(router), options);
    ASSERT_TRUE(server);
    struct Case {
        const char* name;
        const char* length;
        bool drips;
    } cases[] = {
        {"small, a byte now and then", "2000", true},
        {"small, nothing after the head", "2000", false},
        {"large, a byte now and then", "50000000", true},
        {"chunked, nothing after the head", nullptr, false},
    };
    std::vector<RawConnection> drippers;
    for (int i = 0; i < 300; ++i) {
        const Case& c = cases[i % std::size(cases)];
        auto conn = RawConnection::open(server->port());
        ASSERT_TRUE(conn) << i;
        const std::string framing =
            c.length ? std::string("Content-Length: ") + c.length : "Transfer-Encoding: chunked";
        ASSERT_TRUE(conn->send("PUT /count HTTP/1.1\r\nHost: x\r\n" + framing + "\r\n\r\n" + (c.length ? "x" : "")));
        drippers.push_back(std::move(*conn));
    }
    EXPECT_EQ(exchange(server->port(), "GET /ok HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").substr(0, 12),
              "HTTP/1.1 200");
    EXPECT_EQ(handlers.load(), 0) << "a handler ran for a body that drips";
    const std::string cut =
        "Failed to buffer the request body: the body arrived more slowly than 1 KiB a second for 2 s";
    // Each round gives every dripper that drips one byte (far below the
    // pace) and looks for the answers that came meanwhile.
    std::vector<bool> answered(drippers.size(), false);
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (std::count(answered.begin(), answered.end(), false) > 0 && std::chrono::steady_clock::now() < give_up) {
        for (std::size_t i = 0; i < drippers.size(); ++i) {
            if (answered[i]) continue;
            if (cases[i % std::size(cases)].drips) (void)drippers[i].send("x");
            answered[i] = drippers[i].read_until(cut, 5ms);
        }
    }
    for (std::size_t i = 0; i < drippers.size(); ++i) {
        const Case& c = cases[i % std::size(cases)];
        EXPECT_TRUE(answered[i]) << c.name << ": " << drippers[i].received();
        EXPECT_EQ(drippers[i].received().substr(0, 12), "HTTP/1.1 400") << c.name;
    }
    // Once cut, each handler is told at once.
    EXPECT_EQ(handlers.load(), static_cast<int>(drippers.size()));
}

// A body below the minimum pace for a whole window is cut; the reply says so.
TEST(ServerHardening, ABodyThatDripsBelowTheMinimumPaceIsCut) {
    auto server = start(echo_router());
    ASSERT_TRUE(server);
    auto dripper = RawConnection::open(server->port());
    ASSERT_TRUE(dripper);
    ASSERT_TRUE(dripper->send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n{"));
    const auto started = std::chrono::steady_clock::now();
    bool cut = false;
    while (!cut && std::chrono::steady_clock::now() - started < 70s) {
        (void)dripper->send(" ");
        cut = dripper->read_until("the body arrived more slowly than 1 KiB a second for 30 s", 1s);
    }
    EXPECT_TRUE(cut) << dripper->received();
    EXPECT_GE(std::chrono::steady_clock::now() - started, 29s);
    EXPECT_EQ(dripper->received().substr(0, 12), "HTTP/1.1 400");
}

}  // namespace
}  // namespace quorvane::net
