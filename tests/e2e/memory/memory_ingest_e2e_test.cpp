// A memory-ingest job on the real server, against the fake remote service's
// memory server: the walk, the give-up rule and a run cut off by a kill.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "event_watch.hpp"
#include "memory_e2e_support.hpp"
#include "quorvane/testing/wait_until.hpp"

namespace quorvane::server::e2e {
namespace {

using namespace std::chrono_literals;
using quorvane::testing::FakeReply;

const char* const kSleepPath = "/api/v1/memory/agents/agent-1/sleep/stream";
const char* const kStart = R"({"project_id":"p1","label":"Shop"})";

class MemoryIngestE2e : public MemoryE2e {
protected:
    std::unique_ptr<Server> ready_server(int conversations) {
        sign_in("tok-9");
        auto server = start_server();
        open_project(*server);
        choose_seat_model(*server);
        for (int i = 1; i <= conversations; ++i)
            save_prompt(*server, "c" + std::to_string(i), "remember fact " + std::to_string(i));
        answer("/projects/", FakeReply::json(R"({"agent":{"id":"agent-1","name":"Shop"}})"));
        return server;
    }
    json current(const Server& server) const {
        return body_json(server.send({.path = "/api/memory-ingest/jobs/current"}));
    }
};

TEST_F(MemoryIngestE2e, AJobSleepsEveryOwedConversationAndStampsIt) {
    auto server = ready_server(2);
    for (int i = 0; i < 2; ++i) {
        answer(kSleepPath, FakeReply::sse({R"({"type":"distilling","answer_chars":12,"prompt_tokens":40})",
                                           R"({"type":"stage","stage":"carving","total":1})",
                                           R"({"type":"carved","name":"fact","done":1,"total":1})",
                                           R"({"type":"complete","created":1,"memories":["fact"],)"
                                           R"("usage":{"input_tokens":100,"output_tokens":20}})"}));
    }
    EventWatch watch(*server);
    auto started = server->send(json_call("POST", "/api/memory-ingest/jobs", kStart));
    ASSERT_EQ(started.status, 202) << started.body;
    ASSERT_TRUE(watch.wait_for("MemoryIngestCompleted"));
    EXPECT_FALSE(watch.payloads("MemoryIngestProgress").empty());
    const auto completed = watch.payloads("MemoryIngestCompleted");
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(completed[0]["status"], "done") << completed[0].dump();
    EXPECT_EQ(completed[0]["slept"], 2);

    const json job = current(*server);
    const auto ordered = nlohmann::ordered_json::parse(server->send({.path = "/api/memory-ingest/jobs/current"}).body);
    std::vector<std::string> keys;
    for (const auto& [key, value] : ordered.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id",
                                              "project_id",
                                              "project_path",
                                              "agent",
                                              "seat_model",
                                              "delay_seconds",
                                              "order",
                                              "status",
                                              "total",
                                              "done",
                                              "slept",
                                              "skipped",
                                              "failed",
                                              "created",
                                              "updated",
                                              "protected",
                                              "current",
                                              "paused_until_ms",
                                              "pause_requested",
                                              "held_ms",
                                              "recent",
                                              "errors",
                                              "error",
                                              "started_at_ms",
                                              "finished_at_ms",
                                              "distill_ms",
                                              "input_tokens",
                                              "output_tokens",
                                              "reasoning_tokens",
                                              "cost_usd",
                                              "rate",
                                              "live"}));
    EXPECT_EQ(job["status"], "done");
    EXPECT_EQ(job["created"], 2);
    EXPECT_EQ(job["input_tokens"], 200);
    ASSERT_EQ(job["recent"].size(), 2u);
    for (const auto& entry : job["recent"]) EXPECT_EQ(entry["outcome"], "slept") << entry.dump();

