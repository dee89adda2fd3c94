#pragma once
// Typed reading of JSON values for the library's records, with error
// sentences in one style: "missing field `x`", "invalid type: string \"a\",
// expected u32", "unknown variant `x`, expected one of `a`, `b`".
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"

namespace quorvane::sdk::detail {

// "null", "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string json_kind(const nlohmann::json& value);

inline std::unexpected<Error> parse_error(std::string message) { return fail(Error::Kind::Parse, std::move(message)); }
inline std::unexpected<Error> missing_field(std::string_view key) {
    return parse_error("missing field `" + std::string(key) + "`");
}
inline std::unexpected<Error> invalid_type(const nlohmann::json& value, std::string_view expected) {
    return parse_error("invalid type: " + json_kind(value) + ", expected " + std::string(expected));
}

// The member under `key`, or null when absent.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key);

Result<std::string> read_string(const nlohmann::json& value);
Result<bool> read_bool(const nlohmann::json& value);
// A whole number from 0 to 4294967295.
Result<std::uint32_t> read_u32(const nlohmann::json& value);
// Any JSON number, narrowed to 32 bits.
Result<float> read_f32(const nlohmann::json& value);
// One of `words`; the index of the match.
Result<std::size_t> read_variant(const nlohmann::json& value, std::initializer_list<std::string_view> words);

// Adds "<key>: " in front of an error from reading a field.
Error in_field(std::string_view key, const Error& error);

}  // namespace quorvane::sdk::detail
