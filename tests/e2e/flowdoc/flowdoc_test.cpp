// quorvane_flowdoc from the outside: flow documents go in on standard input
// (or as a file), one JSON line comes out; refusals end standard error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/testing/run_tool.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace {

using Json = nlohmann::json;
using Ids = std::vector<std::string>;

using Outcome = quorvane::testing::ToolOutcome;

// Runs the tool with `args` as what follows the program name, and hands back its exit code,
// standard output and last error line. Every test reaches the tool through here. `args` is taken
// by value, so putting the binary in front leaves the caller's list as it was.
Outcome flowdoc(std::vector<std::string> args, const std::string& input = {}) {
    args.insert(args.begin(), QV_FLOWDOC_BIN);
    return quorvane::testing::run_tool(args, input);
}

// An omitted `data` is null and becomes a name equal to the id, the least these tests need for a
// node to be read. An explicit empty object is not null and goes through as it is, which is how
// the missing-name case is made.
Json node(const std::string& id, const std::string& type, Json data = {}) {
    if (data.is_null()) data = Json{{"name", id}};
    return Json{{"id", id}, {"type", type}, {"position", {{"x", 0}, {"y", 0}}}, {"data", std::move(data)}};
}

// The id is made from the two ends, as in "A>B", so two edges between the same nodes in the same
// direction would share one. Without a handle the `sourceHandle` key is left out, not written as
// null.
Json edge(const std::string& source, const std::string& target, const char* handle = nullptr) {
    Json e{{"id", source + ">" + target}, {"source", source}, {"target", target}};
    if (handle) e["sourceHandle"] = handle;
    return e;
}

// Gives the document as text, with no `version`, so the version that `check` prints is the tool's
// default. Json sorts object keys, so the input's key order is alphabetical whatever the order
// here.
std::string flow(Json nodes, Json edges = Json::array()) {
    return Json{
        {"id", "f"}, {"name", "F"}, {"description", ""}, {"nodes", std::move(nodes)}, {"edges", std::move(edges)}}
        .dump();
}

std::string agent_with(const Json& config) {
    return flow(Json::array({node("A", "agent", {{"name", "A"}, {"agentConfig", config}})}));
}

// A gtest ASSERT cannot be used in a function that returns a value, so a refusal is recorded by
// EXPECT and null comes back. Looking up a key in that const null then throws, which ends the
// calling test.
Json check_ok(const std::string& document) {
    const auto r = flowdoc({"check", "-"}, document);
    EXPECT_EQ(r.exit_code, 0) << r.last_error;
    return r.exit_code == 0 ? Json::parse(r.out) : Json();
}

TEST(Flowdoc, CheckRefusesFaultyDocumentsWithTheReadersSentence) {
    // The refusal of an unknown type lists the accepted ones in a fixed order, so this list must
    // keep both the names and their order.
    std::string names;
    for (const char* n :
         {"agent", "feedback_loop", "linear_pipeline", "pipeline", "parallel_pipeline", "route", "message_trigger",
          "loop_message_trigger", "image_input", "text_output", "text_append_output", "tool_result_output",
          "reasoning_output", "events_output", "chat_output", "basic_memory", "group", "flow", "tool"})
        names += std::string(names.empty() ? "" : ", ") + "`" + n + "`";
    struct Case {
        std::string document;
        std::string error;
    };
    // 12.0 is dumped with its fraction, so maxSteps arrives as a float and is refused, while a
    // later test has 12 and "12" accepted. `label` is read as another spelling of `name`, so
    // giving both is a duplicate. Type names are case-sensitive. The last document breaks off
    // after 6 characters, which is the column reported.
    const Case cases[] = {
        {agent_with({{"maxSteps", 12.0}}), "invalid u32"},
        {flow(Json::array({node("A", "agent", {{"label", "A"}, {"name", "B"}})})), "duplicate field `name`"},
        {agent_with({{"tools", {{{"config", Json::object()}}}}}), "ToolEntry object must have 'id' string field"},
        {flow(Json::array({node("A", "Agent")})), "unknown variant `Agent`, expected one of " + names},
        {flow(Json::array({node("A", "agent", Json::object())})), "missing field `name`"},
        {"{\"id\":", "EOF while parsing a value at line 1 column 6"},
    };
    for (const Case& c : cases) {
        const auto r = flowdoc({"check", "-"}, c.document);
        EXPECT_EQ(r.exit_code, 1) << c.document;
        EXPECT_EQ(r.last_error, "flow definition is invalid: " + c.error) << c.document;
        EXPECT_EQ(r.out, "");
    }
}

