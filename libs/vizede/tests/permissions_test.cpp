#include <gtest/gtest.h>

#include <algorithm>

#include "quorvane/testing/temp_dir.hpp"
#include "quorvane/vizede/permissions.hpp"

namespace quorvane::vizede {
namespace {

bool has(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(ToolsForPermissionMode, GrantsGrowWithTheModeAndUnknownModesAreQuoted) {
    struct Case {
        std::optional<std::string> mode;
        std::size_t count;
        std::vector<std::string> granted;
        std::vector<std::string> withheld;
    };
    const std::vector<Case> cases = {
        {std::nullopt, 13, {"read_file", "set_result", "channel_read"}, {"edit_file", "run_command", "recall_memory"}},
        {"default", 13, {"git_read", "code_search"}, {"create_file", "delete", "write_whiteboard"}},
        {"acceptEdits", 19, {"edit_file", "create_dirs", "copy_path", "read_file"}, {"run_command", "delete"}},
        {"bypassPermissions", 21, {"run_command", "delete", "move_path"}, {"recall_memory", "speak"}},
    };
    for (const auto& c : cases) {
        auto names = tools_for_permission_mode(c.mode);
        ASSERT_TRUE(names) << c.mode.value_or("(none)");
        EXPECT_EQ(names->size(), c.count) << c.mode.value_or("(none)");
        for (const auto& n : c.granted) EXPECT_TRUE(has(*names, n)) << n;
        for (const auto& n : c.withheld) EXPECT_FALSE(has(*names, n)) << n;
    }
    for (const std::string_view bad_text : {"AcceptEdits", "", "bypass"}) {
        const std::string bad(bad_text);
        auto refused = tools_for_permission_mode(bad);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, "runner error: unknown permission mode: \"" + bad + "\"");
    }
}

TEST(ToolsForPermissionMode, LeastModeOfATool) {
    EXPECT_EQ(mode_for_tool("edit_file"), "acceptEdits");
    EXPECT_EQ(mode_for_tool("copy_path"), "acceptEdits");
    EXPECT_EQ(mode_for_tool("run_command"), "bypassPermissions");
    EXPECT_EQ(mode_for_tool("delete"), "bypassPermissions");
    EXPECT_EQ(mode_for_tool("read_file"), std::nullopt);
    EXPECT_EQ(mode_for_tool("recall_memory"), std::nullopt);
}

TEST(DeriveAgentId, NameBasedUuidOfTheTaskUnlessAnAgentIsGiven) {
    struct Case {
        std::string task;
        std::optional<std::string> given;
        std::string id;
    };
    const std::vector<Case> cases = {
        {"task-1", std::nullopt, "64626f51-0526-59a0-aced-6776ace4da0a"},
        {"Task-1", std::nullopt, "ec464e35-bd60-545b-9d53-56482c0ec43d"},
        {"", std::nullopt, "4071de1a-e47b-5617-aa4a-ad3e674887e8"},
        {"task-1", "mem-agent", "mem-agent"},
    };
    for (const auto& c : cases) EXPECT_EQ(derive_agent_id(c.task, c.given), c.id) << c.task;
}

TEST(RunIdentity, BlankChannelIsNone) {
    EXPECT_EQ(run_identity("t", std::string("  \n"), std::nullopt).channel, std::nullopt);
    EXPECT_EQ(run_identity("t", std::string(" ops "), std::nullopt).channel, "ops");
}

TEST(ResolveToolWorkspace, RefusesAFileOrMissingFolderAndOffersSetResultOnlyWithADataFolder) {
    testing::TempDir home;
    testing::TempDir work;
    ::setenv("HOME", home.path().c_str(), 1);
    const auto file = work.write("plain.txt", "x");
    for (const auto& bad : std::vector<std::string>{file.string(), (work.path() / "missing").string()}) {
        auto refused = resolve_tool_workspace(bad, std::nullopt, run_identity("t", std::nullopt, std::nullopt));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, "runner error: agent workdir \"" + bad +
                                               "\" is not a directory — tool runs require a real workspace");
    }
    auto without =
        resolve_tool_workspace(work.path().string(), std::nullopt, run_identity("t", std::nullopt, std::nullopt));
    ASSERT_TRUE(without) << without.error().message;
    EXPECT_EQ(without->tools->tool("set_result"), nullptr);
    auto with = resolve_tool_workspace(work.path().string(), work.path() / "run",
                                       run_identity("t", std::nullopt, std::nullopt));
    ASSERT_TRUE(with) << with.error().message;
    EXPECT_NE(with->tools->tool("set_result"), nullptr);

    auto kept = keep_granted_tools(*with->tools, *tools_for_permission_mode(std::string("acceptEdits")));
    auto ran = kept->execute("run_command", {{"command", "true"}});
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().display(), "Not found: Tool not found: run_command");
}

}  // namespace
}  // namespace quorvane::vizede
