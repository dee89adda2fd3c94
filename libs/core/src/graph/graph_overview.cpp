// The whole project at file level: files, folders, containment and the
// aggregated file-to-file relations. Nothing is kept between calls.
#include "quorvane/core/graph/graphs.hpp"

#include "graph/graph_build.hpp"

#include "quorvane/core/path.hpp"

#include <fmt/format.h>

#include <unordered_map>
#include <vector>

namespace quorvane::core {

nlohmann::json graph_nodes_json(std::span<const GraphNode> nodes) {
    auto array = nlohmann::json::array();
    for (const auto& node : nodes) array.push_back(nlohmann::json(node.to_json()));
    return array;
}

nlohmann::json graph_edges_json(std::span<const GraphEdge> edges) {
    auto array = nlohmann::json::array();
    for (const auto& edge : edges) array.push_back(nlohmann::json(edge.to_json()));
    return array;
}

CoreResult<nlohmann::json> build_overview_graph(Store& store) {
    const std::filesystem::path root = QV_TRY(store.project_root());
    const auto files = QV_TRY(store.list_files());
    const auto directories = QV_TRY(store.list_directories());
    std::unordered_map<std::int64_t, std::int64_t> symbol_counts;
    for (const auto& [file_id, count] : QV_TRY(symbol_counts_by_file(store))) symbol_counts[file_id] = count;
    const auto relations = QV_TRY(load_graph_data(store));

    std::vector<GraphNode> nodes;
    nodes.reserve(files.size() + directories.size());
    for (const auto& file : files) {
        const auto cut = file.path.find_last_of("/\\");
        GraphNode node(fmt::format("file:{}", file.id), "file",
                       cut == std::string::npos ? file.path : file.path.substr(cut + 1));
        node.path = strip_project_root(file.path, root);
        node.language = file.language;
        const auto count = symbol_counts.find(file.id);
        node.symbol_count = count == symbol_counts.end() ? 0 : static_cast<std::uint64_t>(count->second);
        nodes.push_back(std::move(node));
    }
    for (const auto& directory : directories) {
        const auto cut = directory.path.rfind('/');
        GraphNode node(fmt::format("dir:{}", directory.id), "directory",
                       cut == std::string::npos ? directory.path : directory.path.substr(cut + 1));
        node.path = directory.path;
        nodes.push_back(std::move(node));
    }

    std::vector<GraphEdge> edges;
    edges.reserve(relations.size() + files.size() + directories.size());
    for (const auto& relation : relations) {
        GraphEdge edge = detail::graph_edge(fmt::format("file:{}", relation.source_file), fmt::format("file:{}", relation.target_file), relation.kind);
        edge.weight = relation.count;
        edges.push_back(std::move(edge));
    }
    for (const auto& file : files) {
        if (!file.directory_id) continue;
        edges.push_back(detail::graph_edge(fmt::format("dir:{}", *file.directory_id), fmt::format("file:{}", file.id), "contains"));
    }
    for (const auto& directory : directories) {
        if (!directory.parent_id) continue;
        edges.push_back(detail::graph_edge(fmt::format("dir:{}", *directory.parent_id), fmt::format("dir:{}", directory.id), "contains"));
    }

    nlohmann::json graph;
    graph["graph"] = "overview";
    graph["stats"] = {{"files", files.size()}, {"directories", directories.size()}, {"edges", edges.size()}};
    graph["nodes"] = graph_nodes_json(nodes);
    graph["edges"] = graph_edges_json(edges);
    return graph;
}

}  // namespace quorvane::core
