// The agent task, spawn and event store in conversations.db.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "conversations/conversation_test_support.hpp"
#include "quorvane/server/agents/store.hpp"
#include "quorvane/server/conversations/store.hpp"

namespace quorvane::server {
namespace {

namespace fs = std::filesystem;
using conversation_testing::StoreTest;
using nlohmann::json;

// Label, brief, source, and the task's origin and intent stay unset, so a test that cares about
// one sets it on the returned value. The defaults put a spawn in conversation "c1" with start 10.
AgentSpawnInput spawn_input(const std::string& spawn, const std::string& task, std::int64_t started = 10,
                            const std::string& conversation = "c1") {
    AgentSpawnInput input;
    input.spawn_id = spawn;
    input.task.task_id = task;
    input.conversation_id = conversation;
    input.agent_type = "worker";
    input.started_at_ms = started;
    return input;
}

// The payload number restarts at 0 in each batch. That lets a test tell which batch a stored event
// came from and where a batch was cut off.
std::vector<AgentSpawnEventInput> events(std::size_t count) {
    std::vector<AgentSpawnEventInput> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        out[i].event_type = "tool";
        out[i].payload = json{{"n", i}};
    }
    return out;
}

// The two path helpers stand for two projects whose records end up in the same database, so a raw
// query sees the rows of both. The task, spawn and append helpers work on the first project; tests
// of the second one call the store directly.
class AgentStore : public StoreTest {
protected:
    ConversationPaths here() const { return paths(root); }
    ConversationPaths there() const { return paths(other_root); }

    // A null pointer means the first project. A failed ASSERT leaves only this helper, so the
    // calling test goes on after the failure is reported.
    void record(const AgentSpawnInput& input, const ConversationPaths* in = nullptr) {
        auto recorded = record_agent_spawn(in ? *in : here(), input);
        ASSERT_TRUE(recorded) << recorded.error().message;
    }
    // The read has two layers: the outer one says whether it succeeded, the inner one whether the
    // task exists. Either failure is reported and an empty detail returned, because ASSERT cannot
    // be used in a function that returns a value.
    AgentTaskDetail task(const std::string& id) {
        auto read = read_agent_task(here(), id);
        EXPECT_TRUE(read && *read) << id;
        return read && *read ? std::move(**read) : AgentTaskDetail{};
    }
    AgentSpawnDetail spawn(const std::string& id) {
        auto read = read_agent_spawn(here(), id);
        EXPECT_TRUE(read && *read) << id;
        return read && *read ? std::move(**read) : AgentSpawnDetail{};
    }
    // The result is the number of events stored, which is smaller than count once the cap is
    // reached. An error is reported and counts as 0.
    std::size_t append(const std::string& id, std::size_t count) {
        auto written = append_agent_spawn_events(here(), id, events(count));
        EXPECT_TRUE(written) << written.error().message;
        return written.value_or(0);
    }
};

TEST_F(AgentStore, RecordingCountsDistinctSpawnsAndKeepsWhatTheTaskHas) {
    auto first = spawn_input("s1", "t", 10);
    first.label = "first label";
    first.brief = "brief";
    record(first);
    record(spawn_input("s2", "t", 20));
    // This is the same spawn id with a later start and no label or brief, so the checks below can
    // tell what a second recording replaces, what it fills in and what it leaves alone.
    auto again = spawn_input("s1", "t", 99);
    again.agent_type = "reviewer";
    again.task.origin = "ignored later";
    again.task.intent = "ship";
    again.source = "page";
    record(again);

    const AgentTaskDetail detail = task("t");
    EXPECT_EQ(detail.task.status, "running");
    EXPECT_EQ(detail.task.agents_total, 2);
    // The origin sent with the second recording is ignored: the task keeps the "unknown" it was
    // given when first recorded without one.
    EXPECT_EQ(detail.task.origin, "unknown");
    EXPECT_EQ(detail.task.intent, "ship") << "an intent fills an empty one";
    EXPECT_EQ(detail.task.started_at_ms, 10);
    ASSERT_EQ(detail.agents.size(), 2u);
    const AgentSpawnRecord& s1 = detail.agents[0];
    EXPECT_EQ(s1.spawn_id, "s1");
    // The type is replaced by the newer value, whereas the label and brief missing from the second
    // recording keep their first values.
    EXPECT_EQ(s1.agent_type, "reviewer");
    EXPECT_EQ(s1.label, "first label");
    EXPECT_EQ(s1.brief, "brief");
    EXPECT_EQ(s1.source, "page");
    EXPECT_EQ(s1.started_at_ms, 10) << "a spawn recorded again keeps its start";

    auto other_intent = spawn_input("s3", "t", 30);
    other_intent.task.intent = "something else";
    record(other_intent);
    EXPECT_EQ(task("t").task.intent, "ship") << "an intent is never replaced";
    EXPECT_EQ(task("t").task.agents_total, 3);
}

// Four threads record the same spawn at once. If finding the spawn and counting it were not one
// atomic step, several threads could each see it as new and agents_total would pass 1.
TEST_F(AgentStore, ConcurrentRecordingsOfOneSpawnCountItOnce) {
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            auto recorded = record_agent_spawn(here(), spawn_input("s1", "t"));
            if (!recorded) {
                ++failures;
                ADD_FAILURE() << recorded.error().message;
            }
        });
    }
    // All threads must be joined before the count is read, and before the locals they capture by
    // reference go away.
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(task("t").task.agents_total, 1);
}

