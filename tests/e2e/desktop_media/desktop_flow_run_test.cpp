// Flows run from the desktop to their end (composer_run_flow) through
// quorvane_desktop_call: models bound from USER/custom-models.json to a
// scripted chat endpoint on loopback, the project's tools on a fixture folder.
#include <gtest/gtest.h>

#include "call_session.hpp"
#include "program_support.hpp"
#include "quorvane/testing/fake_http_server.hpp"

#include <algorithm>
#include <map>

namespace qv_desktop_call_e2e {
namespace {

using DesktopFlowRun = DesktopCallSession;

// Wraps a config into a flow with the single node a1 and passes the config on as it is, so a test
// can leave out the model to provoke a refusal. The name matters too: it is quoted in error texts,
// such as the "A" in "isn't reachable for A".
json agent_flow(json config, const std::string& name = "A") {
    json node = {{"id", "a1"},
                 {"type", "agent"},
                 {"position", {{"x", 0}, {"y", 0}}},
                 {"data", {{"name", name}, {"agentConfig", std::move(config)}}}};
    return {{"id", "f"}, {"name", "F"}, {"description", ""}, {"nodes", json::array({node})}, {"edges", json::array()}};
}

// Writes the text without parsing it, so that a test can also store something of the wrong shape,
// such as "{}".
void custom_models(const fs::path& home, const std::string& text) {
    write_file(home / ".quorvane/USER/custom-models.json", text);
}

// The account's service at `service`, signed in to, so that the run can read the user's settings.
void sign_in_at(const fs::path& home, std::map<std::string, std::optional<std::string>>& env,
                const quorvane::testing::FakeHttpServer& service) {
    // The environment entry must be in place before start(). The credentials file is tied to the
    // service by its port: a service on port 4000 would need credentials.local-4000.json.
    env["QUORVANE_API_URL"] = service.url();
    write_file(home / (".quorvane/USER/credentials.local-" + std::to_string(service.port()) + ".json"),
               R"({"token":"acct"})");
}

// Binds the id m1 to the fake's address, with sk-test as the key and up-1 as the name sent to the
// endpoint. Tests look for the last two in what the fake has recorded.
std::string models_for(const qv_e2e::FakeProvider& fake) {
    return json::array({{{"id", "m1"}, {"base_url", fake.base_url()}, {"api_key", "sk-test"}, {"model_id", "up-1"}}})
        .dump();
}

TEST_F(DesktopFlowRun, AOneAgentFlowRunsOnItsBoundModel) {
    qv_e2e::FakeProvider fake(nlohmann::json::array({qv_e2e::text_reply({"Hel", "lo"})}));
    custom_models(dir_ / "home", models_for(fake));
    start();
    // No workspaceRoot is given: an agent that declares no tools can run without an open project.
    const json answer = call("composer_run_flow", {{"definition", agent_flow({{"model", "m1"}})}, {"input", "hi"}});
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    std::vector<std::string> keys;
    for (const auto& [key, value] : answer.at("ok").items()) keys.push_back(key);
    // The expected names are not in alphabetical order, so the check also holds the answer to the
    // order in which its fields are written.
    EXPECT_EQ(keys, (std::vector<std::string>{"runId", "status", "output", "steps"}));
    EXPECT_EQ(answer.at("ok").at("status"), "Completed");
    // The fake sends the reply in two pieces, "Hel" and "lo", and the run's output has to be the
    // two joined.
    EXPECT_EQ(answer.at("ok").at("output"), "Hello");
    EXPECT_EQ(answer.at("ok").at("steps"), 1);
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].at("model"), "up-1");
    EXPECT_EQ(fake.authorizations(), std::vector<std::string>{"Bearer sk-test"});
}

