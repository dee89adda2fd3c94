// quorvane_tool_run with the memory tools against a loopback stand-in of the
// remote service (QUORVANE_API_URL), a credentials file in the temporary
// HOME, and scripted doors (--doors FILE).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "remote_tool_run_support.hpp"

namespace quorvane::tool_run_test {
namespace {

using ::testing::ElementsAre;

TEST_F(MemoryToolRun, WithoutCredentialsNothingIsAsked) {
    EXPECT_EQ(error_of(call({"--memory", "on"}, "recall_memory", {{"name", "x"}})), kNoCredentials);
    EXPECT_EQ(error_of(call({}, "recall_memory", {{"name", "x"}})), "Not found: Tool not found: recall_memory");
    EXPECT_TRUE(service_->requests().empty());
}

TEST_F(MemoryToolRun, PinOnAFullDoorThenEvict) {
    sign_in();
    route_json("GET /api/v1/memory/agents/a1/pins", door_of_five());
    const std::string full =
        text_of(call({"--memory", "on", "--agent", "a1"}, "pin_standing_order", {{"line", "Be brief"}}));
    EXPECT_TRUE(full.starts_with("your door is full, so pinning this means dropping one.")) << full;
    EXPECT_TRUE(full.ends_with("full \u2014 pinning another means evicting one of these by its number.")) << full;
    EXPECT_THAT(seen_lines(), ElementsAre("GET /api/v1/memory/agents/a1/pins"));

    route_json("POST /api/v1/memory/agents/a1/pins", {{"ok", true}});
    const std::string pinned =
        text_of(call({"--memory", "on", "--agent", "a1"}, "pin_standing_order", {{"line", "Be brief"}, {"evict", 2}}));
    EXPECT_TRUE(pinned.starts_with("pinned (dropped \"Rule 2\") \u2014 it now rides every message.")) << pinned;
    const auto requests = service_->requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[2].method, "POST");
    EXPECT_EQ(requests[2].body, R"({"evict":"p2","line":"Be brief"})");
    EXPECT_EQ(requests[2].headers.get("Authorization"), "Bearer tok-e2e");
}

TEST_F(MemoryToolRun, CarveWithoutAnAgentResolvesTheProjectsMemory) {
    sign_in();
    home_.write(
        ".quorvane/projects.json",
        nlohmann::json{{"projects", {{{"path", root().string()}, {"label", "Shop"}, {"active", true}}}}}.dump());
    register_project("proj-1");
    route_json("POST /api/v1/memory/projects/proj-1/resolve", {{"agent", {{"agent_id", "mem-7"}}}});
    route_json("POST /api/v1/memory/agents/mem-7/memories", {{"created", false}});

    EXPECT_EQ(text_of(call({"--memory", "on"}, "carve_memory", {{"name", " n "}, {"description", "d"}, {"body", "b"}})),
              "updated [n] \u2014 it will be there next time");
    const auto requests = service_->requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method + " " + requests[0].target,
              "GET /api/v1/projects/lookup?workspace_path=" + percent_encoded(root().string()));
    EXPECT_EQ(requests[1].target, "/api/v1/memory/projects/proj-1/resolve");
    EXPECT_EQ(requests[1].body,
              R"({"description":"Project memory for Shop — grown by /sleep","name":"Shop","origin":"studio"})");
    EXPECT_EQ(nlohmann::json::parse(requests[2].body), (nlohmann::json{{"body", "b"},
                                                                       {"description", "d"},
                                                                       {"name", "n"},
                                                                       {"project_path", root().string()},
                                                                       {"project_tag", "Shop"}}));

    // The companion's conversation without an agent keeps no memory; nothing is asked.
    EXPECT_EQ(error_of(call({"--memory", "on", "--companion"}, "carve_memory",
                            {{"name", "n"}, {"description", "d"}, {"body", "b"}})),
              "Invalid argument: this conversation has no agent, so it keeps no memory \u2014 the user can pick one in "
              "the model picker's Agent row");
    EXPECT_EQ(service_->requests().size(), 3u);
}

TEST_F(MemoryToolRun, FailuresNameTheMethodAndTheFullUrl) {
    auto closed = FakeHttpServer::start().value();
    const std::string base = closed->url();
    closed->stop();
    home_.write(".quorvane/USER/credentials.local-" + std::to_string(closed->port()) + ".json", R"({"token":"t"})");
    const std::string error =
        error_of(call_at(base, {"--memory", "on", "--agent", "a1"}, "recall_memory", {{"name", "x"}}));
    EXPECT_TRUE(error.starts_with("Internal error: GET " + base + "/api/v1/memory/agents/a1/memories/x: ")) << error;

    sign_in();
    route_json("GET /api/v1/memory/agents/a%2F1/memories/x", {{"detail", "agent suspended"}}, 403);
    EXPECT_EQ(error_of(call({"--memory", "on", "--agent", "a/1"}, "recall_memory", {{"name", "x"}})),
              "Internal error: GET " + service_->url("/api/v1/memory/agents/a%2F1/memories/x") + ": agent suspended");
}

