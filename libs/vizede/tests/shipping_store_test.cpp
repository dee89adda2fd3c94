// The runs store the task manager gets: it stores through the runs database
// and queues what was stored, except the daemon's own system tasks.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "quorvane/tasks/record_reader.hpp"
#include "quorvane/tasks/sqlite_run_store.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "quorvane/vizede/shipper/shipping_store.hpp"

namespace quorvane::vizede {
namespace {

using nlohmann::json;

tasks::TaskRun make_run(const std::string& id, const std::string& task) {
    json value = {{"id", id},
                  {"task_id", task},
                  {"task_name", "n"},
                  {"task_kind", "shell"},
                  {"fired_by", {{"source", "test"}, {"cause", {{"type", "manual"}, {"initiator", "me"}}}}},
                  {"started_at", "2026-01-01T00:00:00Z"},
                  {"finished_at", nullptr},
                  {"state", {{"state", "running"}}},
                  {"output_tail", nullptr}};
    auto run = tasks::from_value<tasks::TaskRun>(value);
    EXPECT_TRUE(run) << run.error().message;
    return *run;
}

class ShippingStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::testing::internal::CaptureStdout();
        auto inner = tasks::open_runs_store(dir.path() / "tasks.db");
        (void)::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(inner);
        auto [sender, receiver] = make_ship_queue();
        channel = receiver;
        store = std::make_unique<ShippingStore>(std::move(*inner), std::move(sender));
    }
    std::vector<json> queued() {
        std::vector<json> out;
        while (true) {
            auto got = channel->receive_for(std::chrono::milliseconds(0));
            auto* item = std::get_if<ShipItem>(&got);
            if (item == nullptr) return out;
            EXPECT_EQ(item->kind, ShipItem::Kind::Run);
            out.push_back(item->value);
        }
    }

    quorvane::testing::TempDir dir;
    std::shared_ptr<ShipChannel> channel;
    std::unique_ptr<ShippingStore> store;
};

TEST_F(ShippingStoreTest, StoredAndFinishedRunsAreQueuedAsTheStoredRows) {
    ASSERT_TRUE(store->put(make_run("r1", "t")));
    auto first = queued();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0]["id"], "r1");
    EXPECT_EQ(first[0]["state"], (json{{"state", "running"}}));

    ASSERT_TRUE(store->update("r1", tasks::RunCompletion{"done", std::nullopt, make_run("x", "t").state}));
    auto finished = queued();
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0]["output_tail"], "done");
    EXPECT_TRUE(finished[0]["finished_at"].is_string()) << "the finish time the store set";

    auto unknown = store->update("nope", tasks::RunCompletion{});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message, "unknown run: nope");
    EXPECT_TRUE(queued().empty());
    (void)store->get("r1");
    (void)store->recent(std::nullopt, 5);
    EXPECT_TRUE(queued().empty()) << "reads never queue";
}

TEST_F(ShippingStoreTest, OnlyTheExactSystemDotPrefixStaysLocal) {
    for (const char* task : {"system.sync", "system", "systemXsync", "System.sync"}) {
        ASSERT_TRUE(store->put(make_run(std::string("run-") + task, task)));
    }
    std::vector<std::string> shipped;
    for (const auto& run : queued()) shipped.push_back(run["task_id"]);
    EXPECT_EQ(shipped, (std::vector<std::string>{"system", "systemXsync", "System.sync"}));
}

}  // namespace
}  // namespace quorvane::vizede
