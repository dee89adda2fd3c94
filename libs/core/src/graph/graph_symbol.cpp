// The neighbourhood of a symbol name: every symbol of the name, what each
// one calls or points at, and what calls or points at it.
#include "quorvane/core/graph/graphs.hpp"

#include "graph/graph_build.hpp"

#include "quorvane/core/store/symbols.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace quorvane::core {

namespace {

// Nodes by id, each added once and never replaced; kept in the order added.
class NodeSet {
public:
    bool contains(const std::string& id) const { return index_.contains(id); }
    void add(GraphNode node) {
        if (index_.emplace(node.id, nodes_.size()).second) nodes_.push_back(std::move(node));
    }
    const std::vector<GraphNode>& nodes() const { return nodes_; }

private:
    std::unordered_map<std::string, std::size_t> index_;
    std::vector<GraphNode> nodes_;
};

std::string symbol_id(std::int64_t id) { return fmt::format("sym:{}", id); }

GraphNode center_node(const SymbolWithPath& match) {
    const auto& symbol = match.symbol;
    GraphNode node = GraphNode::symbol(symbol_id(symbol.id), symbol.name);
    node.kind = symbol.kind;
    node.file = match.path;
    node.line = symbol.line_start;
    node.line_end = symbol.line_end;
    if (symbol.parent_id) node.parent_id = symbol_id(*symbol.parent_id);
    node.signature = symbol.signature;
    node.visibility = symbol.visibility;
    node.display = symbol.display;
    node.role = "center";
    return node;
}

// The callee node of a resolved relation: its target symbol, when that bears
// the relation's target name; none otherwise.
CoreResult<std::optional<GraphNode>> callee_node(Store& store, const RelationRecord& relation) {
    const auto found = QV_TRY(symbol_with_path(store, *relation.target_id));
    if (!found || found->symbol.name != relation.target_name) return std::optional<GraphNode>();
    GraphNode node = GraphNode::symbol(symbol_id(found->symbol.id), found->symbol.name);
    node.kind = found->symbol.kind;
    node.file = found->path;
    node.line = found->symbol.line_start;
    node.role = "outgoing";
    return std::optional<GraphNode>(std::move(node));
}

}  // namespace

CoreResult<nlohmann::json> build_symbol_graph(Store& store, std::string_view name) {
    const auto matches = QV_TRY(symbols_named(store, name));
    if (matches.empty()) {
        return core_fail(CoreError::Kind::NotFound, fmt::format("No symbol named '{}' found in the index", name));
    }

    const auto outgoing_of = QV_TRY(relations_from_symbols_named(store, name));
    const auto incoming_of = QV_TRY(references_to_symbols_named(store, name));
    static const std::vector<RelationWithTargetPath> kNoOutgoing;
    static const std::vector<RelationWithSource> kNoIncoming;

    NodeSet nodes;
    std::vector<GraphEdge> edges;
    std::size_t outgoing_count = 0;
    std::size_t incoming_count = 0;
    for (const auto& match : matches) {
        const std::string match_id = symbol_id(match.symbol.id);
        if (!nodes.contains(match_id)) nodes.add(center_node(match));

        const auto outgoing = outgoing_of.find(match.symbol.id);
        for (const auto& row : outgoing == outgoing_of.end() ? kNoOutgoing : outgoing->second) {
            const auto& relation = row.relation;
            const std::string target_id =
                relation.target_id ? symbol_id(*relation.target_id) : fmt::format("ext:{}", relation.target_name);
            if (!nodes.contains(target_id)) {
                if (relation.target_id) {
                    if (auto callee = QV_TRY(callee_node(store, relation))) nodes.add(std::move(*callee));
                } else {
                    GraphNode external(target_id, "external", relation.target_name);
                    external.file = row.target_path;
                    external.role = "outgoing";
                    nodes.add(std::move(external));
                }
            }
            GraphEdge edge = detail::graph_edge(match_id, target_id, relation.kind);
            edge.line = relation.line;
            edge.direction = "outgoing";
            edges.push_back(std::move(edge));
            ++outgoing_count;
        }

        const auto incoming = incoming_of.find(match.symbol.id);
        for (const auto& row : incoming == incoming_of.end() ? kNoIncoming : incoming->second) {
            const auto& relation = row.relation;
            const std::string source_id = symbol_id(relation.source_id);
            if (!nodes.contains(source_id)) {
                GraphNode caller = GraphNode::symbol(source_id, row.source_name);
                caller.kind = std::string();
                caller.file = row.source_path;
                caller.line = relation.line;
                caller.role = "incoming";
                nodes.add(std::move(caller));
            }
            GraphEdge edge = detail::graph_edge(source_id, match_id, relation.kind);
            edge.line = relation.line;
            edge.direction = "incoming";
            edges.push_back(std::move(edge));
            ++incoming_count;
        }
    }

    nlohmann::json graph;
    graph["graph"] = "symbol";
    graph["symbol"] = std::string(name);
    graph["stats"] = {{"matches", matches.size()},
                      {"nodes", nodes.nodes().size()},
                      {"edges_outgoing", outgoing_count},
                      {"edges_incoming", incoming_count}};
    graph["nodes"] = graph_nodes_json(nodes.nodes());
    graph["edges"] = graph_edges_json(edges);
    return graph;
}

}  // namespace quorvane::core
