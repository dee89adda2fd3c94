// Node and edge records of the graph answers, and the whole-index graph.
#include "quorvane/base/json.hpp"
#include "quorvane/core/graph/graph_data.hpp"

#include "quorvane/core/path.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

namespace quorvane::core {

namespace {

// An empty optional adds no key at all, so readers must test for the key's presence, not for null.
template <typename Json, typename T>
void put(Json& json, const char* key, const std::optional<T>& value) {
    if (value) json[key] = *value;
}

// The display arrives as JSON text and is parsed into an ordered value, so its members keep the
// order they were written in.
nlohmann::ordered_json display_json(const SymbolDisplay& display) {
    auto value = base::parse_ordered_json(languages::display_to_json(display));
    return value ? std::move(*value) : nlohmann::ordered_json(nlohmann::ordered_json::value_t::discarded);
}

// These ids are built from row ids alone, as in "file:3" and "sym:42". The file graph names its
// symbols by file, line, kind and name instead, so symbol ids from the two answers cannot be
// matched with each other.
std::string file_id_text(std::int64_t id) { return fmt::format("file:{}", id); }
std::string symbol_id_text(std::int64_t id) { return fmt::format("sym:{}", id); }

// `make` turns one item into a node or edge record that has a to_json; the order of the items is
// kept, and an empty list gives an empty array.
template <typename Item, typename Make>
nlohmann::json list_json(const std::vector<Item>& items, Make make) {
    auto array = nlohmann::json::array();
    for (const auto& item : items) array.push_back(nlohmann::json(make(item).to_json()));
    return array;
}

}  // namespace

// id, type and name are present for every node; the other keys appear only when their value is
// set. The order written here lasts only as long as the value stays an ordered_json, since
// converting to nlohmann::json sorts the keys.
nlohmann::ordered_json GraphNode::to_json() const {
    nlohmann::ordered_json json{{"id", id}, {"type", type}, {"name", name}};
    put(json, "kind", kind);
    put(json, "path", path);
    put(json, "file", file);
    put(json, "file_id", file_id);
    put(json, "language", language);
    put(json, "dominant_language", dominant_language);
    put(json, "line", line);
    put(json, "line_end", line_end);
    put(json, "parent_id", parent_id);
    put(json, "signature", signature);
    put(json, "visibility", visibility);
    put(json, "role", role);
    put(json, "symbol_count", symbol_count);
    put(json, "file_count", file_count);
    if (display) json["display"] = display_json(*display);
    return json;
}

nlohmann::ordered_json GraphEdge::to_json() const {
    nlohmann::ordered_json json{{"source", source}};
    // Unlike the optional keys below, an empty target is written as null, so every edge has a
    // "target" key.
    json["target"] = target ? nlohmann::ordered_json(*target) : nlohmann::ordered_json(nullptr);
    json["kind"] = kind;
    put(json, "weight", weight);
    put(json, "line", line);
    put(json, "direction", direction);
    put(json, "target_name", target_name);
    put(json, "source_name", source_name);
    put(json, "file", file);
    return json;
}

// Pairs each file's mapped path with its index in `files`, not with its id. The output has the
// length and order of `files`, and an unmapped file gets an empty string: for ids 4 and 9 with
// only 4 mapped to "src", the result is {"src", 0}, {"", 1}.
std::vector<std::pair<std::string, std::size_t>> directory_rollup(
    std::span<const FileRecord> files, const std::unordered_map<std::int64_t, std::string>& path_by_id) {
    std::vector<std::pair<std::string, std::size_t>> pairs;
    pairs.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto found = path_by_id.find(files[i].id);
        pairs.emplace_back(found == path_by_id.end() ? std::string() : found->second, i);
    }
    return pairs;
}

// The name is the part after the last separator, while the path is kept as stored, with no project
// root taken off as the overview does.
GraphNode file_node(const FileRecord& file) {
    const auto cut = file.path.find_last_of("/\\");
    GraphNode node(file_id_text(file.id), "file", cut == std::string::npos ? file.path : file.path.substr(cut + 1));
    node.path = file.path;
    node.language = file.language;
    return node;
}

