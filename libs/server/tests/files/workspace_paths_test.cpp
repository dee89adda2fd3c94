/*
 * Checks how a path sent by a client becomes a place in the project, first by its text alone and
 * then against the links on disk, and how entries are named, copied and held. The fixture puts a
 * project folder and an outside folder side by side in one temporary directory, so that links can
 * lead from one to the other. Refusals are compared by their exact message or by their reason.
 */
#include "quorvane/server/files/workspace_paths.hpp"

#include <gtest/gtest.h>

#include "quorvane/testing/temp_dir.hpp"

namespace quorvane::server {
namespace {

namespace fs = std::filesystem;

class WorkspacePathsTest : public ::testing::Test {
protected:
    quorvane::testing::TempDir dir;
    // fs::canonical needs an existing path, so it is applied to the temporary directory and the
    // project folder, made later in SetUp, is appended. dir must be declared first, as both
    // initialisers read it.
    fs::path root = fs::canonical(dir.path()) / "proj";
    fs::path outside = fs::canonical(dir.path()) / "outside";

    void SetUp() override {
        fs::create_directories(root / "src");
        fs::create_directories(outside);
        dir.write("proj/src/a.rs", "a");
        dir.write("outside/secret.txt", "s");
    }

    // Runs both stages in order and returns the message of the first that refuses, or "<inside>"
    // when neither does. The disk check needs the resolved path, so it cannot run first.
    std::string refusal(std::string_view client, bool follow = true) {
        auto resolved = resolve_workspace_path(root, client);
        if (!resolved) return resolved.error().message;
        auto checked = check_canonical_containment(root, *resolved, client, follow);
        return checked ? "<inside>" : checked.error().message;
    }
};

TEST_F(WorkspacePathsTest, TextResolution) {
    // Resolution works on text: "a/.." gives the root although no folder a exists. The root itself
    // is answered as an empty string.
    const std::pair<std::string, std::string> inside[] = {
        {"", ""}, {".", ""}, {"a/..", ""}, {"a/./b", "a/b"}, {"a//b", "a/b"}, {"src/a.rs", "src/a.rs"},
    };
    for (const auto& [client, answer] : inside) {
        auto resolved = resolve_workspace_path(root, client);
        ASSERT_TRUE(resolved) << client;
        EXPECT_EQ(answer_path(*resolved, root), answer) << client;
    }
    auto absolute = resolve_workspace_path(root, (root / "src" / "a.rs").string());
    ASSERT_TRUE(absolute);
    EXPECT_EQ(answer_path(*absolute, root), "src/a.rs");

    // In "a/../../x" the first ".." cancels a and the second climbs above the root. "/src/a.rs" is
    // not taken as relative to the project, though src/a.rs exists there.
    for (std::string client : {"../x", "a/../../x", "/src/a.rs"}) {
        auto resolved = resolve_workspace_path(root, client);
        ASSERT_FALSE(resolved) << client;
        EXPECT_EQ(resolved.error().kind, quorvane::Error::Kind::Refused);
        EXPECT_EQ(resolved.error().message, "Path outside workspace: " + client);
    }
}

TEST_F(WorkspacePathsTest, LinksLeavingTheProjectAreRefusedOnDisk) {
    fs::create_directory_symlink(outside, root / "out-dir");
    fs::create_symlink(outside / "secret.txt", root / "out-file");
    fs::create_symlink(root / "src" / "a.rs", root / "in-file");

    EXPECT_EQ(refusal("src/a.rs"), "<inside>");
    EXPECT_EQ(refusal("src/new.rs"), "<inside>");
    // A target whose parent folders are missing too still passes, so a new file can be checked
    // before anything is created.
    EXPECT_EQ(refusal("src/not/yet/there.rs"), "<inside>");
    EXPECT_EQ(refusal(""), "<inside>");
    EXPECT_EQ(refusal("in-file"), "<inside>");
    EXPECT_EQ(refusal("out-dir/secret.txt"), "Path outside workspace: out-dir/secret.txt");
    // new.txt does not exist, so the refusal has to come from its parent, the link out-dir.
    EXPECT_EQ(refusal("out-dir/new.txt"), "Path outside workspace: out-dir/new.txt");
    EXPECT_EQ(refusal("out-file"), "Path outside workspace: out-file");
    // Deleting or moving the link itself stays inside.
    EXPECT_EQ(refusal("out-file", false), "<inside>");

    // A write holds the folder of the link's target when it stays inside.
    auto target = hold_entry(root, root / "in-file", {.follow_link = true});
    ASSERT_TRUE(target);
    // The held entry names the link's target, not the link: in-file becomes src/a.rs.
    EXPECT_EQ(target->path, fs::canonical(root) / "src" / "a.rs");
    EXPECT_EQ(target->name, "a.rs");
    auto out = hold_entry(root, root / "out-file", {.follow_link = true});
    ASSERT_FALSE(out);
    EXPECT_TRUE(out.error().is(FileReason::Outside));
    // Here the link is a parent folder, not the last part, so the entry is refused even without
    // follow_link.
    auto through = hold_entry(root, root / "out-dir" / "new.txt", {.make_parents = true});
    ASSERT_FALSE(through);
    EXPECT_TRUE(through.error().is(FileReason::Outside));
}

TEST_F(WorkspacePathsTest, EntryNames) {
    // Outer spaces are trimmed and inner ones kept. Three dots are an ordinary name, unlike "."
    // and ".." below.
    EXPECT_EQ(*checked_entry_name("  new name.rs "), "new name.rs");
    EXPECT_EQ(*checked_entry_name("..."), "...");
    for (std::string name : {"", "   ", ".", "..", "a/b", "a\\b"}) {
        auto checked = checked_entry_name(name);
        ASSERT_FALSE(checked) << name;
        // The message repeats the name as it was sent, untrimmed, so three spaces come back as
        // three spaces.
        EXPECT_EQ(checked.error().message, "Invalid name: " + name);
    }
}

TEST_F(WorkspacePathsTest, FreeCopyNames) {
    const fs::path folder = root / "copies";
    fs::create_directories(folder / "src");
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"notes.md", {"notes.md", "notes copy.md", "notes copy 2.md"}},
        {".env", {".env", ".env copy", ".env copy 2"}},
        {"archive.tar.gz", {"archive.tar.gz", "archive.tar copy.gz"}},
        {"src", {"src copy"}},
    };
    // Each answer is written to disk before the next is asked for, which makes it taken: notes.md,
    // then "notes copy.md", then "notes copy 2.md". The suffix goes before the last extension
    // only, and .env counts as having none. The folder src exists from the start, so its first
    // answer is already a copy.
    for (const auto& [name, taken] : cases) {
        for (std::size_t i = 0; i < taken.size(); ++i) {
            const fs::path next = unique_copy_target(folder, name);
            EXPECT_EQ(next.filename().string(), taken[i]) << name;
            // EXPECT_EQ does not stop the test, so this keeps a wrong answer of "src" from being
            // written as a file over the folder.
            if (next.filename() != "src") dir.write("proj/copies/" + next.filename().string(), "");
        }
    }
}

TEST_F(WorkspacePathsTest, CopiesAFolderTree) {
    dir.write("proj/src/deep/b.rs", "b");
    ASSERT_TRUE(copy_dir_recursive(root / "src", root / "copy"));
    EXPECT_EQ(dir.read("proj/copy/a.rs"), "a");
    EXPECT_EQ(dir.read("proj/copy/deep/b.rs"), "b");
    // A missing source comes back as a failed result.
    auto missing = copy_dir_recursive(root / "nope", root / "copy2");
    EXPECT_FALSE(missing);
}

}  // namespace
}  // namespace quorvane::server
