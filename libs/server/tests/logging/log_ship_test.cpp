#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "quorvane/testing/fake_http_server.hpp"
#include "quorvane/server/logging/install_report.hpp"
#include "quorvane/server/logging/log_ship.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "quorvane/testing/wait_until.hpp"

namespace quorvane::server {
namespace {

using namespace std::chrono_literals;
using spdlog::level::level_enum;
using testing::FakeHttpServer;
using testing::FakeReply;

TEST(LogShipCapture, WhichEventsAreShipped) {
    struct Case {
        const char* target;
        level_enum level;
        const char* message;
        bool shipped;
    } cases[] = {
        {"quorvane_server", level_enum::warn, "disk almost full", true},
        {"quorvane_core::store", level_enum::err, "write failed", true},
        {"quorvane_server::slow_requests", level_enum::info, "slow request: GET /api/x took 2 s", true},
        {"quorvane_server", level_enum::info, "request still running: GET /x", true},
        {"quorvane_server", level_enum::info, "request dropped unanswered: GET /x", true},
        {"quorvane_core", level_enum::info, "store lock: waited 1 s", true},
        {"quorvane_server", level_enum::info, "listening on 3001", false},
        {"quorvane_server", level_enum::debug, "slow request: debug", false},
        {"quorvane_server", level_enum::trace, "x", false},
        {"quorvane_mcp::transport", level_enum::err, "pipe closed", false},
        {"quorvane_mcp::transport::worker", level_enum::err, "pipe closed", false},
        {"quorvane_mcp::transporter", level_enum::err, "other module", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_shipped_event(c.target, c.level, c.message), c.shipped) << c.target << " " << c.message;
}

TEST(LogShipQueue, HoldsAtMostAThousandLines) {
    LogShipper shipper;
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(shipper.enqueue({"x", "warn", "server", {}}));
    EXPECT_FALSE(shipper.enqueue({"one too many", "warn", "server", {}}));
    EXPECT_EQ(shipper.queued(), 1000u);
}

class LogShipping : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = FakeHttpServer::start();
        ASSERT_TRUE(started);
        server = std::move(*started);
        server->set_responder([](const testing::RecordedRequest&) { return FakeReply::json("{}"); });
        options.base_url = server->url();
        options.user_dir = dir / "devhome" / ".quorvane";
        options.burst_window = 300ms;
        options.retry_waits = {0ms, 30ms, 60ms};
        options.post_timeout = 2s;
    }

    nlohmann::json report(std::size_t i) const { return nlohmann::json::parse(server->requests().at(i).body); }

    testing::TempDir dir;
    testing::ScopedEnv home{"HOME", (dir / "devhome").string()};
    std::unique_ptr<FakeHttpServer> server;
    LogShipOptions options;
};

TEST_F(LogShipping, ABurstIsPostedAfterItsWindowWithTheInstallIdentity) {
    LogShipper shipper(options);
    shipper.start(std::nullopt);
    const auto started = std::chrono::steady_clock::now();
    shipper.capture("quorvane_server", level_enum::warn, "first", std::chrono::system_clock::now());
    shipper.ship_studio_line(false, "page warning");
    ASSERT_TRUE(server->wait_for_requests(1, 5s));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms);

    const auto requests = server->requests();
    EXPECT_EQ(requests[0].path, "/api/v1/client-logs/report");
    EXPECT_FALSE(requests[0].headers.contains("Authorization"));
    auto body = report(0);
    std::vector<std::string> keys;
    for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(body["install_id"], load_install_id_in(*options.user_dir).value());
    EXPECT_EQ(body["boot_id"], boot_id());
    EXPECT_EQ(body["version"], "0.43.0");
    EXPECT_EQ(body["os"], "linux");
    ASSERT_EQ(body["lines"].size(), 2u);
    EXPECT_EQ(body["lines"][0]["message"], "first");
    EXPECT_EQ(body["lines"][0]["level"], "warn");
    EXPECT_EQ(body["lines"][0]["source"], "server");
    EXPECT_EQ(body["lines"][1]["level"], "warn");
    EXPECT_EQ(body["lines"][1]["source"], "studio");
    EXPECT_EQ(requests[0].body.find(R"({"install_id":)"), 0u);
    EXPECT_NE(requests[0].body.find(R"("arch":")" + std::string(kReportArch) + R"(","lines":)"), std::string::npos);
}

