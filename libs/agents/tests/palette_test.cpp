// The node palette.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quorvane/agents/palette.hpp"

namespace {

namespace agents = quorvane::agents;
using Names = std::vector<std::string>;

// Checks the catalog of flow components: its categories and counts, which components may be
// joined, and the JSON form with its field order. component looks a component up by name across
// the categories, returns the first match and throws when there is none, which fails the test at
// once. It returns a reference into the palette, so the palette has to stay alive as long as the
// reference is used; the tests hold it in a local variable for that reason.
const agents::PaletteComponent& component(const std::vector<agents::PaletteCategory>& palette, std::string_view name) {
    for (const auto& category : palette)
        for (const auto& c : category.components)
            if (c.name == name) return c;
    throw std::runtime_error("no component " + std::string(name));
}

// Keeps the order of the properties, so the comparisons below pin the order as well as the set of
// keys.
Names keys(const agents::PaletteComponent& c) {
    Names out;
    for (const auto& spec : c.properties) out.push_back(spec.key);
    return out;
}

TEST(Palette, CategoriesAndComponents) {
    const auto palette = agents::flow_component_catalog();
    ASSERT_EQ(palette.size(), 8u);
    EXPECT_EQ(palette.front().title, "Agents");
    EXPECT_EQ(palette.back().title, "Tools");
    std::size_t count = 0;
    for (const auto& category : palette) count += category.components.size();
    // Counts over all categories together; 18 of the 30 are in the last one, so a new tool changes
    // both numbers and the list of agent inputs below.
    EXPECT_EQ(count, 30u);
    EXPECT_EQ(palette.back().components.size(), 18u);

    const auto& agent = component(palette, "LLM Agent");
    EXPECT_EQ(keys(agent), (Names{"name", "description", "systemPrompt", "model", "maxSteps", "temperature",
                                  "canStopFeedback", "reasoningFormat", "deltaType"}));
    Names agent_inputs{"agent",         "linear_pipeline", "parallel_pipeline",
                       "feedback_loop", "message_trigger", "image_input"};
    // The input list holds one "tool" for each of the 18 tool components and is not reduced to
    // distinct names, which makes 6 + 18 = 24 entries.
    agent_inputs.insert(agent_inputs.end(), 18, "tool");
    EXPECT_EQ(agent.input_match_components, agent_inputs);

    const auto& tool = component(palette, "run_command");
    EXPECT_EQ(tool.node_type, "tool");
    EXPECT_EQ(keys(tool), (Names{"name", "description"}));
    EXPECT_EQ(tool.output_match_components, Names{"agent"});
    EXPECT_TRUE(tool.input_match_components.empty());

    // A trigger only starts things: it has outputs but accepts no input.
    const auto& trigger = component(palette, "Message Trigger");
    EXPECT_EQ(trigger.output_match_components.size(), 4u);
    EXPECT_TRUE(trigger.input_match_components.empty());
    EXPECT_EQ(component(palette, "Linear").input_match_components,
              (Names{"agent", "linear_pipeline", "parallel_pipeline", "feedback_loop", "message_trigger"}));
    EXPECT_EQ(component(palette, "Chat").input_match_components,
              (Names{"agent", "linear_pipeline", "parallel_pipeline", "feedback_loop"}));

    // Copies, not references, because they are changed below.
    auto group = component(palette, "Group");
    auto flow = component(palette, "Flow");
    EXPECT_EQ(group.properties.back().default_value, nlohmann::json("slate"));
    EXPECT_EQ(flow.properties.back().default_value, nlohmann::json("fuchsia"));
    // Group and Flow may differ in just three places: name, node type and the default of the last
    // property. Once these are made equal, comparing the whole components shows that everything
    // else agrees.
    flow.name = group.name;
    flow.node_type = group.node_type;
    flow.properties.back().default_value = group.properties.back().default_value;
    EXPECT_EQ(flow, group);
}

TEST(Palette, JsonFormKeepsFieldOrderAndLeavesOutAbsentMembers) {
    const auto palette = agents::flow_component_catalog();
    const auto& agent = component(palette, "LLM Agent");
    // Positions 1 and 7 are description and reasoningFormat in the key list checked in the test
    // above. The first has no default, placeholder or options, and none of these keys is written
    // for it.
    EXPECT_EQ(agents::to_json(agent.properties[1]).dump(),
              R"({"key":"description","label":"Description","field":"textarea"})");
    EXPECT_EQ(agents::to_json(agent.properties[7]).dump(),
              R"({"key":"reasoningFormat","label":"Reasoning Format","field":"select","default":"none",)"
              R"("options":["none","think_tags","reasoning_content"]})");
    // An ordinary literal is needed here, since a raw string would keep the \x escapes as plain
    // characters. The three bytes are the UTF-8 form of the ellipsis, which the output holds
    // unescaped.
    EXPECT_EQ(agents::to_json(component(palette, "Message Trigger").properties[2]).dump(),
              "{\"key\":\"message\",\"label\":\"Message\",\"field\":\"textarea\","
              "\"placeholder\":\"The message that starts the flow\xe2\x80\xa6\"}");
    // Choices picked by another property's value, in the order given; a
    // default before a placeholder, no options.
    agents::FieldSpec voice("voice", "Voice", "select");
    // A number on purpose: it must come out as 50 without quotes, so defaults keep their JSON
    // type.
    voice.default_value = 50;
    // The keys are deliberately out of alphabetical order, and alpha has no choices, to show that
    // an empty list is written as [] and not dropped.
    voice.options_by = agents::OptionsBy{"provider", {{"zeta", {"b", "a"}}, {"alpha", {}}}};
    voice.placeholder = "pick";
    EXPECT_EQ(agents::to_json(voice).dump(),
              R"({"key":"voice","label":"Voice","field":"select","default":50,)"
              R"("optionsBy":{"key":"provider","map":{"zeta":["b","a"],"alpha":[]}},"placeholder":"pick"})");

    // A copy that can be given a tool id. The agent further down has none, and its JSON lacks the
    // key.
    auto with_tool = component(palette, "read_file");
    with_tool.tool_id = "t-1";
    const auto json = agents::to_json(with_tool);
    // Walking the object gives the keys in the order they are stored, which is not alphabetical:
    // nodeType stands before inputMatchComponents.
    Names order;
    for (const auto& [key, value] : json.items()) order.push_back(key);
    EXPECT_EQ(order,
              (Names{"name", "toolId", "nodeType", "inputMatchComponents", "outputMatchComponents", "properties"}));
    EXPECT_FALSE(agents::to_json(agent).contains("toolId"));
    const auto whole = agents::palette_to_json(palette);
    EXPECT_EQ(whole[0].begin().key(), "title");
}

}  // namespace
