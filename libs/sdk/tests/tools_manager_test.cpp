// The tools manager: registration, definitions, configuration merging and
// cutting a manager down to declared tools.
#include <gtest/gtest.h>

#include <algorithm>

#include "quorvane/sdk/tools_manager.hpp"

namespace quorvane::sdk {
namespace {

using nlohmann::json;

// Answers with the arguments text it received, prefixed by its tag.
class EchoTool : public AgentTool {
public:
    EchoTool(std::string name, std::string tag = "") : name_(std::move(name)), tag_(std::move(tag)) {}
    std::string name() const override { return name_; }
    std::string id() const override { return name_; }
    std::string description() const override { return "echoes its arguments"; }
    // The function's description carries the tag, not description(), so two tools of the same name
    // can be told apart from their definitions alone.
    json definition() const override {
        return json{{"type", "function"},
                    {"function", {{"name", name_}, {"description", tag_}, {"parameters", json::object()}}}};
    }
    // The check is an exact match on the text as received, so "fail" must reach the tool unmerged.
    // With an empty tag the result is precisely what the manager passed in.
    Result<std::string> execute(const std::string& arguments) const override {
        if (arguments == "fail") return fail(execution_failed("asked to"));
        return tag_ + arguments;
    }

private:
    std::string name_;
    std::string tag_;
};

TEST(ToolsManager, ConfigurationMerging) {
    struct Case {
        const char* name;
        std::optional<json> config;
        std::string arguments;
        std::string received;
    };
    // Merging needs two JSON objects: {"path":"/model","depth":2} with path fixed to "/fixed"
    // gives depth 2 and path "/fixed". Where either side is another JSON type, the arguments are
    // only parsed and written again, which drops their spaces. Objects written by dump() have
    // sorted keys, hence "a" before "b" in the third result; without a configuration nothing is
    // parsed, so the original order and spacing survive.
    const Case cases[] = {
        {"no configuration: text passes byte for byte", std::nullopt, "{ \"b\" : 1,\"a\":2 }", "{ \"b\" : 1,\"a\":2 }"},
        {"configuration wins on shared keys", json{{"path", "/fixed"}}, R"({"path":"/model","depth":2})",
         R"({"depth":2,"path":"/fixed"})"},
        {"arguments that are not JSON become the configuration", json{{"b", 1}, {"a", true}}, "not json",
         R"({"a":true,"b":1})"},
        {"a string configuration leaves arguments unmerged but compact", json("x"), "{ \"z\" : 1 }", R"({"z":1})"},
        {"array arguments stay unmerged but compact", json{{"a", 1}}, "[1, 2]", "[1,2]"},
    };
    // Each case gets its own manager, so a configuration set for one cannot leak into the next.
    for (const auto& c : cases) {
        ToolsManager manager;
        manager.register_tool(std::make_shared<EchoTool>("echo"));
        // No call at all is made for nullopt: the first case covers a tool that was never
        // configured, which differs from one configured with a JSON null.
        if (c.config) manager.set_tool_config("echo", *c.config);
        auto result = manager.execute_tool("echo", c.arguments);
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(*result, c.received) << c.name;
    }
}

TEST(ToolsManager, ErrorsAndTheirTexts) {
    ToolsManager manager;
    manager.register_tool(std::make_shared<EchoTool>("echo"));
    auto missing = manager.execute_tool("nope", "{}");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "Tool not found: nope");
    auto failed = manager.execute_tool("echo", "fail");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "Execution failed: asked to");
    // No tool is involved here; this pins only the prefix that display() puts before a request
    // error's text.
    EXPECT_EQ(request_error("timed out").display(), "Request error: timed out");
}

TEST(ToolsManager, ReplacingAToolAndSharedContents) {
    ToolsManager manager;
    EXPECT_TRUE(manager.get_tool_definitions().empty());
    // The copy is taken while the manager is still empty, so whatever it later sees or changes in
    // the original can only come through shared storage.
    ToolsManager copy = manager;  // shares the maps
    manager.register_tool(std::make_shared<EchoTool>("echo", "first"));
    // Registering under a taken name replaces the tool, here through the other handle: one
    // definition remains, and executing "x" through the first manager gives "secondx".
    copy.register_tool(std::make_shared<EchoTool>("echo", "second"));
    auto definitions = manager.get_tool_definitions();
    ASSERT_EQ(definitions.size(), 1u);
    EXPECT_EQ(definitions[0]["function"]["description"], "second");
    EXPECT_EQ(manager.list_tools().size(), 1u);
    EXPECT_EQ(*manager.execute_tool("echo", "x"), "secondx");
}

TEST(ToolsManager, WithToolsCutsDownAndDropsConfigurations) {
    ToolsManager manager;
    manager.register_tool(std::make_shared<EchoTool>("a"));
    manager.register_tool(std::make_shared<EchoTool>("b"));
    manager.set_tool_config("a", json{{"k", 1}});
    auto [subset, missing] = manager.with_tools({"zeta", "a", "alpha"});
    // Missing names come back in the order they were asked for; a sorted result would put "alpha"
    // first.
    EXPECT_EQ(missing, (std::vector<std::string>{"zeta", "alpha"}));
    ASSERT_EQ(subset.list_tools().size(), 1u);
    EXPECT_NE(subset.get_tool("a"), nullptr);
    EXPECT_EQ(subset.get_tool("b"), nullptr);
    // Text that is not JSON reveals a leftover configuration: had {"k":1} come along, the tool
    // would have received that object instead of "raw text".
    EXPECT_EQ(*subset.execute_tool("a", "raw text"), "raw text");
    // The new manager has maps of its own.
    subset.register_tool(std::make_shared<EchoTool>("c"));
    EXPECT_EQ(manager.get_tool("c"), nullptr);
}

}  // namespace
}  // namespace quorvane::sdk
