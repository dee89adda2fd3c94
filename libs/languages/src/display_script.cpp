// Pieces shared by the TypeScript and JavaScript displays.
#include "display_renderers.hpp"
#include "quorvane/languages/display_helpers.hpp"

namespace quorvane::languages {

// The search begins at the parent; the node itself is not tested. For a declarator in `export
// const a = 1` the first step sees the lexical declaration and the second the export_statement, so
// 2 steps find it and 1 does not.
bool has_export_ancestor(TSNode node, int steps) {
    auto current = parent_of(node);
    for (int i = 0; i < steps && current; ++i, current = parent_of(*current)) {
        if (node_kind(*current) == "export_statement") return true;
    }
    return false;
}

bool add_script_parameter_row(TSNode parameter, std::string_view source, SymbolDisplay& d) {
    const std::string_view kind = node_kind(parameter);
    if (kind == "identifier") {
        d.details.push_back({node_text(parameter, source), std::nullopt, "param", std::nullopt});
    } else if (kind == "rest_pattern") {
        // The dots are a token and not a named child, so they are written back in front of the
        // inner name.
        const auto inner = first_named_child(parameter);
        d.details.push_back(
            {"..." + (inner ? node_text(*inner, source) : std::string()), std::nullopt, "param", std::nullopt});
    } else if (kind == "assignment_pattern") {
        // The default value goes where a typed parameter has its type: `n = 3` gives key `n` and
        // value `3`.
        d.details.push_back({field_text(parameter, "left", source).value_or(""), field_text(parameter, "right", source),
                             "param", std::nullopt});
    } else {
        return false;
    }
    return true;
}

std::optional<TSNode> script_function_node(TSNode definition) {
    if (node_kind(definition) == "variable_declarator") return field(definition, "value");
    return definition;
}

std::string script_function_label(TSNode definition, std::string_view name) {
    const std::string_view kind = node_kind(definition);
    // Methods and functions held in variables are written without the `function` keyword, so their
    // label is the name alone.
    const bool bare = kind == "method_definition" || kind == "variable_declarator";
    return (bare ? std::string() : std::string("function ")) + std::string(name);
}

std::string script_declaration_keyword(TSNode definition, std::string_view source) {
    if (auto parent = parent_of(definition); parent && node_kind(*parent) == "lexical_declaration") {
        // The first child of a lexical declaration is its keyword token.
        if (auto first = child_at(*parent, 0)) return node_text(*first, source);
    }
    return "const";
}

}  // namespace quorvane::languages
