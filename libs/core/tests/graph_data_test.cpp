// Graph data: file edge counts, snapshots, the whole-index graph, outlines.
#include "quorvane/core/graph/graph_data.hpp"

#include "symbol_test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorvane::core {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::ok;
using testing::rel;
using testing::store_file;
using testing::sym;
using ::testing::UnorderedElementsAre;

using Edges = std::vector<std::pair<std::int64_t, std::uint64_t>>;

TEST(GraphData, EmptyIndex) {
    auto store = testing::rooted_memory_store("/p");
    EXPECT_THAT(ok(load_graph_data(store)), IsEmpty());
    EXPECT_THAT(ok(symbol_counts_by_file(store)), IsEmpty());
    // The document is compared as text, so an index without files must still write its empty
    // arrays and zero counts instead of leaving members out. Members come in alphabetical order at
    // each level, which is what makes a text comparison stable.
    EXPECT_EQ(ok(build_full_graph(store)).dump(),
              R"({"edges":{"containment":[],"relations":[]},"graph":"full",)"
              R"("nodes":{"files":[],"symbols":[]},"stats":{"files":0,"relations":0,"symbols":0}})");
}

TEST(GraphData, CountsRelationsBetweenFilesByKindAndHowTheTargetWasFound) {
    auto store = testing::rooted_memory_store("/p");
    const auto two = store_file(store, "/p/two.rs",
                                {sym("callee", SymbolKind::Function, 1, 2), sym("Type", SymbolKind::Struct, 3, 4)});
    const auto three = store_file(store, "/p/three.rs", {sym("module_name", SymbolKind::Module, 1, 1)});
    // The first argument of rel is the position of the source in the symbol list beside it, so all
    // seven relations start at main. Three calls and a type reference lead into two.rs and the
    // import into three.rs. The call to local stays inside one.rs and nobody is defined in no
    // stored file, so those two must not show up as edges between files.
    const auto one = store_file(store, "/p/one.rs",
                                {sym("main", SymbolKind::Function, 1, 20), sym("local", SymbolKind::Function, 21, 22)},
                                {rel(0, "callee", RelationKind::Calls, 2), rel(0, "callee", RelationKind::Calls, 3),
                                 rel(0, "callee", RelationKind::Calls, 4), rel(0, "Type", RelationKind::TypeRef, 5),
                                 rel(0, "local", RelationKind::Calls, 6), rel(0, "nobody", RelationKind::Calls, 7),
                                 rel(0, "module_name", RelationKind::Imports, 8)});
    // The import also names a file: that link wins over its target symbol's file.
    ASSERT_TRUE(store.connection().exec("UPDATE relations SET target_file_id = " + std::to_string(two.id) +
                                        " WHERE kind = 'imports'"));

    // Only the first entry is fixed: the highest count, 3, comes first. The other two both count
    // 1, and their order is left open, so the next check compares all three in any order.
    EXPECT_THAT(ok(load_graph_data(store)),
                ElementsAre(FileEdgeCount{"calls", one.id, two.id, 3}, ::testing::_, ::testing::_));
    // Of seven stored relations, 3 + 1 + 1 = 5 are counted. The import counts towards two.rs, the
    // file written into target_file_id, although module_name is a symbol of three.rs.
    EXPECT_THAT(ok(load_graph_data(store)), UnorderedElementsAre(FileEdgeCount{"calls", one.id, two.id, 3},
                                                                 FileEdgeCount{"type_ref", one.id, two.id, 1},
                                                                 FileEdgeCount{"imports", one.id, two.id, 1}));
    EXPECT_THAT(ok(symbol_counts_by_file(store)),
                UnorderedElementsAre(std::pair<std::int64_t, std::int64_t>{two.id, 2},
                                     std::pair<std::int64_t, std::int64_t>{three.id, 1},
                                     std::pair<std::int64_t, std::int64_t>{one.id, 2}));

    const auto snapshot = ok(graph_snapshot(store, std::string(kDirectoryGraphKey)));
    ASSERT_EQ(snapshot->edges_by_file.size(), 1u);
    // The list holds one entry for each pair of target file and kind. All three entries here lead
    // to two.rs and stay apart as 3, 1 and 1; merged by target they would be a single entry of 5.
    const Edges& edges = snapshot->edges_by_file.at(one.id);
    ASSERT_EQ(edges.size(), 3u);
    EXPECT_EQ(edges[0], (std::pair<std::int64_t, std::uint64_t>{two.id, 3}));
    EXPECT_EQ(snapshot->root, std::filesystem::path("/p"));
    // The file was stored as /p/three.rs; the snapshot keeps its path relative to the root.
    EXPECT_EQ(snapshot->path_by_id.at(three.id), "three.rs");
    // The files were stored as two, three, one, so the order one, three, two shows that the list
    // goes by path and not by time of storing. The number beside each path is its position in that
    // order.
    EXPECT_THAT(snapshot->sorted_paths, ElementsAre(std::pair<std::string, std::size_t>{"one.rs", 0},
                                                    std::pair<std::string, std::size_t>{"three.rs", 1},
                                                    std::pair<std::string, std::size_t>{"two.rs", 2}));
    EXPECT_EQ(snapshot->symbol_counts.at(one.id), 2);
}

