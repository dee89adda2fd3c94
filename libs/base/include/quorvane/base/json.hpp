#pragma once
// JSON values read from text. Every JSON text that comes from outside is read
// through the one scanner (json_events.hpp), which sees every key and refuses
// nesting deeper than kJsonDepthLimit before a deep value exists (writing or
// comparing one recurses once per level and would overflow the stack):
//  - the strict reader (`parse_json_strict`, `parse_ordered_json_strict`)
//    refuses an object that repeats a key (nlohmann's DOM parser silently
//    keeps the last value);
//  - `parse_json` / `parse_ordered_json`, the plain readers (duplicates: last
//    wins, unless the key is one of `unique_top_members`);
//  - `parse_json_record`, the JSON form of a typed record: an object whose
//    members appear at most once, or an array of the members in order.
// Typed readers of an object's members are in json_members.hpp.
// All return values, never exceptions, and report the position as
// "... at line L column C" (line 1-based; column = bytes consumed on that
// line, so it points at the last byte read, 1-based).
//
// The fault is worded by the scanner ("expected value", "trailing comma", ...);
// the sentence around it is the caller's: records whose format fixes an exact
// sentence pass their own `JsonMessages` templates or a `JsonMessageFormatter`
// callback.
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"

namespace quorvane::base {

// The deepest nesting of arrays and objects any reader accepts.
inline constexpr std::size_t kJsonDepthLimit = 128;

enum class JsonProblem {
    Syntax,        // malformed text, bad escape, invalid UTF-8, trailing data
    DuplicateKey,  // an object names the same key twice (strict reader, or a unique top member)
    TooDeep,       // arrays and objects nested deeper than kJsonDepthLimit
};

// Everything known about a failure, handed to the formatter.
struct JsonErrorInfo {
    JsonProblem problem = JsonProblem::Syntax;
    // The scanner's sentence without its position, e.g. "trailing comma".
    std::string detail;
    std::string key;         // the repeated key (DuplicateKey only)
    std::size_t line = 1;    // 1-based
    std::size_t column = 0;  // bytes consumed on `line`
    std::size_t offset = 0;  // bytes consumed in total
    // Syntax only: the sentence in the tagged form of nlohmann's exceptions
    // ("[json.exception.parse_error.101] parse error at line 1, column 2: …"),
    // for callers that show both kinds of failure alike.
    std::string what;
};

// nlohmann's message without its "[json.exception.<kind>.<id>] " tag.
std::string_view without_json_exception_tag(std::string_view what);

// Message templates. Placeholders: {detail} {key} {line} {column} {offset}.
// Defaults: "duplicate key \"name\" at line 1 column 14" and
// "<detail> at line 1 column 9" (TooDeep uses the syntax template, its detail
// being "recursion limit exceeded: more than 128 nested arrays or objects").
struct JsonMessages {
    std::string syntax = "{detail} at line {line} column {column}";
    std::string duplicate_key = "duplicate key \"{key}\" at line {line} column {column}";
};

// Full control over the sentence; when set it wins over the templates.
using JsonMessageFormatter = std::function<std::string(const JsonErrorInfo&)>;

struct JsonReadOptions {
    JsonMessages messages;
    JsonMessageFormatter formatter;
    // Plain readers: these members of the top-level object must not repeat.
    std::span<const std::string_view> unique_top_members{};
    // Arrays and objects may nest this many levels. A reader of a piece of a
    // text that an outer reader took with no limit passes SIZE_MAX.
    std::size_t max_depth = kJsonDepthLimit;
};

// Fills a template with the fields of `info` (unknown placeholders stay as written).
std::string format_json_message(std::string_view templ, const JsonErrorInfo& info);

// Options whose sentence is the tagged form of every failure
// (`JsonErrorInfo::what`, "[json.exception.parse_error.101] parse error at
// line 1, column 3: EOF while parsing a value"), for callers that show a
// failure in the words nlohmann's exceptions had.
JsonReadOptions tagged_json_options();

// Strict readers: duplicate keys refused. Error kind: Error::Kind::Parse.
Result<nlohmann::json> parse_json_strict(std::string_view text, const JsonReadOptions& options = {});
Result<nlohmann::ordered_json> parse_ordered_json_strict(std::string_view text, const JsonReadOptions& options = {});

// Plain readers: a repeated key keeps its last value. Error kind: Error::Kind::Parse.
Result<nlohmann::json> parse_json(std::string_view text, const JsonReadOptions& options = {});
Result<nlohmann::ordered_json> parse_ordered_json(std::string_view text, const JsonReadOptions& options = {});

// The JSON form of a typed record whose members are `members`, in declaration
// order. An object passes with a member of `members` given twice refused
// ("duplicate field `name`"); an array is turned into the object of its
// elements named in order (more elements than members is refused: "invalid
// length 3, expected struct Body with 2 elements", `record` naming the
// record); any other value is returned as it is, for the caller's shape check.
// Error kinds: Parse for text that is not JSON or nests too deep,
// InvalidInput for the two refusals above.
Result<nlohmann::ordered_json> parse_json_record(std::string_view text, std::span<const std::string_view> members,
                                                 std::string_view record);

// What a conversion does with a string or key that is not UTF-8.
enum class JsonBadUtf8 {
    Throw,    // throws the type_error dump() throws ("invalid UTF-8 byte at index 1: 0xFF")
    Replace,  // each ill-formed sequence becomes one U+FFFD, as dump() with error_handler_t::replace
};

// `value` as the other kind of value (or a copy of it), the same value as
// `To::parse(value.dump())` without writing and reading the text: members in
// the order the target keeps them (json: by name; ordered_json: as `value`
// iterates them, a json's by name), a key that comes out twice keeping its
// last value, whole numbers of 0 or more as unsigned ones, numbers that are
// not finite as null, a binary value as its {"bytes":[...],"subtype":...}
// object. A discarded value stays discarded.
nlohmann::json to_json_value(const nlohmann::json& value, JsonBadUtf8 bad = JsonBadUtf8::Throw);
nlohmann::json to_json_value(const nlohmann::ordered_json& value, JsonBadUtf8 bad = JsonBadUtf8::Throw);
nlohmann::ordered_json to_ordered_json_value(const nlohmann::json& value, JsonBadUtf8 bad = JsonBadUtf8::Throw);
nlohmann::ordered_json to_ordered_json_value(const nlohmann::ordered_json& value, JsonBadUtf8 bad = JsonBadUtf8::Throw);

}  // namespace quorvane::base
