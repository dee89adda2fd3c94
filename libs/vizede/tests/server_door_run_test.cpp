#include <gtest/gtest.h>

#include "quorvane/vizede/server_door_run.hpp"

namespace quorvane::vizede {
namespace {

using tasks::RunExit;
using tasks::RunOutcome;

TEST(ServerDoorExit, RepliesTable) {
    const std::string plain(1000, 'p');
    struct Case {
        std::string name;
        int status;
        std::string body;
        RunExit exit;
    };
    const std::vector<Case> cases = {
        {"text only", 200, R"({"text":"hello"})", {"hello", RunOutcome::succeeded()}},
        {"notes",
         200,
         R"({"text":"hi","model":"m1","finish_reason":"stop","usage":{"input_tokens":12,"output_tokens":5}})",
         {"hi\n--- m1 · stop · tokens 12→5", RunOutcome::succeeded()}},
        {"half usage", 200, R"({"text":"hi","usage":{"input_tokens":12}})", {"hi", RunOutcome::succeeded()}},
        {"memory",
         200,
         R"({"text":"hi","memory":{"agent":"a","created":2,"updated":1}})",
         {"hi\n--- memory: a · 2 carved · 1 updated", RunOutcome::succeeded()}},
        {"detail",
         502,
         R"({"detail":"upstream down"})",
         {std::nullopt, RunOutcome::errored("server door call failed (HTTP 502): upstream down")}},
        {"error wins",
         502,
         R"({"detail":"d","error":"e"})",
         {std::nullopt, RunOutcome::errored("server door call failed (HTTP 502): e")}},
        {"error object",
         400,
         R"({"error":{"code":1}})",
         {std::nullopt, RunOutcome::errored("server door call failed (HTTP 400): {\"code\":1}")}},
        {"plain text",
         500,
         plain,
         {std::nullopt, RunOutcome::errored("server door call failed (HTTP 500): " + plain.substr(0, 300))}},
        {"not json", 200, "oops", {std::nullopt, RunOutcome::errored("server door replied non-JSON: oops")}},
        {"error only", 200, R"({"error":"quota"})", {std::nullopt, RunOutcome::errored("server door: quota")}},
        {"empty object",
         200,
         "{}",
         {std::nullopt, RunOutcome::errored("server door replied without text or error: {}")}},
    };
    for (const auto& c : cases) EXPECT_EQ(server_door_exit(c.status, c.body), c.exit) << c.name;

    // 299 bytes of "a" then "é": the preview stops before the cut character.
    const std::string cut = std::string(299, 'a') + "é" + "rest";
    EXPECT_EQ(server_door_exit(200, cut).outcome.message, "server door replied non-JSON: " + std::string(299, 'a'));
}

TEST(ServerDoorRun, BodyFailureEndsTheRunAndWaitIsRemembered) {
    int calls = 0;
    ServerDoorRun run(
        "tok", std::nullopt,
        [&]() -> quorvane::Result<nlohmann::json> {
            ++calls;
            return quorvane::fail(tasks::runner_error("the Quorvane Studio is not running"));
        },
        std::make_shared<tasks::RunCancel>());
    const RunExit first = run.wait();
    EXPECT_EQ(first.outcome, RunOutcome::errored("runner error: the Quorvane Studio is not running"));
    EXPECT_EQ(run.wait(), first);
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace quorvane::vizede
