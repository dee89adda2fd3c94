// The neighbourhood of a symbol name: every symbol of the name, what each
// one calls or points at, and what calls or points at it, a page of
// relations per symbol at a time.
//
// A page costs what it shows: each symbol's relations are sliced on the
// index (source or target, in row id order) before any row is read, and
// they are counted (index entries only) just when a slice comes back full.
// The answer is written as text straight from the records.
#include "quorvane/base/json.hpp"
#include "quorvane/core/graph/graphs.hpp"

#include "graph/graph_build.hpp"
#include "graph/graph_text.hpp"

#include "quorvane/core/store/symbols.hpp"
#include "store/store_sql.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <span>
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

// Relations left after the page, per direction.
struct LeftOver {
    std::int64_t outgoing = 0;
    std::int64_t incoming = 0;
};

struct SymbolGraphRecords {
    std::size_t matches = 0;       // held in the answer
    std::size_t matches_left = 0;  // after those, left out
    NodeSet nodes;
    std::string edges;  // the edges' JSON objects, comma-separated, in the order added
    std::size_t outgoing = 0;
    std::size_t incoming = 0;
    std::map<std::string, LeftOver> left;  // by node id, byte order as the tree writes them
    LeftOver left_total;
};

std::string symbol_id(std::int64_t id) { return fmt::format("sym:{}", id); }

void add_edge(SymbolGraphRecords& graph, std::string source, std::string target, const RelationRecord& relation,
              const char* direction) {
    GraphEdge edge = detail::graph_edge(std::move(source), std::move(target), relation.kind);
    edge.line = relation.line;
    edge.direction = direction;
    if (!graph.edges.empty()) graph.edges += ',';
    detail::append_graph_edge(graph.edges, edge);
}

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

// The node of an outgoing relation's target: its symbol when that still
// bears the relation's target name (none otherwise), or the outside target.
std::optional<GraphNode> target_node(const RelationWithTarget& row, const std::string& target_id) {
    const auto& relation = row.relation;
    if (!relation.target_id) {
        GraphNode external(target_id, "external", relation.target_name);
        external.file = row.target_path;
        external.role = "outgoing";
        return external;
    }
    if (row.target_symbol_name != relation.target_name) return std::nullopt;
    GraphNode node = GraphNode::symbol(target_id, relation.target_name);
    node.kind = row.target_kind;
    node.file = row.target_path;
    node.line = row.target_line;
    node.role = "outgoing";
    return node;
}

// How many rows the list holds after a slice of `shown` rows at `offset`:
// none when the slice ended early, else what the count finds beyond it.
template <typename Count>
Result<std::int64_t> left_after(std::size_t shown, const SymbolGraphPage& page, Count count) {
    if (static_cast<std::int64_t>(shown) < page.limit) return std::int64_t{0};
    const std::int64_t total = QV_TRY(count());
    return std::max<std::int64_t>(0, total - page.offset - static_cast<std::int64_t>(shown));
}

Status add_outgoing(Store& store, const std::string& match_id, std::int64_t match, const SymbolGraphPage& page,
                    SymbolGraphRecords& graph, LeftOver& left) {
    const auto rows = QV_TRY(relations_from_symbol_slice(store, match, page.offset, page.limit));
    for (const auto& row : rows) {
        const auto& relation = row.relation;
        const std::string target_id =
            relation.target_id ? symbol_id(*relation.target_id) : fmt::format("ext:{}", relation.target_name);
        if (!graph.nodes.contains(target_id)) {
            if (auto node = target_node(row, target_id)) graph.nodes.add(std::move(*node));
        }
        add_edge(graph, match_id, target_id, relation, "outgoing");
    }
    graph.outgoing += rows.size();
    left.outgoing = QV_TRY(left_after(rows.size(), page, [&] { return count_relations_from(store, match); }));
    return {};
}

Status add_incoming(Store& store, const std::string& match_id, std::int64_t match, const SymbolGraphPage& page,
                    SymbolGraphRecords& graph, LeftOver& left) {
    const auto rows = QV_TRY(references_to_symbol_slice(store, match, page.offset, page.limit));
    for (const auto& row : rows) {
        const auto& relation = row.relation;
        const std::string source_id = symbol_id(relation.source_id);
        if (!graph.nodes.contains(source_id)) {
            GraphNode caller = GraphNode::symbol(source_id, row.source_name);
            caller.kind = std::string();
            caller.file = row.source_path;
            caller.line = relation.line;
            caller.role = "incoming";
            graph.nodes.add(std::move(caller));
        }
        add_edge(graph, source_id, match_id, relation, "incoming");
    }
    graph.incoming += rows.size();
    left.incoming = QV_TRY(left_after(rows.size(), page, [&] { return count_references_to(store, match); }));
    return {};
}