TEST_F(AgentStore, TheEventCapStoresTheFirst500AndCountsTheRest) {
    record(spawn_input("s1", "t"));
    EXPECT_EQ(append("s1", 495), 495u);
    // With 495 stored there is room for 5 of these 10, so 5 are written and 5 are counted as
    // dropped. The next 7 find no room, which is not an error: 0 are written and dropped_events
    // grows from 5 to 12.
    EXPECT_EQ(append("s1", 10), 5u);
    EXPECT_EQ(spawn("s1").spawn.dropped_events, 5);
    EXPECT_EQ(append("s1", 7), 0u);
    const AgentSpawnDetail detail = spawn("s1");
    EXPECT_EQ(detail.spawn.dropped_events, 12);
    EXPECT_EQ(detail.spawn.event_count, 500);
    ASSERT_EQ(detail.events.size(), 500u);
    EXPECT_EQ(detail.events.front().seq, 1);
    EXPECT_EQ(detail.events.back().seq, 500);
    // Index 495 holds seq 496. Its payload number is 0, so the cut batch kept its first five
    // events and lost its last five.
    EXPECT_EQ(detail.events[495].payload, json({{"n", 0}})) << "the first of the cut batch is seq 496";
}

TEST_F(AgentStore, ConcurrentBatchesNeverShareASequenceNumberOrPassTheCap) {
    record(spawn_input("s1", "t"));
    std::vector<std::thread> threads;
    std::atomic<std::size_t> written{0};
    for (int i = 0; i < 6; ++i) {
        // Six batches of 100 offer 600 events, of which 500 fit and 100 must be counted as
        // dropped. A failed append adds 0, so it would show up as a written total that is too low.
        threads.emplace_back([&] { written += append_agent_spawn_events(here(), "s1", events(100)).value_or(0); });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(written.load(), 500u);
    // Together with the 500 events written, 500 distinct numbers with a maximum of 500 mean that
    // no number was used twice and none went past the cap.
    EXPECT_EQ(scalar("SELECT COUNT(DISTINCT seq) || '/' || MAX(seq) FROM agent_spawn_events"), "500/500");
    EXPECT_EQ(spawn("s1").spawn.dropped_events, 100);
}

TEST_F(AgentStore, EventsKeepTheirFieldsAndPayloadsAsStoredJson) {
    record(spawn_input("s1", "t"));
    std::vector<AgentSpawnEventInput> batch(2);
    batch[0].event_type = "tool_use";
    batch[0].tool_id = "call-1";
    batch[0].timestamp_ms = 77;
    // The keys are given out of order on purpose. nlohmann::json keeps object keys sorted, so the
    // stored text starts with "a", and the nested "b" comes before "y".
    batch[0].payload = json{{"z", 1}, {"a", {{"y", 2}, {"b", 3}}}};
    batch[1].event_type = "note";
    // A null payload is stored as the JSON text "null", not as an SQL NULL, and is read back as a
    // member that is present and null.
    batch[1].payload = nullptr;
    ASSERT_EQ(append_agent_spawn_events(here(), "s1", batch).value(), 2u);
    EXPECT_EQ(column("SELECT payload FROM agent_spawn_events ORDER BY seq"),
              (std::vector<std::string>{R"({"a":{"b":3,"y":2},"z":1})", "null"}));
    const auto detail = spawn("s1");
    EXPECT_EQ(
        base::OrderedJson(detail.events[0]).dump(),
        R"({"id":1,"seq":1,"event_type":"tool_use","tool_id":"call-1","timestamp_ms":77,"payload":{"a":{"b":3,"y":2},"z":1}})");
    // The unset tool_id and timestamp_ms are left out of the output, but the null payload stays in
    // it.
    EXPECT_EQ(base::OrderedJson(detail.events[1]).dump(), R"({"id":2,"seq":2,"event_type":"note","payload":null})");
}

TEST_F(AgentStore, AnEmptyBatchOpensNothingAndUnknownSpawnsAreNotFound) {
    // The spawn does not exist, yet this succeeds with 0: an empty batch returns before the
    // database is opened or the spawn looked up.
    EXPECT_EQ(append_agent_spawn_events(here(), "nobody", {}).value(), 0u);
    EXPECT_FALSE(fs::exists(db_path()));
    record(spawn_input("s1", "t"), nullptr);
    auto missing = append_agent_spawn_events(here(), "s2", events(1));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, Error::Kind::NotFound);
    EXPECT_EQ(missing.error().message, "no such agent spawn: s2");
    // s1 exists, but under the first project. From the second project it gets the same error as a
    // spawn that was never recorded.
    auto elsewhere = append_agent_spawn_events(there(), "s1", events(1));
    ASSERT_FALSE(elsewhere);
    EXPECT_EQ(elsewhere.error().message, "no such agent spawn: s1");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM agent_spawn_events"), "0");
}