TEST(Flowdoc, CheckPrintsEveryFieldAndTheAgentSettings) {
    const Json read = check_ok(agent_with(Json::object()));
    // What an empty agentConfig is filled up to. Json objects compare without regard to key order,
    // so this checks names and values; the order is checked on the raw line below.
    const Json expected_config{{"systemPrompt", ""},
                               {"model", nullptr},
                               {"provider", ""},
                               {"modelId", ""},
                               {"maxSteps", 50},
                               {"temperature", nullptr},
                               {"canStopFeedback", false},
                               {"tools", Json::array()},
                               {"reasoningFormat", "none"},
                               {"deltaType", "message"},
                               {"memoryAgent", nullptr},
                               {"conversationMemory", false}};
    EXPECT_EQ(read["flow"]["nodes"][0]["data"]["agentConfig"], expected_config);
    EXPECT_EQ(read["flow"]["nodes"][0]["style"], nullptr);
    EXPECT_EQ(read["flow"]["version"], "1.0");
    ASSERT_EQ(read["agent_configs"].size(), 1u);
    const Json settings = read["agent_configs"][0];
    EXPECT_EQ(settings["max_steps"], 50);
    EXPECT_EQ(settings["reasoning_format"], "none");
    EXPECT_EQ(settings["delta_type"], "message");
    EXPECT_EQ(settings["can_stop_feedback"], false);
    EXPECT_EQ(settings["model"], nullptr);
    EXPECT_EQ(settings["temperature"], nullptr);

    // Numbers may come as text. The whole outputs are compared, so the flow part must be
    // normalised too, not just the agent settings.
    const Json as_text = check_ok(agent_with({{"maxSteps", "12"}, {"temperature", "0.7"}}));
    const Json as_number = check_ok(agent_with({{"maxSteps", 12}, {"temperature", 0.7}}));
    EXPECT_EQ(as_text, as_number);
    EXPECT_EQ(as_text["agent_configs"][0]["max_steps"], 12);
    EXPECT_EQ(as_text["agent_configs"][0]["temperature"], 0.7);

    // A bare string is short for an entry with just an id. A null config that was given stays in
    // the output, while one that was not given adds no key.
    const Json tools = check_ok(agent_with({{"tools", {"read_file", {{"id", "run"}, {"config", nullptr}}}}}));
    EXPECT_EQ(tools["agent_configs"][0]["tools"].dump(), R"([{"id":"read_file"},{"config":null,"id":"run"}])");

    // The line itself: keys in record order, the agent settings first.
    quorvane::testing::TempDir dir;
    const auto file = dir.write("flow.json", flow(Json::array({node("t", "message_trigger")})));
    const auto r = flowdoc({"check", file.string()});
    ASSERT_EQ(r.exit_code, 0) << r.last_error;
    // Compared as text because parsing would lose the key order and the number format: the integer
    // positions 0 come out as 0.0.
    EXPECT_EQ(
        r.out,
        R"({"agent_configs":[],"flow":{"id":"f","name":"F","description":"","version":"1.0","nodes":[)"
        R"({"id":"t","type":"message_trigger","position":{"x":0.0,"y":0.0},"data":{"name":"t","description":"",)"
        R"("agentConfig":null,"maxIterations":null,"reads":[],"writes":null,"payload":null,"parentPipeline":null,)"
        R"("outputAgentId":null},"parentId":null,"style":null}],"edges":[]}})");
}

TEST(Flowdoc, OrderAndMembers) {
    struct Case {
        const char* what;
        std::string document;
        Ids order;
    };
    // With a wired trigger, B is left out because no edge leads to it. Without a trigger, the edge
    // puts B before A, against the document order. A cycle is no error: both nodes are still
    // listed, once each.
    const Case cases[] = {
        {"trigger wired to A, B alone",
         flow(Json::array({node("trigger", "message_trigger"), node("A", "agent"), node("B", "agent")}),
              Json::array({edge("trigger", "A")})),
         {"trigger", "A"}},
        {"B to A",
         flow(Json::array({node("A", "agent"), node("B", "agent")}), Json::array({edge("B", "A")})),
         {"B", "A"}},
        {"A to B and back",
         flow(Json::array({node("A", "agent"), node("B", "agent")}), Json::array({edge("A", "B"), edge("B", "A")})),
         {"A", "B"}},
    };
    for (const Case& c : cases) {
        const auto r = flowdoc({"order", "-"}, c.document);
        ASSERT_EQ(r.exit_code, 0) << r.last_error;
        EXPECT_EQ(Json::parse(r.out)["execution_order"].get<Ids>(), c.order) << c.what;
    }
    EXPECT_EQ(flowdoc({"order", "-"}, cases[0].document).out,
              R"({"execution_order":["trigger","A"],"has_wired_trigger":true})");

    // The handles' numbers set the order, not the document (10, 2, 3) and not text order, which
    // would put "child-10" before "child-2". "+3" reads as 3, so the result is 2, 3, 10.
    const std::string children =
        flow(Json::array({node("G", "group"), node("10", "agent"), node("2", "agent"), node("3", "agent")}),
             Json::array({edge("G", "10", "child-10"), edge("G", "2", "child-2"), edge("G", "3", "child-+3")}));
    const auto members = flowdoc({"order", "-", "--members", "G"}, children);
    ASSERT_EQ(members.exit_code, 0) << members.last_error;
    EXPECT_EQ(members.out,
              R"({"agent_chain":[],"members":["2","3","10"],"ordered_children":["2","3","10"],"parent_nodes":[]})");
}

