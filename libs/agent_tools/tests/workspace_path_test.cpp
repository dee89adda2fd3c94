/*
 * Pins the rule that a path given to a tool must stay inside the workspace, both as text and after
 * symbolic links are followed. The fixture adds a second temporary folder as the place links
 * escape to. Whole paths go through resolve_workspace_path, which follows a final link, whereas
 * resolve_workspace_entry judges a link by where it lies. The last tests cover the two building
 * blocks directly: finding a real location and comparing paths by component.
 */
#include <quorvane/agent_tools/filesystem/workspace_path.hpp>

#include <gtest/gtest.h>

#include "tool_test_support.hpp"

namespace quorvane::agent_tools {
namespace {

namespace stdfs = std::filesystem;

class WorkspacePath : public test_support::Workspace {
protected:
    // Returns the error text for the caller to compare. An unexpected success is reported without
    // ending the test, so the remaining cases of a loop still run.
    std::string refused(const std::string& text) {
        auto resolved = resolve_workspace_path(context_, text);
        EXPECT_FALSE(resolved) << text << " -> " << (resolved ? resolved->string() : "");
        return resolved ? std::string() : resolved.error().display();
    }
    stdfs::path accepted(const std::string& text) {
        auto resolved = resolve_workspace_path(context_, text);
        EXPECT_TRUE(resolved) << text << ": " << (resolved ? "" : resolved.error().display());
        return resolved ? *resolved : stdfs::path();
    }
    quorvane::testing::TempDir outside_;
};

TEST_F(WorkspacePath, TextRules) {
    make_dir("src");
    const std::string r = root().string();
    const std::pair<std::string, stdfs::path> accepted_cases[] = {
        {".", root()},
        {"", root()},
        {"src/lib.rs", root() / "src/lib.rs"},
        {"./src//./lib.rs", root() / "src/lib.rs"},
        {"src/../docs/a.md", root() / "docs/a.md"},
        {r, root()},
        {r + "/src/x", root() / "src/x"},
        {"new/deeper/file", root() / "new/deeper/file"},  // need not exist
    };
    // Dots and doubled slashes are folded away even when the folders are missing:
    // "src/../docs/a.md" gives docs/a.md although docs was never created.
    for (const auto& [text, expected] : accepted_cases) EXPECT_EQ(accepted(text), expected) << text;

    // The last two begin with the root's own characters, so a plain string prefix test would let
    // them in; the match must end at a component boundary.
    for (const std::string& text :
         std::vector<std::string>{"..", "../x", "src/../../x", "/etc/passwd", r + "-other/x", r + "x"}) {
        EXPECT_EQ(refused(text), "Invalid argument: Path escapes the workspace boundary: " + text);
    }
    // Letter case of the root counts.
    std::string upper = r;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // A root without lower-case letters would equal its upper-case form and be accepted, so the
    // check is skipped then.
    if (upper != r) {
        EXPECT_EQ(refused(upper + "/src"), "Invalid argument: Path escapes the workspace boundary: " + upper + "/src");
    }

    // The lone byte 0xFF cannot appear in the message as it is; it is shown as U+FFFD, which is
    // the three bytes EF BF BD.
    EXPECT_EQ(refused(std::string("bad\xff")), "Invalid argument: Path is not valid UTF-8: bad\xEF\xBF\xBD");
}

TEST_F(WorkspacePath, LinksAreNotFollowedOut) {
    make_dir("inside");
    stdfs::create_directory_symlink(outside_.path(), root() / "out");
    // The target does not exist, so a check that looks only at existing files would miss that
    // writing through this link creates a file outside.
    stdfs::create_symlink(outside_.path() / "missing-file", root() / "dangling-out");
    stdfs::create_symlink("../" + outside_.path().filename().string(), root() / "relative-out");
    stdfs::create_directory_symlink(root() / "inside", root() / "in");
    stdfs::create_symlink("loop-b", root() / "loop-a");
    stdfs::create_symlink("loop-a", root() / "loop-b");
    // Read from the root, "inside/.." returns to the root and the next ".." leaves it, so this
    // link climbs out wherever the outside folder lies.
    stdfs::create_symlink("inside/../../" + outside_.path().filename().string(), root() / "climb");

    // "loop-a/x" has no real location because the two links point at each other, and it is refused
    // with the same message as an escape.
    for (const std::string text : {"out", "out/x", "out/new/file", "dangling-out", "climb", "climb/x", "loop-a/x"}) {
        EXPECT_EQ(refused(text), "Invalid argument: Path escapes the workspace boundary: " + text);
    }
    // relative-out points at ../<outside name>, which is beside the workspace only when both share a parent.
    if (outside_.path().parent_path() == root().parent_path()) {
        EXPECT_EQ(refused("relative-out/x"), "Invalid argument: Path escapes the workspace boundary: relative-out/x");
    }
    // A link that stays inside is fine, and the answer keeps the path as written.
    EXPECT_EQ(accepted("in/a.txt"), root() / "in/a.txt");
}

TEST_F(WorkspacePath, AnEntryIsCheckedWhereTheLinkItselfLies) {
    stdfs::create_directory_symlink(outside_.path(), root() / "out");
    stdfs::create_symlink(outside_.path() / "missing", root() / "dangling-out");
    stdfs::create_directories(outside_.path() / "deeper");
    // This link lies outside and points outside; it is reached below through "out", which tests
    // that parent links are followed even though the final one is not.
    stdfs::create_symlink(outside_.path(), outside_.path() / "deeper/back");
    for (const std::string text : {"out", "dangling-out"}) {
        auto entry = resolve_workspace_entry(context_, text);
        ASSERT_TRUE(entry) << text << ": " << entry.error().display();
        // The answer is the link's own path, not its target, so a caller acts on the link itself.
        EXPECT_EQ(*entry, root() / text);
    }
    // A link reached through a link that leads out lies outside itself.
    for (const std::string text : {"out/deeper/back", "../x", "out/deeper"}) {
        auto entry = resolve_workspace_entry(context_, text);
        ASSERT_FALSE(entry) << text;
        EXPECT_EQ(entry.error().display(), "Invalid argument: Path escapes the workspace boundary: " + text);
    }
    // The length is passed because a string built from the literal alone would end at the NUL and
    // hold just "a".
    auto nul = resolve_workspace_entry(context_, std::string("a\0b", 3));
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error().display(), "Invalid argument: Path holds a NUL byte: a\\u{0}b");
}

TEST_F(WorkspacePath, ExtraRootAndARootReachedThroughALink) {
    // Absolute paths under the extra root are accepted as well, while relative ones still start at
    // the workspace root.
    context_.extra_root = outside_.path();
    EXPECT_EQ(accepted(outside_.path().string() + "/notes.md"), outside_.path() / "notes.md");
    EXPECT_EQ(accepted("a.md"), root() / "a.md");

    // The workspace named through a link to it: the real locations are compared.
    quorvane::testing::TempDir holder;
    stdfs::create_directory_symlink(root(), holder.path() / "ws");
    ToolContext linked(holder.path() / "ws");
    auto resolved = resolve_workspace_path(linked, "src/a");
    ASSERT_TRUE(resolved) << resolved.error().display();
    // The answer keeps the spelling through the link, although the boundary check compares real
    // locations.
    EXPECT_EQ(*resolved, holder.path() / "ws/src/a");
}

TEST(ResolveRealPath, FollowsEveryLinkAndKeepsMissingParts) {
    quorvane::testing::TempDir dir;
    stdfs::create_directories(dir.path() / "a/b");
    stdfs::create_directory_symlink(dir.path() / "a/b", dir.path() / "to-b");
    // Read from a, the target goes to a/b, back to a, up to the top folder and then to gone/x,
    // which need not exist.
    stdfs::create_symlink("b/../../gone/x", dir.path() / "a/odd");
    const std::pair<stdfs::path, stdfs::path> cases[] = {
        {dir.path() / "to-b/c", dir.path() / "a/b/c"},
        {dir.path() / "a/./b/../b", dir.path() / "a/b"},
        {dir.path() / "a/odd", dir.path() / "gone/x"},
        {dir.path() / "new/../a", dir.path() / "a"},
    };
    for (const auto& [given, real] : cases) EXPECT_EQ(resolve_real_path(given), real) << given;
    stdfs::create_symlink("self", dir.path() / "self");
    // A link to itself never reaches a real location, so the result is std::nullopt even with a
    // further component behind it.
    EXPECT_EQ(resolve_real_path(dir.path() / "self/x"), std::nullopt);
}

TEST(PathWithin, WholeComponents) {
    EXPECT_TRUE(path_within("/a/b", "/a/b"));
    EXPECT_TRUE(path_within("/a/b/c", "/a/b"));
    // A trailing slash on the folder adds no component to match.
    EXPECT_TRUE(path_within("/a/b/c", "/a/b/"));
    EXPECT_TRUE(path_within("/a", "/"));
    EXPECT_FALSE(path_within("/a/bc", "/a/b"));
    EXPECT_FALSE(path_within("/a", "/a/b"));
    // A relative path is never within an absolute one, whatever its names.
    EXPECT_FALSE(path_within("a/b", "/a"));
}

}  // namespace
}  // namespace quorvane::agent_tools