// file_id has the form file_node uses for its id, so the two nodes can be joined. Signature,
// visibility and display are not copied, so their keys are absent here.
GraphNode symbol_node(const SymbolWithPath& row) {
    const auto& symbol = row.symbol;
    GraphNode node = GraphNode::symbol(symbol_id_text(symbol.id), symbol.name);
    node.kind = symbol.kind;
    node.file = row.path;
    node.line = symbol.line_start;
    node.file_id = file_id_text(symbol.file_id);
    if (symbol.parent_id) node.parent_id = symbol_id_text(*symbol.parent_id);
    return node;
}

GraphEdge relation_edge(const RelationWithSource& row) {
    const auto& relation = row.relation;
    GraphEdge edge;
    edge.source = symbol_id_text(relation.source_id);
    // An unresolved relation keeps an empty target and is identified by target_name alone.
    if (relation.target_id) edge.target = symbol_id_text(*relation.target_id);
    edge.kind = relation.kind;
    edge.line = relation.line;
    edge.target_name = relation.target_name;
    edge.source_name = row.source_name;
    edge.file = row.source_path;
    return edge;
}

// Links a file directly to a symbol of it; nested symbols get this edge too, beside the one from
// parent_edge.
GraphEdge contains_edge(const SymbolWithPath& row) {
    GraphEdge edge;
    edge.source = file_id_text(row.symbol.file_id);
    edge.target = symbol_id_text(row.symbol.id);
    edge.kind = "contains";
    return edge;
}

GraphEdge parent_edge(std::int64_t parent_id, std::int64_t child_id) {
    GraphEdge edge;
    edge.source = symbol_id_text(parent_id);
    edge.target = symbol_id_text(child_id);
    edge.kind = "parent_of";
    return edge;
}

Result<nlohmann::json> build_full_graph(Store& store) {
    const auto files = QV_TRY(store.list_files());
    const auto symbols = QV_TRY(list_symbols(store));
    const auto relations = QV_TRY(list_relations(store));

    auto containment = nlohmann::json::array();
    // Each symbol gives an edge from its file, and a nested one also an edge from its parent: 3
    // symbols of which 1 has a parent give 4 containment edges.
    for (const auto& symbol : symbols) {
        containment.push_back(nlohmann::json(contains_edge(symbol).to_json()));
        if (symbol.symbol.parent_id) {
            containment.push_back(nlohmann::json(parent_edge(*symbol.symbol.parent_id, symbol.symbol.id).to_json()));
        }
    }
    nlohmann::json graph;
    graph["graph"] = "full";
    graph["nodes"] = {{"files", list_json(files, file_node)}, {"symbols", list_json(symbols, symbol_node)}};
    graph["edges"] = {{"relations", list_json(relations, relation_edge)}, {"containment", std::move(containment)}};
    graph["stats"] = {{"files", files.size()}, {"symbols", symbols.size()}, {"relations", relations.size()}};
    return graph;
}

