#pragma once
// Graph data from the index: relation counts between files, symbol counts,
// the directory graph's shared snapshot (kept while the index is unchanged),
// the whole-index graph answer and the outline entries of the file graph.
// Also the node and edge records of every graph answer.
#include <quorvane/core/core_error.hpp>
#include <quorvane/core/store/records.hpp>
#include <quorvane/core/store/store.hpp>
#include <quorvane/core/store/symbols.hpp>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quorvane::core {

// ---- node and edge records of the graph answers ----

// JSON: "id", "type", "name", then each present optional field in this order.
struct GraphNode {
    std::string id;
    std::string type;
    std::string name;
    std::optional<std::string> kind;
    std::optional<std::string> path;
    std::optional<std::string> file;
    std::optional<std::string> file_id;
    std::optional<std::string> language;
    std::optional<std::string> dominant_language;
    std::optional<std::int64_t> line;
    std::optional<std::int64_t> line_end;
    std::optional<std::string> parent_id;
    std::optional<std::string> signature;
    std::optional<std::string> visibility;
    std::optional<std::string> role;
    std::optional<std::uint64_t> symbol_count;
    std::optional<std::uint64_t> file_count;
    std::optional<SymbolDisplay> display;

    GraphNode() = default;
    GraphNode(std::string id_, std::string type_, std::string name_)
        : id(std::move(id_)), type(std::move(type_)), name(std::move(name_)) {}
    static GraphNode symbol(std::string id_, std::string name_) {
        return GraphNode(std::move(id_), "symbol", std::move(name_));
    }

    bool operator==(const GraphNode&) const = default;
    nlohmann::ordered_json to_json() const;
};

// JSON: "source", "target" (null when absent), "kind", then each present
// optional field in this order.
struct GraphEdge {
    std::string source;
    std::optional<std::string> target;
    std::string kind;
    std::optional<std::uint64_t> weight;
    std::optional<std::int64_t> line;
    std::optional<std::string> direction;
    std::optional<std::string> target_name;
    std::optional<std::string> source_name;
    std::optional<std::string> file;

    bool operator==(const GraphEdge&) const = default;
    nlohmann::ordered_json to_json() const;
};

// For each file in list order: (its path from `path_by_id`, its position).
std::vector<std::pair<std::string, std::size_t>> directory_rollup(
    std::span<const FileRecord> files, const std::unordered_map<std::int64_t, std::string>& path_by_id);

// The nodes and edges of the whole-index graph.
GraphNode file_node(const FileRecord& file);
GraphNode symbol_node(const SymbolWithPath& symbol);
GraphEdge relation_edge(const RelationWithSource& relation);
GraphEdge contains_edge(const SymbolWithPath& symbol);
GraphEdge parent_edge(std::int64_t parent_id, std::int64_t child_id);

// ---- data for the graph builders ----

// Relations from one file to another of one kind; a pair of files can have
// two records of a kind: one counted through target symbols, one through
// import links.
struct FileEdgeCount {
    std::string kind;
    std::int64_t source_file = 0;
    std::int64_t target_file = 0;
    std::uint64_t count = 0;

    bool operator==(const FileEdgeCount&) const = default;
};

struct GraphFileTables {
    std::filesystem::path root;
    std::vector<FileRecord> files;                                  // by stored path
    std::vector<std::pair<std::string, std::size_t>> sorted_paths;  // (relative path, position), by path
    std::unordered_map<std::int64_t, std::int64_t> symbol_counts;
    std::unordered_map<std::int64_t, std::string> path_by_id;  // relative '/'-form
};

struct GraphSnapshot : GraphFileTables {
    // Source file id -> (target file id, count), largest count first.
    std::unordered_map<std::int64_t, std::vector<std::pair<std::int64_t, std::uint64_t>>> edges_by_file;
};

inline constexpr std::string_view kDirectoryGraphKey = "graph.directory.shared";

// Largest count first; relations within one file, or that reach no file, are
// not counted.
Result<std::vector<FileEdgeCount>> load_graph_data(Store& store);
Result<std::vector<std::pair<std::int64_t, std::int64_t>>> symbol_counts_by_file(Store& store);
Result<GraphFileTables> graph_file_tables(Store& store);
// Served from the store's memo cache while the index's change stamp stays.
Result<std::shared_ptr<const GraphSnapshot>> graph_snapshot(Store& store, const std::string& key);

// {"edges":{"containment":[..],"relations":[..]},"graph":"full",
//  "nodes":{"files":[..],"symbols":[..]},"stats":{"files","relations","symbols"}},
// every object's members sorted by key.
Result<nlohmann::json> build_full_graph(Store& store);
// The same graph held to `most_nodes` nodes, for a reader that draws no more:
// the first files in path order, then (once every file is in) the first
// symbols; the relations and containments between those nodes; and "more":
// {"files","relations","symbols"}, how many the whole graph holds besides.
// A limit the whole graph fits is answered as the whole graph, without "more".
Result<nlohmann::json> build_full_graph(Store& store, std::size_t most_nodes);

// The file's symbols whose kind is one of `kinds`, in symbol order, each as
// {"line", "name", "node_id": "sym:<file id>:<line>:<kind>:<name>"}.
std::vector<nlohmann::json> outline_entries(std::span<const SymbolWithPath> symbols, std::span<const SymbolKind> kinds);

}  // namespace quorvane::core