TEST_F(DesktopFlowRun, AnAgentUsesTheProjectsToolsByIdentifier) {
    // The first reply asks for read_file and the second closes the turn, so a run that works makes
    // exactly two requests: one to get the call, one to hand back its result.
    qv_e2e::FakeProvider fake(
        nlohmann::json::array({qv_e2e::tool_reply(nlohmann::json::array(
                                   {{{"id", "c1"}, {"name", "read_file"}, {"arguments", R"({"path":"a.txt"})"}}})),
                               qv_e2e::text_reply({"done"})}));
    custom_models(dir_ / "home", models_for(fake));
    start();
    const fs::path project = fs::path(QV_FIXTURES_DIR) / "desktop/project";
    // The flow gives the tool's identifier, while the model is offered it under the name
    // read_file. The scripted call uses that name as well.
    const json flow = agent_flow({{"model", "m1"}, {"tools", {"060e3eab-0580-4c85-bb6b-338848f57245"}}});
    const json answer =
        call("composer_run_flow", {{"definition", flow}, {"input", "read it"}, {"workspaceRoot", project.string()}});
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    EXPECT_EQ(answer.at("ok").at("output"), "done");
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 2u);
    ASSERT_EQ(requests[0].at("tools").size(), 1u);
    const auto& tool = requests[0].at("tools")[0];
    EXPECT_EQ(tool.at("type"), "function");
    EXPECT_EQ(tool.at("function").at("name"), "read_file");
    std::vector<std::string> keys;
    for (const auto& [key, value] : tool.at("function").at("parameters").items()) keys.push_back(key);
    // The schema sent to the model may hold these three keys and no others; an extra one fails the
    // comparison.
    EXPECT_EQ(keys, (std::vector<std::string>{"properties", "required", "type"}));
    // Only the second request can carry the tool's result. The file's text in a message with the
    // role "tool" shows that the file was read and its content given to the model.
    bool saw_text = false;
    for (const auto& message : requests[1].at("messages"))
        if (message.value("role", "") == "tool" &&
            message.at("content").get<std::string>().find("the file's text") != std::string::npos)
            saw_text = true;
    EXPECT_TRUE(saw_text) << requests[1].dump();
    bool index_made = false;
    // The folders between WORKSPACE and the index are not spelled out, so the whole tree is
    // searched for a quorvane.db inside a folder named index. If WORKSPACE does not exist, the
    // iterator throws and the test fails.
    for (const auto& entry : fs::recursive_directory_iterator(dir_ / "home/.quorvane/WORKSPACE"))
        index_made = index_made ||
                     (entry.path().filename() == "quorvane.db" && entry.path().parent_path().filename() == "index");
    EXPECT_TRUE(index_made);
}

