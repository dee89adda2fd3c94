/*
 * Turns short source strings into parse results and flattens those results into plain lists that
 * tests can compare with a single equality check. Snippets go through the real registry and
 * parser, while hand-built symbols let a test call one pass directly with chosen byte ranges. The
 * flattened lists keep the parser's order, so expectations depend on it.
 */
#pragma once
// Parses inline snippets for the parser tests.
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/core/index/parser.hpp"

namespace quorvane::core::testing {

// The language must be a registered name, since the entry is dereferenced directly. A failed parse
// becomes an exception, which GoogleTest reports as a test failure. Syntax errors in the snippet
// do not throw; they arrive as diagnostics in the result.
inline ParsedSource parse_snippet(std::string_view language, std::string_view source) {
    const auto* entry = languages::language_registry().by_name(language);
    auto parsed = parse_source(source, *entry);
    if (!parsed) throw std::runtime_error(display(parsed.error()));
    return std::move(*parsed);
}

// "kind name" of every symbol, in order.
inline std::vector<std::string> symbol_words(const ParsedSource& parsed) {
    std::vector<std::string> out;
    for (const auto& s : parsed.symbols) out.push_back(std::string(languages::symbol_kind_word(s.kind)) + " " + s.name);
    return out;
}

inline std::vector<std::string> relation_words(const ParsedSource& parsed) {
    std::vector<std::string> out;
    for (const auto& r : parsed.relations) {
        out.push_back(std::string(languages::relation_kind_word(r.kind)) + " " + r.target_name);
    }
    return out;
}

// Sets just the range, name and kind. Positions and display keep their defaults, so a test that
// needs them fills them in.
inline ParsedSymbol symbol_at(std::uint32_t start, std::uint32_t end, std::string name = "s",
                              languages::SymbolKind kind = languages::SymbolKind::Function) {
    ParsedSymbol s;
    s.name = std::move(name);
    s.kind = kind;
    s.start_byte = start;
    s.end_byte = end;
    return s;
}

// Keeps just the parent of each link, so position i in the result belongs to the link at i.
inline std::vector<std::optional<std::size_t>> parent_indices(const std::vector<ParentLink>& links) {
    std::vector<std::optional<std::size_t>> out;
    for (const auto& l : links) out.push_back(l.parent);
    return out;
}

}  // namespace quorvane::core::testing