TEST_F(LogShipping, LinesBeyondAHundredFiftyAreCountedNotSent) {
    LogShipper shipper(options);
    for (int i = 0; i < 151; ++i) ASSERT_TRUE(shipper.enqueue({"line " + std::to_string(i), "error", "server", {}}));
    shipper.start(std::nullopt);
    ASSERT_TRUE(server->wait_for_requests(1, 5s));
    auto lines = report(0)["lines"];
    ASSERT_EQ(lines.size(), 151u);
    EXPECT_EQ(lines[149]["message"], "line 149");
    EXPECT_EQ(lines[150]["message"], "1 more lines in this burst were not sent");
}

TEST_F(LogShipping, AFailedPostIsRetriedTwiceThenLost) {
    server->set_responder([](const testing::RecordedRequest&) { return FakeReply::text("down", 503); });
    LogShipper shipper(options);
    shipper.start(std::nullopt);
    shipper.enqueue({"boom", "error", "server", {}});
    ASSERT_TRUE(server->wait_for_requests(3, 5s));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(server->requests().size(), 3u);
    EXPECT_EQ(server->requests()[2].body, server->requests()[0].body);
}

TEST_F(LogShipping, ShippedLinesAreScrubbed) {
    LogShipper shipper(options);
    shipper.start(std::nullopt);
    const std::string secret_path = (dir / "devhome" / "notes" / "plan.txt").string();
    shipper.ship_studio_line(true, "cannot open " + secret_path + " for mail@example.com");
    ASSERT_TRUE(server->wait_for_requests(1, 5s));
    const std::string body = server->requests()[0].body;
    EXPECT_EQ(body.find(secret_path), std::string::npos);
    EXPECT_EQ(report(0)["lines"][0]["message"], "cannot open <home><path> for <email>");
}

TEST_F(LogShipping, FlushWhileCollectingShipsAtOnceInOneAttempt) {
    server->set_responder([](const testing::RecordedRequest&) { return FakeReply::text("down", 500); });
    options.burst_window = 60s;
    LogShipper shipper(options);
    shipper.start(std::nullopt);
    shipper.enqueue({"pending", "error", "server", {}});
    std::this_thread::sleep_for(50ms);
    const auto started = std::chrono::steady_clock::now();
    shipper.flush(4s);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    ASSERT_EQ(server->requests().size(), 1u);
    EXPECT_EQ(report(0)["lines"][0]["message"], "pending");
}

TEST_F(LogShipping, FlushWithoutAStartedTaskPostsOnceAndClosesTheQueue) {
    LogShipper shipper(options);
    for (int i = 0; i < 200; ++i) shipper.enqueue({"queued " + std::to_string(i), "warn", "server", {}});
    shipper.flush(4s);
    ASSERT_EQ(server->requests().size(), 1u);
    EXPECT_EQ(report(0)["lines"].size(), 150u);
    EXPECT_FALSE(shipper.enqueue({"late", "warn", "server", {}}));

    LogShipper empty(options);
    empty.flush(4s);
    EXPECT_EQ(server->requests().size(), 1u);
}

TEST_F(LogShipping, FlushWhileIdleWaitsAtMostItsLimit) {
    LogShipper shipper(options);
    shipper.start(std::nullopt);
    const auto started = std::chrono::steady_clock::now();
    shipper.flush(300ms);
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, 250ms);
    EXPECT_LT(waited, 3s);
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(LogShipping, WithoutAnInstallIdentityBatchesAreDropped) {
    dir.write("blocker", "x");
    options.user_dir = dir / "blocker" / "user";
    LogShipper shipper(options);
    shipper.start(std::nullopt);
    shipper.enqueue({"a", "error", "server", {}});
    // The shipping thread takes the batch (and drops it) ...
    ASSERT_TRUE(quorvane::testing::wait_until([&] { return shipper.queued() == 0; }, 5s));
    shipper.enqueue({"b", "error", "server", {}});
    // ... and the next one; the flush returns once the thread has dealt with it.
    shipper.flush(5s);
    EXPECT_EQ(shipper.queued(), 0u);
    EXPECT_TRUE(server->requests().empty());
}

}  // namespace
}  // namespace quorvane::server
