#pragma once
// The project graphs of the code views, built from the index while the
// caller holds the store lock:
//   - directory: one level of the folder tree with "contains" and aggregated
//     "dependency" edges, from the store's cached directory snapshot;
//   - overview: every file and folder with the file-to-file relations;
//   - file: the symbols and relations of one file, with its symbol panel;
//   - symbol: every symbol of one name with its callees and callers.
// Each answer is one JSON object whose members, in every nested object, are
// written in ascending byte order of their names (nlohmann::json).
#include <quorvane/core/core_error.hpp>
#include <quorvane/core/graph/graph_data.hpp>
#include <quorvane/core/store/store.hpp>

#include <nlohmann/json.hpp>

#include <span>
#include <string>
#include <string_view>

namespace quorvane::core {

// `nodes` and `edges` as JSON arrays of the records, in list order.
nlohmann::json graph_nodes_json(std::span<const GraphNode> nodes);
nlohmann::json graph_edges_json(std::span<const GraphEdge> edges);

// The level at `path` ('/'-separated and project-relative; "", "." and any
// run of '/' stand for the root). An unknown directory is an empty level.
CoreResult<nlohmann::json> build_directory_graph(Store& store, std::string_view path);

// Fails with the store's error when no project root is recorded.
CoreResult<nlohmann::json> build_overview_graph(Store& store);

// The text of build_overview_graph(store).dump(-1, ' ', false,
// error_handler_t::replace), byte for byte, written without building the
// tree first: what GET /api/graph/overview sends.
CoreResult<std::string> overview_graph_text(Store& store);

// The file stored under `name` exactly, else the first (path order) whose
// path contains `name` (SQL LIKE, its '%' and '_' are wildcards). NotFound
// "No file matching '{name}' found in the index" when there is none.
CoreResult<nlohmann::json> build_file_graph(Store& store, std::string_view name);

// NotFound "No symbol named '{name}' found in the index" when no symbol has
// exactly that name.
CoreResult<nlohmann::json> build_symbol_graph(Store& store, std::string_view name);

// The last component of a root, trailing '/' ignored; empty for "/" or "".
std::string root_folder_name(const std::filesystem::path& root);

}  // namespace quorvane::core
