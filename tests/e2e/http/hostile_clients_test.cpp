// Clients that send what no browser would: the server ends their connection
// and goes on serving everyone else.
#include <gtest/gtest.h>

#include <string>

#include "quorvane/testing/raw_connection.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

using namespace std::chrono_literals;
using quorvane::testing::RawConnection;

TEST(HostileClients, AnOversizedChunkTrailerEndsOnlyItsConnection) {
    World world;
    Server server(world);
    const std::string trailer_field = "X-T: " + std::string(70000, 'a');
    for (bool with_token : {false, true}) {
        auto conn = RawConnection::open(server.port());
        ASSERT_TRUE(conn);
        std::string request = "PUT /api/preferences HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n";
        if (with_token) request += "x-quorvane-token: " + server.door_token() + "\r\n";
        request += "Content-Type: application/json\r\n\r\n0\r\n" + trailer_field + "\r\n\r\n";
        conn->send(request);
        std::string answer = conn->read_until_closed(10s);
        // Without the token the guard answers before anything reads the body.
        EXPECT_TRUE(answer.starts_with(with_token ? "HTTP/1.1 431" : "HTTP/1.1 403")) << answer.substr(0, 80);
        EXPECT_EQ(server.send({.path = "/api/nothing-here"}).status, 404) << "the server still answers";
    }
}

}  // namespace
}  // namespace quorvane::server::e2e
