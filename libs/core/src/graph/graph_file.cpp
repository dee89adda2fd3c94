// The inside of one source file: its symbols, its relations and the symbol
// panel its language asks for.
#include "quorvane/core/graph/graphs.hpp"

#include "quorvane/core/store/symbols.hpp"
#include "quorvane/languages/registry.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quorvane::core {

namespace {

// Stored paths use '/' on this platform, so the name as the page writes it is
// already the stored form; a part of a path is found by the substring lookup.
Result<FileRecord> find_graph_file(Store& store, std::string_view name) {
    // An exact path wins; only when none is stored does the substring lookup run, limited to one
    // match, so a partial name such as "util" gives the first file that lookup returns.
    if (auto exact = QV_TRY(store.get_file(name))) return std::move(*exact);
    auto matches = QV_TRY(store.find_files(name, 1));
    if (!matches.empty()) return std::move(matches.front());
    return fail(not_found_error(fmt::format("No file matching '{}' found in the index", name)));
}

std::string file_symbol_id(const SymbolRecord& symbol) {
    return fmt::format("sym:{}:{}:{}:{}", symbol.file_id, symbol.line_start, symbol.kind, symbol.name);
}

// The result is an array in every case. A file without a language is looked up as "", and a
// language with no registry entry gives an empty array.
nlohmann::json panel_of(const std::optional<std::string>& language, const std::vector<SymbolWithPath>& symbols) {
    auto panel = nlohmann::json::array();
    const auto* entry = languages::language_registry().by_name(language.value_or(""));
    if (entry == nullptr) return panel;
    for (const auto& group : entry->sections) {
        auto items = outline_entries(symbols, group.kinds);
        // A section with no matching symbols is dropped, so the panel holds no empty groups.
        if (items.empty()) continue;
        panel.push_back(nlohmann::json{{"id", group.key}, {"label", group.title}, {"items", std::move(items)}});
    }
    return panel;
}

}  // namespace

Result<nlohmann::json> build_file_graph(Store& store, std::string_view name) {
    return build_file_graph(store, name, std::nullopt);
}

Result<nlohmann::json> build_file_graph(Store& store, std::string_view name, std::optional<std::size_t> most_symbols) {
    const FileRecord file = QV_TRY(find_graph_file(store, name));
    const auto symbols = QV_TRY(symbols_of_file(store, file.id));
    const auto relations = QV_TRY(relations_of_file(store, file.id));

    std::unordered_map<std::int64_t, std::string> id_of;
    id_of.reserve(symbols.size());
    // All symbols get their id before a node or edge is built, so a parent or target is found
    // wherever it stands in the list. Imports are included, which lets a relation that starts at
    // an import still get a source id.
    for (const auto& row : symbols) id_of.emplace(row.symbol.id, file_symbol_id(row.symbol));

    std::vector<GraphNode> nodes;
    for (const auto& row : symbols) {
        const auto& symbol = row.symbol;
        if (symbol.kind == "import") continue;
        GraphNode node = GraphNode::symbol(id_of.at(symbol.id), symbol.name);
        node.kind = symbol.kind;
        node.file = row.path;
        node.line = symbol.line_start;
        if (symbol.parent_id) {
            const auto parent = id_of.find(*symbol.parent_id);
            // A parent that is not among this file's symbols leaves parent_id unset, so the key is
            // absent from the node's JSON.
            if (parent != id_of.end()) node.parent_id = parent->second;
        }
        node.signature = symbol.signature;
        node.display = symbol.display;
        nodes.push_back(std::move(node));
    }

    std::vector<GraphEdge> edges;
    edges.reserve(relations.size());
    for (const auto& row : relations) {
        const auto& relation = row.relation;
        GraphEdge edge;
        const auto source = id_of.find(relation.source_id);
        // A source outside the map falls back to its row id, as in "sym:42".
        edge.source = source != id_of.end() ? source->second : fmt::format("sym:{}", relation.source_id);
        if (relation.target_id) {
            const auto target = id_of.find(*relation.target_id);
            // A target in another file stays empty and is written as null; target_name below still
            // tells what was meant.
            if (target != id_of.end()) edge.target = target->second;
        }
        edge.kind = relation.kind;
        edge.line = relation.line;
        edge.target_name = relation.target_name;
        edge.source_name = row.source_name;
        edges.push_back(std::move(edge));
    }

    nlohmann::json graph;
    if (most_symbols) {
        // What a view draws: the first symbols and the relations between them.
        const std::size_t all_nodes = nodes.size();
        const std::size_t all_edges = edges.size();
        // The min matters because resize with a larger number would append blank nodes.
        nodes.resize(std::min(nodes.size(), *most_symbols));
        std::unordered_set<std::string> held;
        for (const auto& node : nodes) held.insert(node.id);
        // Any limit, even one above the node count, also drops edges without a target and edges
        // that touch an import. With 3 nodes, a limit of 100 and one unresolved relation, `more`
        // reports 1 relation and 0 symbols.
        std::erase_if(edges, [&](const GraphEdge& edge) {
            return !edge.target || !held.contains(edge.source) || !held.contains(*edge.target);
        });
        if (nodes.size() < all_nodes || edges.size() < all_edges) {
            graph["more"] = {{"relations", all_edges - edges.size()}, {"symbols", all_nodes - nodes.size()}};
        }
    }
    graph["graph"] = "file";
    graph["file"] = file.path;
    // These totals come from the rows as read, so they ignore the limit and count imports: 4
    // symbols with 1 import give 3 nodes but "symbols": 4.
    graph["stats"] = {{"symbols", symbols.size()}, {"relations", relations.size()}};
    // The panel is built from all symbols too, so with a limit it can list a node_id that has no
    // node in the answer.
    graph["panel"] = panel_of(file.language, symbols);
    graph["nodes"] = graph_nodes_json(nodes);
    graph["edges"] = graph_edges_json(edges);
    return graph;
}

}  // namespace quorvane::core