TEST(GraphData, SparseSymbolIdsAreCountedWithoutATableOfTheLargestId) {
    auto store = testing::rooted_memory_store("/p");
    const auto two = store_file(store, "/p/two.rs", {sym("callee", SymbolKind::Function, 1, 2)});
    const auto one = store_file(store, "/p/one.rs", {sym("main", SymbolKind::Function, 1, 9)},
                                {rel(0, "callee", RelationKind::Calls, 2)});
    // Between the two updates the relation points to a symbol id that no longer exists, which
    // SQLite could refuse with foreign keys enforced, so enforcement is off for that moment. The
    // second update needs no WHERE because the store holds a single relation. The new id, 4 *
    // 10^18, still fits a signed 64-bit integer, but a table indexed by symbol id up to that value
    // could not be allocated.
    ASSERT_TRUE(
        store.connection().exec("PRAGMA foreign_keys = OFF;"
                                "UPDATE symbols SET id = 4000000000000000000 WHERE name = 'callee';"
                                "UPDATE relations SET target_id = 4000000000000000000;"
                                "PRAGMA foreign_keys = ON;"));
    EXPECT_THAT(ok(load_graph_data(store)), ElementsAre(FileEdgeCount{"calls", one.id, two.id, 1}));
}

TEST(GraphData, SnapshotIsSharedUntilTheIndexChanges) {
    auto store = testing::rooted_memory_store("/p");
    store_file(store, "/p/a.rs", {sym("main", SymbolKind::Function, 1, 9)}, {rel(0, "callee", RelationKind::Calls, 2)});
    store_file(store, "/p/b.rs", {sym("callee", SymbolKind::Function, 1, 2)}, {rel(0, "main", RelationKind::Calls, 2)});
    const std::string key(kDirectoryGraphKey);
    const auto first = ok(graph_snapshot(store, key));
    // Pointers are compared, not contents: an unchanged index must hand out the very same snapshot
    // for the same key. A different key gets an object of its own, even though the index behind it
    // is the same.
    EXPECT_EQ(ok(graph_snapshot(store, key)).get(), first.get());
    EXPECT_NE(ok(graph_snapshot(store, "another key")).get(), first.get());

    // Stored again, a.rs's relation gets an id past b.rs's: the change stamp moves.
    store_file(store, "/p/a.rs", {sym("main", SymbolKind::Function, 1, 9)}, {rel(0, "callee", RelationKind::Calls, 3)});
    // The key is the one used for the first snapshot, so a new pointer here comes from the changed
    // index and not from a different key.
    const auto second = ok(graph_snapshot(store, key));
    EXPECT_NE(second.get(), first.get());
    EXPECT_EQ(first->files.size(), 2u);  // the old handle stays valid
}

