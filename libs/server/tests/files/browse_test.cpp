// The folder picker's listing and path forms.
#include <gtest/gtest.h>

#include "quorvane/server/files/browse.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace quorvane::server {
namespace {

namespace fs = std::filesystem;

// Keeps the order of the entries, so comparing the result checks the sorting as well as the names.
std::vector<std::string> names(const std::vector<BrowseEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& entry : entries) out.push_back(entry.name);
    return out;
}

TEST(ListSubfolders, FoldersOnlySortedByLowerCasedNameWithHiddenMarks) {
    quorvane::testing::TempDir dir;
    // The names pin down the order: "Alpha" comes before "alpha2" because "alpha" is a prefix of
    // it once lower-cased, ".git" leads because a dot sorts before letters, and "Émile" comes last
    // because its first letter lies outside ASCII.
    for (const char* folder : {"beta", "Alpha", "alpha2", ".git", "node_modules", "build2", "Émile"}) {
        fs::create_directories(dir.path() / folder);
    }
    dir.write("file.txt", "x");
    // Gives beta a real subfolder, the one case in which `has_children` is true.
    dir.write("beta/only-files/a.txt", "x");
    dir.write("alpha2/readme.md", "x");
    fs::create_directory_symlink(dir.path() / "beta", dir.path() / "alpha2" / "link");
    // A link to a folder at the top level is missing from the expected list, so links are not
    // offered as folders either.
    fs::create_directory_symlink(dir.path() / "beta", dir.path() / "link-to-beta");

    const auto entries = list_subfolders(dir.path());
    EXPECT_EQ(names(entries),
              (std::vector<std::string>{".git", "Alpha", "alpha2", "beta", "build2", "node_modules", "Émile"}));
    for (const auto& entry : entries) {
        const bool hidden = entry.name == ".git" || entry.name == "node_modules";
        EXPECT_EQ(entry.hidden, hidden) << entry.name;
        // Only beta holds a folder; alpha2 holds a file and a link to a folder.
        EXPECT_EQ(entry.has_children, entry.name == "beta") << entry.name;
        EXPECT_EQ(entry.path, (dir.path() / entry.name).string());
    }
    // Compares the dumped text and not a parsed object, which fixes the order of the keys too.
    EXPECT_EQ(entries.front().to_json().dump(), R"({"name":".git","path":")" + (dir.path() / ".git").string() +
                                                    R"(","has_children":false,"hidden":true})");
}

TEST(ListSubfolders, HiddenNamesAreCaseSensitiveAndUnreadableFoldersListNothing) {
    quorvane::testing::TempDir dir;
    fs::create_directories(dir.path() / "Node_Modules");
    const auto entries = list_subfolders(dir.path());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_FALSE(entries[0].hidden);
    // A folder that can't be listed gives an empty result, so a caller can't tell it from an empty
    // folder.
    EXPECT_TRUE(list_subfolders(dir.path() / "missing").empty());
}

TEST(FileUri, EverySegmentIsPercentEncoded) {
    // The slashes stay as separators while the space, "#" and "?" are encoded. Left bare, "#"
    // would start a fragment and "?" a query, cutting the name short.
    EXPECT_EQ(file_uri("/home/me/my notes/a#1?.txt"), "file:///home/me/my%20notes/a%231%3F.txt");
    EXPECT_EQ(file_uri("/"), "file:///");
    // On Linux a backslash is part of a name, so it is kept.
    EXPECT_EQ(browse_path_text("/a/b\\c"), "/a/b\\c");
}

}  // namespace
}  // namespace quorvane::server
