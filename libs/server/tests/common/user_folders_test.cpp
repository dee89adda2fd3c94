/*
 * Checks the set-up of the user's folders under a temporary HOME. Each test runs
 * `ensure_user_folders` or `logs_dir` and then looks at the disk: what a first start creates, what
 * a later start leaves alone, and what happens when a link or a read-only folder is in the way.
 * The fixture points HOME at the temporary folder before the test body runs, so the real home is
 * not touched.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "quorvane/server/common/user_folders.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace quorvane::server {
namespace {

using quorvane::testing::read_file;

class UserFolders : public ::testing::Test {
protected:
    // Must be declared before `env`, whose initializer reads its path: members are built in the
    // order of declaration.
    quorvane::testing::TempDir home;
    quorvane::testing::ScopedEnv env{"HOME", home.path().string()};
    std::filesystem::path user() const { return home.path() / ".quorvane" / "USER"; }
};

TEST_F(UserFolders, FirstStartCreatesTheScopeAndItsInitialFiles) {
    ASSERT_TRUE(ensure_user_folders());
    EXPECT_TRUE(std::filesystem::is_directory(user() / "commands"));
    EXPECT_EQ(read_file(user() / "settings.json"), "{}\n");
    EXPECT_TRUE(std::filesystem::exists(user() / "instructions.md"));
    EXPECT_EQ(std::filesystem::file_size(user() / "instructions.md"), 0u);
    EXPECT_EQ(read_file(user() / "custom-models.json"), "[]\n");
    EXPECT_EQ(read_file(user() / "assets.json"), "[]\n");
    // Custom models hold their endpoints' keys.
    EXPECT_EQ(std::filesystem::status(user() / "custom-models.json").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(UserFolders, ExistingFilesAreNeverRewrittenAndMissingOnesComeBack) {
    ASSERT_TRUE(ensure_user_folders());
    home.write(".quorvane/USER/settings.json", "{\"theme\":\"dark\"}");
    // An empty file is not valid JSON, so this shows that a file's presence decides, not its
    // content.
    home.write(".quorvane/USER/custom-models.json", "");  // empty or damaged stays as it is
    std::filesystem::remove(user() / "assets.json");
    ASSERT_TRUE(ensure_user_folders());
    EXPECT_EQ(read_file(user() / "settings.json"), "{\"theme\":\"dark\"}");
    EXPECT_EQ(read_file(user() / "custom-models.json"), "");
    EXPECT_EQ(read_file(user() / "assets.json"), "[]\n");
}

TEST_F(UserFolders, ALinkInPlaceOfSettingsIsNotFollowed) {
    std::filesystem::create_directories(user());
    const auto outside = home.path() / "outside.json";
    // The target does not exist, so a create that followed the link would make `outside.json`,
    // which the last check would find.
    std::filesystem::create_symlink(outside, user() / "settings.json");  // dangling
    ASSERT_TRUE(ensure_user_folders());
    EXPECT_FALSE(std::filesystem::exists(outside));
}

TEST_F(UserFolders, AFailedCreateStopsBeforeTheLaterFiles) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    std::filesystem::create_directories(user() / "commands");
    // Without the write permission, names in the folder can still be looked up but no new file can
    // be created.
    std::filesystem::permissions(user(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    auto made = ensure_user_folders();
    // Given back before the checks, so that the temporary folder can be removed afterwards even if
    // one of them fails.
    std::filesystem::permissions(user(), std::filesystem::perms::owner_all);
    EXPECT_FALSE(made);
    EXPECT_FALSE(std::filesystem::exists(user() / "instructions.md"));
    EXPECT_FALSE(std::filesystem::exists(user() / "assets.json"));
}

TEST_F(UserFolders, LogsDirIsCreatedWithItsParents) {
    // Nothing has created `.quorvane` at this point, so the call has to make the parent as well as
    // `logs`.
    auto dir = logs_dir();
    ASSERT_TRUE(dir);
    EXPECT_EQ(*dir, home.path() / ".quorvane" / "logs");
    EXPECT_TRUE(std::filesystem::is_directory(*dir));
    EXPECT_EQ(image_keys_path(), user() / "image-keys.json");
}

}  // namespace
}  // namespace quorvane::server
