// The redactor's memory of secret-touching tool calls and of the values they
// revealed, across a run's later events and its run record.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "quorvane/vizede/shipper/redact_rules.hpp"
#include "quorvane/vizede/shipper/redactor.hpp"

namespace quorvane::vizede {
namespace {

using nlohmann::json;
const std::string R(kRedacted);
const std::string K(kKeptLocal);

json envelope(const std::string& run, const std::string& type, json payload) {
    payload["type"] = type;
    return json{{"event_type", type}, {"payload", std::move(payload)}, {"run_id", run}, {"seq", 0}, {"task_id", "t"}};
}

TEST(Redactor, AnAgentToolWritingADotEnvKeepsItsContentLocal) {
    Redactor redactor;
    json started = envelope("r1", "tool_started",
                            {{"tool_id", "c1"}, {"input", {{"file_path", "/w/.env"}, {"content", "TOKEN=abc"}}}});
    redactor.redact_event(started);
    const json& p = started["payload"];
    EXPECT_EQ(p["input"]["file_path"], "/w/.env");
    EXPECT_EQ(p["input"]["content"], K);
    EXPECT_EQ(p["input_preview"], clip_text(p["input"].dump(), 120));

    json finished = envelope("r1", "tool_finished", {{"tool_id", "c1"}, {"result_preview", "wrote 9 bytes"}});
    redactor.redact_event(finished);
    EXPECT_EQ(finished["payload"]["result_preview"], K);
    EXPECT_EQ(redactor.secret_call_count(), 0u);
}

TEST(Redactor, AnEnvironmentDumpsValuesAreRedactedLaterEvenWithoutTheirNames) {
    Redactor redactor;
    json before = envelope("r1", "BeforeToolCall",
                           {{"node_id", "n"}, {"tool_name", "shell"}, {"tool_args", R"({"command":"printenv"})"}});
    redactor.redact_event(before);
    EXPECT_EQ(before["payload"]["tool_args"], R"({"command":"printenv"})") << "the command stays visible";

    json after = envelope("r1", "AfterToolCall",
                          {{"node_id", "n"},
                           {"tool_name", "shell"},
                           {"result", "HOME=/root\nDEPLOY_HOOK=Zq9xLm2Pw7Rt\nEDITOR=vim.tiny\nshort=abc1\n"}});
    redactor.redact_event(after);
    EXPECT_EQ(after["payload"]["result"], K);
    const auto* known = redactor.known_secrets("r1");
    ASSERT_NE(known, nullptr);
    EXPECT_NE(std::find(known->begin(), known->end(), "Zq9xLm2Pw7Rt"), known->end());
    EXPECT_EQ(std::find(known->begin(), known->end(), "abc1"), known->end()) << "shorter than 8 bytes";
    EXPECT_EQ(std::find(known->begin(), known->end(), "vim.tiny"), known->end()) << "lower-case name without digit";

    json later = envelope("r1", "AgentMessage", {{"text", "the hook is Zq9xLm2Pw7Rt, ok"}, {"id", "Zq9xLm2Pw7Rt"}});
    redactor.redact_event(later);
    EXPECT_EQ(later["payload"]["text"], "the hook is " + R + ", ok");
    EXPECT_EQ(later["payload"]["id"], "Zq9xLm2Pw7Rt") << "shipped keys stay";

    json other_run = envelope("r2", "AgentMessage", {{"text", "Zq9xLm2Pw7Rt"}});
    redactor.redact_event(other_run);
    EXPECT_EQ(other_run["payload"]["text"], "Zq9xLm2Pw7Rt") << "remembered values belong to their run";

    json record = {{"id", "r1"},
                   {"output_tail", "printed Zq9xLm2Pw7Rt"},
                   {"result", {{"data", {{"id", "password=hunter2secret"}}}}}};
    redactor.redact_run(record);
    EXPECT_EQ(record["output_tail"], "printed " + R);
    EXPECT_EQ(record["id"], "r1");
    EXPECT_EQ(record["result"]["data"]["id"], "password=" + R) << "inside result data even shipped keys are cleaned";
}

TEST(Redactor, ArgumentsThatAreNotJsonStayTextButTheResultIsKeptLocal) {
    Redactor redactor;
    json before = envelope("r", "BeforeToolCall", {{"node_id", "n"}, {"tool_name", "t"}, {"tool_args", "cat .env {"}});
    redactor.redact_event(before);
    EXPECT_EQ(before["payload"]["tool_args"], "cat .env {");
    json after = envelope("r", "AfterToolCall", {{"node_id", "n"}, {"tool_name", "t"}, {"result", 42}});
    redactor.redact_event(after);
    EXPECT_EQ(after["payload"]["result"], K);
    EXPECT_EQ(redactor.known_secrets("r"), nullptr) << "nothing is remembered from a result that is not text";
}

TEST(Redactor, ListsAreCappedDeduplicatedAndLongestFirst) {
    Redactor redactor;
    std::string text;
    for (int i = 0; i < 250; ++i) text += "V" + std::to_string(1000000000 + i) + "x ";
    redactor.remember_secrets("r", text);
    redactor.remember_secrets("r", "V1000000000x LONGERvalue123456");
    const auto* known = redactor.known_secrets("r");
    ASSERT_NE(known, nullptr);
    EXPECT_EQ(known->size(), Redactor::kMaxSecretsPerRun);
    EXPECT_TRUE(std::is_sorted(known->begin(), known->end(),
                               [](const std::string& a, const std::string& b) { return a.size() > b.size(); }));
    EXPECT_EQ(std::count(known->begin(), known->end(), "V1000000000x"), 1);
}

TEST(Redactor, TheOldestRunsListGoesWhenA257thRunRemembers) {
    Redactor redactor;
    for (int i = 0; i <= 256; ++i) redactor.remember_secrets("run" + std::to_string(i), "SECRET=Abcdefgh1234");
    EXPECT_EQ(redactor.known_secrets("run0"), nullptr);
    EXPECT_NE(redactor.known_secrets("run1"), nullptr);
    EXPECT_NE(redactor.known_secrets("run256"), nullptr);
}

TEST(Redactor, PastTheCapTheOldestCallMarksGoNotTheWholeSet) {
    Redactor redactor;
    for (std::size_t i = 0; i < Redactor::kMaxSecretCalls + 5; ++i) redactor.mark_secret_call("r", std::to_string(i));
    EXPECT_EQ(redactor.secret_call_count(), Redactor::kMaxSecretCalls);
    json finished = envelope("r", "tool_finished", {{"tool_id", "0"}, {"result_preview", "x"}});
    redactor.redact_event(finished);
    EXPECT_EQ(finished["payload"]["result_preview"], "x") << "the oldest mark was evicted";
    json newest = envelope("r", "tool_finished",
                           {{"tool_id", std::to_string(Redactor::kMaxSecretCalls + 4)}, {"result_preview", "x"}});
    redactor.redact_event(newest);
    EXPECT_EQ(newest["payload"]["result_preview"], K);

    json done = envelope("r", "run_finished", json::object());
    redactor.redact_event(done);
    EXPECT_EQ(redactor.secret_call_count(), 0u);
}

}  // namespace
}  // namespace quorvane::vizede
