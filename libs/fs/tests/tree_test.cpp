/*
 * Checks the nested tree that walk_file_list builds from a real temporary folder: its order, names
 * and JSON text, and the error for a root that does not exist. The helper shape flattens a tree
 * into one line, so a single string comparison covers nesting and order together.
 */
#include <gtest/gtest.h>

#include "fs_test_support.hpp"
#include "quorvane/fs/tree.hpp"

namespace quorvane::fs {
namespace {

using quorvane::testing::TempDir;
using testing_support::IsolatedHome;

// A compact picture of a tree: "name(child child)" for folders, the path for files.
std::string shape(const FileTreeNode& node) {
    if (node.kind == FileTreeNode::Kind::File) return node.path;
    std::string out = node.path + "(";
    for (std::size_t i = 0; i < node.children.size(); ++i) {
        if (i) out += " ";
        out += shape(node.children[i]);
    }
    return out + ")";
}

// Siblings sort as if a folder's name ended in '/': '-' is 0x2D, '.' is 0x2E and '/' is 0x2F,
// which gives a-b, a.rs, a. Folders without a kept file below them, here empty/deeper and
// only-skipped, do not appear.
TEST(WalkFileList, NestsFilesUnderTheirFoldersInByteOrder) {
    IsolatedHome home;
    TempDir dir;
    dir.write("b.rs", "");
    dir.write("a/x.rs", "");
    dir.write("a/y/z.rs", "");
    dir.write("a.rs", "");
    dir.write("a-b/x", "");
    dir.write("B.rs", "");
    std::filesystem::create_directories(dir / "empty/deeper");
    dir.write("only-skipped/node_modules/m.js", "");

    auto tree = walk_file_list(dir.path());
    ASSERT_TRUE(tree) << tree.error().display();
    EXPECT_EQ(tree->name, dir.path().filename().string());
    EXPECT_EQ(shape(*tree), ".(B.rs a-b(a-b/x) a.rs a(a/x.rs a/y(a/y/z.rs)) b.rs)");
}

TEST(WalkFileList, NamesThatAreNotUtf8KeepTheirBytes) {
    IsolatedHome home;
    TempDir dir;
    dir.write("\xE9.txt", "");
    dir.write("\xE8.txt", "");
    dir.write("d\xFF/a", "");
    auto tree = walk_file_list(dir.path());
    ASSERT_TRUE(tree) << tree.error().display();
    // Each such byte as U+FFFD and its hex digits: two names never meet.
    EXPECT_EQ(shape(*tree), ".(d\uFFFDFF(d\uFFFDFF/a) \uFFFDE8.txt \uFFFDE9.txt)");
}

// ordered_json keeps the keys in the order they were inserted, so the dump can be compared as
// plain text. README has no extension and gives null rather than an empty string.
TEST(WalkFileList, JsonForm) {
    IsolatedHome home;
    TempDir dir;
    dir.write("src/main.rs", "");
    dir.write("README", "");
    auto tree = walk_file_list(dir.path());
    ASSERT_TRUE(tree);
    nlohmann::ordered_json json = *tree;
    const std::string expected = R"({"type":"folder","id":".","name":")" + dir.path().filename().string() +
                                 R"(","children":[{"type":"file","id":"README","name":"README","extension":null},)"
                                 R"({"type":"folder","id":"src","name":"src","children":[)"
                                 R"({"type":"file","id":"src/main.rs","name":"main.rs","extension":"rs"}]}]})";
    EXPECT_EQ(json.dump(), expected);
}

// A trailing "/" or "/." still gives proj, while a root ending in ".." falls back to "PROJECT".
// The empty folder sub is left out of the tree, so a.rs is the one child.
TEST(WalkFileList, RootNameIsTheLastSegmentAsPassed) {
    IsolatedHome home;
    TempDir dir;
    dir.write("proj/a.rs", "");
    std::filesystem::create_directories(dir / "proj/sub");
    struct Case {
        std::filesystem::path root;
        std::string name;
    };
    for (const auto& c : {Case{dir / "proj", "proj"}, Case{dir / "proj/", "proj"}, Case{dir / "proj/.", "proj"},
                          Case{dir / "proj/sub/..", "PROJECT"}}) {
        auto tree = walk_file_list(c.root);
        ASSERT_TRUE(tree) << c.root;
        EXPECT_EQ(tree->name, c.name) << c.root;
        ASSERT_EQ(tree->children.size(), 1u);
        EXPECT_EQ(tree->children[0].path, "a.rs");
    }
    auto missing = walk_file_list(dir / "gone");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is(FsReason::PathNotFound));
}

}  // namespace
}  // namespace quorvane::fs
