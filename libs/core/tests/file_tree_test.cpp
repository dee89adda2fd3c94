/*
 * Tests how the flat file and directory rows of an in-memory store become one nested tree. Helpers
 * add rows under the root /work/shop, tree() builds the result, and shape() flattens it to a
 * string so that nesting and order are compared in one go. The project_root metadata must be set
 * before the tree is asked for, or the call fails with NotFound.
 */
#include "quorvane/core/graph/file_tree.hpp"

#include <gtest/gtest.h>

#include "store_test_support.hpp"

namespace quorvane::core {
namespace {

using testing::ok;

class FileTreeTest : public testing::StoreTest {
protected:
    Store store = memory();

    void set_root(const std::string& root) { ok(store.set_metadata("project_root", root)); }
    void file(const std::string& rel, std::optional<std::string> language = "rust", int diagnostics = 0) {
        // Files are stored by absolute path while dir() takes a path relative to the root; the
        // tree has to bring both into the same relative ids.
        auto id = ok(store.upsert_file("/work/shop/" + rel, language, 1, "h", 0, std::nullopt));
        if (diagnostics > 0) {
            // Default-built entries are enough, as only their number matters here: it comes back
            // as the node's error_count.
            std::vector<ParsedDiagnostic> list(static_cast<std::size_t>(diagnostics));
            ok(store.insert_diagnostics(id, list));
        }
    }
    void dir(const std::string& rel) { ok(store.ensure_directory_chain(rel)); }

    FileTreeNode tree() {
        auto nodes = ok(index_file_tree(store));
        // The forest holds a single node, the project's root, even when no file is stored.
        EXPECT_EQ(nodes.size(), 1u);
        return nodes.at(0);
    }
};

// "name" for files, "name/" for folders, children in brackets.
std::string shape(const FileTreeNode& node) {
    // A folder without children shows as "alpha/" with no brackets, so empty folders stay visible
    // in the comparison.
    std::string out = node.name + (node.is_folder ? "/" : "");
    if (!node.children.empty()) {
        out += "[";
        for (std::size_t i = 0; i < node.children.size(); ++i) out += (i ? " " : "") + shape(node.children[i]);
        out += "]";
    }
    return out;
}

TEST_F(FileTreeTest, NestingOrderAndCounts) {
    set_root("/work/shop");
    file("src/main.rs", "rust", 2);
    dir("src/lib");
    file("README.md", std::nullopt);
    file("build.rs");
    file("Zeta.md");
    dir("alpha");
    file("a/b/c.txt", "text", 3);  // no directory rows for a, a/b
    file("B.txt");
    file("b.txt");

    const FileTreeNode root = tree();
    // Folders come before files, and names sort without regard to case: by bytes README.md would
    // precede b.txt. Folders a and a/b exist only through the path of c.txt.
    EXPECT_EQ(shape(root), "shop/[a/[b/[c.txt]] alpha/ src/[lib/ main.rs] B.txt b.txt build.rs README.md Zeta.md]");
    EXPECT_EQ(root.id, ".");
    // Counts add up through the folders: 2 from src/main.rs and 3 from a/b/c.txt make 5 at the
    // root.
    EXPECT_EQ(root.error_count, 5u);
    EXPECT_EQ(root.children[0].id, "a");
    EXPECT_EQ(root.children[0].children[0].id, "a/b");
    EXPECT_EQ(root.children[0].error_count, 3u);
    EXPECT_EQ(root.children[2].error_count, 2u);
    EXPECT_EQ(root.children[2].children[1].id, "src/main.rs");

    // Index 6 follows three folders and three files. A file has a language key, null when unknown,
    // and no children; a folder has children, even if empty, and no language.
    const auto readme = root.children[6].to_json();
    EXPECT_EQ(readme.dump(), R"({"error_count":0,"id":"README.md","language":null,"name":"README.md"})");
    EXPECT_EQ(root.children[1].to_json().dump(), R"({"children":[],"error_count":0,"id":"alpha","name":"alpha"})");
}

TEST_F(FileTreeTest, RootNames) {
    // A trailing slash does not change the name, and "/" has no last part to take a name from, so
    // a fixed one stands in.
    for (const auto& [root, name] : std::vector<std::pair<std::string, std::string>>{
             {"/work/shop", "shop"}, {"/work/shop/", "shop"}, {"/", "PROJECT"}}) {
        set_root(root);
        EXPECT_EQ(tree().name, name) << root;
    }
}

TEST_F(FileTreeTest, NoRootIsTheStoresNotFound) {
    auto nodes = index_file_tree(store);
    ASSERT_FALSE(nodes);
    EXPECT_EQ(nodes.error().kind, Error::Kind::NotFound);
    EXPECT_EQ(nodes.error().message, "project_root not set — re-index this project");
}

}  // namespace
}  // namespace quorvane::core
