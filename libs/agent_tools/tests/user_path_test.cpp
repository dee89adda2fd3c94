/*
 * Checks how a search path reported by the user's login shell is obtained and merged with an
 * existing one. The merge is tested with path lists that mix a real temporary folder with system
 * folders, while the probe is pointed at small scripts standing in for the login shell. In both
 * halves std::nullopt means that there is nothing to use.
 */
#include <quorvane/agent_tools/shell/user_path.hpp>
#include <quorvane/testing/temp_dir.hpp>

#include <gtest/gtest.h>

#include <filesystem>

namespace quorvane::agent_tools {
namespace {

namespace stdfs = std::filesystem;
using quorvane::testing::TempDir;

TEST(MergeUserPath, ProbedEntriesFirstWithoutRepeats) {
    TempDir dir;
    const std::string bin = (dir.path() / "bin").string();
    stdfs::create_directory(bin);
    // The probed list gives bin and /usr/bin. From the second list, "/usr/bin/" counts as a repeat
    // despite its slash, bin is a repeat too, and empty entries vanish, leaving /bin and
    // /usr/local/bin to follow.
    EXPECT_EQ(merge_user_path(bin + ":/usr/bin::", "/usr/bin/:/bin::" + bin + ":/usr/local/bin"),
              bin + ":/usr/bin:/bin:/usr/local/bin");
    // When no probed entry is an existing folder the result is std::nullopt, not the second list
    // unchanged.
    EXPECT_EQ(merge_user_path("/no/such/folder:/nor/this", "/usr/bin"), std::nullopt);
    EXPECT_EQ(merge_user_path("", "/usr/bin"), std::nullopt);
    EXPECT_EQ(merge_user_path(bin, ""), bin);
}

class LoginPathProbe : public ::testing::Test {
protected:
    // The counter gives each script its own file, so one test can hold several at once.
    std::string shell(const std::string& body, bool executable = true) const {
        const auto path = dir_.write("shell-" + std::to_string(count_++), "#!/bin/sh\n" + body);
        if (executable) stdfs::permissions(path, stdfs::perms::owner_all);
        return path.string();
    }
    TempDir dir_;
    mutable int count_ = 0;
};

TEST_F(LoginPathProbe, TakesTheLastLineTheLoginShellPrints) {
    // Runs the probe's own command, after a greeting, with the login PATH.
    const std::string login =
        shell("echo 'Welcome back'\nPATH=/opt/tools/bin:/usr/bin; export PATH\nexec /bin/sh -c \"$2\"\n");
    // The script hands on its second argument, so this passes only if the probe puts its command
    // there, after one option argument.
    EXPECT_EQ(probe_login_path_with(login), "/opt/tools/bin:/usr/bin");
}

TEST_F(LoginPathProbe, NothingFromAShellThatCannotAnswer) {
    const std::pair<std::optional<std::string>, const char*> cases[] = {
        {std::nullopt, "no SHELL"},
        {std::string(), "empty SHELL"},
        {(dir_.path() / "missing").string(), "missing file"},
        {dir_.path().string(), "a folder"},
        {shell("printf %s /usr/bin\n", false), "not executable"},
        {shell("printf %s /usr/bin\nexit 1\n"), "fails"},
        {shell("exit 0\n"), "prints nothing"},
    };
    for (const auto& [login, why] : cases) EXPECT_EQ(probe_login_path_with(login), std::nullopt) << why;
    // One that never ends is given up on at the time-out.
    EXPECT_EQ(probe_login_path_with(shell("exec sleep 60\n"), std::chrono::milliseconds(100)), std::nullopt);
}

}  // namespace
}  // namespace quorvane::agent_tools
