#pragma once
// A temporary git repository for the version service's tests: git runs for
// real, with a private HOME, no system configuration and a fixed identity.
#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/base/child_process.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace quorvane::core::testing {

class GitSandbox : public ::testing::Test {
protected:
    quorvane::testing::TempDir home;
    quorvane::testing::TempDir dir;
    quorvane::testing::ScopedEnv env_home{"HOME", home.path().string()};
    quorvane::testing::ScopedEnv env_nosystem{"GIT_CONFIG_NOSYSTEM", "1"};
    quorvane::testing::ScopedEnv env_author{"GIT_AUTHOR_NAME", "Tester"};
    quorvane::testing::ScopedEnv env_author_mail{"GIT_AUTHOR_EMAIL", "tester@localhost"};
    quorvane::testing::ScopedEnv env_committer{"GIT_COMMITTER_NAME", "Tester"};
    quorvane::testing::ScopedEnv env_committer_mail{"GIT_COMMITTER_EMAIL", "tester@localhost"};

    const std::filesystem::path& root() const { return dir.path(); }

    // Runs git in `where` (the repository by default); the test fails when it does.
    std::string git(std::vector<std::string> args, std::optional<std::filesystem::path> where = std::nullopt) {
        auto result = run(args, where);
        EXPECT_TRUE(result.status.success()) << "git " << args.front() << ": " << result.stderr_text;
        return result.stdout_text;
    }
    base::CommandResult run(std::vector<std::string> args, std::optional<std::filesystem::path> where = std::nullopt) {
        args.insert(args.begin(), "git");
        base::CommandOptions options;
        options.spawn.cwd = where.value_or(root());
        auto result = base::run_command(args, options);
        EXPECT_TRUE(result) << (result ? "" : result.error().message);
        return result ? *result : base::CommandResult{};
    }

    void init() { git({"init", "-q", "-b", "main"}); }
    // Writes the files (path, content) and commits everything with `message`.
    void commit(const std::string& message, std::initializer_list<std::pair<std::string, std::string>> files = {}) {
        for (const auto& [path, content] : files) dir.write(path, content);
        git({"add", "-A"});
        git({"commit", "-q", "--allow-empty", "-m", message});
    }
    std::string package_json(const std::string& version) const {
        return "{\n  \"name\": \"demo\",\n  \"version\": \"" + version + "\"\n}\n";
    }
};

}  // namespace quorvane::core::testing
