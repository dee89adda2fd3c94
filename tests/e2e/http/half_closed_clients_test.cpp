// Clients that shut their sending side down right after the request (a
// half-close, as some scripts and proxies do) still read: each gets its
// answer, then the connection ends.
#include <gtest/gtest.h>

#include <string>

#include "quorvane/testing/raw_connection.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

using namespace std::chrono_literals;
using quorvane::testing::RawConnection;

TEST(HalfClosedClients, EveryRequestFollowedByAShutdownIsAnswered) {
    World world;
    Server server(world);
    const std::string token = "x-quorvane-token: " + server.door_token() + "\r\n";
    const std::string put_body = R"({"e2e-half-closed":1})";
    struct Case {
        std::string name;
        std::string request;
    };
    const std::vector<Case> cases = {
        {"GET", "GET /api/preferences HTTP/1.1\r\nHost: 127.0.0.1\r\n" + token + "\r\n"},
        {"GET without keep-alive",
         "GET /api/preferences HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + token + "\r\n"},
        {"PUT",
         "PUT /api/preferences HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
             std::to_string(put_body.size()) + "\r\n" + token + "\r\n" + put_body},
        {"PUT without keep-alive",
         "PUT /api/preferences HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
         "Content-Type: application/json\r\nContent-Length: " +
             std::to_string(put_body.size()) + "\r\n" + token + "\r\n" + put_body},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int answered = 0;
        for (int i = 0; i < 10; ++i) {
            auto conn = RawConnection::open(server.port());
            ASSERT_TRUE(conn);
            ASSERT_TRUE(conn->send(c.request));
            conn->finish_sending();
            const std::string answer = conn->read_until_closed(20s);
            if (answer.starts_with("HTTP/1.1 200"))
                ++answered;
            else
                ADD_FAILURE() << "round " << i << ": " << answer.substr(0, 120);
        }
        EXPECT_EQ(answered, 10);
    }
}

}  // namespace
}  // namespace quorvane::server::e2e