// Limits files and symbols together, files first. Relations do not count towards the limit; they
// are narrowed by which symbols are kept.
Result<nlohmann::json> build_full_graph(Store& store, std::size_t most_nodes) {
    const auto counts = QV_TRY(store.counts());
    const auto total_files = static_cast<std::size_t>(counts.file_count);
    const auto total_symbols = static_cast<std::size_t>(counts.symbol_count);
    // Decided from the stored counts before any list is read. When everything fits, the unlimited
    // form answers, without a `more` key.
    if (most_nodes >= total_files + total_symbols) return build_full_graph(store);

    auto files = QV_TRY(store.list_files());
    if (files.size() > most_nodes) files.resize(most_nodes);
    // Symbols only once every file is in, so the project is smaller than the
    // limit in files: its symbols and their relations stay few as well.
    std::vector<SymbolWithPath> symbols;
    std::vector<RelationWithSource> relations;
    // With a limit of 100, 60 files leave room for 40 symbols. With 100 files or more the room is
    // 0, the symbol list is not read, and both edge lists come out empty.
    if (const std::size_t room = most_nodes - files.size(); room > 0) {
        symbols = QV_TRY(list_symbols(store));
        if (symbols.size() > room) symbols.resize(room);
    }
    std::unordered_set<std::int64_t> kept;
    for (const auto& row : symbols) kept.insert(row.symbol.id);
    // The relations between kept symbols, file by file in path order (the
    // whole graph's order): they start in the files of the kept symbols.
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        // Reads each file's relations once by skipping a symbol whose predecessor is in the same
        // file. This needs the symbols of a file to stand next to each other; if they were
        // scattered, a file would be read again and its relations listed twice.
        if (i > 0 && symbols[i].symbol.file_id == symbols[i - 1].symbol.file_id) continue;
        for (auto& row : QV_TRY(relations_of_file(store, symbols[i].symbol.file_id))) {
            const auto& relation = row.relation;
            // Both ends must be kept, so unresolved relations are left out here, though the
            // unlimited graph lists them. `relation` refers into `row`, so it must not be used
            // once the row has been moved.
            if (kept.contains(relation.source_id) && relation.target_id && kept.contains(*relation.target_id))
                relations.push_back(std::move(row));
        }
    }
    auto containment = nlohmann::json::array();
    for (const auto& symbol : symbols) {
        containment.push_back(nlohmann::json(contains_edge(symbol).to_json()));
        // The parent may lie beyond the cut even when the child is kept, and an edge from it would
        // start at a node the answer lacks.
        if (symbol.symbol.parent_id && kept.contains(*symbol.symbol.parent_id)) {
            containment.push_back(nlohmann::json(parent_edge(*symbol.symbol.parent_id, symbol.symbol.id).to_json()));
        }
    }
    // The totals and the lists come from separate reads, so the difference is held at zero or
    // above: 250 stored and 40 held give 210, while 40 stored and 41 held give 0 instead of -1.
    const auto left = [](std::int64_t total, std::size_t held) {
        return std::max<std::int64_t>(0, total - static_cast<std::int64_t>(held));
    };
    nlohmann::json graph;
    graph["graph"] = "full";
    graph["nodes"] = {{"files", list_json(files, file_node)}, {"symbols", list_json(symbols, symbol_node)}};
    graph["edges"] = {{"relations", list_json(relations, relation_edge)}, {"containment", std::move(containment)}};
    // Totals of the whole index, not of the lists above; what is held plus what `more` says is
    // left normally adds up to them.
    graph["stats"] = {
        {"files", counts.file_count}, {"symbols", counts.symbol_count}, {"relations", counts.relation_count}};
    graph["more"] = {{"files", left(counts.file_count, files.size())},
                     {"symbols", left(counts.symbol_count, symbols.size())},
                     {"relations", left(counts.relation_count, relations.size())}};
    return graph;
}

// Entries follow the order of `symbols`; the order of `kinds` has no effect. An empty `kinds`
// gives no entries.
std::vector<nlohmann::json> outline_entries(std::span<const SymbolWithPath> symbols,
                                            std::span<const SymbolKind> kinds) {
    std::vector<nlohmann::json> entries;
    for (const auto& row : symbols) {
        const auto& symbol = row.symbol;
        for (const auto kind : kinds) {
            if (symbol.kind != languages::symbol_kind_word(kind)) continue;
            entries.push_back(nlohmann::json{
                {"line", symbol.line_start},
                {"name", symbol.name},
                {"node_id",
                 fmt::format("sym:{}:{}:{}:{}", symbol.file_id, symbol.line_start, symbol.kind, symbol.name)},
            });
            // One entry per symbol, even if a kind is listed twice.
            break;
        }
    }
    return entries;
}

}  // namespace quorvane::core