TEST_F(AgentStore, ClosingATaskInterruptsItsRunningSpawnsAndClosesMayRepeat) {
    record(spawn_input("s1", "t", 10));
    record(spawn_input("s2", "t", 20));
    // The members are status, report, tokens and end time. This second close has no report and 0
    // tokens, so "all good" must survive while the 40 tokens are overwritten with 0.
    AgentSpawnClose done{"done", "all good", 40, 50};
    ASSERT_TRUE(close_agent_spawn(here(), "s2", done).value());
    ASSERT_TRUE(close_agent_spawn(here(), "s2", AgentSpawnClose{"failed", std::nullopt, 0, 60}).value());
    // s1 was never closed, so it is the one spawn this close must interrupt, and it takes the
    // task's end time of 100.
    ASSERT_TRUE(close_agent_task(here(), "t", AgentTaskClose{"done", 90, 100}).value());

    const AgentTaskDetail detail = task("t");
    EXPECT_EQ(detail.task.status, "done");
    EXPECT_EQ(detail.task.tokens, 90);
    EXPECT_EQ(detail.task.ended_at_ms, 100);
    EXPECT_EQ(detail.agents[0].status, "interrupted");
    EXPECT_EQ(detail.agents[0].ended_at_ms, 100);
    EXPECT_EQ(detail.agents[1].status, "failed") << "a closed spawn stays as it was closed";
    EXPECT_EQ(detail.agents[1].report, "all good") << "a close without a report keeps the earlier one";
    EXPECT_EQ(detail.agents[1].tokens, 0);

    // Closing an unknown id is a successful call that answers false, not an error.
    EXPECT_FALSE(close_agent_spawn(here(), "nope", done).value());
    EXPECT_FALSE(close_agent_task(here(), "nope", AgentTaskClose{"done", 0, 1}).value());
}

