/*
 * Checks how a Node.js program is located, from reading version folder names to choosing among the
 * places a user may have installed it. The cases on the fixture run against a temporary home and
 * program folder named in the environment, so each one decides what the search sees by writing
 * files. Those files are empty or hold plain text, because a fitting name in the right place is
 * all that these cases need. Several cases search again after adding a file, which shows the order
 * of preference.
 */
#include "quorvane/core/services/node_locator.hpp"

#include <gtest/gtest.h>

#include "quorvane/testing/temp_dir.hpp"

namespace quorvane::core {
namespace {

using quorvane::testing::ScopedEnv;
using quorvane::testing::TempDir;

// The parts between dots are read one by one, and a part that is not wholly a number counts as 0
// without spoiling the others: "1.2.3-rc.1" gives 1, 2, 0 because "3-rc" fails. A part too big for
// its type also becomes 0, and a fourth part is ignored.
TEST(NodeLocator, ParsesVersionFolderNames) {
    struct Case {
        const char* text;
        NodeVersion expected;
    };
    const Case cases[] = {
        {"v20.11.1", {20, 11, 1}},
        {"20", {20, 0, 0}},
        {"v18.x", {18, 0, 0}},
        {"vv1.2.3", {1, 2, 3}},
        {"1.2.3.4", {1, 2, 3}},
        {"1.2.3-rc.1", {1, 2, 0}},
        {"+4.+5.6", {4, 5, 6}},
        {"-1.2.3", {0, 2, 3}},
        {"lts", {0, 0, 0}},
        {"", {0, 0, 0}},
        {"99999999999999999999.1", {0, 1, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_node_version(c.text), c.expected) << c.text;
}

TEST(NodeLocator, ExecutableCandidate) {
    TempDir dir;
    dir.write("a/node", "");
    dir.write("b/node.exe", "");
    dir.write("c/tool.sh", "");
    EXPECT_EQ(executable_candidate(dir / "a/node"), dir / "a/node");
    EXPECT_EQ(executable_candidate(dir / "b/node"), dir / "b/node.exe");
    EXPECT_EQ(executable_candidate(dir / "c/tool"), std::nullopt);
    EXPECT_EQ(executable_candidate(dir / "a"), std::nullopt);  // a folder is no program
}

// A HOME and PATH of our own; nothing of the machine's Node set-up is seen
// except the fixed system places, which the cases below never reach.
class NodeSearch : public ::testing::Test {
protected:
    // The folders must stay declared above the variables: members are initialized in declaration
    // order, and HOME and PATH are built from these paths.
    TempDir home_;
    TempDir bin_;
    ScopedEnv node_{"QUORVANE_NODE", std::nullopt};
    ScopedEnv home_env_{"HOME", home_.path().string()};
    ScopedEnv path_env_{"PATH", bin_.path().string()};
};

TEST_F(NodeSearch, ConfiguredProgramWinsAsGiven) {
    bin_.write("node", "");
    // The path does not exist and PATH holds a usable node, so a check for existence or a fallback
    // would show up here.
    ScopedEnv node("QUORVANE_NODE", "/opt/tools/node-that-is-not-there");
    EXPECT_EQ(find_node_binary(), "/opt/tools/node-that-is-not-there");
}

TEST_F(NodeSearch, EmptyConfiguredProgramIsIgnored) {
    bin_.write("node", "");
    ScopedEnv node("QUORVANE_NODE", "");
    EXPECT_EQ(find_node_binary(), bin_ / "node");
}

TEST_F(NodeSearch, PathPrefersNodeOverNodeExe) {
    bin_.write("node.exe", "");
    EXPECT_EQ(find_node_binary(), bin_ / "node.exe");
    bin_.write("node", "");
    EXPECT_EQ(find_node_binary(), bin_ / "node");
}

TEST_F(NodeSearch, PathSkipsEmptyAndRelativeEntries) {
    // A "node" in the current folder must not be found through "" or ".".
    TempDir cwd;
    cwd.write("node", "");
    cwd.write("rel/node", "");
    // The current folder belongs to the whole process, so it is saved and put back at the end. The
    // checks between are EXPECT, not ASSERT, so a failure still reaches that line.
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(cwd.path());
    ScopedEnv path("PATH", ":.:rel::" + bin_.path().string());
    EXPECT_EQ(find_in_path("node"), std::nullopt);
    bin_.write("node", "");
    EXPECT_EQ(find_in_path("node"), bin_ / "node");
    std::filesystem::current_path(old);
}

TEST_F(NodeSearch, NewestNvmVersionByNumber) {
    // Compared as text, v20.9.0 would beat v20.11.1, since '9' sorts after '1'; as numbers, 11
    // beats 9.
    for (const char* v : {"v18.19.0", "v20.11.1", "v20.9.0"})
        home_.write(std::string(".nvm/versions/node/") + v + "/bin/node", "");
    home_.write(".nvm/versions/node/v99.0.0/README", "no binary here");
    EXPECT_EQ(find_node_binary(), home_ / ".nvm/versions/node/v20.11.1/bin/node");
}

// A name without numbers reads as 0.0.0, so it is chosen when alone but loses to v16.0.0.
TEST_F(NodeSearch, UnnamedNvmFolderOnlyWhenAlone) {
    home_.write(".nvm/versions/node/system/bin/node", "");
    EXPECT_EQ(find_node_binary(), home_ / ".nvm/versions/node/system/bin/node");
    home_.write(".nvm/versions/node/v16.0.0/bin/node", "");
    EXPECT_EQ(find_node_binary(), home_ / ".nvm/versions/node/v16.0.0/bin/node");
}

// Each step adds a place that ranks higher and leaves the earlier ones there, so a changed answer
// proves the order.
TEST_F(NodeSearch, FnmThenVolta) {
    home_.write(".volta/bin/node", "");
    EXPECT_EQ(find_node_binary(), home_ / ".volta/bin/node");
    home_.write(".fnm/node-versions/v18.0.0/installation/bin/node", "");
    EXPECT_EQ(find_node_binary(), home_ / ".fnm/node-versions/v18.0.0/installation/bin/node");
    // The first fnm folder wins even with an older version.
    home_.write(".local/share/fnm/node-versions/v16.0.0/installation/bin/node", "");
    EXPECT_EQ(find_node_binary(), home_ / ".local/share/fnm/node-versions/v16.0.0/installation/bin/node");
}

}  // namespace
}  // namespace quorvane::core