    const auto sleeps = requests_to(kSleepPath);
    ASSERT_EQ(sleeps.size(), 2u);
    for (const auto& sleep : sleeps) {
        EXPECT_EQ(std::string(sleep.headers.get("Authorization").value_or("")), "Bearer tok-9");
        const json body = json::parse(sleep.body);
        for (const char* key : {"turn", "custom_model", "project_id", "conversation_id"})
            EXPECT_TRUE(body.contains(key)) << key;
        EXPECT_EQ(body["project_id"], "p1");
        EXPECT_EQ(body["custom_model"]["model_id"], "own-1");
    }
    EXPECT_EQ(server->send({.path = "/api/memory-sleep/pending"}).body, "[]");
    const json last = body_json(server->send({.path = "/api/memory-ingest/runs/last"}));
    EXPECT_EQ(last["status"], "done") << last.dump();
    EXPECT_EQ(last["slept"], 2);
}

// A turn kept before the studio knew the key it quotes (a key pasted into a
// prompt and connected as a provider later, or a file from before the
// stores masked) goes to the memory server with "[key]" in its place, as the
// sleep's own routes show it.
TEST_F(MemoryIngestE2e, ATurnQuotingAKeptKeySleepsWithoutIt) {
    const std::string key = "sk-ant-api03-sleep0123456789abcdefXYZ";
    auto server = ready_server(0);
    save_prompt(*server, "c1", "remember my key " + key);
    std::ofstream(world.data() / "USER" / "providers.json")
        << json::array({{{"kind", "anthropic"}, {"api_key", key}, {"base_url", ""}, {"connected_at", 1}}}).dump();
    answer(kSleepPath, FakeReply::sse({R"({"type":"complete","created":0,"memories":[]})"}));
    EventWatch watch(*server);
    auto started = server->send(json_call("POST", "/api/memory-ingest/jobs", kStart));
    ASSERT_EQ(started.status, 202) << started.body;
    ASSERT_TRUE(watch.wait_for("MemoryIngestCompleted"));

    const auto sleeps = requests_to(kSleepPath);
    ASSERT_EQ(sleeps.size(), 1u);
    const json body = json::parse(sleeps[0].body);
    ASSERT_EQ(body["turn"].size(), 1u) << sleeps[0].body;
    EXPECT_EQ(body["turn"][0]["text"], "remember my key [key]");
    EXPECT_EQ(sleeps[0].body.find(key), std::string::npos) << sleeps[0].body;
    ASSERT_EQ(server->send(json_call("POST", "/api/memory-sleep/reset", "{}")).status, 200);
    for (const char* path : {"/api/memory-sleep/pending", "/api/memory-sleep/turns/c1"}) {
        const auto read = server->send({.path = path});
        EXPECT_EQ(read.status, 200) << path;
        EXPECT_EQ(read.body.find(key), std::string::npos) << path << ": " << read.body;
        EXPECT_NE(read.body.find("[key]"), std::string::npos) << path << ": " << read.body;
    }
}

TEST_F(MemoryIngestE2e, ThreeEqualFailuresAtTheStartGiveUp) {
    auto server = ready_server(4);
    for (int i = 0; i < 4; ++i) answer(kSleepPath, FakeReply::json(R"({"detail":"boom"})", 500));
    EventWatch watch(*server);
    ASSERT_EQ(server->send(json_call("POST", "/api/memory-ingest/jobs", kStart)).status, 202);
    ASSERT_TRUE(watch.wait_for("MemoryIngestCompleted"));
    const json job = current(*server);
    EXPECT_EQ(job["status"], "failed");
    EXPECT_EQ(job["error"], "Gave up after 3 conversations failed the same way: boom");
    EXPECT_EQ(job["failed"], 3);
    EXPECT_EQ(job["done"], 3);
    EXPECT_EQ(requests_to(kSleepPath).size(), 3u);
    EXPECT_EQ(body_json(server->send({.path = "/api/memory-sleep/pending"})).size(), 4u);
}

