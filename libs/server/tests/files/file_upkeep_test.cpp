// Deleting, moving and copying project entries together with their index rows.
#include <gtest/gtest.h>

#include <algorithm>

#include "quorvane/core/path.hpp"
#include "quorvane/server/common/api_error.hpp"
#include "quorvane/server/files/file_upkeep.hpp"
#include "quorvane/server/files/raw_files.hpp"
#include "quorvane/server/files/workspace_paths.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace quorvane::server {
namespace {

namespace fs = std::filesystem;

class FileUpkeep : public ::testing::Test {
protected:
    quorvane::testing::TempDir home;
    quorvane::testing::ScopedEnv home_env{"HOME", home.path().string()};
    fs::path root;
    // Optional because a store and a search index exist only once `SetUp` has opened them. The
    // deletion and forgetting calls take the search index as a pointer, hence the `&*search` in
    // the tests.
    std::optional<core::Store> store;
    std::optional<core::SearchIndex> search;
    core::EventBus bus;

    void SetUp() override {
        home.write("proj/src/a.rs", "fn a() {}\n");
        home.write("proj/src/deep/b.rs", "fn b() {}\n");
        home.write("proj/src2/c.rs", "fn c() {}\n");
        // Lies beside the project and not in it, so the tests can tell whether a deletion reached
        // past the root.
        home.write("outside/keep.txt", "keep");
        auto opened = core::Store::open_for_project(home.path() / "proj");
        ASSERT_TRUE(opened) << opened.error().display();
        store.emplace(std::move(opened->store));
        root = opened->root;
        // Opening the project is followed by indexing both folders by hand, which gives each test
        // the same known rows to start from.
        index_new_path(*store, root, root / "src", bus, true);
        index_new_path(*store, root, root / "src2", bus, true);
        auto opened_search = open_search_index(root);
        ASSERT_TRUE(opened_search) << opened_search.error().display();
        search.emplace(std::move(*opened_search));
    }