TEST_F(AgentStore, AnotherProjectsRecordsAreAbsentAndTheirIdsAreNotTakenOver) {
    record(spawn_input("s1", "t"));
    // The report also matters to the query below: in SQL, joining text with a NULL gives NULL, so
    // an unset report would blank the whole snapshot.
    ASSERT_TRUE(close_agent_spawn(here(), "s1", AgentSpawnClose{"done", "mine", 1, 2}).value());
    const auto before = column("SELECT spawn_id || status || report || tokens FROM agent_spawns");

    // From another project, closes answer false and reads come back empty, just as for ids that do
    // not exist.
    EXPECT_FALSE(close_agent_spawn(there(), "s1", AgentSpawnClose{"failed", "theirs", 9, 9}).value());
    EXPECT_FALSE(close_agent_task(there(), "t", AgentTaskClose{"failed", 9, 9}).value());
    EXPECT_FALSE(read_agent_spawn(there(), "s1").value());
    EXPECT_FALSE(read_agent_task(there(), "t").value());
    EXPECT_TRUE(list_conversation_agent_spawns(there(), "c1", {}, 5).value().empty());

    // A conflict can come from either id: here a new spawn names a task that is taken, and below a
    // taken spawn names a new task.
    auto same_task = record_agent_spawn(there(), spawn_input("s9", "t"));
    ASSERT_FALSE(same_task);
    EXPECT_EQ(same_task.error().kind, Error::Kind::Conflict);
    EXPECT_EQ(same_task.error().message, R"(agent task "t" belongs to another project)");
    auto same_spawn = record_agent_spawn(there(), spawn_input("s1", "t9"));
    ASSERT_FALSE(same_spawn);
    EXPECT_EQ(same_spawn.error().message, R"(agent spawn "s1" belongs to another project)");
    EXPECT_EQ(column("SELECT spawn_id || status || report || tokens FROM agent_spawns"), before);
    // The refused record of s1 named the new task "t9". A count of 1 shows that this task was not
    // left behind when its spawn was refused.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM agent_tasks"), "1") << "a refused record writes nothing";
    EXPECT_EQ(task("t").task.agents_total, 1);
}

TEST_F(AgentStore, ListingsSettleRunningWorkThatIsNotLiveInTheAskedConversationOnly) {
    record(spawn_input("a", "t1", 10));
    record(spawn_input("b", "t1", 20));
    record(spawn_input("c", "t2", 30));
    record(spawn_input("d", "t3", 40, "c2"));
    ASSERT_TRUE(close_agent_spawn(here(), "b", AgentSpawnClose{"done", std::nullopt, 0, 25}).value());

    // The set names the spawns still live and 500 is the time to settle at. "a" is live and stays
    // running, "b" was closed and keeps its end of 25, and "c" is running but not live, so it is
    // interrupted at 500.
    auto spawns = list_conversation_agent_spawns(here(), "c1", {"a"}, 500).value();
    ASSERT_EQ(spawns.size(), 3u);
    EXPECT_EQ(spawns[0].status, "running");
    EXPECT_EQ(spawns[1].status, "done");
    EXPECT_EQ(spawns[1].ended_at_ms, 25);
    EXPECT_EQ(spawns[2].status, "interrupted");
    EXPECT_EQ(spawns[2].ended_at_ms, 500);
    EXPECT_EQ(spawn("d").spawn.status, "running") << "another conversation's spawn is not swept";

    // Here the set holds task ids. t1 is not in it and is settled at 600, along with its spawn
    // "a", which the listing above had left running.
    auto tasks = list_conversation_agent_tasks(here(), "c1", {"t2"}, 600).value();
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks[0].task_id, "t1");
    EXPECT_EQ(tasks[0].status, "interrupted");
    EXPECT_EQ(tasks[0].ended_at_ms, 600);
    // t2 is named as live, so it stays running even though its only spawn was interrupted by the
    // earlier listing.
    EXPECT_EQ(tasks[1].status, "running");
    EXPECT_EQ(spawn("a").spawn.status, "interrupted") << "a swept task ends its running spawns";
    EXPECT_EQ(spawn("a").spawn.ended_at_ms, 600);
    EXPECT_EQ(task("t3").task.status, "running");

    // With nothing named as live, t2 is settled as well.
    EXPECT_EQ(list_conversation_agent_tasks(here(), "c1", {}, 700).value()[1].status, "interrupted");
}

