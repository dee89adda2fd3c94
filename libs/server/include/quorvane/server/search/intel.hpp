#pragma once
// Code intelligence of the editor, from the project index alone:
//   GET /api/goto-definition?file=&line=&col=        {"file","kind","line","name"},
//                                                    404 "No definition found"
//   GET /api/symbol-intel?file=&line=&col=&token=    the symbol card, or null
//   GET /api/references?file=&line=&name=&offset=&limit=
//       the references of the symbol that starts on `line` of `file`, a page
//       at a time (limit 1..1000, default 100), with their total;
//       404 "No symbol starts at that place"
// `file` and `line` are required, `col` defaults to 0; a query that does not
// fit is answered 400 "Failed to deserialize query string: ...".
#include "quorvane/net/request.hpp"
#include "quorvane/server/common/api_error.hpp"

namespace quorvane::server {

struct AppState;
class Routes;

RouteResult get_definition(AppState& state, net::Request& request);
RouteResult get_symbol_intel(AppState& state, net::Request& request);
RouteResult get_references(AppState& state, net::Request& request);

void register_intel_routes(Routes& routes);

}  // namespace quorvane::server