    // Removes the project root from the stored paths so that the expected lists don't depend on
    // the temporary folder, and sorts them so that the store's row order doesn't matter.
    std::vector<std::string> files() {
        std::vector<std::string> out;
        const auto rows = store->list_files().value();
        for (const auto& row : rows) out.push_back(core::strip_project_root(row.path, root));
        std::sort(out.begin(), out.end());
        return out;
    }
    // Directory rows are compared as they are: unlike file rows they already hold paths relative
    // to the root.
    std::vector<std::string> directories() {
        std::vector<std::string> out;
        const auto rows = store->list_directories().value();
        for (const auto& row : rows) out.push_back(row.path);
        std::sort(out.begin(), out.end());
        return out;
    }
    // Attempts a real deletion and returns the error's message. An empty string means that the
    // entry is gone, so the order of calls within a test matters.
    std::string refusal(std::string_view client) {
        auto deleted = delete_project_path(*store, &*search, root, client);
        return deleted ? "" : ApiError(deleted.error()).message();
    }
};

TEST_F(FileUpkeep, IndexingANewFolderRegistersItsFoldersAndFiles) {
    EXPECT_EQ(files(), (std::vector<std::string>{"src/a.rs", "src/deep/b.rs", "src2/c.rs"}));
    EXPECT_EQ(directories(), (std::vector<std::string>{"src", "src/deep", "src2"}));
}

TEST_F(FileUpkeep, DeletingAFolderForgetsItsRowsButNotThoseOfASiblingWithTheSamePrefix) {
    // "src2" begins with "src", so matching rows by bare prefix would take src2/c.rs along. Only
    // "src" itself and what lies below "src/" may go.
    ASSERT_EQ(refusal("src"), "");
    EXPECT_FALSE(fs::exists(root / "src"));
    EXPECT_EQ(files(), (std::vector<std::string>{"src2/c.rs"}));
    EXPECT_EQ(directories(), (std::vector<std::string>{"src2"}));
}

TEST_F(FileUpkeep, DeletionRefusals) {
    // "out" lies in the project but points outside it. Deleting "out/keep.txt" would go through
    // the link and is refused, while "out" alone names the link and may be deleted.
    fs::create_directory_symlink(home.path() / "outside", root / "out");
    const std::pair<std::string, std::string> cases[] = {
        {"", "Can't delete the workspace root"},
        {".", "Can't delete the workspace root"},
        {"src/..", "Can't delete the workspace root"},
        {"../outside", "Path outside workspace: ../outside"},
        {"out/keep.txt", "Path outside workspace: out/keep.txt"},
        {"missing.txt", "Not found: missing.txt"},
    };
    // The first three cases all come down to the root once normalised, "src/.." included, and get
    // the same message. "../outside" leaves the project by its text alone.
    for (const auto& [client, message] : cases) EXPECT_EQ(refusal(client), message) << client;
    EXPECT_TRUE(fs::exists(home.path() / "outside" / "keep.txt"));
    // A link is removed itself, never what it points at.
    EXPECT_EQ(refusal("out"), "");
    EXPECT_TRUE(fs::exists(home.path() / "outside" / "keep.txt"));
}

TEST_F(FileUpkeep, BatchOrderCountsSeparatorsOfTheNormalisedPath) {
    const std::vector<std::string> paths{"src", "src//deep/./b.rs", "a/../src/a.rs", "x", "src/deep"};
    // "src/deep/b.rs" (2), then "src/a.rs" and "src/deep" (1, request order), then "src" and "x".
    EXPECT_EQ(delete_batch_order(root, paths), (std::vector<std::size_t>{1, 2, 4, 0, 3}));
}

TEST_F(FileUpkeep, MovingAFolderMovesItsRows) {
    // The rename comes first, since indexing reads the new folder from disk. Forgetting "src" then
    // works from the rows, as that folder no longer exists.
    fs::rename(root / "src", root / "lib");
    forget_index_path(*store, &*search, root, root / "src", true);
    index_new_path(*store, root, root / "lib", bus, true);
    EXPECT_EQ(files(), (std::vector<std::string>{"lib/a.rs", "lib/deep/b.rs", "src2/c.rs"}));
    EXPECT_EQ(directories(), (std::vector<std::string>{"lib", "lib/deep", "src2"}));
}

TEST_F(FileUpkeep, ReconcilingChangedPathsFollowsTheFolderOnDisk) {
    // The folder moved on while these rows stayed as they were.
    fs::rename(root / "src", root / "lib");
    home.write("proj/src2/c.rs", "fn c() { changed(); }\n");
    home.write("proj/new.rs", "fn new() {}\n");
    fs::create_directories(root / "empty");
    fs::create_symlink(root / "new.rs", root / "link.rs");
    // Changed files are named in the store's own form, whereas changed directories are relative to
    // the root, so only the file paths go through this helper.
    const auto stored = [&](std::string_view relative) {
        return store->to_stored_path(core::path_text(root / relative));
    };
    // The list mixes paths that exist with paths that are gone and doesn't say which is which:
    // "src/a.rs" has to lose its row and "lib/a.rs" to gain one, judged by the disk. "src/deep"
    // isn't listed, yet its row has to go along with "src". "link.rs" is a link and must get no
    // row.
    const core::ChangedPaths changed{
        .files = {stored("lib/a.rs"), stored("lib/deep/b.rs"), stored("link.rs"), stored("new.rs"), stored("src/a.rs"),
                  stored("src/deep/b.rs"), stored("src2/c.rs")},
        .directories = {"empty", "lib", "lib/deep", "src"},
    };
    // Read before reconciling, as the old hash is needed to show that the row was really refreshed
    // and not just kept.
    const auto before = store->get_file(stored("src2/c.rs")).value();
    reconcile_changed_paths(*store, root, changed, bus);

    EXPECT_EQ(files(), (std::vector<std::string>{"lib/a.rs", "lib/deep/b.rs", "new.rs", "src2/c.rs"}));
    EXPECT_EQ(directories(), (std::vector<std::string>{"empty", "lib", "lib/deep", "src2"}));
    EXPECT_NE(store->get_file(stored("src2/c.rs")).value()->hash, before->hash) << "a changed file is read again";
}

TEST(CopyTree, LinksAreCopiedAsLinks) {
    quorvane::testing::TempDir dir;
    dir.write("secret.txt", "outside");
    dir.write("from/sub/file.txt", "inside");
    fs::create_symlink(dir.path() / "secret.txt", dir.path() / "from" / "link.txt");
    // This link points back at the folder that holds "from". A copy that followed it would descend
    // into its own source again and again.
    fs::create_directory_symlink(dir.path(), dir.path() / "from" / "loop");
    ASSERT_TRUE(copy_tree_keeping_links(dir.path() / "from", dir.path() / "to"));
    EXPECT_EQ(quorvane::testing::read_file(dir.path() / "to" / "sub" / "file.txt"), "inside");
    EXPECT_TRUE(fs::is_symlink(dir.path() / "to" / "link.txt"));
    // The link keeps its absolute target, so the text of the outside file isn't copied into the
    // new tree.
    EXPECT_EQ(fs::read_symlink(dir.path() / "to" / "link.txt"), dir.path() / "secret.txt");
    EXPECT_TRUE(fs::is_symlink(dir.path() / "to" / "loop"));

    // A missing source is reported as an error of kind Other, not taken for an empty tree.
    auto failed = copy_tree_keeping_links(dir.path() / "missing", dir.path() / "to2");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, quorvane::Error::Kind::Other);
}

TEST(RawContentType, ByExtensionIgnoringAsciiCase) {
    // Just the part after the last dot counts, so "archive.tar.gz" is judged by "gz". A name whose
    // sole dot comes first, such as ".png", has no extension, and one that isn't valid UTF-8 gets
    // the general type even though it ends in ".png".
    const std::pair<const char*, const char*> cases[] = {
        {"logo.PNG", "image/png"},
        {"Logo.Png", "image/png"},
        {"a.jpg", "image/jpeg"},
        {"a.JPEG", "image/jpeg"},
        {"a.gif", "image/gif"},
        {"a.webp", "image/webp"},
        {"a.svg", "image/svg+xml"},
        {"favicon.ico", "image/x-icon"},
        {"archive.tar.gz", "application/octet-stream"},
        {"Makefile", "application/octet-stream"},
        {".gitignore", "application/octet-stream"},
        {".png", "application/octet-stream"},
        {"a.", "application/octet-stream"},
        {"bad\xff.png", "application/octet-stream"},
    };
    for (const auto& [name, type] : cases) EXPECT_EQ(raw_content_type(name), type) << name;
}

}  // namespace
}  // namespace quorvane::server
