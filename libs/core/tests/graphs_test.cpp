// Record JSON, the overview, file and symbol graphs.
#include "quorvane/core/graph/graphs.hpp"

#include "graphs_test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

namespace quorvane::core {
namespace {

using nlohmann::json;
using testing::ok;
using testing::rel;
using testing::store_in_folder;
using testing::sym;

// Taking the vector by value lets a test pass a braced list and hands graph_nodes_json a named
// vector.
std::string dump_nodes(std::vector<GraphNode> nodes) { return graph_nodes_json(nodes).dump(); }
std::string dump_edges(std::vector<GraphEdge> edges) { return graph_edges_json(edges).dump(); }

TEST(GraphRecordJson, MembersAreWrittenInByteOrderAndOnlyWhenPresent) {
    GraphNode bare("file:1", "file", "a.rs");
    EXPECT_EQ(dump_nodes({bare}), R"([{"id":"file:1","name":"a.rs","type":"file"}])");

    GraphNode caller = GraphNode::symbol("sym:2", "run");
    // An empty kind is present, not absent: it is written as "", while the bare node above, whose
    // kind was not set, has no such member.
    caller.kind = "";
    caller.line = 4;
    caller.display = SymbolDisplay{"fn run", {}, {}};
    caller.dominant_language = "rust";
    caller.file_count = 3;
    // The members are sorted by name, with display first and type last. The record's own to_json()
    // starts with id, type and name instead, so the two forms cannot be compared as text.
    EXPECT_EQ(dump_nodes({caller}), R"([{"display":{"label":"fn run"},"dominant_language":"rust","file_count":3,)"
                                    R"("id":"sym:2","kind":"","line":4,"name":"run","type":"symbol"}])");

    GraphEdge open;
    open.source = "sym:1";
    open.kind = "calls";
    open.target_name = "far";
    GraphEdge weighted;
    weighted.source = "dir:1";
    weighted.target = "dir:2";
    weighted.kind = "dependency";
    weighted.weight = 7;
    // The missing target is written as null, but a missing weight or target_name leaves no trace.
    EXPECT_EQ(dump_edges({open, weighted}), R"([{"kind":"calls","source":"sym:1","target":null,"target_name":"far"},)"
                                            R"({"kind":"dependency","source":"dir:1","target":"dir:2","weight":7}])");
}

// /p: top.rs (no folder), src/a.rs -> src/lib/b.rs (two calls), src/lib/b.rs
class OverviewGraph : public ::testing::Test {
protected:
    void SetUp() override {
        store.emplace(testing::rooted_memory_store("/p"));
        // b.rs is stored before a.rs, the reverse of their path order, so the order of the file
        // nodes in the graph cannot come from the order of storing.
        b = store_in_folder(*store, "/p", "src/lib/b.rs", "rust", {sym("callee", SymbolKind::Function, 1, 2)});
        a = store_in_folder(*store, "/p", "src/a.rs", "rust", {sym("main", SymbolKind::Function, 1, 9)},
                            {rel(0, "callee", RelationKind::Calls, 2), rel(0, "callee", RelationKind::Calls, 3)});
        top = store_in_folder(*store, "/p", "top.rs", std::nullopt, {});
    }
    std::optional<Store> store;
    testing::StoredFile a, b, top;
};

TEST_F(OverviewGraph, FilesThenFoldersThenRelationAndContainmentEdges) {
    const json graph = ok(build_overview_graph(*store));
    const auto src = ok(store->get_directory("src"))->id;
    const auto lib = ok(store->get_directory("src/lib"))->id;
    const auto id = [](const char* prefix, std::int64_t n) { return std::string(prefix) + std::to_string(n); };

    const json nodes = graph["nodes"];
    ASSERT_EQ(nodes.size(), 5u) << graph.dump();
    // a.rs was stored second and comes first, because the files go by path: src/a.rs,
    // src/lib/b.rs, top.rs.
    EXPECT_EQ(nodes[0], (json{{"id", id("file:", a.id)},
                              {"type", "file"},
                              {"name", "a.rs"},
                              {"path", "src/a.rs"},
                              {"language", "rust"},
                              {"symbol_count", 1}}));
    EXPECT_EQ(nodes[1]["path"], "src/lib/b.rs");
    // A file without symbols or language: a count of 0, no language member.
    EXPECT_EQ(nodes[2], (json{{"id", id("file:", top.id)},
                              {"type", "file"},
                              {"name", "top.rs"},
                              {"path", "top.rs"},
                              {"symbol_count", 0}}));
    // Folder nodes of the overview carry no file count, symbol count or dominant language, unlike
    // those of a directory level. They follow all file nodes.
    EXPECT_EQ(nodes[3], (json{{"id", id("dir:", src)}, {"type", "directory"}, {"name", "src"}, {"path", "src"}}));
    EXPECT_EQ(nodes[4], (json{{"id", id("dir:", lib)}, {"type", "directory"}, {"name", "lib"}, {"path", "src/lib"}}));

    EXPECT_EQ(
        graph["edges"],
        (json::array({{{"source", id("file:", a.id)}, {"target", id("file:", b.id)}, {"kind", "calls"}, {"weight", 2}},
                      {{"source", id("dir:", src)}, {"target", id("file:", a.id)}, {"kind", "contains"}},
                      {{"source", id("dir:", lib)}, {"target", id("file:", b.id)}, {"kind", "contains"}},
                      {{"source", id("dir:", src)}, {"target", id("dir:", lib)}, {"kind", "contains"}}})));
    EXPECT_EQ(graph["stats"], (json{{"files", 3}, {"directories", 2}, {"edges", 4}}));
    EXPECT_EQ(graph["graph"], "overview");
}

TEST_F(OverviewGraph, ARelationNamingItsFileAndOneThroughASymbolAreTwoEdges) {
    const auto c =
        store_in_folder(*store, "/p", "c.rs", "rust", {sym("user", SymbolKind::Function, 1, 9)},
                        {rel(0, "callee", RelationKind::Calls, 2), rel(0, "callee", RelationKind::Calls, 3)});
    ASSERT_TRUE(store->connection().exec(
        "UPDATE relations SET target_file_id = " + std::to_string(b.id) +
        " WHERE line = 3 AND source_id IN (SELECT id FROM symbols WHERE file_id = " + std::to_string(c.id) + ")"));
    const json graph = ok(build_overview_graph(*store));
    int from_c = 0;
    // A file is the source of relation edges only, since contains edges start at a folder, so
    // comparing the source is enough. Both calls have the same kind and the same two files;
    // joined, they would give a count of 1.
    for (const auto& edge : graph["edges"]) from_c += edge["source"] == "file:" + std::to_string(c.id) ? 1 : 0;
    EXPECT_EQ(from_c, 2);
}

TEST(OverviewGraphEdges, AFileNameIsCutAtTheLastSlashOrBackslash) {
    auto store = testing::rooted_memory_store("/p");
    // In C++ source the double backslash is a single character, so the stored name has one
    // backslash and no slash. The name is cut at it, while the path keeps the full text.
    store_in_folder(store, "/p", "dir\\win.rs", "rust", {});
    const json graph = ok(build_overview_graph(store));
    EXPECT_EQ(graph["nodes"][0]["name"], "win.rs");
    EXPECT_EQ(graph["nodes"][0]["path"], "dir\\win.rs");
}

TEST(OverviewGraphEdges, AStoreWithoutARootFails) {
    auto store = ok(Store::open_in_memory());
    // The result is kept unopened instead of going through ok, because the error itself is what
    // the test looks at: a store opened without a root gives NotFound and no empty graph.
    const auto graph = build_overview_graph(store);
    ASSERT_FALSE(graph);
    EXPECT_EQ(graph.error().kind, Error::Kind::NotFound);
}

// /p/src/shapes.rs: an import, a struct with a method inside an impl, a
// function calling a local and a foreign function.
class FileGraph : public ::testing::Test {
protected:
    void SetUp() override {
        store.emplace(testing::rooted_memory_store("/p"));
        store_in_folder(*store, "/p", "src/other.rs", "rust", {sym("foreign", SymbolKind::Function, 1, 2)});
        shapes =
            store_in_folder(*store, "/p", "src/shapes.rs", "rust",
                            {sym("std::fmt", SymbolKind::Import, 1, 1), sym("Shape", SymbolKind::Struct, 3, 5),
                             sym("Shape", SymbolKind::Impl, 6, 12), sym("area", SymbolKind::Function, 7, 11),
                             sym("draw", SymbolKind::Function, 14, 20)},
                            {rel(4, "area", RelationKind::Calls, 15, 4), rel(4, "foreign", RelationKind::Calls, 16, 4)},
                            {{0, std::nullopt}, {1, std::nullopt}, {2, std::nullopt}, {3, 2}, {4, std::nullopt}});
    }
    // Builds an id from file id, line, kind and name. It rests on the symbol's place in the file
    // and not on its row id, so the two Shape symbols differ as 3:struct and 6:impl.
    std::string node_id(int line, const char* kind, const char* name) const {
        return "sym:" + std::to_string(shapes.id) + ":" + std::to_string(line) + ":" + kind + ":" + name;
    }
    std::optional<Store> store;
    testing::StoredFile shapes;
};

TEST_F(FileGraph, SymbolsRelationsAndThePanelOfTheFile) {
    const json graph = ok(build_file_graph(*store, "src/shapes.rs"));
    EXPECT_EQ(graph["file"], "/p/src/shapes.rs");
    const json nodes = graph["nodes"];
    ASSERT_EQ(nodes.size(), 4u) << graph.dump();  // the import has no node
    EXPECT_EQ(nodes[0], (json{{"id", node_id(3, "struct", "Shape")},
                              {"type", "symbol"},
                              {"name", "Shape"},
                              {"kind", "struct"},
                              {"file", "/p/src/shapes.rs"},
                              {"line", 3},
                              {"signature", "Shape"}}));
    EXPECT_EQ(nodes[2]["parent_id"], node_id(6, "impl", "Shape"));

    // foreign is defined in src/other.rs, yet its target is null: targets in this graph are
    // symbols of the same file. A null here therefore does not mean that the name is unknown to
    // the index, and target_name still says what was called.
    EXPECT_EQ(graph["edges"], (json::array({{{"source", node_id(14, "function", "draw")},
                                             {"target", node_id(7, "function", "area")},
                                             {"kind", "calls"},
                                             {"line", 15},
                                             {"target_name", "area"},
                                             {"source_name", "draw"}},
                                            {{"source", node_id(14, "function", "draw")},
                                             {"target", nullptr},
                                             {"kind", "calls"},
                                             {"line", 16},
                                             {"target_name", "foreign"},
                                             {"source_name", "draw"}}})));

    ASSERT_EQ(graph["panel"].size(), 4u) << graph["panel"].dump();  // no traits: that group is left out
    // The import has no node but does have a panel item, so its node_id names nothing in the nodes
    // list. Code that follows panel ids into the graph has to allow for that.
    EXPECT_EQ(graph["panel"][0],
              (json{{"id", "imports"},
                    {"label", "Uses"},
                    {"items", {{{"node_id", node_id(1, "import", "std::fmt")}, {"name", "std::fmt"}, {"line", 1}}}}}));
    EXPECT_EQ(graph["panel"][2]["id"], "functions");
    // area counts as a function although it sits in an impl, so the group holds area and draw.
    EXPECT_EQ(graph["panel"][2]["items"].size(), 2u);
    // The stats count the stored symbols, import included, which is why 5 stands beside 4 nodes.
    EXPECT_EQ(graph["stats"], (json{{"symbols", 5}, {"relations", 2}}));
}

TEST_F(FileGraph, LookupByExactPathThenByFragment) {
    struct Case {
        const char* name;
        const char* found;
    };
    // A full path matches exactly, other names match as a part of a path. "src/" fits both files
    // and gives other.rs, the first by path and the first stored. In "sh_pes" the underscore
    // stands for any one character, as in an SQL LIKE pattern, so it finds shapes.rs.
    for (const Case& c : {Case{"/p/src/other.rs", "/p/src/other.rs"}, Case{"shapes", "/p/src/shapes.rs"},
                          Case{"src/", "/p/src/other.rs"}, Case{"sh_pes", "/p/src/shapes.rs"}}) {
        EXPECT_EQ(ok(build_file_graph(*store, c.name))["file"], c.found) << c.name;
    }
    const auto missing = build_file_graph(*store, "nope.rs");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, Error::Kind::NotFound);
    // The message repeats the name as it was asked for, so a change of wording shows up here.
    EXPECT_EQ(missing.error().message, "No file matching 'nope.rs' found in the index");
}

TEST(FileGraphEdges, AFileWithoutLanguageOrSymbolsIsEmpty) {
    auto store = testing::rooted_memory_store("/p");
    store_in_folder(store, "/p", "notes.txt", std::nullopt, {});
    // A file that exists but holds nothing is a success with empty lists, in contrast to a name
    // that matches no file. The panel is an empty array and not a missing member.
    EXPECT_EQ(ok(build_file_graph(store, "notes.txt")), (json{{"graph", "file"},
                                                              {"file", "/p/notes.txt"},
                                                              {"nodes", json::array()},
                                                              {"edges", json::array()},
                                                              {"panel", json::array()},
                                                              {"stats", {{"symbols", 0}, {"relations", 0}}}}));
}

// Two functions named "run" (a.rs calls it twice, b.rs's run calls a.rs's run
// and an unknown "ghost" twice), and "driver" calling b.rs's run.
class SymbolGraph : public ::testing::Test {
protected:
    void SetUp() override {
        store.emplace(testing::rooted_memory_store("/p"));
        // a.rs is stored first, so its run is the first symbol of that name; the driver's call by
        // bare name ends up there. The two calls each to helper and ghost in b.rs show what is
        // joined and what is not.
        a = store_in_folder(*store, "/p", "a.rs", "rust", {sym("run", SymbolKind::Function, 1, 5)});
        b = store_in_folder(*store, "/p", "b.rs", "rust",
                            {sym("run", SymbolKind::Function, 1, 9), sym("helper", SymbolKind::Function, 10, 12)},
                            {rel(0, "helper", RelationKind::Calls, 2), rel(0, "helper", RelationKind::Calls, 3),
                             rel(0, "ghost", RelationKind::Calls, 4), rel(0, "ghost", RelationKind::Calls, 5)});
        driver = store_in_folder(*store, "/p", "c.rs", "rust", {sym("driver", SymbolKind::Function, 1, 9)},
                                 {rel(0, "run", RelationKind::Calls, 7)});
    }
    static std::string id(std::int64_t n) { return "sym:" + std::to_string(n); }
    std::optional<Store> store;
    testing::StoredFile a, b, driver;
};

TEST_F(SymbolGraph, CentersCalleesOutsideTargetsAndCallers) {
    const json graph = ok(build_symbol_graph(*store, "run"));
    std::map<std::string, json> nodes;
    // The map makes nodes easy to find by id but would swallow a repeated one; the node count of 5
    // in the stats covers that. The five are two centers, helper, ghost and driver.
    for (const auto& node : graph["nodes"]) nodes[node["id"]] = node;
    ASSERT_EQ(nodes.size(), 5u) << graph.dump();
    EXPECT_EQ(nodes[id(a.symbol_ids[0])]["role"], "center");
    // The center form carries the symbol's last line; the callee and caller forms below do not
    // have line_end.
    EXPECT_EQ(nodes[id(a.symbol_ids[0])]["line_end"], 5);
    EXPECT_EQ(nodes[id(b.symbol_ids[1])], (json{{"id", id(b.symbol_ids[1])},
                                                {"type", "symbol"},
                                                {"name", "helper"},
                                                {"kind", "function"},
                                                {"file", "/p/b.rs"},
                                                {"line", 10},
                                                {"role", "outgoing"}}));
    // ghost has no symbol behind it, so its id is built from the name. Both calls to it share this
    // one node.
    EXPECT_EQ(nodes["ext:ghost"],
              (json{{"id", "ext:ghost"}, {"type", "external"}, {"name", "ghost"}, {"role", "outgoing"}}));
    // The caller carries an empty kind and the line of the call.
    EXPECT_EQ(nodes[id(driver.symbol_ids[0])], (json{{"id", id(driver.symbol_ids[0])},
                                                     {"type", "symbol"},
                                                     {"name", "driver"},
                                                     {"kind", ""},
                                                     {"file", "/p/c.rs"},
                                                     {"line", 7},
                                                     {"role", "incoming"}}));

    const json edges = graph["edges"];
    // a.rs's run: caller driver (the relation resolved to the first "run").
    // b.rs's run: helper twice, ghost twice.
    std::vector<std::tuple<std::string, std::string, std::string, int>> seen;
    // Converting to std::string needs a string on both ends, and null would throw. That works
    // because an unresolved callee gets an ext: id here instead of the null target used in the
    // file graph.
    for (const auto& e : edges) seen.emplace_back(e["source"], e["target"], e["direction"], e["line"].get<int>());
    using T = std::tuple<std::string, std::string, std::string, int>;
    // Order matters in this check: edges come match by match, and calls to the same callee stay
    // separate edges with their own lines instead of being joined into a weight.
    EXPECT_THAT(seen, ::testing::ElementsAre(T{id(driver.symbol_ids[0]), id(a.symbol_ids[0]), "incoming", 7},
                                             T{id(b.symbol_ids[0]), id(b.symbol_ids[1]), "outgoing", 2},
                                             T{id(b.symbol_ids[0]), id(b.symbol_ids[1]), "outgoing", 3},
                                             T{id(b.symbol_ids[0]), "ext:ghost", "outgoing", 4},
                                             T{id(b.symbol_ids[0]), "ext:ghost", "outgoing", 5}));
    // helper and ghost are called twice each, so there are 4 outgoing edges although they lead to
    // only two nodes.
    EXPECT_EQ(graph["stats"], (json{{"matches", 2}, {"nodes", 5}, {"edges_outgoing", 4}, {"edges_incoming", 1}}));
    EXPECT_EQ(graph["symbol"], "run");
}

TEST_F(SymbolGraph, AMatchReachedAsACalleeKeepsItsCalleeNode) {
    // a.rs's run now calls b.rs's run: when b's run is reached as a callee
    // first it keeps the callee form.
    ASSERT_TRUE(store->connection().exec(
        "INSERT INTO relations (source_id, target_id, target_name, kind, line, col) VALUES (" +
        std::to_string(a.symbol_ids[0]) + ", " + std::to_string(b.symbol_ids[0]) + ", 'run', 'calls', 3, 0)"));
    // a.rs's run is handled first and brings in b.rs's run as its callee. When b.rs's run then has
    // its own turn as a match, the node already there is kept.
    const json graph = ok(build_symbol_graph(*store, "run"));
    for (const auto& node : graph["nodes"]) {
        if (node["id"] == id(b.symbol_ids[0])) {
            // A center would have the role center and a line_end, so these two checks tell which
            // form was kept.
            EXPECT_EQ(node["role"], "outgoing");
            EXPECT_FALSE(node.contains("line_end"));
        }
    }
}

TEST_F(SymbolGraph, ATargetNotFoundUnderItsNameHasAnEdgeButNoNode) {
    // Only the written name changes; target_id still points to helper. The relation thus has a
    // valid target id whose symbol cannot be found under the relation's own name.
    ASSERT_TRUE(store->connection().exec("UPDATE relations SET target_name = 'renamed' WHERE target_name = 'helper'"));
    const json graph = ok(build_symbol_graph(*store, "run"));
    for (const auto& node : graph["nodes"]) EXPECT_NE(node["id"], id(b.symbol_ids[1]));
    // The edges to helper remain and are counted, 2 + 2 = 4, so a reader of this graph must cope
    // with an edge whose end is missing from the nodes.
    EXPECT_EQ(graph["stats"]["edges_outgoing"], 4);
}

TEST_F(SymbolGraph, AnUnknownNameIsNotFound) {
    const auto graph = build_symbol_graph(*store, "nope");
    ASSERT_FALSE(graph);
    EXPECT_EQ(graph.error().kind, Error::Kind::NotFound);
    EXPECT_EQ(graph.error().message, "No symbol named 'nope' found in the index");
}

// One name, "hub", with five callers stored in the reverse of their path
// order and three callees stored in the reverse of their line order, so
// that a page's slice (stored order) and its sort (path or line) differ.
class PagedSymbolGraph : public ::testing::Test {
protected:
    void SetUp() override {
        store.emplace(testing::rooted_memory_store("/p"));
        hub = store_in_folder(*store, "/p", "hub.rs", "rust", {sym("hub", SymbolKind::Function, 1, 9)},
                              {rel(0, "e1", RelationKind::Calls, 4), rel(0, "e2", RelationKind::Calls, 3),
                               rel(0, "e3", RelationKind::Calls, 2)});
        for (const char* file : {"e.rs", "d.rs", "c.rs", "b.rs", "a.rs"}) {
            store_in_folder(*store, "/p", file, "rust", {sym(std::string("in_") + file[0], SymbolKind::Function, 1, 3)},
                            {rel(0, "hub", RelationKind::Calls, 2)});
        }
    }
    json page(std::int64_t offset, std::int64_t limit) {
        return ok(build_symbol_graph(*store, "hub", SymbolGraphPage{offset, limit}));
    }
    // Same request as page, but through the function that gives the graph as text, so the two ways
    // can be compared.
    std::string text(std::int64_t offset, std::int64_t limit) {
        return ok(symbol_graph_text(*store, "hub", SymbolGraphPage{offset, limit}));
    }
    // Each edge as "direction file-or-target line".
    std::vector<std::string> edges_of(const json& graph) {
        std::map<std::string, std::string> file_of;
        // External nodes have no file, so their id stands in for it.
        for (const auto& node : graph["nodes"]) file_of[node["id"]] = node.value("file", node["id"].get<std::string>());
        std::vector<std::string> out;
        for (const auto& e : graph["edges"]) {
            // Names the far end of the edge as seen from hub: the caller's file for an incoming
            // edge, the target's id for an outgoing one.
            const std::string other =
                e["direction"] == "incoming" ? file_of[e["source"]] : e["target"].get<std::string>();
            out.push_back(e["direction"].get<std::string>() + " " + other + " " + std::to_string(e["line"].get<int>()));
        }
        return out;
    }
    std::optional<Store> store;
    testing::StoredFile hub;
};

TEST_F(PagedSymbolGraph, APageSlicesStoredOrderAndSortsEachSliceAsTheWholeList) {
    const json first = page(0, 2);
    EXPECT_THAT(edges_of(first), ::testing::ElementsAre("outgoing ext:e2 3", "outgoing ext:e1 4", "incoming /p/d.rs 2",
                                                        "incoming /p/e.rs 2"));
    EXPECT_EQ(first["stats"], (json{{"matches", 1}, {"nodes", 5}, {"edges_outgoing", 2}, {"edges_incoming", 2}}));
    const std::string hub_id = "sym:" + std::to_string(hub.symbol_ids[0]);
    // The limit applies to each direction by itself, so 3 - 2 = 1 callee and 5 - 2 = 3 callers are
    // left. With a single match, the totals and the entry under its id agree.
    EXPECT_EQ(first["more"], (json{{"next_offset", 2},
                                   {"edges_outgoing", 1},
                                   {"edges_incoming", 3},
                                   {"symbols", {{hub_id, {{"edges_outgoing", 1}, {"edges_incoming", 3}}}}}}));
    EXPECT_THAT(edges_of(page(2, 2)),
                ::testing::ElementsAre("outgoing ext:e3 2", "incoming /p/b.rs 2", "incoming /p/c.rs 2"));
    // The callees ran out on this page, and one caller remains: 5 - 4 = 1. One direction with
    // something left is enough for more to appear.
    EXPECT_EQ(page(2, 2)["more"], (json{{"next_offset", 4},
                                        {"edges_outgoing", 0},
                                        {"edges_incoming", 1},
                                        {"symbols", {{hub_id, {{"edges_outgoing", 0}, {"edges_incoming", 1}}}}}}));
}

TEST_F(PagedSymbolGraph, PagesTogetherHoldTheWholeGraphAndTheLastSaysNoMore) {
    const json whole = page(0, 1000);
    EXPECT_FALSE(whole.contains("more"));
    // A multiset also catches an edge that two pages both deliver, which a plain set would hide.
    // Order cannot be compared, since each page is sorted on its own.
    std::multiset<std::string> paged;
    std::int64_t offset = 0;
    for (int pages = 1;; ++pages) {
        const json graph = page(offset, 2);
        for (auto& edge : edges_of(graph)) paged.insert(edge);
        EXPECT_EQ(graph["nodes"][0]["role"], "center");  // every page has the symbol itself
        if (!graph.contains("more")) {
            // With 3 callees and 5 callers, pages of 2 hold 2 + 2, 1 + 2 and 0 + 1 edges, so the
            // third is the last.
            EXPECT_EQ(pages, 3);
            break;
        }
        offset = graph["more"]["next_offset"];
        // Ends the loop if the offset stops moving forward; otherwise the test would run on
        // without end.
        ASSERT_LT(pages, 10);
    }
    const auto all = edges_of(whole);
    EXPECT_EQ(paged, std::multiset<std::string>(all.begin(), all.end()));
}

TEST_F(PagedSymbolGraph, AGraphThatFitsIsTheWholeGraphWhateverTheLimit) {
    // Exactly as many callers as the limit: counted, nothing left, no `more`.
    EXPECT_EQ(text(0, 5), text(0, 1000));
    // Without a page argument the tree gives the same bytes as the text function with a limit that
    // leaves nothing out, which ties the two ways of writing the graph together.
    EXPECT_EQ(text(0, 5), ok(build_symbol_graph(*store, "hub")).dump());
    // Past the end: the symbol alone.
    const json past = page(10, 5);
    EXPECT_EQ(past["edges"], json::array());
    EXPECT_EQ(past["stats"]["matches"], 1);
    EXPECT_FALSE(past.contains("more"));
}

// The lookups answered ahead: names counted without their imports, the most
// defined first and ties by name, whatever the imports add to a name's count.
TEST(NamesWithManyDefinitions, CountWithoutImportsMostDefinedFirst) {
    Store store = testing::rooted_memory_store("/p");
    // Expands each name into count symbols, each on a line of its own. The line number runs on
    // from name to name, so no two symbols of one call share a line.
    const auto symbols = [](std::vector<std::pair<std::string, int>> names, SymbolKind kind, std::uint32_t from) {
        std::vector<ParsedSymbol> out;
        for (const auto& [name, count] : names) {
            for (int i = 0; i < count; ++i, ++from) out.push_back(sym(name, kind, from, from));
        }
        return out;
    };
    auto first = symbols({{"wide", 4}, {"five", 3}, {"hdr", 3}, {"few", 4}}, SymbolKind::Function, 1);
    for (auto& symbol : symbols({{"hdr", 4}, {"<stdio.h>", 9}}, SymbolKind::Import, 100)) first.push_back(symbol);
    store_in_folder(store, "/p", "src/a.c", "c", first);
    store_in_folder(store, "/p", "src/b.c", "c",
                    symbols({{"wide", 2}, {"five", 2}, {"alpha", 5}}, SymbolKind::Function, 1));
    // Over both files the definitions are wide 4 + 2 = 6, alpha 5, five 3 + 2 = 5, few 4 and hdr
    // 3. alpha and five tie at 5 and go by name. If imports counted, hdr with 7 and <stdio.h> with
    // 9 would appear in all three cases, even the last, which expects no names.
    const struct {
        std::int64_t at_least;
        std::vector<std::string> names;
    } cases[] = {
        {5, {"wide", "alpha", "five"}},
        {3, {"wide", "alpha", "five", "few", "hdr"}},
        {7, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ok(names_with_many_definitions(store, c.at_least)), c.names) << c.at_least;
    }
}

}  // namespace
}  // namespace quorvane::core