// Settings → Tools → Native Tools holds for the composer's flows as for the studio's turns and the
// flow tasks: a flow that names a tool switched off (by its name or its id) does not start, says
// which switch to change, and reaches no model.
TEST_F(DesktopFlowRun, AToolSwitchedOffIsNeitherOfferedNorRun) {
    // The script is the one of a run that works. Were the switched-off tool let through, the fake
    // would receive a request, and the last check would catch it.
    qv_e2e::FakeProvider fake(
        nlohmann::json::array({qv_e2e::tool_reply(nlohmann::json::array(
                                   {{{"id", "c1"}, {"name", "read_file"}, {"arguments", R"({"path":"a.txt"})"}}})),
                               qv_e2e::text_reply({"done"})}));
    custom_models(dir_ / "home", models_for(fake));
    // The switch is stored by the tool's name only, so the case that uses the identifier passes
    // only if the identifier is matched to that name.
    write_file(dir_ / "home/.quorvane/USER/agent-tools.json", R"({"disabled":["read_file"],"remembered":[]})");
    start();
    const fs::path project = fs::path(QV_FIXTURES_DIR) / "desktop/project";
    const std::string refusal =
        "this flow declares the tool \"read_file\", which is switched off (Settings \u2192 Tools \u2192 Native "
        "Tools) \u2014 switch it on, or take it off the canvas";
    // Braces around one string make an array with one element here, not a string. The second list
    // adds list_dir, which is still on: one switched-off tool is enough to refuse the flow, and
    // the message names read_file in both cases.
    for (const json& tools : {json{"read_file"}, json{"060e3eab-0580-4c85-bb6b-338848f57245", "list_dir"}}) {
        SCOPED_TRACE(tools.dump());
        const json answer = call("composer_run_flow", {{"definition", agent_flow({{"model", "m1"}, {"tools", tools}})},
                                                       {"input", "read it"},
                                                       {"workspaceRoot", project.string()}});
        EXPECT_EQ(answer.value("error", ""), refusal) << answer.dump();
    }
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(DesktopFlowRun, RunsThatCannotStartSayWhy) {
    custom_models(dir_ / "home",
                  R"([{"id":"m1","base_url":"http://127.0.0.1:9/v1","api_key":"sk-secret","model_id":"up-1"}])");
    start();
    const json with_tools = agent_flow({{"model", "m1"}, {"tools", {"read_file"}}});
    const std::string no_project =
        "this flow's agents declare tools but no project is open \u2014 open the project the tools should run in, then run again";
    // A missing workspaceRoot and an empty one must give the same answer, so the page may send
    // either while no project is open.
    EXPECT_EQ(call("composer_run_flow", {{"definition", with_tools}, {"input", "x"}}).at("error"), no_project);
    EXPECT_EQ(
        call("composer_run_flow", {{"definition", with_tools}, {"input", "x"}, {"workspaceRoot", ""}}).at("error"),
        no_project);
    // The path exists but is a file, which sets this refusal apart from the one for no project at
    // all.
    write_file(dir_ / "plain-file", "");
    const std::string file_root = (dir_ / "plain-file").string();
    EXPECT_EQ(call("composer_run_flow", {{"definition", with_tools}, {"input", "x"}, {"workspaceRoot", file_root}})
                  .at("error"),
              "workspace \"" + file_root + "\" is not a directory");
    // A refused run must leave nothing behind. A run that starts in a project creates its index
    // below this folder, as the earlier test shows.
    EXPECT_FALSE(fs::exists(dir_ / "home/.quorvane/WORKSPACE"));

    // The limit is judged by its JSON type, not its value: 12.0 is a whole number but written as a
    // floating-point one, and it is refused.
    EXPECT_EQ(
        call("composer_run_flow", {{"definition", agent_flow({{"model", "m1"}, {"maxSteps", 12.0}})}, {"input", "x"}})
            .at("error"),
        "flow definition is invalid: invalid u32");
    // The definition here is an object with an id and nothing else, so the check for the nodes
    // array is the first thing to fail.
    EXPECT_EQ(call("composer_run_flow", {{"definition", {{"id", "f"}}}, {"input", "x"}}).at("error"),
              "flow has no nodes array");
    EXPECT_EQ(
        call("composer_run_flow", {{"definition", agent_flow({{"model", "claude_code:opus"}})}, {"input", "x"}})
            .at("error"),
        "Claude Agent isn't reachable for A right now \u2014 check it is switched on under Settings \u2192 Providers");
    // A run to its end has no memory door: an agent that wears a memory ("none" too) is refused, never
    // run without it, and nothing reaches a model.
    for (const std::string memory : {"scribe", "none"})
        EXPECT_EQ(
            call("composer_run_flow",
                 {{"definition", agent_flow({{"model", "m1"}, {"memoryAgent", memory}}, "Scribe")}, {"input", "x"}})
                .at("error"),
            "Agent node 'Scribe' wears a memory, but this run was given no way to reach it \u2014 take the memory "
            "off the agent, or run it where its memory is reachable")
            << memory;

    // The file is replaced while the same program keeps running, and the next call must already
    // see the new content. The models are therefore read for each run and cannot be kept from an
    // earlier one.
    custom_models(dir_ / "home", "{}");
    // "{}" is valid JSON, so this is the refusal for the wrong shape and not one for text that
    // cannot be parsed.
    EXPECT_EQ(call("composer_run_flow", {{"definition", agent_flow({{"model", "m1"}})}, {"input", "x"}}).at("error"),
              "custom-models.json is not a list");
    fs::remove(dir_ / "home/.quorvane/USER/custom-models.json");
    const std::string missing =
        call("composer_run_flow", {{"definition", agent_flow({{"model", "m1"}})}, {"input", "x"}}).at("error");
    // Only the beginning is compared, up to the colon, because the reason after it depends on the
    // system.
    EXPECT_TRUE(missing.starts_with("cannot read " + (dir_ / "home/.quorvane/USER/custom-models.json").string() + ": "))
        << missing;
}

// Quorvane Memory is read by the run itself as it starts, not taken from the page: a flow that
// wears a memory while the account says Memory is off (or the settings cannot be read, or no one
// is signed in) is refused on either lane with the canvas's own words, and nothing reaches the
// memory service or a model.
TEST_F(DesktopFlowRun, AWornMemoryIsRefusedWhileQuorvaneMemoryIsOff) {
    // One fake model serves all the cases, and the reply it holds is there only to be left unused:
    // after the loop its list of requests must still be empty.
    qv_e2e::FakeProvider fake(nlohmann::json::array({qv_e2e::text_reply({"noted"})}));
    custom_models(dir_ / "home", models_for(fake));
    auto service = quorvane::testing::FakeHttpServer::start();
    ASSERT_TRUE(service) << service.error().message;
    // The defaults describe the usual case: signed in, run in process, wearing "scribe". The
    // entries below are filled by position, so the order of the members matters: in "true, true"
    // the first value is signed_in and the second is relay.
    struct Case {
        std::string name;
        quorvane::testing::FakeReply settings;
        bool signed_in = true;
        bool relay = false;
        std::string memory = "scribe";
    };
    // Each entry breaks one condition. With everything kept local the memory switch itself is on,
    // and in the last case the settings would allow memory but there is no sign-in to read them
    // with.
    const std::vector<Case> cases{
        {"Memory switched off",
         quorvane::testing::FakeReply::json(R"({"settings":{"localOnly":false,"quorvane_memory":false}})")},
        {"Memory switched off, a memory named none",
         quorvane::testing::FakeReply::json(R"({"settings":{"localOnly":false,"quorvane_memory":false}})"), true, false,
         "none"},
        {"everything kept local",
         quorvane::testing::FakeReply::json(R"({"settings":{"localOnly":true,"quorvane_memory":true}})")},
        {"settings that cannot be read", quorvane::testing::FakeReply::json(R"({"detail":"down"})", 500), true, true},
        {"no one signed in",
         quorvane::testing::FakeReply::json(R"({"settings":{"localOnly":false,"quorvane_memory":true}})"), false},
    };
    const fs::path project = fs::path(QV_FIXTURES_DIR) / "desktop/project";
    // This is the same name that sign_in_at writes, port included, so that the signed-out case can
    // remove exactly that file.
    const std::string credentials = ".quorvane/USER/credentials.local-" + std::to_string((*service)->port()) + ".json";
    std::uint64_t channel = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (*service)->set_responder([settings = c.settings](const quorvane::testing::RecordedRequest& r) {
            // Any path but the settings gets a working memory answer. A run that went on to the
            // memory service would not fail there, but its request would be recorded and found
            // below.
            if (r.path == "/api/v1/user-settings") return settings;
            return quorvane::testing::FakeReply::json(R"({"block":"You remember the plan.","recalled":["plan"]})");
        });
        // The credentials are written afresh for each case, before the program starts, and then
        // removed again when the case has no one signed in.
        sign_in_at(dir_ / "home", extra_env_, **service);
        if (!c.signed_in) fs::remove(dir_ / "home" / credentials);
        start();
        // The page does send a memory token in every case. The refusal shows that the token alone
        // does not switch memory on.
        json args = {{"definition", agent_flow({{"model", "m1"}, {"memoryAgent", c.memory}}, "Scribe")},
                     {"input", "hi"},
                     {"onEvent", {{"__channel", ++channel}}},
                     {"memory", {{"token", "mem-tok"}}}};
        // With this block the run would take the relay lane, and the refusal has to read the same
        // there.
        if (c.relay) args["relay"] = {{"token", "acct"}, {"workspaceRoot", project.string()}};
        EXPECT_EQ(call("composer_start_flow_run", args).value("error", ""),
                  "Scribe has long-term memory, but Quorvane Memory is off under Settings \u2192 Privacy. Turn it "
                  "on, or turn its long-term memory off.");
        // The recorded output and requests are examined after finish(), when the case's program
        // has been closed and the next one has not begun.
        finish();
        for (const auto& line : seen_) EXPECT_FALSE(line.contains("channel")) << line.dump();
        // Reading the settings is the only contact allowed. A case with no requests at all passes
        // too, since the loop then has nothing to check.
        for (const auto& r : (*service)->requests()) EXPECT_EQ(r.path, "/api/v1/user-settings");
    }
    EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
}  // namespace qv_desktop_call_e2e

namespace qv_desktop_call_e2e {
namespace {

// The relay tests have a function of the same name in the same outer namespace. Both stand in
// unnamed namespaces, so each source file has its own and they do not clash at link time.
bool closing(const json& message) {
    const std::string type = message.value("type", "");
    return type == "RunResult" || type == "RunError";
}

TEST_F(DesktopFlowRun, AStartedRunStreamsItsEventsOnThePagesChannel) {
    qv_e2e::FakeProvider fake(nlohmann::json::array({qv_e2e::text_reply({"Hel", "lo"})}));
    custom_models(dir_ / "home", models_for(fake));
    start();
    const json answer =
        call("composer_start_flow_run",
             {{"definition", agent_flow({{"model", "m1"}})}, {"input", "hi"}, {"onEvent", {{"__channel", 5}}}});
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    const std::string run_id = answer.at("ok");
    // The length is asserted first because the next line reads the character at index 14. In a
    // UUID that place holds the version digit: 8 digits, a hyphen, 4 digits and a hyphen fill the
    // indexes 0 to 13.
    ASSERT_EQ(run_id.size(), 36u);
    EXPECT_EQ(run_id[14], '4');
    EXPECT_EQ(run_id.find_first_not_of("0123456789abcdef-"), std::string::npos);

    const auto messages = channel_until(5, closing);
    // The agent's events in order (the runtime's pipeline events around them aside).
    std::vector<std::string> types;
    // A later message of the same type replaces the earlier one, so by_type["LlmDelta"] holds the
    // second delta. The types looked up below occur once each in the expected list.
    std::map<std::string, json> by_type;
    for (const auto& message : messages) {
        const std::string type = message.value("type", "");
        by_type[type] = message;
        if (!type.starts_with("Pipeline")) types.push_back(type);
    }
    // Each of the two pieces of the reply gives an LlmDelta of its own, but there is one model
    // call and so one BeforeLlmCall and one AfterLlmCall.
    EXPECT_EQ(types, (std::vector<std::string>{"RunLane", "AgentInit", "BeforeLlmCall", "LlmDelta", "LlmDelta",
                                               "AfterLlmCall", "AgentCompleted", "RunResult"}));
    // The start arguments had no relay block, so the lane announced first is the in-process one.
    EXPECT_EQ(messages.front().dump(), R"({"lane":"in-process","type":"RunLane"})");
    EXPECT_EQ(messages.back().dump(), R"({"output":"Hello","status":"Completed","type":"RunResult"})");
    for (const auto& message : messages) {
        std::vector<std::string> keys;
        for (const auto& [key, value] : message.items()) keys.push_back(key);
        // The keys of every message, the pipeline's included, must come in alphabetical order. The
        // exact texts compared above depend on that order.
        EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << message.dump();
    }
    // Steps are counted from 0. The fallback of -1 cannot be taken for a real step, so a missing
    // field fails.
    EXPECT_EQ(by_type["BeforeLlmCall"].value("step", -1), 0);
    EXPECT_EQ(by_type["AfterLlmCall"].value("is_final", false), true);
    EXPECT_EQ(by_type["AfterLlmCall"].value("tool_count", -1), 0);
    // The run has already closed by now. Stopping it again is not an error and gives the same null
    // as stopping a live run.
    EXPECT_EQ(call("composer_stop_flow_run", {{"runId", run_id}}).at("ok"), nullptr);
}

TEST_F(DesktopFlowRun, ARunThatCannotStartSendsNothing) {
    start();
    EXPECT_EQ(call("composer_start_flow_run",
                   {{"definition", agent_flow(json::object())}, {"input", "hi"}, {"onEvent", {{"__channel", 6}}}})
                  .at("error"),
              "an agent node has no model selected");
    // The flow is the same one without a model, yet the answer is about `memory`: the shape of the
    // arguments is checked before the flow is looked at.
    EXPECT_EQ(call("composer_start_flow_run", {{"definition", agent_flow(json::object())},
                                               {"input", "hi"},
                                               {"onEvent", {{"__channel", 6}}},
                                               {"memory", json::object()}})
                  .at("error"),
              "invalid args `memory` for command `composer_start_flow_run`: missing field `token`");
    // The lines are searched after finish(), so a message sent late on channel 6 would be found as
    // well.
    finish();
    for (const auto& line : seen_) EXPECT_FALSE(line.contains("channel")) << line.dump();
}

TEST_F(DesktopFlowRun, AStoppedRunEndsWithItsClosingMessage) {
    nlohmann::json slow = qv_e2e::text_reply({"never"});
    // The reply is held back for 20 seconds, while the test allows 5 after the stop. A run that
    // simply waited for the model would be too late.
    slow["delay_ms"] = 20000;
    qv_e2e::FakeProvider fake(nlohmann::json::array({slow}));
    custom_models(dir_ / "home", models_for(fake));
    start();
    const std::string run_id =
        call("composer_start_flow_run",
             {{"definition", agent_flow({{"model", "m1"}})}, {"input", "hi"}, {"onEvent", {{"__channel", 7}}}})
            .at("ok");
    // Once the model call is under way, stop it.
    channel_until(7, [](const json& message) { return message.value("type", "") == "BeforeLlmCall"; });
    const auto stopped_at = std::chrono::steady_clock::now();
    EXPECT_EQ(call("composer_stop_flow_run", {{"runId", run_id}}).at("ok"), nullptr);
    const auto messages = channel_until(7, closing);
    EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, std::chrono::seconds(5));
    ASSERT_FALSE(messages.empty());
    // Either closing form is accepted for a cancelled run: a RunError, or a result with the status
    // Failed.
    const bool cancelled =
        messages.back().value("type", "") == "RunError" || messages.back().value("status", "") == "Failed";
    EXPECT_TRUE(cancelled) << messages.back().dump();
    // A second stop with the same id, now that the run has closed, must again answer null.
    EXPECT_EQ(call("composer_stop_flow_run", {{"runId", run_id}}).at("ok"), nullptr);
}

// Any memory name that is not blank is put on, "none" as well: the flow runtime's rule, which the
// canvas goes by too.
TEST_F(DesktopFlowRun, AWornMemoryIsPutOnAndTheRunIsLeftUnsleptWithoutABackgroundModel) {
    // Each of the two cases makes one model call, so there is one reply for each.
    qv_e2e::FakeProvider fake(nlohmann::json::array({qv_e2e::text_reply({"noted"}), qv_e2e::text_reply({"noted"})}));
    custom_models(dir_ / "home", models_for(fake));
    auto service = quorvane::testing::FakeHttpServer::start();
    ASSERT_TRUE(service) << service.error().message;
    (*service)->set_responder([](const quorvane::testing::RecordedRequest& r) {
        if (r.path == "/api/v1/user-settings")
            return quorvane::testing::FakeReply::json(R"({"settings":{"localOnly":false,"quorvane_memory":true}})");
        return quorvane::testing::FakeReply::json(R"({"block":"You remember the plan.","recalled":["plan"]})");
    });
    // One sign-in serves both cases, because the service and its port stay the same. It has to
    // come before the first start().
    sign_in_at(dir_ / "home", extra_env_, **service);
    std::uint64_t channel = 8;
    // The first value is what the flow holds and the second is what the service must be asked for:
    // the blanks around " scribe " are trimmed, and "none" is a name like any other.
    const std::vector<std::pair<std::string, std::string>> cases{{" scribe ", "scribe"}, {"none", "none"}};
    // The service goes on recording across both cases. This counts the requests already seen, so
    // that the second case looks only at its own: if the first left 3, the second starts at index
    // 3.
    std::size_t earlier = 0;
    for (const auto& [memory, name] : cases) {
        SCOPED_TRACE(memory);
        start();
        const json answer =
            call("composer_start_flow_run", {{"definition", agent_flow({{"model", "m1"}, {"memoryAgent", memory}})},
                                             {"input", "hi"},
                                             {"onEvent", {{"__channel", ++channel}}},
                                             {"memory", {{"token", "mem-tok"}}}});
        ASSERT_TRUE(answer.contains("ok")) << answer.dump();
        EXPECT_EQ(channel_until(channel, closing).back().value("status", ""), "Completed");
        finish();
        std::vector<quorvane::testing::RecordedRequest> requests;
        // Taken as a copy, so its elements can be moved out below. Moving them does not change the
        // size of `all`, which is then stored as the next starting point.
        auto all = (*service)->requests();
        for (std::size_t i = earlier; i < all.size(); ++i)
            if (all[i].path != "/api/v1/user-settings") requests.push_back(std::move(all[i]));
        earlier = all.size();
        ASSERT_FALSE(requests.empty());
        // Apart from the settings, putting the memory on must be the first thing asked of the
        // service. For " scribe " the path is /api/v1/memory/agents/scribe/dress.
        EXPECT_EQ(requests[0].path, "/api/v1/memory/agents/" + name + "/dress");
        // The memory call is made with the token the page sent, mem-tok, and not with the one from
        // the stored sign-in, acct.
        EXPECT_EQ(requests[0].headers.get("authorization").value_or(""), "Bearer mem-tok");
        // The run itself completes. That the memory was not slept is only reported on the error
        // output, and the line is compared up to its line break.
        EXPECT_NE(stderr_text().find("[composer] memory: not slept \u2014 no background model is set\n"),
                  std::string::npos)
            << stderr_text();
        EXPECT_EQ(stderr_text().find("mem-tok"), std::string::npos);
    }
}

}  // namespace
}  // namespace qv_desktop_call_e2e