TEST(GraphData, FullGraphNodesAndEdges) {
    auto store = testing::rooted_memory_store("/p");
    // Positions in the symbol list are used twice here: both relations start at symbol 1, inner,
    // and the pair {1, 0} puts inner under symbol 0, Outer. ghost is defined nowhere, which gives
    // the graph one relation without a target.
    const auto file =
        store_file(store, "bare.rs", {sym("Outer", SymbolKind::Struct, 1, 9), sym("inner", SymbolKind::Function, 2, 3)},
                   {rel(1, "Outer", RelationKind::TypeRef, 2), rel(1, "ghost", RelationKind::Calls, 3)}, {{1, 0}});
    const auto graph = ok(build_full_graph(store));
    // Ids are given out when the file is stored, so the expected texts are put together from the
    // ids that came back.
    const auto f = std::to_string(file.id);
    const auto outer = std::to_string(file.symbol_ids[0]);
    const auto inner = std::to_string(file.symbol_ids[1]);
    EXPECT_EQ(graph["nodes"]["files"].dump(),
              R"([{"id":"file:)" + f + R"(","language":"rust","name":"bare.rs","path":"bare.rs","type":"file"}])");
    EXPECT_EQ(graph["nodes"]["symbols"][1].dump(),
              R"({"file":"bare.rs","file_id":"file:)" + f + R"(","id":"sym:)" + inner +
                  R"(","kind":"function","line":2,"name":"inner","parent_id":"sym:)" + outer + R"(","type":"symbol"})");
    // An unresolved relation is kept: its target is null, the name it was written with stays in
    // target_name, and the stats below still count it, giving 2 relations.
    EXPECT_EQ(graph["edges"]["relations"][1].dump(),
              R"({"file":"bare.rs","kind":"calls","line":3,"source":"sym:)" + inner +
                  R"(","source_name":"inner","target":null,"target_name":"ghost"})");
    EXPECT_EQ(graph["edges"]["relations"][0]["target"], "sym:" + outer);
    const auto& containment = graph["edges"]["containment"];
    // Two symbols and one parent link make three edges. inner is the target of two of them, once
    // as contains and once as parent_of, so a reader that walks both kinds meets it twice.
    ASSERT_EQ(containment.size(), 3u);
    EXPECT_EQ(containment[1]["kind"], "contains");
    EXPECT_EQ(containment[1]["target"], "sym:" + inner);
    EXPECT_EQ(containment[2].dump(),
              R"({"kind":"parent_of","source":"sym:)" + outer + R"(","target":"sym:)" + inner + R"("})");
    EXPECT_EQ(graph["stats"].dump(), R"({"files":1,"relations":2,"symbols":2})");
}

TEST(GraphRecords, NodeAndEdgeJsonKeepFieldOrderAndLeaveOutAbsentFields) {
    GraphNode node("dir:src", "directory", "src");
    // The members are set in another order than they are written in: line_end is set before path,
    // yet path comes first in the text. The record fixes the order, not the caller. The display
    // has no modifiers or details, and its object shrinks to the label.
    node.line_end = 4;
    node.path = "src";
    node.file_count = 2;
    node.display = SymbolDisplay{"fn x", {}, {}};
    EXPECT_EQ(
        node.to_json().dump(),
        R"({"id":"dir:src","type":"directory","name":"src","path":"src","line_end":4,"file_count":2,"display":{"label":"fn x"}})");
    EXPECT_EQ(GraphNode::symbol("sym:1", "x").type, "symbol");

    GraphEdge edge;
    edge.source = "a";
    edge.kind = "calls";
    edge.weight = 3;
    edge.file = "f";
    // An unset target is written as null, while other unset members, such as line and direction,
    // are left out.
    EXPECT_EQ(edge.to_json().dump(), R"({"source":"a","target":null,"kind":"calls","weight":3,"file":"f"})");
}

TEST(GraphRecords, DirectoryRollupKeepsListOrder) {
    const std::vector<FileRecord> files{{7, "/p/b.rs", {}, "", 0, {}}, {3, "/p/a.rs", {}, "", 0, {}}};
    const std::unordered_map<std::int64_t, std::string> paths{{7, "b.rs"}, {3, "a.rs"}};
    // The ids 7 and 3 and the names b.rs and a.rs are both out of order on purpose: sorting by
    // either would swap the pairs. The text comes from the map of relative paths, not from the
    // absolute path in the record.
    EXPECT_THAT(directory_rollup(files, paths), ElementsAre(std::pair<std::string, std::size_t>{"b.rs", 0},
                                                            std::pair<std::string, std::size_t>{"a.rs", 1}));
}

TEST(OutlineEntries, SymbolsOfTheSectionKindsInOrder) {
    auto store = testing::rooted_memory_store("/p");
    const auto file = store_file(store, "/p/a.rs",
                                 {sym("main", SymbolKind::Function, 3, 5), sym("Point", SymbolKind::Struct, 10, 12),
                                  sym("Color", SymbolKind::Enum, 20, 25)});
    const auto symbols = ok(symbols_of_file(store, file.id));
    const std::vector<SymbolKind> kinds{SymbolKind::Struct, SymbolKind::Enum, SymbolKind::Struct};
    const auto entries = outline_entries(symbols, kinds);
    ASSERT_EQ(entries.size(), 2u);
    // The node id is built from file id, line, kind and name, as in the file graph, and not from
    // the symbol's row id as in the full graph.
    EXPECT_EQ(entries[0].dump(),
              R"({"line":10,"name":"Point","node_id":"sym:)" + std::to_string(file.id) + R"(:10:struct:Point"})");
    EXPECT_EQ(entries[1]["name"], "Color");
    EXPECT_THAT(outline_entries(symbols, {}), IsEmpty());
}

}  // namespace
}  // namespace quorvane::core