Result<SymbolGraphRecords> read_symbol_graph(Store& store, std::string_view name, const SymbolGraphPage& page) {
    const auto matches = QV_TRY(symbols_named(store, name));
    if (matches.empty()) {
        return fail(not_found_error(fmt::format("No symbol named '{}' found in the index", name)));
    }
    SymbolGraphRecords graph;
    // Every page holds the same first definitions, so that pages read
    // together draw each of them with all its relations read so far.
    const std::size_t held = std::min(matches.size(), SymbolGraphPage::kMostMatches);
    graph.matches = held;
    graph.matches_left = matches.size() - held;
    for (const auto& match : std::span(matches).first(held)) {
        const std::string match_id = symbol_id(match.symbol.id);
        if (!graph.nodes.contains(match_id)) graph.nodes.add(center_node(match));
        LeftOver left;
        QV_TRY(add_outgoing(store, match_id, match.symbol.id, page, graph, left));
        QV_TRY(add_incoming(store, match_id, match.symbol.id, page, graph, left));
        if (left.outgoing == 0 && left.incoming == 0) continue;
        graph.left_total.outgoing += left.outgoing;
        graph.left_total.incoming += left.incoming;
        graph.left.emplace(match_id, left);
    }
    return graph;
}

void append_left_over(detail::JsonObjectText& object, const LeftOver& left) {
    object.integer("edges_incoming", left.incoming);
    object.integer("edges_outgoing", left.outgoing);
}

std::string symbol_graph_json_text(const SymbolGraphRecords& graph, std::string_view name,
                                   const SymbolGraphPage& page) {
    std::string out;
    out.reserve(graph.edges.size() + 256 * graph.nodes.nodes().size() + 256);
    {
        detail::JsonObjectText answer(out);
        answer.key("edges") += '[';
        out += graph.edges;
        out += ']';
        answer.text("graph", "symbol");
        if (graph.matches_left > 0) answer.integer("matches_left", graph.matches_left);
        if (!graph.left.empty()) {
            detail::JsonObjectText more(answer.key("more"));
            append_left_over(more, graph.left_total);
            more.integer("next_offset", page.offset + page.limit);
            detail::JsonObjectText symbols(more.key("symbols"));
            for (const auto& [id, left] : graph.left) {
                detail::JsonObjectText entry(symbols.key(id));
                append_left_over(entry, left);
            }
        }
        std::string& nodes = answer.key("nodes");
        nodes += '[';
        for (std::size_t i = 0; i < graph.nodes.nodes().size(); ++i) {
            if (i) nodes += ',';
            detail::append_graph_node(nodes, graph.nodes.nodes()[i]);
        }
        nodes += ']';
        {
            detail::JsonObjectText stats(answer.key("stats"));
            stats.integer("edges_incoming", graph.incoming);
            stats.integer("edges_outgoing", graph.outgoing);
            stats.integer("matches", graph.matches);
            stats.integer("nodes", graph.nodes.nodes().size());
        }
        answer.text("symbol", name);
    }
    return out;
}

}  // namespace

Result<std::string> symbol_graph_text(Store& store, std::string_view name, SymbolGraphPage page) {
    const auto graph = QV_TRY(read_symbol_graph(store, name, page));
    return symbol_graph_json_text(graph, name, page);
}

Result<std::vector<std::string>> names_with_many_definitions(Store& store, std::int64_t min_definitions) {
    // The names with that many symbols of any kind come from the name index
    // alone (no row read); only theirs are then counted without the imports.
    // A pass over every row for its kind cost about three times as much, and
    // this runs after every change of the index.
    auto stmt = QV_DB(store.connection().prepare_uncached(
        "WITH counted AS MATERIALIZED (SELECT c.name AS name, "
        "(SELECT count(*) FROM symbols s WHERE s.name = c.name AND s.kind != 'import') AS n "
        "FROM (SELECT name FROM symbols GROUP BY name HAVING count(*) >= ?1) c) "
        "SELECT name FROM counted WHERE n >= ?1 ORDER BY n DESC, name"));
    QV_DB(stmt.bind(1, min_definitions));
    std::vector<std::string> names;
    while (QV_DB(stmt.step())) names.push_back(stmt.column_text(0));
    return names;
}

Result<nlohmann::json> build_symbol_graph(Store& store, std::string_view name, SymbolGraphPage page) {
    return base::parse_json(QV_TRY(symbol_graph_text(store, name, page)));
}

}  // namespace quorvane::core
