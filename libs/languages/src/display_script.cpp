// Pieces shared by the TypeScript and JavaScript displays.
#include "display_renderers.hpp"
#include "quorvane/languages/display_helpers.hpp"

namespace quorvane::languages {

std::optional<std::string> field_text(TSNode node, std::string_view field_name, std::string_view source) {
    auto child = field(node, field_name);
    if (!child) return std::nullopt;
    return node_text(*child, source);
}

bool has_export_ancestor(TSNode node, int steps) {
    auto current = parent_of(node);
    for (int i = 0; i < steps && current; ++i, current = parent_of(*current)) {
        if (node_kind(*current) == "export_statement") return true;
    }
    return false;
}

std::optional<TSNode> script_function_node(TSNode definition) {
    if (node_kind(definition) == "variable_declarator") return field(definition, "value");
    return definition;
}

std::string script_function_label(TSNode definition, std::string_view name) {
    const std::string_view kind = node_kind(definition);
    const bool bare = kind == "method_definition" || kind == "variable_declarator";
    return (bare ? std::string() : std::string("function ")) + std::string(name);
}

std::string script_declaration_keyword(TSNode definition, std::string_view source) {
    if (auto parent = parent_of(definition); parent && node_kind(*parent) == "lexical_declaration") {
        if (auto first = child_at(*parent, 0)) return node_text(*first, source);
    }
    return "const";
}

}  // namespace quorvane::languages
