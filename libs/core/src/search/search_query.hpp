#pragma once
// The query syntax of the full-text index and its translation into an FTS5
// MATCH expression. Outside text only ever reaches FTS5 as quoted strings
// inside an expression built here.
//
// Syntax: words and "quoted phrases"; +word (required), -word (excluded);
// AND, OR, NOT; parentheses; field prefixes (path:, content:, language:,
// symbol_names:). Words are joined with OR unless the query says otherwise.
// A word that the analyser splits into several terms becomes a phrase.
// When a group has required parts, its other optional parts do not narrow
// or widen the matches; a group of only excluded parts matches nothing.
#include <quorvane/base/error.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::core::detail {

// The MATCH expression; nothing when the query can match no document (no
// terms left, or only excluded ones). The error's sentence says what is wrong.
Result<std::optional<std::string>> translate_query(std::string_view query);

}  // namespace quorvane::core::detail
