#pragma once
// The code graphs of the page:
//   GET  /api/graph/full?limit=       the whole-index graph, or its first `limit` nodes
//   GET  /api/graph/overview?limit=   every file and folder, or the first `limit` of them
//   GET  /api/graph/directory?path=&limit=  one level of the folder tree, or its first `limit` nodes
//   POST /api/graph/directories?limit= {"paths":[..]} -> {"levels":{path: graph}}, the limit shared
//   GET  /api/graph/file/{name}?limit= one file's symbols and relations, or its first `limit` symbols
//   GET  /api/graph/symbol/{name}     the neighbourhood of a symbol name
// Each request builds its graph on the blocking pool under one hold of the
// store lock. An index without a recorded root or without files answers the
// overview and directory routes with their empty graphs.
#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

#include "quorvane/net/request.hpp"
#include "quorvane/server/common/api_error.hpp"

namespace quorvane::core {
class Store;
}

namespace quorvane::server {

struct AppState;
class Routes;

// The most paths one POST /api/graph/directories may name.
inline constexpr std::size_t kMaxDirectoryLevels = 256;

// The directory graph of an empty index for `path` (unchanged), marked
// "unindexed": true.
nlohmann::json empty_directory_graph(const std::string& path);
// The overview of an empty index.
nlohmann::json empty_overview_graph();

// True when the index records its project root and holds at least one file;
// a failing read counts as empty.
bool index_has_content(core::Store& store);

RouteResult get_full_graph(AppState& state, net::Request& request);
RouteResult get_overview_graph(AppState& state, net::Request& request);
RouteResult get_directory_graph(AppState& state, net::Request& request);
RouteResult post_directory_graphs(AppState& state, net::Request& request);
RouteResult get_file_graph(AppState& state, net::Request& request);
RouteResult get_symbol_graph(AppState& state, net::Request& request);

// The first page of the symbol lookups of names with many definitions,
// answered ahead into the kept symbol answers for the index as it is now.
void answer_many_definitions_ahead(AppState& state);
// The relations waiting for a target, read on a reader for the watcher's
// writes (core::Store::waiting_relations_ticket) when it has not read them.
void read_waiting_relations_ahead(AppState& state);
// A low-priority thread that does both at start and again after each index
// build, watcher batch and project switch, once the index is quiet.
void start_answering_lookups_ahead(AppState& state);
// Stops that thread and waits for it; the state it reads may go after.
void stop_answering_lookups_ahead();
// Bytes held by the kept symbol answers.
std::size_t kept_symbol_answer_bytes();
// Forgets them (an index build that will take the index's place begins).
void drop_kept_symbol_answers();

void register_graph_routes(Routes& routes);

}  // namespace quorvane::server
