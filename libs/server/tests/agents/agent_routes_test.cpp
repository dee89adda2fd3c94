// The six agent routes through the whole route stack.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "conversations/conversation_test_support.hpp"

namespace quorvane::server {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The nested task carries nothing but its id, which is why a task recorded from this body reads
// back with origin "unknown". Conversation "c1" and type "worker" are fixed, so tests tell records
// apart by spawn id, task id and start time.
std::string spawn_body(const std::string& spawn, const std::string& task, std::int64_t started = 10) {
    return json{{"spawn_id", spawn},
                {"task", {{"task_id", task}}},
                {"conversation_id", "c1"},
                {"agent_type", "worker"},
                {"started_at_ms", started}}
        .dump();
}

class AgentRoutes : public conversation_testing::RouteTest {};

TEST_F(AgentRoutes, ASpawnPostedTwiceIsOneAgentOfItsTask) {
    activate();
    for (int i = 0; i < 2; ++i) {
        // The second pass repeats the same body and must get the same empty 204, so a client that
        // retries a post sees no error.
        auto posted = send("POST", "/api/agents/spawns", spawn_body("s1", "t1"));
        EXPECT_EQ(posted.status, 204) << posted.body;
        EXPECT_TRUE(posted.body.empty());
    }
    auto task = get("/api/agents/tasks/t1");
    ASSERT_EQ(task.status, 200) << task.body;
    // The body is compared as text, not as parsed JSON, so this also pins the order of the members
    // and the omission of unset ones such as an end time or a label.
    EXPECT_EQ(
        task.body,
        R"({"task_id":"t1","conversation_id":"c1","origin":"unknown","status":"running","agents_total":1,"tokens":0,"started_at_ms":10,)"
        R"("agents":[{"spawn_id":"s1","task_id":"t1","conversation_id":"c1","agent_type":"worker","status":"running","tokens":0,"dropped_events":0,"started_at_ms":10,"event_count":0}]})");
}

TEST_F(AgentRoutes, EventsAnswerWhatWasWrittenAndWhatWasSent) {
    activate();
    // Spawn "x" was never recorded, yet the answer is zeros and not a 404: an empty batch is
    // settled before the spawn is looked up. A body with no "events" member counts as an empty
    // batch too.
    EXPECT_EQ(send("POST", "/api/agents/spawns/x/events", R"({"events":[]})").body, R"({"written":0,"sent":0})");
    EXPECT_EQ(send("POST", "/api/agents/spawns/x/events", "{}").body, R"({"written":0,"sent":0})");
    EXPECT_FALSE(fs::exists(db_path())) << "an empty batch touches nothing";

    ASSERT_EQ(send("POST", "/api/agents/spawns", spawn_body("s1", "t1")).status, 204);
    // The first event leaves out tool_id and timestamp_ms, and the second sets both, so one batch
    // covers the optional members either way.
    const std::string two =
        R"({"events":[{"event_type":"a","payload":1},{"event_type":"b","tool_id":"x","timestamp_ms":5,"payload":{"k":[1]}}]})";
    EXPECT_EQ(send("POST", "/api/agents/spawns/s1/events", two).body, R"({"written":2,"sent":2})");
    // Appending to an unknown spawn has its own wording, "no such agent spawn: nope", while reads
    // and closes say "Agent spawn s1 not found".
    EXPECT_EQ(send("POST", "/api/agents/spawns/nope/events", two).body,
              error_reply("NOT_FOUND", "no such agent spawn: nope"));

    auto spawn = get("/api/agents/spawns/s1");
    ASSERT_EQ(spawn.status, 200) << spawn.body;
    EXPECT_EQ(body_of(spawn)["event_count"], 2);
    // Index 1 is the second event of the batch, so both its row id and its seq are 2. Both sides
    // are parsed JSON here, so member order plays no part.
    EXPECT_EQ(body_of(spawn)["events"][1],
              json::parse(R"({"id":2,"seq":2,"event_type":"b","tool_id":"x","timestamp_ms":5,"payload":{"k":[1]}})"));
}

TEST_F(AgentRoutes, ClosesTakeDoneOrFailedBeforeTheProjectIsLookedAt) {
    // No project is active during this loop. The refusal of "Done" therefore shows that the status
    // is checked first, and that the match is case-sensitive; with a valid status the same request
    // gets as far as the missing project.
    for (const auto& target : {"/api/agents/spawns/s1/close", "/api/agents/tasks/t1/close"}) {
        auto refused = send("POST", target, R"({"status":"Done","ended_at_ms":1})");
        EXPECT_EQ(refused.status, 400) << target;
        EXPECT_EQ(refused.body, error_reply("BAD_REQUEST", "status must be done or failed, not Done")) << target;
        EXPECT_EQ(send("POST", target, R"({"status":"done","ended_at_ms":1})").body,
                  error_reply("BAD_REQUEST", "no active project"))
            << target;
    }
    activate();
    // With a project active, a valid close gets past both earlier checks and fails on the unknown
    // id instead.
    EXPECT_EQ(send("POST", "/api/agents/spawns/s1/close", R"({"status":"done","ended_at_ms":1})").body,
              error_reply("NOT_FOUND", "Agent spawn s1 not found"));
    EXPECT_EQ(send("POST", "/api/agents/tasks/t1/close", R"({"status":"failed","ended_at_ms":1})").body,
              error_reply("NOT_FOUND", "Agent task t1 not found"));

    ASSERT_EQ(send("POST", "/api/agents/spawns", spawn_body("s1", "t1")).status, 204);
    ASSERT_EQ(send("POST", "/api/agents/spawns", spawn_body("s2", "t1", 20)).status, 204);
    EXPECT_EQ(
        send("POST", "/api/agents/spawns/s1/close", R"({"status":"done","report":"r","tokens":5,"ended_at_ms":30})")
            .status,
        204);
    // Closing again overwrites the first close: status goes from done to failed, the end from 30
    // to 31, and tokens from 5 to 0 because this body has none. The report "r" survives, since a
    // close without a report leaves the stored one alone.
    EXPECT_EQ(send("POST", "/api/agents/spawns/s1/close", R"({"status":"failed","ended_at_ms":31})").status, 204);
    // s2 is still running at this point, so closing the task at 40 must end it as interrupted at
    // 40. s1 is already closed and keeps its own end of 31.
    EXPECT_EQ(send("POST", "/api/agents/tasks/t1/close", R"({"status":"done","tokens":9,"ended_at_ms":40})").status,
              204);
    const json task = body_of(get("/api/agents/tasks/t1"));
    EXPECT_EQ(task["status"], "done");
    // The task's tokens are the 9 sent with its close, not a sum over its agents.
    EXPECT_EQ(task["tokens"], 9);
    EXPECT_EQ(
        task["agents"][0],
        json::parse(
            R"({"spawn_id":"s1","task_id":"t1","conversation_id":"c1","agent_type":"worker",)"
            R"("report":"r","status":"failed","tokens":0,"dropped_events":0,"started_at_ms":10,"ended_at_ms":31,"event_count":0})"));
    EXPECT_EQ(task["agents"][1]["status"], "interrupted");
    EXPECT_EQ(task["agents"][1]["ended_at_ms"], 40);
}

TEST_F(AgentRoutes, PostsNeedAnActiveProjectAndReadableBodies) {
    // This post has to come before activate(), because the missing project is the thing being
    // refused.
    EXPECT_EQ(send("POST", "/api/agents/spawns", spawn_body("s1", "t1")).body,
              error_reply("BAD_REQUEST", "no active project"));
    activate();
    // The name is printed when a case fails. The expected text is a beginning, not the whole body,
    // so any detail that follows it is left unchecked.
    struct Case {
        const char* name;
        std::string target;
        std::string body;
        std::string content_type;
        int status;
        std::string begins;
    };
    // Failures to read the body answer in plain text with 422, 400 or 415, while a bad id gets the
    // JSON error shape. The escaped slash in "a%2Fb" still matches the close route as one segment
    // and is decoded to "a/b" before the id is checked. An id inside the body, such as "..", gets
    // the same check and the same "conversation id" wording as one in the path.
    const Case cases[] = {
        {"no start", "/api/agents/spawns",
         R"({"spawn_id":"s","task":{"task_id":"t"},"conversation_id":"c","agent_type":"a"})", "application/json", 422,
         "Failed to deserialize the JSON body into the target type: missing field `started_at_ms`"},
        {"not JSON", "/api/agents/spawns/s/events", "[", "application/json", 400,
         "Failed to parse the request body as JSON"},
        {"no content type", "/api/agents/tasks/t/close", R"({"status":"done","ended_at_ms":1})", "", 415,
         "Expected request with `Content-Type: application/json`"},
        {"slash in an id", "/api/agents/spawns/a%2Fb/close", R"({"status":"done","ended_at_ms":1})", "application/json",
         400, R"({"code":"BAD_REQUEST","error":"invalid conversation id: \"a/b\""})"},
        {"bad spawn id", "/api/agents/spawns", spawn_body("..", "t"), "application/json", 400,
         R"({"code":"BAD_REQUEST","error":"invalid conversation id: \"..\""})"},
    };
    for (const auto& c : cases) {
        auto response = send("POST", c.target, c.body, c.content_type);
        EXPECT_EQ(response.status, c.status) << c.name;
        EXPECT_TRUE(response.body.starts_with(c.begins)) << c.name << ": " << response.body;
    }
    // A project is active in the loop above, so a missing database file means that each refusal
    // came before the store was opened for writing.
    EXPECT_FALSE(fs::exists(db_path())) << "nothing is stored on a refusal";
}

