#pragma once
// Reading the daemon's JSON records (jobs over HTTP, control-socket messages):
// a key given twice is refused as "duplicate field `k`", as a data fault
// rather than a syntax fault.
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorvane::radu {

struct JsonReadFailure {
    bool duplicate = false;  // well-formed JSON that repeats a key
    std::string message;
};

std::expected<nlohmann::json, JsonReadFailure> read_json_record(std::string_view text);

// "integer `5`", "string \"x\"", "map", ... as used in "invalid type: {}, expected {}".
std::string json_kind(const nlohmann::json& value);

}  // namespace quorvane::radu
