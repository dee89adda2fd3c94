// Directory graph: one level of the folder tree from the shared snapshot.
#include "quorvane/core/graph/graphs.hpp"

#include "graphs_test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <tuple>

namespace quorvane::core {
namespace {

using nlohmann::json;
using testing::ok;
using testing::rel;
using testing::store_in_folder;
using testing::sym;

// /w/proj:
//   top.rs                 (rust, 1 symbol; calls helper)
//   docs/guide.md          (no language)
//   src/main.rs            (rust, 2 symbols; calls helper twice, helper_py once)
//   src/util/helpers.rs    (rust, 1 symbol; calls main)
//   src/util/extra.py      (python, 1 symbol)
//   src/empty/             (a folder without files)
class DirectoryGraph : public ::testing::Test {
protected:
    void SetUp() override {
        store.emplace(testing::rooted_memory_store("/w/proj"));
        // helpers.rs calls main before main.rs is stored. The test of the inner level still
        // expects that edge, so the call has to find its target once main.rs has been added.
        helpers =
            store_in_folder(*store, "/w/proj", "src/util/helpers.rs", "rust",
                            {sym("helper", SymbolKind::Function, 1, 3)}, {rel(0, "main", RelationKind::Calls, 2)});
        extra = store_in_folder(*store, "/w/proj", "src/util/extra.py", "python",
                                {sym("helper_py", SymbolKind::Function, 1, 3)});
        main_rs = store_in_folder(*store, "/w/proj", "src/main.rs", "rust",
                                  {sym("main", SymbolKind::Function, 1, 9), sym("Config", SymbolKind::Struct, 10, 12)},
                                  {rel(0, "helper", RelationKind::Calls, 2), rel(0, "helper", RelationKind::Calls, 3),
                                   rel(0, "helper_py", RelationKind::Calls, 4)});
        top = store_in_folder(*store, "/w/proj", "top.rs", "rust", {sym("top", SymbolKind::Function, 1, 2)},
                              {rel(0, "helper", RelationKind::Calls, 2)});
        guide = store_in_folder(*store, "/w/proj", "docs/guide.md", std::nullopt, {});
        // No file lies below src/empty, so its folder record is made directly instead of coming
        // with a stored file.
        ok(store->ensure_directory_chain("src/empty"));
    }

    json level(std::string_view path) { return ok(build_directory_graph(*store, path)); }
    std::int64_t dir_id(const std::string& path) { return ok(store->get_directory(path))->id; }
    std::string dir(const std::string& path) { return "dir:" + std::to_string(dir_id(path)); }
    static std::string file(const testing::StoredFile& f) { return "file:" + std::to_string(f.id); }

    // Keeps the edges in the order of the graph; the tests index into the result and so check that
    // order too.
    static std::vector<json> edges_of_kind(const json& graph, const std::string& kind) {
        std::vector<json> out;
        for (const auto& edge : graph["edges"]) {
            if (edge["kind"] == kind) out.push_back(edge);
        }
        return out;
    }

