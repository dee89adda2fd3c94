// Followers of the project API's change feed wait without holding threads:
// with thousands of them parked, the studio's routes (which share the
// process's blocking pool) answer at their usual speed, and a record created
// meanwhile reaches every one of them.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/testing/raw_connection.hpp"
#include "quorvane/testing/wait_until.hpp"
#include "shop_project.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

using Clock = std::chrono::steady_clock;
using quorvane::testing::RawConnection;
constexpr int kApiPort = kShopApiPort;
constexpr std::size_t kFollowers = 2000;

// Connections whose local end is `port` (the server's side) in one of
// `states` (the kernel's hexadecimal codes: "01" established, "08" the client
// closed and the server has not yet), from the namespace's socket table.
std::size_t connections_to(int port, std::initializer_list<std::string_view> states = {"01"}) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    std::size_t count = 0;
    char hex_port[8];
    std::snprintf(hex_port, sizeof hex_port, "%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (std::find(states.begin(), states.end(), state) != states.end() &&
            local.ends_with(std::string(":") + hex_port))
            ++count;
    }
    return count;
}

TEST(ParkedFeedE2e, ThousandsOfWaitingFollowersLeaveTheStudioAnsweringAndAllSeeTheNextRecord) {
    // Room for the followers' sockets, here and in the server.
    raise_descriptor_limit(16384, 3 * kFollowers);
    if (::testing::Test::IsSkipped()) return;
    ShopProject shop;
    World world;
    Server server(world);
    shop.open_in(server);

    // The followers name the feed's position as it stands now rather than
    // asking for "now": on a crowded machine the server may read a follower's
    // request only after the record below was made, and "now" would then lie
    // past it.
    const std::string host = "Host: 127.0.0.1:" + std::to_string(kApiPort) + "\r\n";
    auto position = RawConnection::open(kApiPort);
    ASSERT_TRUE(position);
    ASSERT_TRUE(position->send("GET /events?since=now HTTP/1.1\r\n" + host + "\r\n"));
    ASSERT_TRUE(position->read_until("\"missed\"", std::chrono::seconds(15))) << position->received();
    const std::string& page = position->received();
    const auto last_at = page.find("\"last\":");
    ASSERT_NE(last_at, std::string::npos) << page;
    const long long last = std::stoll(page.substr(last_at + 7));

    std::vector<RawConnection> followers;
    followers.reserve(kFollowers);
    const std::string ask = "GET /events?since=" + std::to_string(last) + "&wait=20 HTTP/1.1\r\n" + host + "\r\n";
    for (std::size_t i = 0; i < kFollowers; ++i) {
        auto connection = RawConnection::open(kApiPort);
        ASSERT_TRUE(connection) << "follower " << i;
        ASSERT_TRUE(connection->send(ask));
        followers.push_back(std::move(*connection));
    }
    ASSERT_TRUE(
        quorvane::testing::wait_until([] { return connections_to(kApiPort) >= kFollowers; }, std::chrono::seconds(30)))
        << connections_to(kApiPort) << " of " << kFollowers << " followers were taken in";

    // A request to the API behind them all is answered: the followers are
    // parked, not queued for threads.
    auto behind = RawConnection::open(kApiPort);
    ASSERT_TRUE(behind);
    ASSERT_TRUE(behind->send("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(kApiPort) + "\r\n\r\n"));
    EXPECT_TRUE(behind->read_until("quorvane-api", std::chrono::seconds(10))) << behind->received();

    std::vector<std::chrono::milliseconds> took;
    for (int i = 0; i < 5; ++i) {
        const auto asked = Clock::now();
        auto listed = server.send({.path = "/api/projects"});
        took.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked));
        ASSERT_EQ(listed.status, 200) << listed.body;
    }
    std::sort(took.begin(), took.end());
    EXPECT_LT(took[2].count(), 100) << "median of five, slowest " << took.back().count() << " ms";
    EXPECT_LT(took.back().count(), 2000);

    auto made = server.send({.method = "POST",
                             .path = "/api/project-api/records/posts",
                             .headers = {{"Content-Type", "application/json"}},
                             .body = R"({"title":"parked-news"})"});
    ASSERT_EQ(made.status, 200) << made.body;
    std::size_t told = 0;
    for (auto& follower : followers)
        if (follower.read_until("parked-news", std::chrono::seconds(15))) ++told;
    EXPECT_EQ(told, kFollowers);
    EXPECT_NE(followers.front().received().find("HTTP/1.1 200"), std::string::npos) << followers.front().received();
}

TEST(ParkedFeedE2e, AParkedFollowerGetsAnEmptyPageAtItsDeadlineAndAGoneOneIsLetGo) {
    ShopProject shop;
    World world;
    Server server(world);
    shop.open_in(server);
    const std::string host = "Host: 127.0.0.1:" + std::to_string(kApiPort) + "\r\n";
    auto leaving = RawConnection::open(kApiPort);
    ASSERT_TRUE(leaving);
    ASSERT_TRUE(leaving->send("GET /events?since=now&wait=20 HTTP/1.1\r\n" + host + "\r\n"));
    auto waiting = RawConnection::open(kApiPort);
    ASSERT_TRUE(waiting);
    const auto asked = Clock::now();
    ASSERT_TRUE(
        waiting->send("GET /events?since=now&wait=1 HTTP/1.1\r\n" + host + "Origin: http://localhost:5173\r\n\r\n"));
    ASSERT_TRUE(waiting->read_until("\r\n\r\n{", std::chrono::seconds(15)));
    EXPECT_TRUE(waiting->read_until("}", std::chrono::seconds(5)));
    EXPECT_GE(Clock::now() - asked, std::chrono::milliseconds(900));
    const std::string& answer = waiting->received();
    EXPECT_NE(answer.find("HTTP/1.1 200"), std::string::npos) << answer;
    EXPECT_NE(answer.find(R"("events":[])"), std::string::npos) << answer;
    EXPECT_NE(answer.find("Vary:"), std::string::npos) << "the layers' headers reach the late answer: " << answer;

    // A follower that hangs up is let go: its connection is closed well
    // before its 20 s are over.
    leaving->finish_sending();
    ::shutdown(leaving->fd(), SHUT_RDWR);
    leaving.reset();
    auto open_or_half_closed = [] { return connections_to(kApiPort, {"01", "08"}); };
    EXPECT_TRUE(quorvane::testing::wait_until([&] { return open_or_half_closed() <= 1; }, std::chrono::seconds(10)))
        << open_or_half_closed();
}

}  // namespace
}  // namespace quorvane::server::e2e
