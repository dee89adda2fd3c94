#pragma once
// How C++ and C# definitions are named: the rule gets the match's name and
// definition nodes; no name means the match is not a symbol.
#include <optional>
#include <string>
#include <string_view>

#include <tree_sitter/api.h>

namespace quorvane::languages {

std::optional<std::string> cpp_symbol_name(TSNode name_node, TSNode definition_node, std::string_view source);
std::optional<std::string> csharp_symbol_name(TSNode name_node, TSNode definition_node, std::string_view source);

}  // namespace quorvane::languages
