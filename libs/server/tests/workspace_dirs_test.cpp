// The project's workspace folder and the command routes' file work.
#include <gtest/gtest.h>

#include <fstream>

#include "quorvane/server/projects/workspace_dirs.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace quorvane::server {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary folder as HOME, so user scope commands never touch the real
// home directory. The order of the members matters: home and root are both initialised from dir,
// which has to exist first.
class Workspace : public ::testing::Test {
protected:
    quorvane::testing::TempDir dir;
    quorvane::testing::ScopedEnv home{"HOME", dir.path().string()};
    fs::path root = dir.path() / "shop";
};

// Missing entries are made again on the second call, but a file that exists is kept even when its
// content is not valid JSON, so a user's edits survive.
TEST_F(Workspace, EnsureMakesWhatIsMissingAndNeverRewritesAFile) {
    ASSERT_TRUE(ensure_workspace_dirs(root));
    auto ws = workspace_data_dir(root);
    ASSERT_TRUE(ws);
    EXPECT_TRUE(fs::is_directory(*ws / "commands"));
    EXPECT_EQ(quorvane::testing::read_file(*ws / "settings.json"), "{}\n");
    EXPECT_EQ(quorvane::testing::read_file(*ws / "instructions.md"), "");

    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // folders are ensured again.
    std::ofstream(*ws / "settings.json", std::ios::trunc) << "not json";
    std::ofstream(*ws / "instructions.md") << "be brief";
    fs::remove(*ws / "commands");
    ASSERT_TRUE(ensure_workspace_dirs(root));
    EXPECT_TRUE(fs::is_directory(*ws / "commands"));
    EXPECT_EQ(quorvane::testing::read_file(*ws / "settings.json"), "not json");
    EXPECT_EQ(quorvane::testing::read_file(*ws / "instructions.md"), "be brief");
}

// Both scopes run through the same life of a command: create, refuse a duplicate, update, refuse
// an unknown name, delete, refuse a second delete. The steps build on each other, so their order
// matters.
TEST_F(Workspace, CommandsAreCreatedUpdatedAndDeletedOnlyWhenTheTestAllows) {
    for (const auto scope : {CommandScope::User, CommandScope::Workspace}) {
        ASSERT_TRUE(create_command("deploy", "Ship it", "Run the deploy.\n", scope, root));
        auto path = command_path(scope, "deploy", root);
        ASSERT_TRUE(path);
        EXPECT_EQ(quorvane::testing::read_file(*path), "---\ndescription: \"Ship it\"\n---\nRun the deploy.\n");

        auto again = create_command("deploy", "", "other", scope, root);
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().kind, Error::Kind::AlreadyExists);
        EXPECT_EQ(again.error().message, "command 'deploy' already exists at this scope");
        // A refused create must leave the first file as it was.
        EXPECT_EQ(quorvane::testing::read_file(*path), "---\ndescription: \"Ship it\"\n---\nRun the deploy.\n");

        // An empty description drops the front matter block altogether, leaving just the body.
        // Update replaces the whole file and keeps nothing of the earlier description.
        ASSERT_TRUE(update_command("deploy", "", "Just this.", scope, root));
        EXPECT_EQ(quorvane::testing::read_file(*path), "Just this.");

        auto missing = update_command("release", "", "x", scope, root);
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().kind, Error::Kind::NotFound);
        EXPECT_EQ(missing.error().message, "command 'release' not found at this scope");
        // Updating never creates a file, so a mistyped name cannot leave a new command behind.
        EXPECT_FALSE(fs::exists(path->parent_path() / "release.md"));

        ASSERT_TRUE(delete_command("deploy", scope, root));
        EXPECT_FALSE(fs::exists(*path));
        auto twice = delete_command("deploy", scope, root);
        ASSERT_FALSE(twice);
        EXPECT_EQ(twice.error().kind, Error::Kind::NotFound);
    }
    // The user scope is resolved from HOME and needs no project.
    EXPECT_EQ(command_path(CommandScope::User, "deploy", std::nullopt).value(),
              dir.path() / ".quorvane" / "USER" / "commands" / "deploy.md");
}

TEST_F(Workspace, CommandNamesAndTheWorkspaceScopeAreChecked) {
    // An empty name and one of 65 letters get the same sentence as a bad character. Refusing
    // slashes keeps the resulting path inside the commands folder.
    for (const std::string& name : std::vector<std::string>{"", ".hidden", "a/b", "../x", "sp ace", std::string(65, 'a')}) {
        auto path = command_path(CommandScope::User, name, std::nullopt);
        ASSERT_FALSE(path) << name;
        EXPECT_EQ(path.error().message, "name contains illegal character: " + name);
    }
    auto no_project = create_command("deploy", "", "x", CommandScope::Workspace, std::nullopt);
    ASSERT_FALSE(no_project);
    EXPECT_EQ(no_project.error().message, "Cannot resolve workspace command path: no active project");
}

}  // namespace
}  // namespace quorvane::server
