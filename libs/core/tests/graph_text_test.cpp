// The graph records' text writer against nlohmann's dump of the same record
// as a tree: every member present or absent, displays of every form, and
// texts that need escapes or UTF-8 repair.
#include "graph/graph_text.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace quorvane::core {
namespace {

template <typename Record>
std::string tree_text(const Record& record) {
    // Putting the result of to_json() into a plain nlohmann::json sorts its members by name, the
    // order the text writer is held to. The replace handler matters as well: by default dump
    // throws on invalid UTF-8, and the records below contain some.
    return nlohmann::json(record.to_json()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

GraphNode full_node() {
    GraphNode node("sym:7", "symbol", "a\"b\\c\n\x01");
    node.kind = "";
    node.path = "src/ü.rs";
    node.file = "/p/bad\xff\xfe.rs";
    node.file_id = "file:3";
    node.language = "rust";
    node.dominant_language = "unknown";
    node.line = std::numeric_limits<std::int64_t>::min();
    node.line_end = std::numeric_limits<std::int64_t>::max();
    node.parent_id = "sym:1";
    node.signature = "fn run(a: &str) -> \u2192";
    node.visibility = "pub";
    node.role = "center";
    // This value does not fit a signed 64-bit integer, so a writer that went through one would
    // print -1.
    node.symbol_count = std::numeric_limits<std::uint64_t>::max();
    node.file_count = 0;
    node.display = SymbolDisplay{
        "fn run",
        {"async", "pub\t"},
        {{"a", "&str", "param", languages::SourceRange{4, 9}}, {"ret", std::nullopt, "type", std::nullopt}}};
    return node;
}

TEST(GraphText, NodesAreWrittenAsTheTreeWritesThem) {
    std::vector<GraphNode> cases{GraphNode("file:1", "file", ""), full_node()};
    GraphNode label_only = full_node();
    label_only.display = SymbolDisplay{"only a label", {}, {}};
    cases.push_back(label_only);
    GraphNode details_only = GraphNode::symbol("sym:2", "x");
    // The label is empty and the modifiers are missing, so the writer cannot rely on a label
    // coming before the details when it places commas.
    details_only.display = SymbolDisplay{"", {}, {{"k", "v", "s", std::nullopt}}};
    cases.push_back(details_only);
    for (const auto& node : cases) {
        std::string out;
        detail::append_graph_node(out, node);
        EXPECT_EQ(out, tree_text(node)) << node.id;
    }
}

TEST(GraphText, EdgesAreWrittenAsTheTreeWritesThem) {
    GraphEdge open;
    open.source = "sym:1";
    open.kind = "calls";
    GraphEdge full = open;
    // c3 opens a two-byte UTF-8 sequence that the end of the string cuts off, so the repair has to
    // work at the end of a text too.
    full.target = "ext:\xc3";
    full.weight = 12;
    full.line = -3;
    full.direction = "outgoing";
    full.target_name = "ta\"rget";
    full.source_name = "src";
    full.file = "/p/a.rs";
    for (const auto& edge : {open, full}) {
        std::string out;
        detail::append_graph_edge(out, edge);
        EXPECT_EQ(out, tree_text(edge)) << edge.source;
    }
}

}  // namespace
}  // namespace quorvane::core