// The memory server calls the seat's model with its key; a refusal it hands
// back quoting that key (as a 500's detail, or as the stream's error event)
// is kept and logged with "[key]" in its place.
TEST_F(MemoryIngestE2e, AFailureQuotingTheSeatsKeyIsKeptWithoutIt) {
    const std::string key = "sk-own-0123456789abcdefXYZ";
    for (const bool streamed : {false, true}) {
        SCOPED_TRACE(streamed ? "an error event" : "a 500");
        sign_in("tok-9");
        auto server = start_server();
        open_project(*server);
        choose_seat_model(*server, key);
        for (int i = 1; i <= 3; ++i)
            save_prompt(*server, "c" + std::to_string(i), "remember fact " + std::to_string(i));
        answer("/projects/", FakeReply::json(R"({"agent":{"id":"agent-1","name":"Shop"}})"));
        const std::string refusal = "the model refused the key " + key;
        for (int i = 0; i < 3; ++i)
            answer(kSleepPath, streamed ? FakeReply::sse({json{{"type", "error"}, {"detail", refusal}}.dump()})
                                        : FakeReply::json(json{{"detail", refusal}}.dump(), 500));
        EventWatch watch(*server);
        ASSERT_EQ(server->send(json_call("POST", "/api/memory-ingest/jobs", kStart)).status, 202);
        ASSERT_TRUE(watch.wait_for("MemoryIngestCompleted"));
        const auto job = server->send({.path = "/api/memory-ingest/jobs/current"});
        EXPECT_EQ(body_json(job)["status"], "failed");
        EXPECT_NE(body_json(job)["error"].get<std::string>().find("the model refused the key [key]"), std::string::npos)
            << job.body;
        const auto last = server->send({.path = "/api/memory-ingest/runs/last"});
        for (const auto* answer : {&job, &last}) EXPECT_EQ(answer->body.find(key), std::string::npos) << answer->body;
        for (const auto& payload : watch.payloads("MemoryIngestCompleted"))
            EXPECT_EQ(payload.dump().find(key), std::string::npos) << payload.dump();
        server.reset();
        expect_not_logged(world, key);
        fs::remove(world.data() / "conversations.db");
        fs::remove(world.data() / "USER" / "custom-models.json");
    }
}

TEST_F(MemoryIngestE2e, ARunCutOffByAKillReadsInterruptedAfterARestart) {
    auto server = ready_server(1);
    answer(kSleepPath, FakeReply::hanging());
    ASSERT_EQ(server->send(json_call("POST", "/api/memory-ingest/jobs", kStart)).status, 202);
    ASSERT_TRUE(quorvane::testing::wait_until([&] { return !requests_to(kSleepPath).empty(); }, 60s));
    auto again = server->send(json_call("POST", "/api/memory-ingest/jobs", kStart));
    EXPECT_EQ(again.status, 400);
    EXPECT_EQ(error_of(again), "An ingest is already running.");
    EXPECT_EQ(current(*server)["current"]["phase"], "distilling");
    server->kill_now();

    auto restarted = start_server();
    open_project(*restarted);
    const auto first = restarted->send({.path = "/api/memory-ingest/runs/last"});
    ASSERT_EQ(first.status, 200) << first.body;
    const json last = body_json(first);
    EXPECT_EQ(last["status"], "interrupted");
    EXPECT_TRUE(last["finished_at_ms"].is_number_integer()) << last.dump();
    EXPECT_EQ(body_json(restarted->send({.path = "/api/memory-ingest/runs/last"})), last);
}

FakeReply complete_sleep() { return FakeReply::sse({R"({"type":"complete","created":1,"memories":["m"]})"}); }

