#pragma once
// The kinds of definitions and references, stored as their words.
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvane::languages {

enum class SymbolKind : std::uint8_t {
    Function = 0,
    Struct = 1,
    Enum = 2,
    Trait = 3,
    Impl = 4,
    Interface = 5,
    Class = 6,
    Const = 7,
    Static = 8,
    TypeAlias = 9,
    Module = 10,
    Import = 11,
    Element = 12,
    Animation = 13,
};

enum class RelationKind : std::uint8_t {
    Calls = 0,
    Imports = 1,
    TypeRef = 2,
    PathRef = 3,
};

// "function", "struct", ... "animation".
std::string_view symbol_kind_word(SymbolKind kind);
std::optional<SymbolKind> symbol_kind_from_word(std::string_view word);

// "calls", "imports", "type_ref", "path_ref".
std::string_view relation_kind_word(RelationKind kind);
std::optional<RelationKind> relation_kind_from_word(std::string_view word);

}  // namespace quorvane::languages