TEST_F(AgentStore, WhileTheConversationsRunIsHeldNothingIsSettled) {
    record(spawn_input("a", "t1", 10));
    // Another window asks, knowing none of it: the run that owns the work still goes on.
    EXPECT_EQ(list_conversation_agent_spawns(here(), "c1", {}, 500, true).value()[0].status, "running");
    EXPECT_EQ(list_conversation_agent_tasks(here(), "c1", {}, 500, true).value()[0].status, "running");
    // Reading the spawn again checks the stored record and not just what the listings answered.
    EXPECT_EQ(spawn("a").spawn.status, "running");
    // The last argument is left out here, so settling is on again and the empty set leaves t1 to
    // be interrupted.
    EXPECT_EQ(list_conversation_agent_tasks(here(), "c1", {}, 600).value()[0].status, "interrupted")
        << "once no run holds it, it is settled";
}

// Recording order is b, a, c, which matches neither the starts nor the ids. Sorting by start puts
// c (5) first, and the tie at 10 is settled by id, a before b.
TEST_F(AgentStore, ReadsOrderByStartThenIdAndOmitAbsentMembers) {
    record(spawn_input("b", "t", 10));
    record(spawn_input("a", "t", 10));
    record(spawn_input("c", "t", 5));
    const AgentTaskDetail detail = task("t");
    std::vector<std::string> order;
    for (const auto& s : detail.agents) order.push_back(s.spawn_id);
    EXPECT_EQ(order, (std::vector<std::string>{"c", "a", "b"}));
    EXPECT_EQ(
        base::OrderedJson(detail.task).dump(),
        R"({"task_id":"t","conversation_id":"c1","origin":"unknown","status":"running","agents_total":3,"tokens":0,"started_at_ms":10})")
        << "the task keeps the start of the spawn that recorded it first";
    // Unset members such as label and report are left out, but an empty event list is still
    // written as an empty array.
    EXPECT_EQ(
        base::OrderedJson(spawn("a")).dump(),
        R"({"spawn_id":"a","task_id":"t","conversation_id":"c1","agent_type":"worker","status":"running","tokens":0,"dropped_events":0,"started_at_ms":10,"event_count":0,"events":[]})");
}

TEST_F(AgentStore, AStoredPayloadThatIsNotJsonFailsTheSpawnRead) {
    record(spawn_input("s1", "t"));
    append("s1", 1);
    // The payload is damaged through raw SQL because the store's own append writes valid JSON. One
    // bad event makes the whole read fail; it is not skipped.
    raw().exec("UPDATE agent_spawn_events SET payload = '{oops'").value();
    auto read = read_agent_spawn(here(), "s1");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, Error::Kind::Other);
    EXPECT_TRUE(read.error().message.starts_with("parse stored json: ")) << read.error().message;
}