namespace qv_desktop_call_e2e {
namespace {

// Stop, while an agent's command runs, ends the command and what it started
// (its whole process group) and closes the run as cancelled at once.
TEST_F(DesktopFlowRun, StopEndsTheCommandAnAgentIsRunning) {
    struct Case {
        std::string name;
        std::string body;  // after the script has written its group's pid
    };
    // The two bodies keep a run busy in different ways. The sleeper is silent and has a child in
    // the background; the writer prints without pause, so the stop has to work while output is
    // still pouring in.
    const std::vector<Case> cases = {
        {"sleeper", "sleep 30 & sleep 30"},
        {"writer", "yes"},
    };
    // The replies are laid out in the order of the cases, one tool call for each. That fits only
    // while a stopped run makes no further call: an extra one would use up the reply meant for the
    // next case.
    nlohmann::json replies = nlohmann::json::array();
    for (const auto& c : cases) {
        const std::string script = "echo $$ > '" + (project_ / (c.name + ".pid")).string() + "'; " + c.body;
        // The model hands over a call's arguments as a string of JSON, hence the dump() below. The
        // 30 second limit is far above the 5 seconds allowed after a stop, so it cannot be what
        // ends the command.
        const nlohmann::json arguments = {{"command", "sh"}, {"args", {"-c", script}}, {"timeout_ms", 30000}};
        replies.push_back(qv_e2e::tool_reply(
            nlohmann::json::array({{{"id", "c1"}, {"name", "run_command"}, {"arguments", arguments.dump()}}}),
            "run the " + c.name));
    }
    // These two replies are there in case a stopped run still asks the model. It would get an
    // answer and show up in the count at the end.
    replies.push_back(qv_e2e::text_reply({"done"}));
    replies.push_back(qv_e2e::text_reply({"done"}));
    qv_e2e::FakeProvider fake(replies);
    custom_models(dir_ / "home", models_for(fake));
    start();
    std::uint64_t channel = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++channel;
        const json answer =
            call("composer_start_flow_run", {{"definition", agent_flow({{"model", "m1"}, {"tools", {"run_command"}}})},
                                             {"input", "run the " + c.name},
                                             {"workspaceRoot", project_.string()},
                                             {"onEvent", {{"__channel", channel}}}});
        ASSERT_TRUE(answer.contains("ok")) << answer.dump();
        const std::string run_id = answer.at("ok");
        channel_until(channel, [](const json& message) { return message.value("type", "") == "BeforeToolCall"; });
        // The event says only that the tool is about to run. The line in the pid file shows that
        // the script has started, and it names the process group to watch.
        const std::string pid = wait_for_line(project_ / (c.name + ".pid"));
        ASSERT_FALSE(pid.empty()) << "the command never started";
        // Without this check, the later wait for the group to be gone would also pass for a
        // command that had ended before the stop.
        ASSERT_TRUE(group_running(pid));

        const auto stopped_at = std::chrono::steady_clock::now();
        EXPECT_EQ(call("composer_stop_flow_run", {{"runId", run_id}}).at("ok"), nullptr);
        const auto messages = channel_until(channel, closing);
        EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, std::chrono::seconds(5));
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back().dump(), R"({"output":"Flow cancelled","status":"Failed","type":"RunResult"})");
        // its group is ended as the run closes; the kernel takes a moment to end it under load
        EXPECT_TRUE(quorvane::testing::wait_until([&] { return !group_running(pid); }, std::chrono::seconds(5)))
            << "the command ran on after the stop";
        // A stopped agent must not be reported as completed at any point, so all the messages are
        // checked and not just the last.
        for (const auto& message : messages) EXPECT_NE(message.value("type", ""), "AgentCompleted") << message.dump();
    }
    // Two cases make two requests, the ones that brought the tool calls. A third would mean that a
    // run went on after its stop.
    EXPECT_EQ(fake.requests().size(), cases.size()) << "no model call after a stop";
}

}  // namespace
}  // namespace qv_desktop_call_e2e

