/*
 * Pins the text rules that turn a path into a project id, a root-relative name or a path inside a
 * project, then the folders built from those ids. The first tests compare strings on made-up
 * paths. The fixture-based ones point HOME at a temporary folder, because the workspace, index and
 * state locations derive from it. The two halves meet in the project id, which names a project's
 * folder under WORKSPACE, where the migration test looks for the moved index.
 */
#include "quorvane/core/path.hpp"
#include "quorvane/core/registry/project_paths.hpp"

#include "quorvane/testing/temp_dir.hpp"
#include "store_log_capture.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quorvane::core {
namespace {

namespace fs = std::filesystem;

// A run of characters other than letters, digits, '.' and '_' becomes one dash, and dashes at
// either end are dropped. In "/x//(y)#?z--" the run "//(" gives one dash, ")#?" another, and the
// closing "--" vanishes, leaving "x-y-z".
TEST(ProjectId, MapsRootsToIds) {
    struct Case {
        const char* root;
        const char* id;
    };
    // Ids are not unique: "/a b" and "/a-b" both give "a-b". A root made up of separators alone
    // gives an empty id.
    const Case cases[] = {
        {"/home/ann/src/web.app", "home-ann-src-web.app"},
        {"C:\\Users\\Ann\\My Project", "C-Users-Ann-My-Project"},
        {"\\\\?\\C:\\code\\app", "C-code-app"},
        {"/a b", "a-b"},
        {"/a-b", "a-b"},
        {"/srv/Ünïcode/数据/x²", "srv-Ünïcode-数据-x²"},
        {"/srv/keep_this/and.that", "srv-keep_this-and.that"},
        {"/x//(y)#?z--", "x-y-z"},
        {"/:/\\", ""},
        {"/p/\xff\xfe/q", "p-q"},  // invalid UTF-8 counts as other characters
    };
    for (const auto& c : cases) EXPECT_EQ(project_id_for_root(fs::path(c.root)), c.id) << c.root;
}

TEST(ProjectId, KeepsCaseAndNeverDoublesDashes) {
    // Case is kept because paths differing in case can be two folders on Linux.
    EXPECT_NE(project_id_for_root("/Work/App"), project_id_for_root("/work/app"));
    // A dash already in the path joins the run around it, so "  --  " shrinks to a single dash
    // just as plain spaces would.
    const std::string id = project_id_for_root("/--a  --  b--/");
    EXPECT_EQ(id, "a-b");
}

TEST(PathForms, RelativeToRoot) {
    const fs::path root = "/w/app";
    // The root itself is an empty string, while a path outside it is nullopt; callers must keep
    // the two apart.
    EXPECT_EQ(relative_to_root("/w/app", root), std::optional<std::string>(""));
    EXPECT_EQ(relative_to_root("/w/app/src/a.rs", root), std::optional<std::string>("src/a.rs"));
    // Sharing the text "/w/app" is not enough: the next character has to be '/', and here it is
    // '-'.
    EXPECT_EQ(relative_to_root("/w/app-old/x", root), std::nullopt);
    EXPECT_EQ(relative_to_root("/w/App/x", root), std::nullopt);
    EXPECT_EQ(relative_to_root("/w", root), std::nullopt);
    // The file-system root has no path under it: the character after it is not '/'.
    EXPECT_EQ(relative_to_root("/x", fs::path("/")), std::nullopt);
}

TEST(PathForms, StripProjectRootAndParent) {
    const fs::path root = "/w/app";
    EXPECT_EQ(strip_project_root("/w/app/src/a.rs", root), "src/a.rs");
    // Unlike relative_to_root, this removes the root as plain text without looking for a '/' after
    // it, and a path that lacks the root loses just its leading slash. The result therefore
    // doesn't tell whether the path was inside the project.
    EXPECT_EQ(strip_project_root("/w/app-old/x", root), "-old/x");
    EXPECT_EQ(strip_project_root("/elsewhere/x", root), "elsewhere/x");
    EXPECT_EQ(strip_project_root("/w/app", root), "");

    EXPECT_EQ(slash_parent_dir("a/b/c.rs"), "a/b");
    EXPECT_EQ(slash_parent_dir("c.rs"), "");
    // A slash in first position leaves nothing before it, so this reads the same as a name with no
    // slash.
    EXPECT_EQ(slash_parent_dir("/c.rs"), "");
}

// These functions take paths as the file system spells them, so a backslash stays part of the
// name. project_relative_path differs: it takes client input and splits on backslashes.
TEST(PathForms, BackslashIsAFileNameCharacterOnLinux) {
    EXPECT_EQ(to_slash_path("/w/a\\b"), "/w/a\\b");
    EXPECT_EQ(relative_to_root("/w/app/a\\b.rs", "/w/app"), std::optional<std::string>("a\\b.rs"));
}

// Dots are resolved before the result is judged: "a/../b" stays inside and is accepted, while
// "a/../../x" goes down one level and up two, ending above the root. Absolute input is accepted
// only at or under the root, and empty input means the root itself.
TEST(PathForms, ProjectRelativePath) {
    const fs::path root = "/proj";
    struct Case {
        const char* input;
        std::optional<fs::path> expected;
    };
    const Case cases[] = {
        {"../x", std::nullopt},
        {"a/../../x", std::nullopt},
        {"a/./b//c", fs::path("/proj/a/b/c")},
        {"a/../b", fs::path("/proj/b")},
        {"/proj/src/x.rs", fs::path("/proj/src/x.rs")},
        {"/proj", fs::path("/proj")},
        {"", fs::path("/proj")},
        {"/other/x", std::nullopt},
        {"/Proj/a", std::nullopt},
        {"/proj-old/a", std::nullopt},
        {"a\\b", fs::path("/proj/a/b")},
        {"src\\..\\x", fs::path("/proj/x")},
        {"\\src\\a.rs", std::nullopt},
        {"..\\x", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(project_relative_path(root, c.input), c.expected) << c.input;
}

TEST(PathForms, AClientPathHoldingNulNamesNothing) {
    using namespace std::string_literals;
    // The s suffix keeps the bytes after each NUL; a plain literal converted to std::string would
    // stop at the first one. System calls stop there too, so "keep.txt\0.bak" would reach them as
    // "keep.txt".
    for (const std::string& input : {"..\0"s, "sub/..\0"s, "keep.txt\0.bak"s, "\0"s}) {
        EXPECT_FALSE(is_usable_client_path(input));
        EXPECT_EQ(project_relative_path("/proj", input), std::nullopt);
    }
    EXPECT_TRUE(is_usable_client_path("a/b.txt"));
}

TEST(PathText, KeepsTheBytesOfANameThatIsNotUtf8) {
    // A byte that is not valid UTF-8 is written as U+FFFD followed by its two hex digits, so 0xff
    // becomes that mark and "FF". The literal is split because "\xBDFF" would be read as one long
    // hex escape.
    EXPECT_EQ(path_text(fs::path("/a/\xff/b")),
              "/a/\xEF\xBF\xBD"
              "FF/b");
    EXPECT_EQ(path_text(fs::path("/ä/b")), "/ä/b");
    // And a client path in that form is read back to those bytes.
    EXPECT_EQ(project_relative_path("/r",
                                    "a/\xEF\xBF\xBD"
                                    "FF/b"),
              fs::path("/r/a/\xff/b"));
}

class ProjectPathsTest : public ::testing::Test {
protected:
    // Must be declared before env, whose initializer reads its path.
    quorvane::testing::TempDir home;
    quorvane::testing::ScopedEnv env{"HOME", home.path().string()};
};

TEST_F(ProjectPathsTest, BuildsWorkspacePaths) {
    const fs::path data = home.path() / ".quorvane";
    EXPECT_EQ(core_home_dir().value(), data);
    EXPECT_EQ(project_workspace_dir("/w/app").value(), data / "WORKSPACE" / "w-app");
    EXPECT_EQ(index_db_path("/w/app").value(), data / "WORKSPACE" / "w-app" / "index" / "quorvane.db");
    EXPECT_EQ(search_index_dir("/w/app").value(), data / "WORKSPACE" / "w-app" / "index" / "fulltext");
    // Asking for the workspace, index or search location only computes a path and creates nothing
    // on disk.
    EXPECT_FALSE(fs::exists(data / "WORKSPACE"));

    EXPECT_EQ(global_state_db_path().value(), data / "USER" / "global_state.db");
    // The global state path is different: asking for it also creates its USER folder.
    EXPECT_TRUE(fs::is_directory(data / "USER"));
}

TEST_F(ProjectPathsTest, MigratesLegacyIndexOnce) {
    testing::LogCapture logs;
    quorvane::testing::TempDir project;
    const fs::path root = project.path();

    // Nothing to move: nothing happens, nothing is logged.
    ASSERT_TRUE(migrate_legacy_index(root).has_value());
    EXPECT_TRUE(logs.lines("quorvane_core::project_paths").empty());

    project.write(".quorvane/quorvane.db", "old index");
    ASSERT_TRUE(migrate_legacy_index(root).has_value());
    const fs::path target = project_workspace_dir(root).value() / "index";
    EXPECT_EQ(quorvane::testing::read_file(target / "quorvane.db"), "old index");
    // The legacy folder goes as well once its database has moved.
    EXPECT_FALSE(fs::exists(root / ".quorvane"));
    ASSERT_EQ(logs.lines("quorvane_core::project_paths").size(), 1u);
    EXPECT_EQ(logs.lines("quorvane_core::project_paths")[0].text.rfind("Migrated legacy index ", 0), 0u);

    // A second legacy folder meets the existing index: both stay, one warning.
    project.write(".quorvane/quorvane.db", "older index");
    // Finding an index already in place is reported as success, so a caller can't learn from the
    // result that the legacy copy stayed behind.
    ASSERT_TRUE(migrate_legacy_index(root).has_value());
    EXPECT_TRUE(fs::exists(root / ".quorvane" / "quorvane.db"));
    EXPECT_EQ(quorvane::testing::read_file(target / "quorvane.db"), "old index");
    const auto lines = logs.lines("quorvane_core::project_paths");
    // The capture accumulates over the whole test: one line from the move plus this warning.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].level, spdlog::level::warn);
    EXPECT_NE(lines[1].text.find("leaving legacy in place"), std::string::npos);
}

}  // namespace
}  // namespace quorvane::core
