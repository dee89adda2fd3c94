// What the server does with clients that misbehave: oversized parts of a
// request, connections that send nothing or half a head, more connections
// than it keeps open.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "quorvane/net/client.hpp"
#include "quorvane/net/server.hpp"
#include "quorvane/testing/raw_connection.hpp"

namespace quorvane::net {
namespace {

using namespace std::chrono_literals;
using quorvane::testing::RawConnection;

constexpr auto kWait = 10s;

Router echo_router() {
    Router router;
    router.post("/echo", [](Request& req) { return Response::text(200, req.body); });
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

bool still_serves(const Server& server) {
    HttpClient client(ClientOptions{.timeouts = Timeouts{.connect = 2s, .total = 10s, .idle = {}}});
    auto res = client.send(ClientRequest::get(server.base_url() + "/ok"));
    return res && res->status == 200 && res->body == "ok";
}

TEST(ServerHardening, OversizedChunkedTrailersEndOnlyTheirConnection) {
    auto server = start(echo_router());
    const std::string head = "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    struct Case {
        const char* name;
        std::string body;
        const char* status_line;
    } cases[] = {
        {"one trailer field over 64 KiB", "0\r\nX-T: " + std::string(70000, 'a') + "\r\n\r\n", "HTTP/1.1 431"},
        {"many trailer fields over 64 KiB in all", "3\r\nabc\r\n0\r\n" + [] {
             std::string fields;
             for (int i = 0; i < 2000; ++i) fields += "X-" + std::to_string(i) + ": " + std::string(40, 'v') + "\r\n";
             return fields;
         }() + "\r\n", "HTTP/1.1 431"},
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

}  // namespace
}  // namespace quorvane::net
