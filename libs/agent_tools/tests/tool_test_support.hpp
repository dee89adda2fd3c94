#pragma once
// Shared set-up of the agent tool tests: a workspace in a temporary folder
// (with HOME pointed at another one, so the user's git settings cannot change
// what the walker skips) and helpers that run a tool and read its answer.
#include <quorvane/agent_tools/executor/tool.hpp>
#include <quorvane/agent_tools/executor/tool_context.hpp>
#include <quorvane/base/child_process.hpp>
#include <quorvane/testing/temp_dir.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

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

    // Runs the real git in `dir` (the workspace by default) with a fixed
    // author and committer; its standard output.
    std::string git(std::vector<std::string> args, const std::filesystem::path& dir = {}) const {
        args.insert(args.begin(), "git");
        base::CommandOptions options;
        options.spawn.cwd = dir.empty() ? root() : dir;
        for (const char* who : {"AUTHOR", "COMMITTER"}) {
            options.spawn.env[std::string("GIT_") + who + "_NAME"] = "Tess";
            options.spawn.env[std::string("GIT_") + who + "_EMAIL"] = "tess@example.com";
        }
        options.spawn.env["GIT_CONFIG_NOSYSTEM"] = "1";
        auto ran = base::run_command(args, options);
        EXPECT_TRUE(ran && ran->status.code == 0) << (ran ? ran->stderr_text : ran.error().message);
        return ran ? ran->stdout_text : std::string();
    }

    quorvane::testing::TempDir home_;
    quorvane::testing::ScopedEnv home_env_;
    quorvane::testing::ScopedEnv xdg_env_;
    quorvane::testing::TempDir dir_;
    ToolContext context_;
};

}  // namespace quorvane::agent_tools::test_support