namespace qv_desktop_call_e2e {
namespace {

// An agent that keeps its conversation carries it from run to run of its
// flow in one project, never into a run of the same flow in another.
TEST_F(DesktopFlowRun, AKeptConversationStaysInItsProject) {
    qv_e2e::FakeProvider fake(nlohmann::json::array(
        {qv_e2e::text_reply({"noted"}), qv_e2e::text_reply({"noted"}), qv_e2e::text_reply({"noted"})}));
    custom_models(dir_ / "home", models_for(fake));
    const fs::path other = dir_ / "other";
    fs::create_directories(other);
    // Both folders are registered before the program starts, so the second project is as well
    // known to it as the first.
    register_projects({project_, other});
    start();
    struct Step {
        std::string project;  // as the page names it
        std::string input;
    };
    // The order is first project, second, then the first again. The last step writes the path with
    // a slash at its end, which must still count as the same project.
    const std::vector<Step> steps = {
        {project_.string(), "the secret of the first project"},
        {other.string(), "a question in the second project"},
        {project_.string() + "/", "back in the first project"},
    };
    std::uint64_t channel = 40;
    for (const auto& step : steps) {
        ++channel;
        const json answer = call("composer_start_flow_run",
                                 {{"definition", agent_flow({{"model", "m1"}, {"conversationMemory", true}})},
                                  {"input", step.input},
                                  {"workspaceRoot", step.project},
                                  {"onEvent", {{"__channel", channel}}}});
        ASSERT_TRUE(answer.contains("ok")) << answer.dump();
        // Each run is awaited before the next begins, so the conversation it leaves is complete
        // when a later run looks for it.
        EXPECT_EQ(channel_until(channel, closing).back().value("status", ""), "Completed");
    }
    const auto requests = fake.requests();
    // One model call for each run lets the index of a request stand for the index of its step in
    // the checks below.
    ASSERT_EQ(requests.size(), steps.size());
    // Searches all the messages of one request as text. The inputs are plain words without quotes
    // or other characters that JSON would escape, so they can be found unchanged.
    auto sent = [&](std::size_t request, const std::string& text) {
        return requests[request].at("messages").dump().find(text) != std::string::npos;
    };
    EXPECT_FALSE(sent(1, steps[0].input)) << "the second project's run read the first one's conversation";
    EXPECT_TRUE(sent(2, steps[0].input)) << "the first project's conversation was not kept";
    // The third run must hold the first step's input but not the second's: coming back to a
    // project does not bring along what was said in the other one.
    EXPECT_FALSE(sent(2, steps[1].input));
}

}  // namespace
}  // namespace qv_desktop_call_e2e