    // Empty until SetUp fills it; the helpers above dereference it without a check, so they may
    // run only after that.
    std::optional<Store> store;
    testing::StoredFile helpers, extra, main_rs, top, guide;
};

TEST_F(DirectoryGraph, RootSpellingsAllGiveTheRootLevel) {
    const json root = level("");
    EXPECT_EQ(root["path"], "");
    // The whole documents are compared, so the path member must come out as the empty string for
    // each spelling and not as the text that was passed in.
    for (const char* spelling : {".", "/", "///", "./", "/./"}) EXPECT_EQ(level(spelling), root) << spelling;
}

TEST_F(DirectoryGraph, SlashesAroundAPathAreTrimmed) {
    const json src = level("src");
    EXPECT_EQ(src["path"], "src");
    EXPECT_EQ(level("/src/"), src);
    EXPECT_EQ(level("//src"), src);
}

TEST_F(DirectoryGraph, RootLevelHasTopFoldersTopFilesAndTheRootFocus) {
    const json root = level("");
    const auto& nodes = root["nodes"];
    ASSERT_EQ(nodes.size(), 4u) << root.dump();
    EXPECT_EQ(nodes[0]["id"], dir("docs"));
    EXPECT_EQ(nodes[1]["id"], dir("src"));
    EXPECT_EQ(nodes[1]["name"], "src");
    // Counts cover the whole subtree: main.rs, helpers.rs and extra.py give 3 files, and their
    // symbols 2 + 1 + 1 = 4. Two rust files against one python file make rust dominant.
    EXPECT_EQ(nodes[1]["file_count"], 3);
    EXPECT_EQ(nodes[1]["symbol_count"], 4);
    EXPECT_EQ(nodes[1]["dominant_language"], "rust");
    // guide.md has no language, so docs falls back to unknown while the file itself still counts.
    EXPECT_EQ(nodes[0]["dominant_language"], "unknown");
    EXPECT_EQ(nodes[0]["file_count"], 1);
    EXPECT_EQ(nodes[2], (json{{"id", file(top)},
                              {"type", "file"},
                              {"name", "top.rs"},
                              {"path", "top.rs"},
                              {"language", "rust"},
                              {"symbol_count", 1}}));
    // The focus node comes after its children and sums up the whole index: 3 files under src, 1 in
    // docs and top.rs make 5, and 4 + 0 + 1 symbols make 5 as well. It has the fixed id dir:root
    // and the path "." instead of a row id and a stored path.
    EXPECT_EQ(nodes[3], (json{{"id", "dir:root"},
                              {"type", "directory"},
                              {"name", "proj"},
                              {"path", "."},
                              {"symbol_count", 5},
                              {"file_count", 5},
                              {"dominant_language", "rust"}}));

    // top.rs -> src (one call); src -> top.rs: none.
    EXPECT_EQ(
        edges_of_kind(root, "dependency"),
        (std::vector<json>{{{"source", file(top)}, {"target", dir("src")}, {"kind", "dependency"}, {"weight", 1}}}));
    // The calls between main.rs and helpers.rs have both ends inside src, so they give no edge at
    // this level; what remains besides the one dependency is a contains edge for each child, in
    // the order of the nodes.
    const auto contains = edges_of_kind(root, "contains");
    ASSERT_EQ(contains.size(), 3u);
    EXPECT_EQ(contains[0]["target"], dir("docs"));
    EXPECT_EQ(contains[1]["target"], dir("src"));
    EXPECT_EQ(contains[2]["target"], file(top));
    EXPECT_EQ(contains[2]["source"], "dir:root");
    // The root focus counts as a directory, so docs, src and the root make 3. The edges are 1
    // dependency and 3 contains.
    EXPECT_EQ(root["stats"], (json{{"directories", 3}, {"files", 1}, {"edges", 4}}));
}

TEST_F(DirectoryGraph, InnerLevelHasDependencyEdgesBothWaysThenContainsThenTheParentEdge) {
    const json src = level("src");
    const auto& nodes = src["nodes"];
    // The ASSERT has to stop the test on a wrong size: indexing past the end of a const json array
    // is undefined behaviour, not a failed check.
    ASSERT_EQ(nodes.size(), 5u) << src.dump();
    EXPECT_EQ(nodes[0]["id"], dir("src/empty"));
    EXPECT_EQ(nodes[0]["file_count"], 0);
    EXPECT_EQ(nodes[0]["symbol_count"], 0);
    EXPECT_EQ(nodes[0]["dominant_language"], "unknown");
    EXPECT_EQ(nodes[1]["id"], dir("src/util"));
    // One rust file and one python file: the tie goes to the smaller name.
    EXPECT_EQ(nodes[1]["dominant_language"], "python");
    EXPECT_EQ(nodes[2]["id"], file(main_rs));
    EXPECT_EQ(nodes[2]["path"], "src/main.rs");
    EXPECT_EQ(nodes[3]["id"], dir("src"));
    EXPECT_EQ(nodes[3]["path"], "src");
    EXPECT_EQ(nodes[3]["file_count"], 3);
    // The parent node leads back up: its path is what to ask for next, here the empty string for
    // the root level, and its name is ".." followed by the last part of the root's path.
    EXPECT_EQ(nodes[4], (json{{"id", "parent:root"}, {"type", "parent"}, {"name", "../proj"}, {"path", ""}}));

    const auto& edges = src["edges"];
    ASSERT_EQ(edges.size(), 6u) << src.dump();
    // Collecting the two dependency edges in a set leaves their order open, while the edges from
    // index 2 on are checked by position.
    std::set<std::tuple<std::string, std::string, int>> dependencies;
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(edges[i]["kind"], "dependency");
        dependencies.emplace(edges[i]["source"], edges[i]["target"], edges[i]["weight"].get<int>());
    }
    // Relations are summed by child, not by file: main.rs calls helper twice and helper_py once,
    // and both targets lie in src/util, so 2 + 1 = 3. The way back is the single call from
    // helpers.rs to main.
    EXPECT_EQ(dependencies, (std::set<std::tuple<std::string, std::string, int>>{{file(main_rs), dir("src/util"), 3},
                                                                                 {dir("src/util"), file(main_rs), 1}}));
    EXPECT_EQ(edges[2], (json{{"source", dir("src")}, {"target", dir("src/empty")}, {"kind", "contains"}}));
    EXPECT_EQ(edges[3]["target"], dir("src/util"));
    EXPECT_EQ(edges[4]["target"], file(main_rs));
    EXPECT_EQ(edges[5], (json{{"source", "parent:root"}, {"target", dir("src")}, {"kind", "contains"}}));
    // src/empty, src/util and the focus make 3 directories; the parent node is not counted. Its
    // edge is: 2 dependency, 3 contains and 1 parent edge make 6.
    EXPECT_EQ(src["stats"], (json{{"directories", 3}, {"files", 1}, {"edges", 6}}));
}

TEST_F(DirectoryGraph, RelationsInsideOneChildOrLeavingTheLevelGiveNoEdge) {
    const json util = level("src/util");
    // helpers.rs -> main.rs leaves the level; nothing runs between its two files.
    EXPECT_TRUE(edges_of_kind(util, "dependency").empty()) << util.dump();
    // Below the first level the parent's id and path name the folder above, src, instead of the
    // root.
    EXPECT_EQ(util["nodes"].back(),
              (json{{"id", "parent:src"}, {"type", "parent"}, {"name", "../src"}, {"path", "src"}}));
}

TEST_F(DirectoryGraph, AFolderWithoutChildrenHasItsFocusAndTheParent) {
    const json empty = level("src/empty");
    ASSERT_EQ(empty["nodes"].size(), 2u);
    // The focus is the folder's own node, so an empty folder still shows where it is and how to
    // get back up.
    EXPECT_EQ(empty["nodes"][0]["id"], dir("src/empty"));
    EXPECT_EQ(empty["nodes"][1]["id"], "parent:src");
    EXPECT_EQ(empty["edges"],
              (json::array({{{"source", "parent:src"}, {"target", dir("src/empty")}, {"kind", "contains"}}})));
    EXPECT_EQ(empty["stats"], (json{{"directories", 1}, {"files", 0}, {"edges", 1}}));
}

TEST_F(DirectoryGraph, AnUnknownFolderIsAnEmptyLevel) {
    // An unknown folder is a success, since level unwraps the result with ok; an unknown name in
    // the file or symbol graph is a NotFound error instead. There is neither focus nor parent
    // here, and path holds the request with its outer slashes trimmed.
    EXPECT_EQ(level("/nope/deeper/"), (json{{"graph", "directory"},
                                            {"path", "nope/deeper"},
                                            {"nodes", json::array()},
                                            {"edges", json::array()},
                                            {"stats", {{"directories", 0}, {"files", 0}, {"edges", 0}}}}));
}

TEST_F(DirectoryGraph, ALevelBuiltAfterAChangeSeesTheChange) {
    // This first call makes sure a level has already been built from the old index; a snapshot
    // reused after the next store would still report 3 files.
    EXPECT_EQ(level("")["nodes"][1]["file_count"], 3);
    store_in_folder(*store, "/w/proj", "src/more.rs", "rust", {sym("more", SymbolKind::Function, 1, 2)});
    EXPECT_EQ(level("")["nodes"][1]["file_count"], 4);
}

TEST(DirectoryGraphEdges, AnIndexWithoutFilesHasTheRootFocusAlone) {
    auto store = testing::rooted_memory_store("/");
    const json root = ok(build_directory_graph(store, ""));
    // The path "/" has no last part to take a name from, so the focus is called ROOT. Unlike an
    // unknown folder, the root has its focus node even when nothing is stored.
    EXPECT_EQ(root["nodes"], (json::array({{{"id", "dir:root"},
                                            {"type", "directory"},
                                            {"name", "ROOT"},
                                            {"path", "."},
                                            {"symbol_count", 0},
                                            {"file_count", 0},
                                            {"dominant_language", "unknown"}}})));
    EXPECT_EQ(root["edges"], json::array());
    EXPECT_EQ(root["stats"], (json{{"directories", 1}, {"files", 0}, {"edges", 0}}));
}

TEST(DirectoryGraphEdges, AllFilesInOneFolderGiveOneChildAndOneContainsEdge) {
    auto store = testing::rooted_memory_store("/w/solo/");
    store_in_folder(store, "/w/solo", "lib/a.rs", "rust", {});
    store_in_folder(store, "/w/solo", "lib/b.rs", "rust", {});
    const json root = ok(build_directory_graph(store, "."));
    ASSERT_EQ(root["nodes"].size(), 2u);
    EXPECT_EQ(root["nodes"][1]["name"], "solo");  // the root's trailing '/' does not hide its name
    // Both files fold into the one child lib, so there is one contains edge and not one for each
    // file.
    EXPECT_EQ(root["edges"].size(), 1u);
    const json lib = ok(build_directory_graph(store, "lib"));
    EXPECT_EQ(lib["nodes"].back()["name"], "../solo");
}

TEST(DirectoryGraphEdges, ATopFolderOfARootWithoutANameHasTheDotDotParent) {
    auto store = testing::rooted_memory_store("/");
    store_in_folder(store, "", "lib/a.rs", "rust", {});
    const json lib = ok(build_directory_graph(store, "lib"));
    // With no name for the root, the parent is called "../.." instead of ".." plus a name; its id
    // and path are the same as for a named root.
    EXPECT_EQ(lib["nodes"].back(), (json{{"id", "parent:root"}, {"type", "parent"}, {"name", "../.."}, {"path", ""}}));
}

TEST(DirectoryRollup, PairsEachFileWithItsPosition) {
    std::vector<FileRecord> files(2);
    // The records have ids but no paths, so the names can come only from the map. The result keeps
    // the order of the list, 7 before 3, and does not sort.
    files[0].id = 7;
    files[1].id = 3;
    const std::unordered_map<std::int64_t, std::string> paths{{7, "b.rs"}, {3, "a.rs"}};
    EXPECT_THAT(directory_rollup(files, paths), ::testing::ElementsAre(std::pair<std::string, std::size_t>{"b.rs", 0},
                                                                       std::pair<std::string, std::size_t>{"a.rs", 1}));
}

}  // namespace
}  // namespace quorvane::core
