// Request targets in the forms HTTP/1.1 allows reach the same routes.
#include <gtest/gtest.h>

#include <string>

#include "quorvane/testing/raw_connection.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

using namespace std::chrono_literals;
using quorvane::testing::RawConnection;

std::string ask(const Server& server, const std::string& head) {
    auto conn = RawConnection::open(server.port());
    if (!conn) return "(refused)";
    conn->send(head);
    return conn->read_until_closed(10s);
}

TEST(RequestTarget, AnAbsoluteFormTargetIsRoutedByItsPath) {
    World world;
    Server server(world);
    const std::string token = "x-quorvane-token: " + server.door_token() + "\r\n";
    const std::string origin_form = server.send({.path = "/api/preferences"}).body;
    ASSERT_FALSE(origin_form.empty());

    std::string answer =
        ask(server, "GET http://localhost/api/preferences HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n" +
                        token + "\r\n");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer.substr(0, 200);
    EXPECT_TRUE(answer.ends_with("\r\n\r\n" + origin_form)) << answer;

    // Without a Host header the target's authority is the host the origin guard checks.
    answer =
        ask(server, "GET http://studio.example.com/api/preferences HTTP/1.1\r\nConnection: close\r\n" + token + "\r\n");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 403")) << answer.substr(0, 200);
    EXPECT_NE(answer.find("request was addressed to a host that is not this machine"), std::string::npos);
}

}  // namespace
}  // namespace quorvane::server::e2e