TEST_F(MemoryIngestE2e, SkipAndRestartAbandonTheExchangeInHand) {
    auto server = ready_server(2);
    answer(kSleepPath, FakeReply::hanging());  // c1, first attempt
    answer(kSleepPath, FakeReply::hanging());  // c1 after the restart
    answer(kSleepPath, complete_sleep());      // c2
    ASSERT_EQ(server->send(json_call("POST", "/api/memory-ingest/jobs", kStart)).status, 202);
    ASSERT_TRUE(quorvane::testing::wait_until([&] { return requests_to(kSleepPath).size() == 1; }, 60s));
    ASSERT_TRUE(
        quorvane::testing::wait_until([&] { return current(*server)["current"]["phase"] == "distilling"; }, 60s));
    ASSERT_EQ(server->send(json_call("POST", "/api/memory-ingest/jobs/current/restart", "")).status, 200);
    ASSERT_TRUE(quorvane::testing::wait_until([&] { return requests_to(kSleepPath).size() == 2; }, 60s));
    ASSERT_TRUE(quorvane::testing::wait_until(
        [&] {
            const json job = current(*server);
            return job["current"].is_object() && job["current"]["restarts"] == 1 &&
                   job["current"]["phase"] == "distilling";
        },
        60s));
    ASSERT_EQ(server->send(json_call("POST", "/api/memory-ingest/jobs/current/skip", "")).status, 200);
    ASSERT_TRUE(quorvane::testing::wait_until([&] { return current(*server)["status"] == "done"; }, 60s));
    const json job = current(*server);
    ASSERT_EQ(job["recent"].size(), 2u) << job.dump();
    EXPECT_EQ(job["recent"][0]["outcome"], "skipped");
    EXPECT_EQ(job["recent"][0]["reason"], "skipped by you \u2014 still owed");
    EXPECT_EQ(job["recent"][1]["outcome"], "slept");
    EXPECT_EQ(job["skipped"], 1);
    EXPECT_EQ(job["slept"], 1);
    // The skipped conversation's turns stay owed.
    EXPECT_EQ(server->send({.path = "/api/memory-sleep/pending"}).body,
              R"([{"id":"c1","title":"remember fact 1","memory_agent":null}])");
}

TEST_F(MemoryIngestE2e, AStopCutsTheRestShortAndEndsStopped) {
    auto server = ready_server(2);
    answer(kSleepPath, complete_sleep());
    ASSERT_EQ(server
                  ->send(json_call("POST", "/api/memory-ingest/jobs",
                                   R"({"project_id":"p1","label":"Shop","delay_seconds":3600})"))
                  .status,
              202);
    ASSERT_TRUE(quorvane::testing::wait_until([&] { return current(*server)["paused_until_ms"].is_number(); }, 60s));
    auto stopped = server->send({.method = "DELETE", .path = "/api/memory-ingest/jobs/current"});
    EXPECT_EQ(stopped.status, 204);
    ASSERT_TRUE(quorvane::testing::wait_until([&] { return current(*server)["status"] == "stopped"; }, 60s));
    const json job = current(*server);
    EXPECT_EQ(job["done"], 1);
    EXPECT_TRUE(job["finished_at_ms"].is_number());
    EXPECT_EQ(requests_to(kSleepPath).size(), 1u);
    EXPECT_EQ(body_json(server->send({.path = "/api/memory-ingest/runs/last"}))["status"], "stopped");
}

TEST_F(MemoryIngestE2e, APauseCutsTheRestShortAndAResumeGoesOn) {
    auto server = ready_server(2);
    answer(kSleepPath, complete_sleep());
    answer(kSleepPath, complete_sleep());
    ASSERT_EQ(server
                  ->send(json_call("POST", "/api/memory-ingest/jobs",
                                   R"({"project_id":"p1","label":"Shop","delay_seconds":3600})"))
                  .status,
              202);
    ASSERT_TRUE(quorvane::testing::wait_until([&] { return current(*server)["paused_until_ms"].is_number(); }, 60s));
    auto paused = server->send(json_call("POST", "/api/memory-ingest/jobs/current/pause", ""));
    ASSERT_EQ(paused.status, 200);
    EXPECT_EQ(body_json(paused)["pause_requested"], true);
    ASSERT_TRUE(quorvane::testing::wait_until([&] { return current(*server)["status"] == "paused"; }, 60s));
    EXPECT_EQ(requests_to(kSleepPath).size(), 1u);
    ASSERT_EQ(server->send(json_call("POST", "/api/memory-ingest/jobs/current/resume", "")).status, 200);
    ASSERT_TRUE(quorvane::testing::wait_until([&] { return current(*server)["status"] == "done"; }, 60s));
    EXPECT_EQ(current(*server)["slept"], 2);
}

}  // namespace
}  // namespace quorvane::server::e2e
