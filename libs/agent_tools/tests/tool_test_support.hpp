#pragma once
// Shared set-up of the agent tool tests: a workspace in a temporary folder
// (with HOME pointed at another one, so the user's git settings cannot change
// what the walker skips) and helpers that run a tool and read its answer.
#include <quorvane/agent_tools/executor/tool.hpp>
#include <quorvane/agent_tools/executor/tool_context.hpp>
#include <quorvane/testing/temp_dir.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace quorvane::agent_tools::test_support {

class Workspace : public ::testing::Test {
protected:
    Workspace()
        : home_env_("HOME", home_.path().string()),
          xdg_env_("XDG_CONFIG_HOME", (home_.path() / ".config").string()),
          context_(dir_.path()) {}

    const std::filesystem::path& root() const { return dir_.path(); }
    void make_dir(const std::string& rel) const { std::filesystem::create_directories(dir_ / rel); }

    // The tool's answer; fails the test when it is an error.
    nlohmann::json ok(const LibraryTool& tool, nlohmann::json args) const {
        auto answer = tool.execute(std::move(args), context_);
        EXPECT_TRUE(answer.has_value()) << (answer ? "" : answer.error().display());
        return answer ? *answer : nlohmann::json();
    }
    // The display text of the tool's error; fails the test when it answers.
    std::string error(const LibraryTool& tool, nlohmann::json args) const {
        auto answer = tool.execute(std::move(args), context_);
        EXPECT_FALSE(answer.has_value()) << (answer ? answer->dump() : "");
        return answer ? std::string() : answer.error().display();
    }

    quorvane::testing::TempDir home_;
    quorvane::testing::ScopedEnv home_env_;
    quorvane::testing::ScopedEnv xdg_env_;
    quorvane::testing::TempDir dir_;
    ToolContext context_;
};

}  // namespace quorvane::agent_tools::test_support
