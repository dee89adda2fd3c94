#pragma once
// The reader's refusals of the project API's own JSON files, worded as the
// rest of the system words them ("unknown field `x`, expected one of ...").
#include <optional>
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
// The refusals name the failing value's path and end with its position
// while a base::JsonDecodeSession is open (a request body); a file read
// without one gets the bare sentence.
std::string invalid_type(const OJson& value, std::string_view expected);
// Any sentence about one value, placed like invalid_type.
std::string at_value(const OJson& value, std::string sentence);
// Refusals of an object as a whole: its path, at its closing brace.
std::string unknown_field(const OJson& object, std::string_view key, std::span<const std::string_view> keys);
std::string missing_field(const OJson& object, std::string_view key);
// "duplicate field `x`" for a member the object was given twice (seen only
// in a session), at the repeated key.
std::optional<std::string> repeated_member(const OJson& object);

// One JSON value from a project file's text: leading byte-order marks
// skipped, a repeated key refused as "duplicate field `x`", nothing but
// white space after the value ("trailing characters"), nesting bounded.
Result<OJson> parse_file_text(std::string_view text);
// The text without its leading byte-order marks.
std::string_view skip_boms(std::string_view text);

}  // namespace quorvane::api::shape
