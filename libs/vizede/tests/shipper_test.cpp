// The shipper loop driven turn by turn on a test clock: when batches reach the
// spool, how run records and output tails are shipped, the heartbeat on a new
// token, and what happens when the queue closes.
#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "quorvane/base/file_io.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "quorvane/vizede/shipper/redact_rules.hpp"
#include "quorvane/vizede/shipper/shipper.hpp"
#include "quorvane/vizede/shipper/spool.hpp"

namespace quorvane::vizede {
namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

struct ScriptedPoster : BatchPoster {
    std::vector<json>* posted;
    std::deque<ShipOutcome>* outcomes;
    ShipOutcome ship_batch(const json& batch) override {
        posted->push_back(batch);
        if (outcomes->empty()) return {ShipOutcome::Kind::Unavailable, "HTTP 503"};
        ShipOutcome next = outcomes->front();
        outcomes->pop_front();
        return next;
    }
};

class ShipperLoop : public ::testing::Test {
protected:
    void SetUp() override {
        ShipperConfig config;
        config.spool = dir.path() / "spool";
        config.device_id = "dev-1";
        config.heartbeat = [this] { ++heartbeats; };
        config.hooks.log = [this](const std::string& line) { lines.push_back(line); };
        config.now = [this] { return now; };
        config.unix_ms = [this] { return ++ms; };
        config.timestamp = [] { return std::string("2026-01-01T00:00:00Z"); };
        auto poster = std::make_unique<ScriptedPoster>();
        poster->posted = &posted;
        poster->outcomes = &outcomes;
        shipper = std::make_unique<Shipper>(std::move(config), std::move(poster));
        ASSERT_TRUE(shipper->open_spool());
    }

    std::vector<json> spooled() {
        std::vector<json> out;
        for (const auto& file : list_spool(dir.path() / "spool")) out.push_back(json::parse(*base::read_file(file)));
        return out;
    }
    static json event(int i, const std::string& run = "R") {
        return json{{"type", "step"}, {"n", i}, {"run_id", run}, {"task_id", "t"}};
    }
    void at(std::chrono::milliseconds t) {
        now = start + t;
        shipper->tick();
    }

    testing::TempDir dir;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point now = start;
    std::int64_t ms = 1'700'000'000'000;
    int heartbeats = 0;
    std::vector<std::string> lines;
    std::vector<json> posted;
    std::deque<ShipOutcome> outcomes;
    std::unique_ptr<Shipper> shipper;
};

TEST_F(ShipperLoop, AnEventWaitsTwoWholeSecondsAndBatchesHoldAtMost200) {
    // Keep the ship pass away so the files stay to be read.
    outcomes.push_back({ShipOutcome::Kind::Unavailable, "HTTP 503"});
    at(0ms);
    shipper->handle(ShipItem::event(event(0)));
    at(1999ms);
    EXPECT_TRUE(spooled().empty());
    at(2000ms);
    auto files = spooled();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0]["device_id"], "dev-1");
    EXPECT_EQ(files[0]["events"].size(), 1u);
    EXPECT_EQ(files[0]["runs"], json::array());
    EXPECT_EQ(files[0]["events"][0]["seq"], 0);

    for (int i = 1; i <= 450; ++i) {
        shipper->handle(ShipItem::event(event(i)));
        at(2000ms);
    }
    files = spooled();
    ASSERT_EQ(files.size(), 3u) << "written at the 200th and the 400th event";
    EXPECT_EQ(files[1]["events"].size(), 200u);
    EXPECT_EQ(files[2]["events"].size(), 200u);
    EXPECT_EQ(shipper->pending_events(), 50u);
    at(3999ms);
    EXPECT_EQ(spooled().size(), 3u);
    at(4000ms);
    EXPECT_EQ(spooled().size(), 4u);
    EXPECT_EQ(spooled()[3]["events"].size(), 50u);
}

TEST_F(ShipperLoop, ARunRecordIsWrittenInItsOwnTurnWithItsTailCutAndRedacted) {
    outcomes.push_back({ShipOutcome::Kind::Unavailable, "HTTP 503"});
    at(0ms);
    shipper->handle(ShipItem::event(event(1)));
    const std::string tail = "API_KEY=abc123def456ghi\n" + std::string(8200, 'x') + "\xc3\xa9";
    shipper->handle(ShipItem::run(json{{"id", "R"}, {"task_id", "t"}, {"output_tail", tail}}));
    at(1ms);
    auto files = spooled();
    ASSERT_EQ(files.size(), 1u);
    ASSERT_EQ(files[0]["runs"].size(), 1u);
    EXPECT_EQ(files[0]["events"].size(), 1u) << "pending events go with the run";
    const std::string shipped = files[0]["runs"][0]["output_tail"];
    EXPECT_TRUE(shipped.starts_with(std::string(kTailMarker)));
    EXPECT_EQ(shipped.size(), kTailMarker.size() + 8192);

    shipper->handle(ShipItem::run(json{{"id", "R"}, {"output_tail", std::string(8192, 'y')}}));
    at(2ms);
    EXPECT_EQ(spooled()[1]["runs"][0]["output_tail"], std::string(8192, 'y'));

    shipper->handle(ShipItem::run(json{{"id", "R"}, {"output_tail", "API_KEY=abc123def456ghi"}}));
    at(3ms);
    EXPECT_EQ(spooled()[2]["runs"][0]["output_tail"], "API_KEY=" + std::string(kRedacted));
}

