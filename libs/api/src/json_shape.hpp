#pragma once
// The reader's refusals of the project API's own JSON files, worded as the
// rest of the system words them ("unknown field `x`, expected one of ...").
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"
#include "quorvane/base/json_members.hpp"

namespace quorvane::api::shape {

using OJson = nlohmann::ordered_json;

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string spellings(std::span<const std::string_view> words);
std::string invalid_type(const OJson& value, std::string_view expected);
std::string unknown_field(std::string_view key, std::span<const std::string_view> keys);
std::string missing_field(std::string_view key);

// One JSON value from a project file's text: leading byte-order marks
// skipped, a repeated key refused as "duplicate field `x`", nothing but
// white space after the value ("trailing characters"), nesting bounded.
Result<OJson, std::string> parse_file_text(std::string_view text);
// The text without its leading byte-order marks.
std::string_view skip_boms(std::string_view text);

}  // namespace quorvane::api::shape
