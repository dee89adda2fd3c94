#pragma once
// The records in which code_grep answers its matches. Every member is always
// written (`col` and `enclosing_symbol` as null when unknown); as in every
// tool answer, object keys come out in ascending byte order.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::agent_tools {

// A line reported around a match. JSON: {"line", "text"}.
struct GrepContextLine {
    std::uint64_t line = 0;  // from 1
    std::string text;

    bool operator==(const GrepContextLine&) const = default;
    nlohmann::json to_json() const;
};

// The innermost indexed symbol whose lines hold a match. JSON: {"kind", "name"}.
struct EnclosingSymbol {
    std::string name;
    std::string kind;

    bool operator==(const EnclosingSymbol&) const = default;
    nlohmann::json to_json() const;
};

// One matching line. JSON: {"after", "before", "col", "enclosing_symbol",
// "line", "path", "text"} and "text_col" where the line's text was cut.
struct GrepMatch {
    std::string path;                       // as walked; the tool answers it relative to the project root
    std::uint64_t line = 0;                 // from 1
    std::optional<std::uint64_t> col;       // byte column (from 1) where the first match in the line starts
    std::string text;                       // the line, invalid UTF-8 replaced, its break removed; a long one cut
    std::optional<std::uint64_t> text_col;  // where the line was cut: the match's byte column (from 1) in `text`
    std::vector<GrepContextLine> before;
    std::vector<GrepContextLine> after;
    std::optional<EnclosingSymbol> enclosing_symbol;

    bool operator==(const GrepMatch&) const = default;
    nlohmann::json to_json() const;
};

}  // namespace quorvane::agent_tools