TEST_F(ShipperLoop, ANewTokenBringsTheHeartbeatForwardAndLiftsADeadTokenPause) {
    outcomes.push_back({ShipOutcome::Kind::TokenDead, {}});
    shipper->handle(ShipItem::event(event(1)));
    at(2000ms);
    EXPECT_TRUE(shipper->pass().shipping_paused);
    EXPECT_EQ(posted.size(), 1u);
    EXPECT_EQ(heartbeats, 0);

    shipper->handle(ShipItem::token_changed());
    outcomes.push_back({ShipOutcome::Kind::Shipped, {}});
    at(2001ms);
    EXPECT_EQ(heartbeats, 1) << "within the same turn, not 30 s later";
    EXPECT_FALSE(shipper->pass().shipping_paused);
    EXPECT_EQ(posted.size(), 2u);
    EXPECT_TRUE(spooled().empty());
    at(32001ms);
    EXPECT_EQ(heartbeats, 2);
}

TEST_F(ShipperLoop, ClosingWritesWhatIsPendingWithItsBufferedTextAndShipsOnce) {
    outcomes.push_back({ShipOutcome::Kind::Shipped, {}});
    shipper->handle(ShipItem::event(event(1)));
    shipper->handle(
        ShipItem::event(json{{"type", "LlmDelta"}, {"content", "half an answer"}, {"run_id", "R"}, {"task_id", "t"}}));
    shipper->finish();
    ASSERT_EQ(posted.size(), 1u);
    ASSERT_EQ(posted[0]["events"].size(), 2u);
    EXPECT_EQ(posted[0]["events"][1]["payload"]["text"], "half an answer");
    EXPECT_TRUE(spooled().empty());
}

TEST_F(ShipperLoop, APoisonBatchLeavesGapEventsForTheNextFlush) {
    outcomes.push_back({ShipOutcome::Kind::Rejected, "422 unprocessable: x"});
    for (int i = 0; i < 3; ++i) shipper->handle(ShipItem::event(event(i)));
    at(2000ms);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(shipper->pending_events(), 1u);
    outcomes.push_back({ShipOutcome::Kind::Shipped, {}});
    shipper->handle(ShipItem::run(json{{"id", "R2"}}));
    at(2001ms);
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[1]["events"][0],
              (json{{"event_type", "gap"},
                    {"payload", {{"dropped", 3}, {"from_seq", 0}, {"to_seq", 2}, {"type", "gap"}}},
                    {"run_id", "R"},
                    {"seq", 0},
                    {"task_id", "t"},
                    {"ts", "2026-01-01T00:00:00Z"}}));
}

TEST(ShipQueue, SendsNeverWaitAndTheLastSenderClosesIt) {
    auto [sender, channel] = make_ship_queue();
    {
        ShipSender copy = sender;
        EXPECT_TRUE(copy.send(ShipItem::token_changed()));
    }
    EXPECT_TRUE(std::holds_alternative<ShipItem>(channel->receive_for(0ms)));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(channel->receive_for(1ms)));
    sender = ShipSender();
    EXPECT_TRUE(std::holds_alternative<ShipChannel::Closed>(channel->receive_for(1h)));

    auto [other, receiver] = make_ship_queue();
    receiver->leave();
    EXPECT_FALSE(other.send(ShipItem::token_changed())) << "a gone receiver drops the item";
}

TEST(ShipperDisabled, ASpoolThatCannotBeMadeDrainsTheQueue) {
    testing::TempDir dir;
    std::ofstream(dir.path() / "file") << "x";
    std::vector<std::string> lines;
    ShipperConfig config;
    config.spool = dir.path() / "file" / "spool";
    config.hooks.log = [&](const std::string& line) { lines.push_back(line); };
    Shipper shipper(std::move(config), nullptr);
    auto [sender, channel] = make_ship_queue();
    std::thread loop([&, ch = channel] { shipper.run(*ch); });
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(sender.send(ShipItem::event(json{{"run_id", "r"}})));
    sender = ShipSender();
    loop.join();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("shipper: cannot open spool dir, shipping disabled: ")) << lines[0];
}

}  // namespace
}  // namespace quorvane::vizede