// A companion conversation's agents are kept beside it, in the companion's
// folder: written and read with place "companion", no project needed, and
// not found in the project that is open.
TEST_F(AgentRoutes, TheCompanionPlaceKeepsRecordsBesideTheCompanionsConversations) {
    const std::string at = "?place=companion";
    // activate() has not been called yet; without the place parameter this post would be refused
    // with "no active project".
    ASSERT_EQ(send("POST", "/api/agents/spawns" + at, spawn_body("s1", "t1")).status, 204);
    EXPECT_EQ(send("POST", "/api/agents/spawns/s1/events" + at, R"({"events":[{"event_type":"a","payload":1}]})").body,
              R"({"written":1,"sent":1})");
    EXPECT_EQ(send("POST", "/api/agents/spawns/s1/close" + at, R"({"status":"done","ended_at_ms":30})").status, 204);
    EXPECT_EQ(send("POST", "/api/agents/tasks/t1/close" + at, R"({"status":"done","ended_at_ms":40})").status, 204);
    EXPECT_EQ(body_of(get("/api/agents/spawns/s1" + at))["event_count"], 1);
    EXPECT_EQ(body_of(get("/api/agents/tasks/t1" + at))["status"], "done");
    EXPECT_EQ(body_of(get("/api/conversations/c1/agents" + at)).size(), 1u);
    EXPECT_EQ(body_of(get("/api/conversations/c1/agent-tasks" + at)).size(), 1u);

    activate();
    // The same ids are now asked for without the place parameter, so the active project is
    // searched. A single read answers NOT_FOUND there, while a listing answers an empty array.
    EXPECT_EQ(get("/api/agents/spawns/s1").body, error_reply("NOT_FOUND", "Agent spawn s1 not found"));
    EXPECT_EQ(get("/api/conversations/c1/agent-tasks").body, "[]");
    ASSERT_EQ(send("POST", "/api/agents/spawns", spawn_body("s2", "t2")).status, 204);
    // The separation holds the other way round too: s2 was recorded in the project and is absent
    // from the companion place.
    EXPECT_EQ(get("/api/agents/spawns/s2" + at).body, error_reply("NOT_FOUND", "Agent spawn s2 not found"));
    // Giving the parameter twice is refused even though both values agree.
    EXPECT_EQ(get("/api/agents/spawns/s1?place=companion&place=companion").status, 400);
}

