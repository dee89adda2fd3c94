// The project's workspace folder.
#include <gtest/gtest.h>

#include <fstream>

#include "quorvane/server/common/workspace_dirs.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace quorvane::server {
namespace {

namespace fs = std::filesystem;

class Workspace : public ::testing::Test {
protected:
    // The folder is declared before the HOME override that uses its path, so home and the project
    // root both lie inside it.
    quorvane::testing::TempDir dir;
    quorvane::testing::ScopedEnv home{"HOME", dir.path().string()};
    fs::path root = dir.path() / "shop";
};

TEST_F(Workspace, EnsureMakesWhatIsMissingAndNeverRewritesAFile) {
    // The root itself is not created by the test beforehand.
    ASSERT_TRUE(ensure_workspace_dirs(root));
    auto ws = workspace_data_dir(root);
    ASSERT_TRUE(ws);
    EXPECT_TRUE(fs::is_directory(*ws / "commands"));
    EXPECT_EQ(quorvane::testing::read_file(*ws / "settings.json"), "{}\n");
    EXPECT_EQ(quorvane::testing::read_file(*ws / "instructions.md"), "");

    // Text that is not JSON shows that an existing file is kept as it is, not parsed or repaired.
    // The second call restores the removed folder alone and leaves both edited files untouched.
    std::ofstream(*ws / "settings.json", std::ios::trunc) << "not json";
    std::ofstream(*ws / "instructions.md") << "be brief";
    fs::remove(*ws / "commands");
    ASSERT_TRUE(ensure_workspace_dirs(root));
    EXPECT_TRUE(fs::is_directory(*ws / "commands"));
    EXPECT_EQ(quorvane::testing::read_file(*ws / "settings.json"), "not json");
    EXPECT_EQ(quorvane::testing::read_file(*ws / "instructions.md"), "be brief");
}

}  // namespace
}  // namespace quorvane::server
