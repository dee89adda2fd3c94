#pragma once
// Reading the daemon's JSON records (jobs over HTTP, control-socket messages):
// a key given twice is refused as "duplicate field `k`", as a data fault
// (Error::Kind::InvalidInput) rather than a syntax fault (Error::Kind::Parse).
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"

namespace quorvane::radu {

Result<nlohmann::json> read_json_record(std::string_view text);

// "integer `5`", "string \"x\"", "map", ... as used in "invalid type: {}, expected {}".
std::string json_kind(const nlohmann::json& value);

}  // namespace quorvane::radu
