/*
 * Converts symbol and relation kinds to words and back, using the enumerator's numeric value as an
 * index into a word table. The two directions agree only while each table lists its words in the
 * enum's own order.
 */
#include "quorvane/languages/symbol_kind.hpp"

#include <array>

namespace quorvane::languages {
namespace {

// Adding an enumerator in the middle means adding its word at the same index, or the later words
// shift to the wrong kinds.
constexpr std::array<std::string_view, 14> kSymbolWords = {
    "function", "struct", "enum",       "trait",  "impl",   "interface", "class",
    "const",    "static", "type_alias", "module", "import", "element",   "animation",
};

constexpr std::array<std::string_view, 4> kRelationWords = {"calls", "imports", "type_ref", "path_ref"};

}  // namespace

// at() throws std::out_of_range for a value of 14 or more instead of reading past the table.
std::string_view symbol_kind_word(SymbolKind kind) { return kSymbolWords.at(static_cast<std::size_t>(kind)); }

// The match is exact and case-sensitive: "trait" is found at index 3 and becomes the enumerator
// with value 3, while "Trait" gives nullopt.
std::optional<SymbolKind> symbol_kind_from_word(std::string_view word) {
    for (std::size_t i = 0; i < kSymbolWords.size(); ++i) {
        if (kSymbolWords[i] == word) return static_cast<SymbolKind>(i);
    }
    return std::nullopt;
}

std::string_view relation_kind_word(RelationKind kind) { return kRelationWords.at(static_cast<std::size_t>(kind)); }

std::optional<RelationKind> relation_kind_from_word(std::string_view word) {
    for (std::size_t i = 0; i < kRelationWords.size(); ++i) {
        if (kRelationWords[i] == word) return static_cast<RelationKind>(i);
    }
    return std::nullopt;
}

}  // namespace quorvane::languages