TEST(Flowdoc, Images) {
    // The payload's own detail fills in for images with none or with "auto", so u1 and u2 become
    // high while u3 keeps low. The entry with an empty url and the number 5 are dropped: five
    // entries in, three out.
    const Json payload{
        {"detail", "high"},
        {"images", {"u1", {{"url", "u2"}, {"detail", "auto"}}, {{"url", "u3"}, {"detail", "low"}}, {{"url", ""}}, 5}}};
    const std::string document = flow(Json::array({node("img", "image_input", {{"name", "I"}, {"payload", payload}})}));
    const auto r = flowdoc({"order", "-", "--images", "img"}, document);
    ASSERT_EQ(r.exit_code, 0) << r.last_error;
    EXPECT_EQ(r.out, R"([{"detail":"high","url":"u1"},{"detail":"high","url":"u2"},{"detail":"low","url":"u3"}])");
    // An unknown node id is a failure of the request (1), not a usage error (2).
    EXPECT_EQ(flowdoc({"order", "-", "--images", "nope"}, document).exit_code, 1);
}

TEST(Flowdoc, Palette) {
    const auto r = flowdoc({"palette"});
    ASSERT_EQ(r.exit_code, 0) << r.last_error;
    const auto palette = nlohmann::ordered_json::parse(r.out);
    ASSERT_EQ(palette.size(), 8u);
    std::size_t components = 0;
    // The 30 components are the sum over all 8 categories, so adding one to any category changes
    // this count.
    for (const auto& category : palette) components += category["components"].size();
    EXPECT_EQ(components, 30u);
    const auto& agent = palette[0]["components"][0];
    EXPECT_EQ(agent["name"], "LLM Agent");
    Ids keys;
    for (const auto& property : agent["properties"]) keys.push_back(property["key"]);
    EXPECT_EQ(keys, (Ids{"name", "description", "systemPrompt", "model", "maxSteps", "temperature", "canStopFeedback",
                         "reasoningFormat", "deltaType"}));
    // Checked on the raw text, since the order of the keys within each object counts as well.
    EXPECT_TRUE(r.out.starts_with(R"([{"title":"Agents","components":[{"name":"LLM Agent","nodeType":"agent",)"))
        << r.out;
}

TEST(Flowdoc, TemplatesAndPayloads) {
    const std::string vars = R"({"input":{"text":"abc"},"gone":{"text":""}})";
    struct Case {
        std::string text;
        std::string out;
    };
    // Just the inner braces of {{input}} are the placeholder, so the outer pair stays around abc.
    // An unknown name, or one with a space, is left as written, but a known variable with empty
    // text is replaced by nothing. The output is a JSON string, hence the quotes.
    for (const Case& c : {Case{"{{input}}", R"("{abc}")"}, Case{"{missing} {a b}", R"("{missing} {a b}")"},
                          Case{"[{gone}]", R"("[]")"}}) {
        const auto r = flowdoc({"template", c.text, "--vars", vars});
        ASSERT_EQ(r.exit_code, 0) << r.last_error;
        EXPECT_EQ(r.out, c.out) << c.text;
    }
    EXPECT_EQ(flowdoc({"template", "{x}"}).out, R"("{x}")");
    // The variables must be an object; valid JSON of another kind is refused with 1.
    EXPECT_EQ(flowdoc({"template", "{x}", "--vars", "[1]"}).exit_code, 1);

    // The top-level text is trimmed to "hi", while the payload and the user message keep " hi " as
    // given. The image's null detail is dropped from both.
    const auto p = flowdoc({"payload", R"({"text":" hi ","images":[{"url":"u","detail":null}]})"});
    ASSERT_EQ(p.exit_code, 0) << p.last_error;
    EXPECT_EQ(p.out, R"({"from_tool_results":false,"payload":{"images":[{"url":"u"}],"text":" hi "},"text":"hi",)"
                     R"("user_message":[{"text":" hi ","type":"text"},{"image_url":{"url":"u"},"type":"image_url"}]})");
    EXPECT_EQ(flowdoc({"payload", "{}"}).last_error, "payload is invalid: missing field `text`");
}

TEST(Flowdoc, UsageErrorsExitTwo) {
    // Mistakes in the command line itself: no command or an unknown one, a missing argument, an
    // option without its value, an unknown option, or one argument too many.
    for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                                 {"bogus"},
                                                 {"check"},
                                                 {"order", "-", "--members"},
                                                 {"order", "-", "--x", "A"},
                                                 {"palette", "extra"},
                                                 {"template"},
                                                 {"template", "x", "--vars"},
                                                 {"payload"}})
        EXPECT_EQ(flowdoc(args).exit_code, 2) << (args.empty() ? "" : args[0]);
    // The command line is well formed here and the file cannot be read, so the code is 1.
    EXPECT_EQ(flowdoc({"check", "/nonexistent/flow.json"}).exit_code, 1);
}

}  // namespace
