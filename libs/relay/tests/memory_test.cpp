/*
 * Checks the memory calls against the loopback fake: dressing an agent before a run, turning
 * refusals into messages, and the sleep step after a run. RunMemories is the state that links
 * them, since dressing notes recalled names there, tool runs are recorded there, and sleeping
 * reads both back. The fake is shared by the whole process, so each test sets its own responder
 * and counts requests from a starting size.
 */
#include <gtest/gtest.h>

#include "quorvane/relay/memory.hpp"
#include "remote_fake.hpp"

namespace quorvane::relay {
namespace {

using testing::FakeReply;

TEST(MemoryDoor, DressSendsNoInputMarkerAndKeepsRecalledNamesOnce) {
    remote_fake().set_responder([](const testing::RecordedRequest& r) {
        // The slash in "a/1" arrives as %2F, so the agent stays one path segment. The recalled
        // list holds a number and a repeat on purpose.
        if (r.path == "/api/v1/memory/agents/a%2F1/dress")
            return FakeReply::json(R"({"block":"worn","recalled":["x",3,"y","x"]})");
        return FakeReply::json(R"({"recalled":["y"]})");
    });
    auto memories = std::make_shared<RunMemories>("tok", "run-1", std::nullopt);
    const std::size_t before = remote_fake().requests().size();
    // A question of nothing but whitespace counts as no input and is replaced by a marker in the
    // query.
    auto block = dress_memory(memories, "a/1", " \n\t").get();
    ASSERT_TRUE(block) << block.error().message;
    EXPECT_EQ(*block, "worn");
    auto empty = dress_memory(memories, "b", "question").get();
    ASSERT_TRUE(empty) << empty.error().message;
    // A reply without a block is a success with empty text, not an error.
    EXPECT_EQ(*empty, "");
    (void)dress_memory(memories, "a/1", "again").get();

    const auto requests = remote_fake().requests();
    ASSERT_EQ(requests.size(), before + 3);
    EXPECT_EQ(nlohmann::json::parse(requests[before].body), (nlohmann::json{{"query", "(no input)"}}));
    EXPECT_EQ(requests[before].headers.value_or("Authorization", ""), "Bearer tok");
    const auto entries = memories->entries();
    // Three dressings leave two entries, because the second one for "a/1" adds to the entry it
    // already has.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].agent, "a/1");
    // The 3 is dropped as a non-string and the repeated "x" is kept once, in first-seen order,
    // even after a second identical reply.
    EXPECT_EQ(entries[0].recalled, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(entries[1].recalled, (std::vector<std::string>{"y"}));
    // Recalled names alone do not make a run worth sleeping on.
    EXPECT_FALSE(has_sleep_calls(*memories));
}

TEST(MemoryDoor, RefusalsAndGarbage) {
    struct Case {
        FakeReply reply;
        std::string error;
    };
    // The message comes from detail.message if there is one, else from the detail object as JSON,
    // else from a plain detail string; a body that is not JSON is quoted as it came.
    const std::vector<Case> cases = {
        {FakeReply::json(R"({"detail":{"message":"no seat"}})", 403), "memory door refused (HTTP 403): no seat"},
        {FakeReply::json(R"({"detail":{"code":7}})", 409), "memory door refused (HTTP 409): {\"code\":7}"},
        {FakeReply::json(R"({"detail":"gone"})", 404), "memory door refused (HTTP 404): gone"},
        {FakeReply::text("plain", 500), "memory door refused (HTTP 500): plain"},
    };
    for (const auto& c : cases) {
        // The reply is copied into the responder, which stays installed after this loop and must
        // not refer to the table.
        remote_fake().set_responder([reply = c.reply](const testing::RecordedRequest&) { return reply; });
        auto answer =
            memory_door_request("tok", "/api/v1/memory/agents/a/dress", {{"query", "q"}}, std::chrono::seconds(10));
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().message, c.error);
    }
    remote_fake().set_responder([](const testing::RecordedRequest&) { return FakeReply::text("not json"); });
    auto garbage =
        memory_door_request("tok", "/api/v1/memory/agents/a/dress", {{"query", "q"}}, std::chrono::seconds(10));
    ASSERT_FALSE(garbage);
    // The start alone is compared, as the parser's own wording follows it.
    EXPECT_TRUE(garbage.error().message.starts_with("memory door answered garbage: ")) << garbage.error().message;
}

TEST(MemoryDoor, SleepSkipsQuietEntriesAndEveryEntryGetsItsLine) {
    remote_fake().set_responder([](const testing::RecordedRequest& r) {
        if (r.path == "/api/v1/memory/agents/bad/sleep/run") return FakeReply::json(R"({"detail":"busy"})", 503);
        return FakeReply::json(R"({"agent_name":"Scribe","created":2,"updated":1})");
    });
    RunMemories memories("tok", "run-9", std::nullopt);
    // "quiet" has a recalled name but no recorded call, so it gets neither a request nor a line
    // below.
    memories.note_recalled("quiet", {"old"});
    record_sleep_call(memories, "good", {"p", "a", {"read_file"}});
    record_sleep_call(memories, "bad", {"p2", "a2", {}});
    ASSERT_TRUE(has_sleep_calls(memories));
    const std::size_t before = remote_fake().requests().size();
    const auto lines = sleep_memories(memories, {{"model_id", "sleeper"}});
    // The first line takes its name from the reply's agent_name; the refused one has no such reply
    // and falls back to the entry's own agent. One failure does not stop or hide the others.
    EXPECT_EQ(lines, (std::vector<std::string>{"memory: Scribe · 2 carved · 1 updated",
                                               "memory: bad · memory door refused (HTTP 503): busy"}));
    const auto requests = remote_fake().requests();
    ASSERT_EQ(requests.size(), before + 2);
    const auto body = nlohmann::json::parse(requests[before].body);
    // The recalled key is sent as an empty array, not left out, when the agent recalled nothing.
    EXPECT_EQ(body, (nlohmann::json{{"calls", {{{"prompt", "p"}, {"answer", "a"}, {"tool_trail", {"read_file"}}}}},
                                    {"custom_model", {{"model_id", "sleeper"}}},
                                    {"run_id", "run-9"},
                                    {"recalled", nlohmann::json::array()}}));

    // With recalled names and no calls, sleeping returns no lines and sends nothing.
    RunMemories silent("tok", "run-0", std::string("/p"));
    silent.note_recalled("a", {"x"});
    const std::size_t count = remote_fake().requests().size();
    EXPECT_TRUE(sleep_memories(silent, nlohmann::json::object()).empty());
    EXPECT_EQ(remote_fake().requests().size(), count);
}

}  // namespace
}  // namespace quorvane::relay