TEST_F(AgentStore, WithoutADatabaseReadsAnswerNothingAndACloseCreatesIt) {
    EXPECT_FALSE(read_agent_spawn(here(), "s1").value());
    EXPECT_FALSE(read_agent_task(here(), "t").value());
    EXPECT_TRUE(list_conversation_agent_tasks(here(), "c1", {}, 1).value().empty());
    EXPECT_TRUE(list_conversation_agent_spawns(here(), "c1", {}, 1).value().empty());
    EXPECT_FALSE(fs::exists(db_path()));
    // The close finds nothing and answers false, but unlike the reads above it opens the database
    // for writing and so leaves the file behind.
    EXPECT_FALSE(close_agent_spawn(here(), "s1", AgentSpawnClose{"done", std::nullopt, 0, 1}).value());
    EXPECT_TRUE(fs::exists(db_path()));
}

TEST_F(AgentStore, IdsThatAreNotPlainNamesAreRefused) {
    const std::string bad = "../x";
    const std::string sentence = R"(invalid conversation id: "../x")";
    // The append has an empty batch and is still refused, so the id is checked before the
    // empty-batch shortcut. Spawn, task and conversation ids share one check and one message,
    // which says "conversation id" for all of them.
    const std::vector<Error> errors{
        record_agent_spawn(here(), spawn_input(bad, "t")).error(),
        record_agent_spawn(here(), spawn_input("s", bad)).error(),
        append_agent_spawn_events(here(), bad, {}).error(),
        close_agent_spawn(here(), bad, {}).error(),
        close_agent_task(here(), bad, {}).error(),
        read_agent_spawn(here(), bad).error(),
        read_agent_task(here(), bad).error(),
        delete_conversation(root, bad).error(),
    };
    for (const auto& error : errors) {
        EXPECT_EQ(error.kind, Error::Kind::InvalidInput);
        EXPECT_EQ(error.message, sentence);
    }
    EXPECT_FALSE(fs::exists(db_path()));
}

TEST_F(AgentStore, DeletingAConversationTakesItsAgentRecordsOnly) {
    // The message gives c1 a row in the messages table, so the count of 0 at the end shows that it
    // was removed.
    ASSERT_TRUE(save_conversation(root, "c1", input(R"({"title":"t","messages":[{"id":"m1","text":"x"}]})")));
    ASSERT_TRUE(save_conversation(root, "c2", input(R"({"title":"t"})")));
    ASSERT_TRUE(save_conversation(other_root, "o1", input(R"({"title":"t"})")));
    record(spawn_input("s1", "t1", 1, "c1"));
    record(spawn_input("s2", "t2", 1, "c2"));
    record(spawn_input("s3", "t2", 2, "c1"));  // filed under c2's task, but names c1
    const auto there_paths = there();
    record(spawn_input("o-s", "o-t", 1, "c1"), &there_paths);  // the same conversation id in another project
    // These three events belong to a spawn of c1, so they too must go with the conversation.
    append("s1", 3);

    EXPECT_FALSE(delete_conversation(root, "nope").value());
    EXPECT_TRUE(delete_conversation(root, "c1").value());
    EXPECT_FALSE(read_conversation(root, "c1").value());
    // t1 belonged to c1 and goes. t2 stays because it belongs to c2, although its spawn s3 names
    // c1 and is removed. The other project's o-t stays despite naming the same conversation id.
    EXPECT_EQ(column("SELECT task_id FROM agent_tasks ORDER BY task_id"), (std::vector<std::string>{"o-t", "t2"}));
    EXPECT_EQ(column("SELECT spawn_id FROM agent_spawns ORDER BY spawn_id"), (std::vector<std::string>{"o-s", "s2"}));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM agent_spawn_events"), "0");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM messages"), "0");
    // The second project has agent records that name c1 but no such conversation, so there is
    // nothing to delete and the answer is false.
    EXPECT_FALSE(delete_conversation(other_root, "c1").value());
}

}  // namespace
}  // namespace quorvane::server
