#pragma once
// JSON reading. Two readers:
//  - the strict reader (`parse_json_strict`, `parse_ordered_json_strict`) runs
//    nlohmann's SAX interface so it sees every key and refuses an object that
//    repeats one (nlohmann's DOM parser silently keeps the last value); it is
//    the program's one reader of JSON whose repeated keys are refused;
//  - `parse_json` / `parse_ordered_json`, the plain readers (duplicates: last wins).
// Both can refuse nesting deeper than a limit. Typed readers of an object's
// members are in json_members.hpp.
// Both turn nlohmann's exceptions into values and report the position as
// "... at line L column C" (line 1-based; column = bytes consumed on that
// line, so it points at the last byte read, 1-based).
//
// The wording of the error sentence is the caller's: records whose format
// fixes an exact sentence pass their own `JsonMessages` templates or a
// `JsonMessageFormatter` callback.
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"

namespace quorvane::base {

enum class JsonProblem {
    Syntax,        // malformed text, bad escape, invalid UTF-8, trailing data
    DuplicateKey,  // an object names the same key twice (strict reader only)
    TooDeep,       // arrays and objects nested deeper than max_depth
};

// Everything known about a failure, handed to the formatter.
struct JsonErrorInfo {
    JsonProblem problem = JsonProblem::Syntax;
    // nlohmann's own description without its prefix and position, e.g.
    // "syntax error while parsing object - unexpected '}'; expected string literal".
    std::string detail;
    std::string key;           // the repeated key (DuplicateKey only)
    std::size_t line = 1;      // 1-based
    std::size_t column = 0;    // bytes consumed on `line`
    std::size_t offset = 0;    // bytes consumed in total
    // Syntax only: nlohmann's own message, with its "[json.exception.…] " tag
    // and position ("[json.exception.parse_error.101] parse error at line 1, column 2: …").
    std::string what;
};

// nlohmann's message without its "[json.exception.<kind>.<id>] " tag.
std::string_view without_json_exception_tag(std::string_view what);

// Message templates. Placeholders: {detail} {key} {line} {column} {offset}.
// Defaults: "duplicate key \"name\" at line 1 column 14" and
// "<detail> at line 1 column 9".
struct JsonMessages {
    std::string syntax = "{detail} at line {line} column {column}";
    std::string duplicate_key = "duplicate key \"{key}\" at line {line} column {column}";
};

// Full control over the sentence; when set it wins over the templates.
using JsonMessageFormatter = std::function<std::string(const JsonErrorInfo&)>;

struct JsonReadOptions {
    JsonMessages messages;
    JsonMessageFormatter formatter;
    // Strict reader: when not empty, only these members of the top-level
    // object must not repeat, and other repeated keys keep their last value;
    // when empty, no key of any object may repeat.
    std::span<const std::string_view> unique_members;
    // Strict reader: a repeated key is reported only when the whole text is
    // well-formed, so that a syntax error anywhere is the one reported.
    bool syntax_before_duplicates = false;
    // Deepest nesting of arrays and objects accepted; 0 for no limit.
    std::size_t max_depth = 0;
};

// Fills a template with the fields of `info` (unknown placeholders stay as written).
std::string format_json_message(std::string_view templ, const JsonErrorInfo& info);

// Strict readers: duplicate keys refused. Error kind: Error::Kind::Parse.
Result<nlohmann::json> parse_json_strict(std::string_view text, const JsonReadOptions& options = {});
Result<nlohmann::ordered_json> parse_ordered_json_strict(std::string_view text,
                                                         const JsonReadOptions& options = {});

// Plain readers: a repeated key keeps its last value. Error kind: Error::Kind::Parse.
Result<nlohmann::json> parse_json(std::string_view text, const JsonReadOptions& options = {});
Result<nlohmann::ordered_json> parse_ordered_json(std::string_view text,
                                                  const JsonReadOptions& options = {});

}  // namespace quorvane::base
