#pragma once
// Declarator helpers shared by the C and C++ displays.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tree_sitter/api.h>

#include "quorvane/languages/display.hpp"

namespace quorvane::languages {

std::optional<TSNode> innermost_identifier(TSNode declarator);
// The function declarator (under up to any number of pointer declarators)
// whose own declarator reads `name`, with the pointer depth.
std::optional<std::pair<TSNode, std::size_t>> find_function_declarator(const std::vector<TSNode>& declarators,
                                                                       std::string_view name, std::string_view source);
std::optional<std::pair<TSNode, TSNode>> find_named_declarator(const std::vector<TSNode>& declarators,
                                                               std::string_view name, std::string_view source);
std::string declarator_type_text(TSNode outer, TSNode declarator, TSNode identifier, std::string_view source);
std::vector<DetailRow> render_c_params(TSNode parameters, std::string_view source);
SymbolDisplay render_c_enum(TSNode node, std::string_view name, std::string_view source);
SymbolDisplay render_c_typedef(TSNode node, std::string_view name, std::string_view source);
// An ERROR child made only of identifier characters (an unknown macro word).
std::optional<std::string> error_word(TSNode node, std::string_view source);

}  // namespace quorvane::languages