TEST_F(AgentRoutes, ReadsFollowTheProjectParameterAndHideOtherProjects) {
    // Only other_root is registered here, not root. The later read that names root by its path
    // depends on this.
    register_project(other_root);
    activate();
    ASSERT_EQ(send("POST", "/api/agents/spawns", spawn_body("s1", "t1")).status, 204);
    // A project path that is not registered gives the same answer as a missing spawn, so the reply
    // does not tell the two apart.
    EXPECT_EQ(get("/api/agents/spawns/s1?project=/not/registered").body,
              error_reply("NOT_FOUND", "Agent spawn s1 not found"));
    EXPECT_EQ(get("/api/agents/tasks/t1?project=" + other_root.string()).body,
              error_reply("NOT_FOUND", "Agent task t1 not found"));
    // An empty project parameter counts as no parameter and falls back to the active project,
    // where s1 exists.
    EXPECT_EQ(get("/api/agents/spawns/s1?project=").status, 200);
    // "%5C" decodes to a backslash, which the id check refuses. The message quotes the id in
    // escaped form, hence the two backslashes.
    EXPECT_EQ(get("/api/agents/spawns/a%5Cb").body, error_reply("BAD_REQUEST", R"(invalid conversation id: "a\\b")"));

    activate(other_root);
    // Writes look in the active project, so after the switch s1 is unknown to an append although
    // its record still exists under root.
    EXPECT_EQ(send("POST", "/api/agents/spawns/s1/events", R"({"events":[{"event_type":"a","payload":1}]})").body,
              error_reply("NOT_FOUND", "no such agent spawn: s1"));
    // Recording is different from appending: the id s1 is already held by the first project, so it
    // is a conflict and not a takeover, even with a new task id.
    auto taken = send("POST", "/api/agents/spawns", spawn_body("s1", "t2"));
    EXPECT_EQ(taken.status, 409);
    EXPECT_EQ(get("/api/agents/spawns/s1?project=" + root.string()).body,
              error_reply("NOT_FOUND", "Agent spawn s1 not found"))
        << "the root of the shop is not registered";
    EXPECT_EQ(get("/api/agents/spawns/s1").status, 404);

    // With no active project a read answers NOT_FOUND, unlike a post, which is refused with "no
    // active project".
    state->set_active_project(std::nullopt);
    EXPECT_EQ(get("/api/agents/tasks/t1").body, error_reply("NOT_FOUND", "Agent task t1 not found"));
}

}  // namespace
}  // namespace quorvane::server
