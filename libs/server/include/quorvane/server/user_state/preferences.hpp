#pragma once
// The studio's preferences:
//   GET    /api/preferences/schema  the six built-in definitions
//   GET    /api/preferences         key -> value: the defaults, overlaid by
//                                   every stored UI-state key holding a "."
//   PUT    /api/preferences         {key: value, ...}, all or nothing
//   PUT    /api/preferences/{key}   any JSON value
//   DELETE /api/preferences/{key}
// Every successful write or delete publishes one PreferenceChanged per key
// (in ascending key order), carrying the x-quorvane-origin header's text as
// its origin. A value a built-in number preference does not take (a number
// outside its range or between its steps, or no number at all;
// core::preference_value_refusal) is refused with 400 and nothing of the
// write is stored; other values are not checked against the schema. Values
// already stored are listed as they are (the page clamps when drawing).
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/net/request.hpp"
#include "quorvane/server/common/api_error.hpp"

namespace quorvane::server {

struct AppState;
class Routes;

inline constexpr std::string_view kOriginHeader = "x-quorvane-origin";

// The origin of a preference write: the first x-quorvane-origin value when
// every byte is a tab or in 0x20..0x7E; else none.
std::optional<std::string> preference_origin(const net::Request& request);

// 400 with core::preference_value_refusal's sentence when `value` may not be
// stored under `key`: every write of a preference's key (these routes and
// the UI-state route alike) asks this before storing anything.
ApiResult<void> check_preference_value(std::string_view key, const nlohmann::json& value);

// The schema as the page reads it (members of each row by name).
nlohmann::json preference_schema_json();

// The listing: the six defaults, then each stored (key, value text) row in
// order whose key holds a "."; later rows win.
nlohmann::json preference_values(const std::vector<std::pair<std::string, std::string>>& rows);

RouteResult get_preference_schema(AppState& state, net::Request& request);
RouteResult list_preferences(AppState& state, net::Request& request);
RouteResult put_preferences(AppState& state, net::Request& request);
RouteResult put_preference(AppState& state, net::Request& request);
RouteResult delete_preference(AppState& state, net::Request& request);

void register_preference_routes(Routes& routes);

}  // namespace quorvane::server