TEST_F(MemoryToolRun, TheMemorySwitchDecidesTheToolList) {
    sign_in();
    const auto memory_tools = [&](std::vector<std::string> flags) {
        const Outcome out = call(std::move(flags), "");
        EXPECT_EQ(out.exit_code, 0) << out.stderr_text;
        std::vector<std::string> names;
        for (const auto& t : out.answer["tools"]) {
            if (t["category"] == "memory") names.push_back(t["name"]);
        }
        return names;
    };
    route_json("GET /api/v1/user-settings", {{"settings", {{"localOnly", false}, {"quorvane_memory", true}}}});
    EXPECT_THAT(memory_tools({}),
                ElementsAre("recall_memory", "carve_memory", "pin_standing_order", "unpin_standing_order",
                            "write_whiteboard", "channel_post", "channel_read"));
    EXPECT_TRUE(memory_tools({"--memory", "off"}).empty());
    route_json("GET /api/v1/user-settings", {{"settings", {{"quorvane_memory", true}}}});
    EXPECT_TRUE(memory_tools({}).empty());
    EXPECT_EQ(memory_tools({"--memory", "on"}).size(), 7u);
    EXPECT_THAT(seen_lines(), ElementsAre("GET /api/v1/user-settings", "GET /api/v1/user-settings"));
}

TEST_F(DoorsToolRun, SearchOverScriptedMessages) {
    // Each block: its head line "[1970-01-01 · T · you said · id mN]\n" and the text, 10,000 bytes.
    const std::size_t head = std::string("[1970-01-01 \u00b7 T \u00b7 you said \u00b7 id m1]\n").size();
    const nlohmann::json three = {message("m1", 10000 - head), message("m2", 10000 - head),
                                  message("m3", 10000 - head)};
    const stdfs::path file = doors_file({{"conversations.search_messages", {{{"ok", three}}}}});
    const std::string text = text_of(call({"--memory", "on", "--doors", file.string()}, "search_conversations",
                                          {{"query", " coalescer "}, {"limit", 50}}));
    EXPECT_TRUE(text.starts_with("2 message(s) from your past conversations, best match first:\n\n"))
        << text.substr(0, 200);
    EXPECT_TRUE(
        text.ends_with("(1 more matching message(s) withheld to stay readable \u2014 narrow the query to reach them)"));
    EXPECT_THAT(calls(), ElementsAre(nlohmann::json{{"args", {root().string(), "coalescer", 20}},
                                                    {"door", "conversations"},
                                                    {"op", "search_messages"}}));
}

TEST_F(DoorsToolRun, OutcomesAndUnscriptedOperations) {
    // Outcomes are used in turn within one run; each run starts at the first.
    stdfs::path file = doors_file(
        {{"conversations.read_message", {{{"ok", message("m1", 3)}}, {{"err", "Read conversation message: busy"}}}}});
    std::vector<std::string> flags = {"--memory", "on", "--doors", file.string()};
    EXPECT_TRUE(text_of(call(flags, "read_conversation_message", {{"id", " m1 "}})).ends_with("id m1]\nxxx"));
    EXPECT_EQ(error_of(call(flags, "search_conversations", {{"query", "q"}})),
              "Internal error: no scripted answer for conversations.search_messages");
    EXPECT_THAT(
        calls(),
        ElementsAre(
            nlohmann::json{{"args", {root().string(), "m1"}}, {"door", "conversations"}, {"op", "read_message"}},
            nlohmann::json{{"args", {root().string(), "q", 6}}, {"door", "conversations"}, {"op", "search_messages"}}));

    file = doors_file({{"conversations.read_message", {{{"err", "Read conversation message: busy"}}}},
                       {"conversations.search_messages", {{{"ok", nullptr}}}}});
    EXPECT_EQ(error_of(call(flags, "read_conversation_message", {{"id", "m1"}})),
              "Internal error: Read conversation message: busy");
    EXPECT_EQ(text_of(call(flags, "search_conversations", {{"query", "q"}})),
              "nothing in your past conversations matches \"q\"");

    // Without --doors the door libraries are not there.
    EXPECT_EQ(error_of(call({"--memory", "on"}, "search_conversations", {{"query", "q"}})),
              "Not found: Tool not found: search_conversations");
}

TEST_F(DoorsToolRun, CommandLineRefusals) {
    workspace_.write("bad.json", R"({"conversations.read_message": {"ok": 1}})");
    for (const std::vector<std::string>& flags : std::vector<std::vector<std::string>>{
             {"--memory", "maybe"},
             {"--doors", (root() / "missing.json").string()},
             {"--doors", (root() / "bad.json").string()},
             {"--companion", "--companion"},
         }) {
        const Outcome out = call(flags, "");
        EXPECT_EQ(out.exit_code, 2) << flags[0] << " " << flags[1];
        EXPECT_TRUE(out.answer.is_null()) << out.answer.dump();
    }
}

}  // namespace
}  // namespace quorvane::tool_run_test
