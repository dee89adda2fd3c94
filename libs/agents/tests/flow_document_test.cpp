// The lenient reader of flow documents: keys in byte order, aliases,
// duplicates, defaults, number-or-string fields, kinds, tool entries and the
// positional form.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/agents/agent_config.hpp"
#include "quorvane/agents/flow_document.hpp"

namespace {

namespace agents = quorvane::agents;
using Json = nlohmann::json;

// A good node apart from what the caller passes in: the id and position are valid, so a refusal
// must come from `data` or `type`. `type` is a Json value rather than a string so that the cases
// can also pass numbers and maps as the kind.
Json node_with(const Json& data, const Json& type = "agent") {
    return Json{{"id", "n"}, {"type", type}, {"position", {{"x", 0}, {"y", 0}}}, {"data", data}};
}

// The smallest flow around one node. It leaves out `version`, which has a default, and everything
// else in it reads, so an error from the whole document is the error of the node.
Json flow_with(const Json& node) {
    return Json{
        {"id", "f"}, {"name", "F"}, {"description", ""}, {"nodes", Json::array({node})}, {"edges", Json::array()}};
}

// A document that reads although it should be refused gives "<read>", so the comparison in the
// caller fails with a readable text and `error()` is not asked of a successful result.
std::string error_of(const quorvane::Result<agents::FlowDefinition>& read) {
    return read ? std::string("<read>") : read.error().message;
}

// Returns the config by value so that tests can check a field in one expression. A refusal is
// recorded as a failure with its message, and the test then goes on with a default config.
agents::FlowAgentConfig agent_config(const Json& config) {
    auto read = agents::read_flow_agent_config(config);
    EXPECT_TRUE(read) << (read ? "" : read.error().message);
    return read ? *read : agents::FlowAgentConfig{};
}

// The refusal of an unknown kind is compared as a whole, so both the wording and the order of this
// list count. `linear_pipeline` and `pipeline` are both listed although they read as the same
// kind.
const std::string kAllNames =
    "one of `agent`, `feedback_loop`, `linear_pipeline`, `pipeline`, `parallel_pipeline`, `route`, "
    "`message_trigger`, `loop_message_trigger`, `image_input`, `text_output`, `text_append_output`, "
    "`tool_result_output`, `reasoning_output`, `events_output`, `chat_output`, `basic_memory`, `group`, "
    "`flow`, `tool`";

// Each case goes through the whole document reader and must give exactly this sentence, with no
// path or prefix around it.
TEST(FlowDocument, RefusedNodesGiveTheReadersSentence) {
    struct Case {
        const char* what;
        Json node;
        std::string error;
    };
    // The least data that reads, for the cases whose fault lies elsewhere in the node.
    const Json name = {{"name", "A"}};
    // A JSON number for `maxSteps` must be a whole number within u32: 12.0 is refused for being a
    // float, and 4294967296 is one above the largest value. The same faults in text have sentences
    // of their own. For arrays, the length reported is the number of places before the first one
    // that cannot be left out, not the number given. Data of ["A"] says 2 because the second place
    // may be missing and the third may not; data of four says 5 because the fifth may be missing
    // and the sixth may not.
    const Case cases[] = {
        {"alias beside main key", node_with({{"label", "A"}, {"name", "B"}}), "duplicate field `name`"},
        {"no name", node_with(Json::object()), "missing field `name`"},
        {"null description", node_with({{"name", "A"}, {"description", nullptr}}),
         "invalid type: null, expected a string"},
        {"maxSteps 12.0", node_with({{"name", "A"}, {"agentConfig", {{"maxSteps", 12.0}}}}), "invalid u32"},
        {"maxSteps -1", node_with({{"name", "A"}, {"agentConfig", {{"maxSteps", -1}}}}), "invalid u32"},
        {"maxSteps 2^32", node_with({{"name", "A"}, {"agentConfig", {{"maxSteps", 4294967296ull}}}}), "invalid u32"},
        {"maxSteps null", node_with({{"name", "A"}, {"agentConfig", {{"maxSteps", nullptr}}}}),
         "expected number or string"},
        {"maxSteps true", node_with({{"name", "A"}, {"agentConfig", {{"maxSteps", true}}}}),
         "expected number or string"},
        {"maxSteps twice", node_with({{"name", "A"}, {"agentConfig", {{"maxSteps", 1}, {"max_steps", 2}}}}),
         "duplicate field `maxSteps`"},
        {"maxSteps \"-5\"", node_with({{"name", "A"}, {"agentConfig", {{"maxSteps", "-5"}}}}),
         "invalid digit found in string"},
        {"maxSteps \"\"", node_with({{"name", "A"}, {"agentConfig", {{"maxSteps", ""}}}}),
         "cannot parse integer from empty string"},
        {"maxSteps \" 5\"", node_with({{"name", "A"}, {"agentConfig", {{"maxSteps", " 5"}}}}),
         "invalid digit found in string"},
        {"maxSteps \"+\"", node_with({{"name", "A"}, {"agentConfig", {{"maxSteps", "+"}}}}),
         "invalid digit found in string"},
        {"maxSteps \"1e3\"", node_with({{"name", "A"}, {"agentConfig", {{"maxSteps", "1e3"}}}}),
         "invalid digit found in string"},
        {"maxSteps too large", node_with({{"name", "A"}, {"agentConfig", {{"maxSteps", "4294967296"}}}}),
         "number too large to fit in target type"},
        {"temperature warm", node_with({{"name", "A"}, {"agentConfig", {{"temperature", "warm"}}}}),
         "invalid float literal"},
        {"temperature \"\"", node_with({{"name", "A"}, {"agentConfig", {{"temperature", ""}}}}),
         "cannot parse float from empty string"},
        {"provider null", node_with({{"name", "A"}, {"agentConfig", {{"provider", nullptr}}}}),
         "invalid type: null, expected a string"},
        {"tools null", node_with({{"name", "A"}, {"agentConfig", {{"tools", nullptr}}}}),
         "invalid type: null, expected a sequence"},
        {"tool without id", node_with({{"name", "A"}, {"agentConfig", {{"tools", {{{"config", Json::object()}}}}}}}),
         "ToolEntry object must have 'id' string field"},
        {"tool id a number", node_with({{"name", "A"}, {"agentConfig", {{"tools", {{{"id", 7}}}}}}}),
         "ToolEntry object must have 'id' string field"},
        {"tool a number", node_with({{"name", "A"}, {"agentConfig", {{"tools", {7}}}}}),
         "ToolEntry must be a string or object"},
        {"tool an array", node_with({{"name", "A"}, {"agentConfig", {{"tools", {Json::array({"x"})}}}}}),
         "ToolEntry must be a string or object"},
        {"kind wrong case", node_with(name, "Agent"), "unknown variant `Agent`, expected " + kAllNames},
        {"kind a number", node_with(name, 3), "invalid type: integer `3`, expected string or map"},
        {"kind map of two", node_with(name, {{"agent", nullptr}, {"group", nullptr}}),
         "invalid value: map, expected map with a single key"},
        {"kind with a value", node_with(name, {{"agent", 1}}), "invalid type: integer `1`, expected unit"},
        {"position x a string",
         Json{{"id", "n"}, {"type", "agent"}, {"position", {{"x", "10"}, {"y", 0}}}, {"data", name}},
         "invalid type: string \"10\", expected f64"},
        {"position y missing", Json{{"id", "n"}, {"type", "agent"}, {"position", {{"x", 1}}}, {"data", name}},
         "missing field `y`"},
        {"style width a bool",
         Json{{"id", "n"}, {"type", "agent"}, {"position", {0, 0}}, {"data", name}, {"style", {{"width", true}}}},
         "invalid type: boolean `true`, expected f64"},
        {"data a string", node_with("A"), "invalid type: string \"A\", expected struct FlowNodeData"},
        {"node without data", Json{{"id", "n"}, {"type", "agent"}, {"position", {0, 0}}}, "missing field `data`"},
        {"node without anything", Json::object(), "missing field `id`"},
        {"node with seven elements", Json::array({"n", "agent", {0, 0}, name, nullptr, nullptr, 1}),
         "invalid length 7, expected fewer elements in array"},
        {"node with four elements", Json::array({"n", "agent", {0, 0}, name}),
         "invalid length 4, expected struct FlowNode with 6 elements"},
        {"data empty array", node_with(Json::array()),
         "invalid length 0, expected struct FlowNodeData with 9 elements"},
        {"data of one", node_with(Json::array({"A"})),
         "invalid length 2, expected struct FlowNodeData with 9 elements"},
        {"data of four", node_with(Json::array({"A", "", nullptr, nullptr})),
         "invalid length 5, expected struct FlowNodeData with 9 elements"},
        {"position of one", Json{{"id", "n"}, {"type", "agent"}, {"position", {1}}, {"data", name}},
         "invalid length 1, expected struct FlowPosition with 2 elements"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(error_of(agents::parse_flow_definition(flow_with(c.node))), c.error) << c.what;
}

// The same text is put in three places that take no string, each with its own expectation in the
// message, so the quoting has to be the same whichever reader refuses it.
TEST(FlowDocument, StringsInRefusalsAreShownAsJsonText) {
    // Escapes as JSON writes them: control characters as \b, \f, \n, \r, \t
    // or \u00XX, DEL and everything beyond ASCII as they are.
    struct Case {
        const char* what;
        // A std::string and not a C string, because one case holds a NUL byte; that case gives its
        // length of 3, or the text would end before the NUL.
        std::string text;
        // The expected form includes the surrounding quotes.
        std::string shown;
    };
    // The combining accent case is split into two literals because a hex escape takes in all hex
    // digits that follow it, and the letter "a" would be read as part of \x81.
    const Case cases[] = {
        {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
        {"tab, newline, return", "\t\n\r", R"("\t\n\r")"},
        {"backspace and form feed", "\b\f", R"("\b\f")"},
        {"other control characters", std::string("\x01\x1f\0", 3), R"("\u0001\u001f\u0000")"},
        {"delete", "\x7f", "\"\x7f\""},
        {"accented letter", "\xc3\xa9t\xc3\xa9", "\"\xc3\xa9t\xc3\xa9\""},
        {"zero width space", "\xe2\x80\x8b", "\"\xe2\x80\x8b\""},
        {"combining accent first",
         "\xcc\x81"
         "a",
         "\"\xcc\x81"
         "a\""},
        {"emoji", "\xf0\x9f\x99\x82", "\"\xf0\x9f\x99\x82\""},
        {"single quote", "it's", R"("it's")"},
    };
    const Json name = {{"name", "A"}};
    for (const Case& c : cases) {
        // Here the text stands as the whole of `data`, where an object or array belongs.
        EXPECT_EQ(error_of(agents::parse_flow_definition(flow_with(node_with(c.text)))),
                  "invalid type: string " + c.shown + ", expected struct FlowNodeData")
            << c.what;
        // Coordinates take only JSON numbers. Unlike `temperature`, even "10" would be refused
        // here, so the text is never parsed.
        EXPECT_EQ(error_of(agents::parse_flow_definition(flow_with(
                      Json{{"id", "n"}, {"type", "agent"}, {"position", {{"x", c.text}, {"y", 0}}}, {"data", name}}))),
                  "invalid type: string " + c.shown + ", expected f64")
            << c.what;
        // The kind in its map form has one key, the name, and a null value. The name `agent` is
        // accepted first, and then the text is refused as its value.
        EXPECT_EQ(error_of(agents::parse_flow_definition(flow_with(node_with(name, {{"agent", c.text}})))),
                  "invalid type: string " + c.shown + ", expected unit")
            << c.what;
    }
}

TEST(FlowDocument, FaultyKeysAreReportedInByteOrder) {
    // "data" sorts before "type": its missing name is found first.
    EXPECT_EQ(error_of(agents::parse_flow_definition(flow_with(node_with(Json::object(), "Agent")))),
              "missing field `name`");
    // Both `id` and `name` have the wrong type, and `id` sorts first, so the message shows 1 and
    // not 2. `description` is missing as well, but a bad value in a key that is present is
    // reported before a missing key.
    EXPECT_EQ(error_of(agents::parse_flow_definition(
                  Json{{"id", 1}, {"name", 2}, {"nodes", Json::array()}, {"edges", Json::array()}})),
              "invalid type: integer `1`, expected a string");
    // `edges` is missing too, yet a single field is named. The order for missing fields is not the
    // byte order of keys: an empty node is refused for `id`, not for `data`.
    EXPECT_EQ(error_of(agents::parse_flow_definition(Json{{"id", "f"}, {"name", "F"}, {"nodes", Json::array()}})),
              "missing field `description`");
    // Three elements are given and 4 is reported: the fourth place is `version`, which has a
    // default, so the first place that is really lacking is the fifth, `nodes`.
    EXPECT_EQ(error_of(agents::parse_flow_definition(Json::array({"f", "F", ""}))),
              "invalid length 4, expected struct FlowDefinition with 6 elements");
    EXPECT_EQ(error_of(agents::parse_flow_definition(Json("flow"))),
              "invalid type: string \"flow\", expected struct FlowDefinition");
}

// No key is required in an agent config, so an empty object reads.
TEST(FlowDocument, AnEmptyAgentConfigTakesItsDefaults) {
    const auto config = agent_config(Json::object());
    EXPECT_EQ(config.max_steps, 50u);
    EXPECT_EQ(config.reasoning_format, "none");
    EXPECT_EQ(config.delta_type, "message");
    EXPECT_FALSE(config.can_stop_feedback);
    EXPECT_TRUE(config.tools.empty());
    // Optional fields stay absent rather than becoming empty text or zero.
    EXPECT_FALSE(config.model);
    EXPECT_FALSE(config.temperature);
    // The positional form may stop at any point it is tried at here, even before the first place,
    // and the rest takes the same defaults as the keyed form. Node data differs: its empty array
    // is refused.
    EXPECT_EQ(agent_config(Json::array()), config);
    // The system prompt is the first place of the positional form.
    EXPECT_EQ(agent_config(Json::array({"prompt"})).system_prompt, "prompt");
}

TEST(FlowDocument, NumbersMayComeAsText) {
    struct Case {
        Json value;
        std::uint32_t steps;
    };
    // A leading plus is accepted in text, and 4294967295 is the largest u32; one more is refused
    // as too large in the table of refusals above.
    for (const Case& c : {Case{"12", 12}, Case{12, 12}, Case{"+12", 12}, Case{"4294967295", 4294967295u}})
        EXPECT_EQ(agent_config({{"maxSteps", c.value}}).max_steps, c.steps) << c.value.dump();
    EXPECT_EQ(agent_config({{"max_steps", 7}}).max_steps, 7u);
    // Exact equality on purpose: the text and the number must come out as the very same value, not
    // merely as close ones.
    EXPECT_EQ(agent_config({{"temperature", "0.7"}}).temperature, agent_config({{"temperature", 0.7}}).temperature);
    EXPECT_FLOAT_EQ(*agent_config({{"temperature", "0.7"}}).temperature, 0.7f);
    // A sign, no digit before the point and an exponent are all allowed together: .5 times 10 is
    // 5.
    EXPECT_FLOAT_EQ(*agent_config({{"temperature", "+.5e1"}}).temperature, 5.0f);
    // Null means absent for an optional number. `maxSteps` has a default instead and is not
    // optional, so null is refused there.
    EXPECT_FALSE(agent_config({{"temperature", nullptr}}).temperature);
    // `maxIterations` follows the optional rule: null reads as absent, and text is parsed as a
    // number.
    const auto data = agents::read_flow_node_data({{"name", "L"}, {"maxIterations", nullptr}});
    ASSERT_TRUE(data);
    EXPECT_FALSE(data->max_iterations);
    EXPECT_EQ(agents::read_flow_node_data({{"name", "L"}, {"maxIterations", "3"}})->max_iterations, 3u);
}

TEST(FlowDocument, AliasesUnknownKeysAndNullsReadAsTheTablesSay) {
    // The snake_case spellings read into the same fields as the camelCase ones. A null `model` is
    // absent, and the unknown key `colour` is skipped without an error.
    const auto config = agent_config({{"system_prompt", "p"},
                                      {"model_id", "m"},
                                      {"can_stop_feedback", true},
                                      {"reasoning_format", "think_tags"},
                                      {"delta_type", "reasoning"},
                                      {"memory_agent", "mem"},
                                      {"conversation_memory", true},
                                      {"model", nullptr},
                                      {"colour", "red"}});
    EXPECT_EQ(config.system_prompt, "p");
    EXPECT_EQ(config.model_id, "m");
    EXPECT_TRUE(config.can_stop_feedback);
    EXPECT_EQ(config.reasoning_format, "think_tags");
    EXPECT_EQ(config.delta_type, "reasoning");
    EXPECT_EQ(config.memory_agent, "mem");
    EXPECT_TRUE(config.conversation_memory);
    EXPECT_FALSE(config.model);

    // `label` stands in for `name` here; giving both is refused as a duplicate. `dragging` is
    // unknown and skipped.
    const auto data = agents::read_flow_node_data({{"label", "A"},
                                                   {"parent_pipeline", "P"},
                                                   {"output_agent_id", "O"},
                                                   {"payload", nullptr},
                                                   {"reads", {"a", "b"}},
                                                   {"writes", "w"},
                                                   {"dragging", false}});
    ASSERT_TRUE(data) << data.error().message;
    EXPECT_EQ(data->name, "A");
    // A missing description becomes empty text, while an explicit null is refused.
    EXPECT_EQ(data->description, "");
    EXPECT_EQ(data->parent_pipeline, "P");
    EXPECT_EQ(data->output_agent_id, "O");
    // A null payload counts as no payload, unlike a tool's null `config`, which is kept as a
    // value.
    EXPECT_FALSE(data->payload);
    EXPECT_EQ(data->reads, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(data->writes, "w");
}

TEST(FlowDocument, ToolEntriesKeepTheirConfigAsGiven) {
    // The three shapes of an entry: a bare string as the id, an object with a config, and an
    // object whose config is null.
    const auto config = agent_config(
        {{"tools",
          {"read_file", {{"id", "run_command"}, {"config", {{"timeout", 30}}}}, {{"id", "x"}, {"config", nullptr}}}}});
    // Stops the test here if the count is wrong, since the checks below index into the list.
    ASSERT_EQ(config.tools.size(), 3u);
    // A bare string leaves the config absent, which is not the same as a config of null.
    EXPECT_EQ(config.tools[0], (agents::ToolEntry{"read_file", std::nullopt}));
    EXPECT_EQ(config.tools[1], (agents::ToolEntry{"run_command", Json{{"timeout", 30}}}));
    // The optional is filled and holds a JSON null, so "given as null" and "not given" stay
    // distinguishable.
    ASSERT_TRUE(config.tools[2].config);
    EXPECT_TRUE(config.tools[2].config->is_null());
}

TEST(FlowDocument, NodeKindsStylesAndPositionalForms) {
    struct Case {
        Json type;
        agents::FlowNodeType kind;
    };
    // Two names lead to LinearPipeline, and a map with the single key `group` and a null value
    // reads like the plain string.
    for (const Case& c :
         {Case{"pipeline", agents::FlowNodeType::LinearPipeline},
          Case{"linear_pipeline", agents::FlowNodeType::LinearPipeline},
          Case{{{"group", nullptr}}, agents::FlowNodeType::Group}, Case{"tool", agents::FlowNodeType::Tool}}) {
        const auto kind = agents::read_flow_node_type(c.type);
        ASSERT_TRUE(kind) << c.type.dump();
        EXPECT_EQ(*kind, c.kind);
    }
    // Each kind's written name must read back to the same kind, so a kind added to the list needs
    // its name in both directions.
    for (const auto kind : agents::kAllFlowNodeTypes)
        EXPECT_EQ(agents::flow_node_type_from_name(agents::to_string(kind)), kind);

    const Json name = {{"name", "A"}};
    // `style` as null reads as absent, and the unknown key `selected` is skipped. The integer 10
    // is accepted for a coordinate, which is a floating-point field.
    const auto object_form = agents::read_flow_node({{"id", "n"},
                                                     {"type", "agent"},
                                                     {"position", {{"x", 10}, {"y", -4.5}}},
                                                     {"data", name},
                                                     {"style", nullptr},
                                                     {"selected", true}});
    ASSERT_TRUE(object_form) << object_form.error().message;
    EXPECT_EQ(object_form->position, (agents::FlowPosition{10, -4.5}));
    EXPECT_FALSE(object_form->style);
    // The positional node needs all six places, so the two optional ones at the end are written as
    // null; stopping after the data is refused. The result must equal the keyed form in every
    // compared field.
    const auto array_form = agents::read_flow_node(Json::array({"n", "agent", {10, -4.5}, name, nullptr, nullptr}));
    ASSERT_TRUE(array_form) << array_form.error().message;
    EXPECT_EQ(*array_form, *object_form);

    const auto style = agents::read_flow_node_style(Json::object());
    ASSERT_TRUE(style);
    EXPECT_EQ(*style, agents::FlowNodeStyle{});
    // The width is a whole number in the JSON and is read as floating point.
    EXPECT_EQ(agents::read_flow_node_style({{"width", 120}})->width, 120.0);

    // Data may stop after writes; payload and the two ids are then absent.
    const auto data = agents::read_flow_node_data(Json::array({"A", "d", nullptr, "4", {"k"}, "out"}));
    ASSERT_TRUE(data) << data.error().message;
    EXPECT_EQ(data->max_iterations, 4u);
    EXPECT_EQ(data->writes, "out");
    EXPECT_FALSE(data->parent_pipeline);
}

TEST(FlowDocument, EdgesAndTheDocumentTakeTheirDefaults) {
    // A null handle is absent, but the null `animated` further down is refused: a field with a
    // default may be left out, not set to null.
    const auto edge =
        agents::read_flow_edge({{"id", "e"}, {"source", "a"}, {"target", "b"}, {"sourceHandle", nullptr}});
    ASSERT_TRUE(edge) << edge.error().message;
    EXPECT_EQ(edge->type, "default");
    EXPECT_FALSE(edge->source_handle);
    EXPECT_FALSE(edge->animated);
    EXPECT_EQ(agents::read_flow_edge({{"id", "e"}, {"target", "b"}}).error().message, "missing field `source`");
    EXPECT_EQ(
        agents::read_flow_edge({{"id", "e"}, {"source", "a"}, {"target", "b"}, {"animated", nullptr}}).error().message,
        "invalid type: null, expected a boolean");
    // As with the document, a defaulted place is passed over: three elements are given, the fourth
    // may be missing, and the fifth is the first that may not, so 4 is reported.
    EXPECT_EQ(agents::read_flow_edge(Json::array({"e", "a", "b"})).error().message,
              "invalid length 4, expected struct FlowEdge with 9 elements");

    const auto flow = agents::parse_flow_definition(flow_with(node_with({{"name", "A"}})));
    ASSERT_TRUE(flow) << flow.error().message;
    EXPECT_EQ(flow->version, "1.0");
    // A missing version gives "1.0", but null is not taken as missing.
    EXPECT_EQ(error_of(agents::parse_flow_definition(Json{{"id", "f"},
                                                          {"name", "F"},
                                                          {"description", ""},
                                                          {"version", nullptr},
                                                          {"nodes", Json::array()},
                                                          {"edges", Json::array()}})),
              "invalid type: null, expected a string");
}

TEST(FlowDocument, DocumentTextIsParsedWithANestingLimit) {
    // The 200 opening brackets are matched by 200 closing ones, so the text is valid JSON and only
    // its depth can be refused. They sit in `payload`, below the arrays and objects of the
    // document itself.
    const std::string deep = R"({"id":"f","name":"F","description":"","nodes":[{"id":"n","type":"agent",)"
                             R"("position":[0,0],"data":{"name":"A","payload":)" +
                             std::string(200, '[') + std::string(200, ']') + "}}],\"edges\":[]}";
    const auto read = agents::read_flow_definition_text(deep);
    ASSERT_FALSE(read);
    // Only part of the message is compared, so the words around it may differ.
    EXPECT_NE(read.error().message.find("recursion limit"), std::string::npos) << read.error().message;
    // A repeated key keeps its last value before the reader sees it.
    const auto last =
        agents::read_flow_definition_text(R"({"id":"a","id":"b","name":"F","description":"","nodes":[],"edges":[]})");
    ASSERT_TRUE(last) << last.error().message;
    EXPECT_EQ(last->id, "b");
}

TEST(AgentConfig, FromFlowConfigCopiesNineFieldsAndLeavesModelAbsent) {
    // Not const, because its tool list is cleared at the end to show that the configs made from it
    // do not change.
    auto flow_config = agent_config({{"temperature", "0.2"},
                                     {"tools", {"read_file"}},
                                     {"model", "gpt"},
                                     {"systemPrompt", "be brief"},
                                     {"provider", "p"},
                                     {"modelId", "m"},
                                     {"canStopFeedback", true}});
    const auto config = agents::AgentConfig::from_flow_config("id", "name", "desc", flow_config);
    EXPECT_EQ(config.id, "id");
    EXPECT_EQ(config.name, "name");
    EXPECT_EQ(config.description, "desc");
    EXPECT_EQ(config.system_prompt, "be brief");
    EXPECT_EQ(config.provider, "p");
    EXPECT_EQ(config.model_id, "m");
    // `model` was set to "gpt" above, so this shows that the value is left behind and not merely
    // missing from the input.
    EXPECT_FALSE(config.model);
    EXPECT_FLOAT_EQ(*config.temperature, 0.2f);
    EXPECT_EQ(config.max_steps, 50u);
    EXPECT_EQ(config.reasoning_format, "none");
    EXPECT_EQ(config.delta_type, "message");
    EXPECT_TRUE(config.can_stop_feedback);
    ASSERT_EQ(config.tools.size(), 1u);
    // Independent copies of the tool list.
    const auto other = agents::AgentConfig::from_flow_config("id2", "n", "d", flow_config);
    flow_config.tools.clear();
    EXPECT_EQ(config.tools.size(), 1u);
    EXPECT_EQ(other.tools.size(), 1u);
}

}  // namespace

namespace {

TEST(FlowDocument, DocumentFormsAndFloatWordsAsTheListingShowsThem) {
    const Json nodes = Json::array(), edges = Json::array();
    // A full document in positional form with one element too many; extra places are refused,
    // whereas unknown keys are skipped.
    EXPECT_EQ(error_of(agents::parse_flow_definition(Json::array({"f", "F", "", "1.0", nodes, edges, 7}))),
              "invalid length 7, expected fewer elements in array");
    // Both lists are null and would give the same sentence, so this check does not show which one
    // is read first.
    EXPECT_EQ(error_of(agents::parse_flow_definition(
                  Json{{"id", "f"}, {"name", "F"}, {"description", ""}, {"nodes", nullptr}, {"edges", nullptr}})),
              "invalid type: null, expected a sequence");
    EXPECT_EQ(error_of(agents::parse_flow_definition(Json{{"id", "f"},
                                                          {"name", "F"},
                                                          {"description", ""},
                                                          {"version", nullptr},
                                                          {"nodes", nodes},
                                                          {"edges", edges}})),
              "invalid type: null, expected a string");
    EXPECT_EQ(error_of(agents::parse_flow_definition(
                  Json{{"id", "f"}, {"name", "F"}, {"description", ""}, {"nodes", nodes}})),
              "missing field `edges`");
    const auto read = agents::parse_flow_definition(
        Json{{"id", "f"}, {"name", "F"}, {"description", ""}, {"nodes", nodes}, {"edges", edges}, {"viewport", 1}});
    ASSERT_TRUE(read);
    EXPECT_EQ(read->version, "1.0");
    // The words are matched without regard to case and may carry a sign. Only the presence of a
    // value is checked here; the next checks look at the value itself.
    for (const char* word : {"NaN", "inf", "-Infinity", "+INF", "nan"})
        EXPECT_TRUE(agent_config({{"temperature", word}}).temperature.has_value()) << word;
    // NaN does not compare equal to itself, so an equality check could not be used.
    EXPECT_TRUE(std::isnan(*agent_config({{"temperature", "NaN"}}).temperature));
    EXPECT_TRUE(std::isinf(*agent_config({{"temperature", "-Infinity"}}).temperature));
    EXPECT_FLOAT_EQ(*agent_config({{"temperature", "1."}}).temperature, 1.0f);
    // No blanks are trimmed, at least one digit is needed beside the point or before the exponent,
    // hexadecimal is not read, and the special words must be complete: `inf` reads but `infinit`
    // does not.
    for (const char* bad : {"warm", " 1", ".", "e5", "0x10", "infinit"}) {
        auto config = agents::read_flow_agent_config(Json{{"temperature", bad}});
        // The error may only be asked for after a refusal, so the test stops here if the text was
        // read.
        ASSERT_FALSE(config) << bad;
        EXPECT_EQ(config.error().message, "invalid float literal") << bad;
    }
}

}  // namespace

namespace {

// The one rule every reader of memoryAgent goes by: trimmed, and a name
// unless blank; "none" names a memory like any other.
TEST(FlowDocument, TheWornMemoryIsTheTrimmedNameUnlessBlank) {
    // Each pair holds the field's value and the name expected from it. Empty text and mere spaces
    // or tabs count as no memory, just like an absent value.
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases{
        {std::nullopt, std::nullopt}, {"", std::nullopt}, {" \t ", std::nullopt},
        {" scribe ", "scribe"},       {"none", "none"},   {"new", "new"},
    };
    for (const auto& [value, worn] : cases) {
        agents::FlowAgentConfig config;
        // Set directly and not through the reader, so that the untrimmed values reach the function
        // as they are.
        config.memory_agent = value;
        EXPECT_EQ(agents::worn_memory(config), worn) << value.value_or("(absent)");
        agents::FlowDefinition flow;
        // One default node carrying only this config, so the answer for the flow depends on this
        // node alone.
        flow.nodes.emplace_back().data.agent_config = config;
        // The question about the flow must agree with the one about the config: yes exactly when a
        // name is left after trimming.
        EXPECT_EQ(agents::wears_memory(flow), worn.has_value()) << value.value_or("(absent)");
    }
}

}  // namespace
