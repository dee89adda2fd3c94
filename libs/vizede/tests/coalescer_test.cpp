// Merging streamed deltas per run node, and the envelopes' per-run numbering.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "quorvane/vizede/shipper/coalescer.hpp"

namespace quorvane::vizede {
namespace {

using nlohmann::json;

json ev(const std::string& type, const std::string& run, const std::string& node = "") {
    json e = {{"type", type}, {"run_id", run}, {"task_id", "t"}};
    if (!node.empty()) e["node_id"] = node;
    return e;
}
json delta(const std::string& run, const std::string& node, const std::string& content, const char* kind = nullptr) {
    json e = ev("LlmDelta", run, node);
    e["content"] = content;
    if (kind != nullptr) e["delta_type"] = kind;
    return e;
}

class CoalescerTest : public ::testing::Test {
protected:
    Coalescer coalescer{[] { return base::NanoTime(std::chrono::nanoseconds(1'700'000'000'123'000'000)); }};
};

TEST_F(CoalescerTest, DeltasOfANodeMergeBeforeTheEventThatFlushesThem) {
    EXPECT_TRUE(coalescer.push(delta("R", "a", "Hel")).empty());
    EXPECT_TRUE(coalescer.push(delta("R", "a", "lo")).empty());
    EXPECT_TRUE(coalescer.push(delta("R", "a", "think", "reasoning")).empty());
    auto out = coalescer.push(ev("tool_started", "R", "a"));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0],
              (json{{"event_type", "llm_text"},
                    {"payload", {{"type", "llm_text"}, {"node_id", "a"}, {"text", "Hello"}, {"reasoning", "think"}}},
                    {"run_id", "R"},
                    {"seq", 0},
                    {"task_id", "t"},
                    {"ts", "2023-11-14T22:13:20.123Z"}}));
    EXPECT_EQ(out[0].dump().substr(0, 14), R"({"event_type":)") << "envelope keys in ascending order";
    EXPECT_EQ(out[1]["event_type"], "tool_started");
    EXPECT_EQ(out[1]["seq"], 1);
    EXPECT_EQ(out[1]["payload"], ev("tool_started", "R", "a"));
}

TEST_F(CoalescerTest, OnlyTheEventsNodeIsFlushedAndRunFinishedFlushesAllThenRestartsTheCount) {
    (void)coalescer.push(delta("R", "a", "A"));
    (void)coalescer.push(delta("R", "b", "B"));
    auto b_only = coalescer.push(ev("node_done", "R", "b"));
    ASSERT_EQ(b_only.size(), 2u);
    EXPECT_EQ(b_only[0]["payload"]["node_id"], "b");
    EXPECT_EQ(coalescer.buffered_nodes(), 1u);

    (void)coalescer.push(delta("R", "b", "B2"));
    auto finished = coalescer.push(ev("run_finished", "R"));
    ASSERT_EQ(finished.size(), 3u);
    EXPECT_EQ(finished[0]["event_type"], "llm_text");
    EXPECT_EQ(finished[1]["event_type"], "llm_text");
    EXPECT_EQ(finished[2]["event_type"], "run_finished");
    EXPECT_EQ(finished[2]["seq"], 4);
    EXPECT_EQ(coalescer.buffered_nodes(), 0u);
    EXPECT_EQ(coalescer.push(ev("late", "R"))[0]["seq"], 0) << "the count restarts after run_finished";
}

TEST_F(CoalescerTest, EdgeCasesOfIdsTypesAndDeltaKinds) {
    // No node id: buffered under the empty id, no node_id in the merged event.
    (void)coalescer.push(delta("R", "", "x"));
    (void)coalescer.push(delta("R", "", "y", "reasoning_content"));
    (void)coalescer.push(delta("R", "", "z", "content"));
    auto out = coalescer.push(ev("step", "R"));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0]["payload"], (json{{"type", "llm_text"}, {"text", "xyz"}}));

    EXPECT_TRUE(coalescer.push(json{{"type", "tasks_changed"}}).empty());
    EXPECT_TRUE(coalescer.push(json{{"type", "x"}, {"run_id", 5}, {"task_id", "t"}}).empty());
    auto untyped = coalescer.push(json{{"run_id", "S"}, {"task_id", "t"}});
    ASSERT_EQ(untyped.size(), 1u);
    EXPECT_EQ(untyped[0]["event_type"], "unknown");
    EXPECT_EQ(untyped[0]["seq"], 0) << "runs are numbered independently";

    // A run with only deltas so far uses no number; empty deltas still ship.
    (void)coalescer.push(delta("Q", "n", ""));
    auto empty = coalescer.push(ev("step", "Q", "n"));
    EXPECT_EQ(empty[0]["payload"], (json{{"type", "llm_text"}, {"node_id", "n"}}));
    EXPECT_EQ(empty[0]["seq"], 0);
}

TEST_F(CoalescerTest, FlushAllHandsOverWhatIsStillBuffered) {
    (void)coalescer.push(delta("R", "a", "left"));
    auto out = coalescer.flush_all();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]["payload"]["text"], "left");
    EXPECT_EQ(coalescer.buffered_nodes(), 0u);
}

}  // namespace
}  // namespace quorvane::vizede
