#pragma once
// A symbol's display: a one-line label, short badges and detail rows, chosen
// per language and stored as compact JSON with the symbol.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "quorvane/base/error.hpp"
#include "quorvane/languages/symbol_kind.hpp"

namespace quorvane::languages {

struct SourceRange {
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    bool operator==(const SourceRange&) const = default;
};

struct DetailRow {
    std::string key;
    std::optional<std::string> value;
    std::string style;
    std::optional<SourceRange> source;
    bool operator==(const DetailRow&) const = default;
};

struct SymbolDisplay {
    std::string label;
    std::vector<std::string> badges;
    std::vector<DetailRow> details;
    bool operator==(const SymbolDisplay&) const = default;
};

// Renders the display of one definition with the renderer of `language`
// (an entry's name); unknown languages get the default rendering. Never fails.
SymbolDisplay render_symbol_display(std::string_view language, SymbolKind kind, TSNode node, std::string_view name,
                                    std::string_view source, std::optional<std::string_view> visibility);

// The rendering for a language without a renderer of its own.
SymbolDisplay render_default_display(SymbolKind kind, std::string_view name,
                                     std::optional<std::string_view> visibility);

// Compact JSON: {"label":..,"badges":[..],"details":[{"key","value","style","source"}]},
// empty lists and absent values left out.
std::string display_to_json(const SymbolDisplay& display);

// Reads the object form or the array form [label, badges, details]. A missing
// label/key/style, a wrong type, a repeated field or trailing text fails.
Result<SymbolDisplay> display_from_json(std::string_view text);

}  // namespace quorvane::languages
