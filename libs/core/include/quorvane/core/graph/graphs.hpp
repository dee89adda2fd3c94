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

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::core {

// `nodes` and `edges` as JSON arrays of the records, in list order.
nlohmann::json graph_nodes_json(std::span<const GraphNode> nodes);
nlohmann::json graph_edges_json(std::span<const GraphEdge> edges);

// The level at `path` ('/'-separated and project-relative; "", "." and any
// run of '/' stand for the root). An unknown directory is an empty level.
Result<nlohmann::json> build_directory_graph(Store& store, std::string_view path);
// With `most_nodes`, held to what a view that draws no more reads: the first
// children (folders, then files, each in path order) and always the focus
// folder and the level above; the edges between the nodes kept; `stats` of
// the whole level and `more`: {"directories","edges","files"} left out. A
// level that fits is the whole level.
Result<nlohmann::json> build_directory_graph(Store& store, std::string_view path,
                                             std::optional<std::size_t> most_nodes);

// Fails with the store's error when no project root is recorded.
Result<nlohmann::json> build_overview_graph(Store& store);

// The text of build_overview_graph(store).dump(-1, ' ', false,
// error_handler_t::replace), byte for byte, written without building the
// tree first: what GET /api/graph/overview sends.
Result<std::string> overview_graph_text(Store& store);
// The same text held to `most_nodes` nodes, for a view that draws no more:
// the first nodes in the whole answer's order (files, then folders, each in
// path order), the edges whose two ends are among them, `stats` of the whole
// overview and `more`: {"directories","edges","files"}, how many the whole
// holds besides. A limit the whole overview fits is answered as the whole.
Result<std::string> overview_graph_text(Store& store, std::size_t most_nodes);

// The file stored under `name` exactly, else the first (path order) whose
// path contains `name` (SQL LIKE, its '%' and '_' are wildcards). NotFound
// "No file matching '{name}' found in the index" when there is none.
Result<nlohmann::json> build_file_graph(Store& store, std::string_view name);
// With `most_symbols`, the graph a view that draws no more reads: the first
// `most_symbols` symbol nodes (line order), only the relations between them,
// the whole file's `stats` and `panel`, and, when it leaves anything out,
// `more`: {"relations","symbols"}, how many the whole graph holds besides.
Result<nlohmann::json> build_file_graph(Store& store, std::string_view name, std::optional<std::size_t> most_symbols);

// Which relations of each symbol a symbol graph holds: from `offset` in
// stored order, at most `limit` outgoing and `limit` incoming ones (a name
// like memcpy has thousands of callers; the view shows a page of them and
// asks for the next). Every page holds the same symbols of the name: the
// first kMostMatches of them (path, then line), far more than a view draws
// boxes for with their relations; a name defined in thousands of files
// answered whole was megabytes of definitions alone.
struct SymbolGraphPage {
    static constexpr std::int64_t kDefaultLimit = 50;
    static constexpr std::size_t kMostMatches = 500;
    std::int64_t offset = 0;
    std::int64_t limit = kDefaultLimit;  // at least 1
};

// NotFound "No symbol named '{name}' found in the index" when no symbol has
// exactly that name. When relations are left after the page the answer has
// a member `more`: `next_offset` (the offset of the next page), the
// relations left after this page in each direction (`edges_outgoing`,
// `edges_incoming`) and, in `symbols` by node id, the same two counts for
// each symbol of the name that has any left. A name whose relations all fit
// gets the whole graph and no `more`. A name with more than kMostMatches
// symbols has `matches_left`, how many the answer leaves out; `stats`
// counts what it holds.
Result<nlohmann::json> build_symbol_graph(Store& store, std::string_view name, SymbolGraphPage page = {});

// The text of build_symbol_graph(...).dump(-1, ' ', false,
// error_handler_t::replace), byte for byte, written without building the
// tree: what GET /api/graph/symbol/{name} sends.
Result<std::string> symbol_graph_text(Store& store, std::string_view name, SymbolGraphPage page = {});

// The names defined by at least `min_definitions` symbols other than imports
// (an include's name is "defined" once per including file), the most defined
// first (ties by name): the lookups worth answering before they are asked.
Result<std::vector<std::string>> names_with_many_definitions(Store& store, std::int64_t min_definitions);

// The last component of a root, trailing '/' ignored; empty for "/" or "".
std::string root_folder_name(const std::filesystem::path& root);

}  // namespace quorvane::core
