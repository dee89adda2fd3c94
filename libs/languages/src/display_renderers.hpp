#pragma once
// The per-language renderers behind render_symbol_display; one source file each.
#include <optional>
#include <string>
#include <string_view>

#include <tree_sitter/api.h>

#include "quorvane/languages/display.hpp"

namespace quorvane::languages {

SymbolDisplay render_rust_display(SymbolKind kind, TSNode node, std::string_view name, std::string_view source);
SymbolDisplay render_go_display(SymbolKind kind, TSNode node, std::string_view name, std::string_view source);
SymbolDisplay render_python_display(SymbolKind kind, TSNode node, std::string_view name, std::string_view source);
SymbolDisplay render_typescript_display(SymbolKind kind, TSNode node, std::string_view name, std::string_view source);
SymbolDisplay render_javascript_display(SymbolKind kind, TSNode node, std::string_view name, std::string_view source);
SymbolDisplay render_css_display(SymbolKind kind, TSNode node, std::string_view name, std::string_view source);
SymbolDisplay render_css_rule(TSNode node, std::string_view name, std::string_view source, std::string_view prefix);
SymbolDisplay render_html_display(SymbolKind kind, TSNode node, std::string_view name, std::string_view source);
SymbolDisplay render_csharp_display(SymbolKind kind, TSNode node, std::string_view name, std::string_view source);
SymbolDisplay render_c_display(SymbolKind kind, TSNode node, std::string_view name, std::string_view source);
SymbolDisplay render_cpp_display(SymbolKind kind, TSNode node, std::string_view name, std::string_view source);

// True when the node has a visibility_modifier child whose text begins with "pub".
bool has_pub_visibility(TSNode node, std::string_view source);

// Shared by the TypeScript and JavaScript renderers.
// True when an "export_statement" is found within `steps` ancestors of the node.
bool has_export_ancestor(TSNode node, int steps);
// The node whose parameters and async mark a function symbol shows (the
// declarator's value for a variable declarator), and its label.
std::optional<TSNode> script_function_node(TSNode definition);
std::string script_function_label(TSNode definition, std::string_view name);
// The parameter row of a plain name, a rest pattern or a default value (the
// forms both languages share); false, and nothing added, for other kinds.
bool add_script_parameter_row(TSNode parameter, std::string_view source, SymbolDisplay& d);
// "const" or "let" from the enclosing lexical declaration, else "const".
std::string script_declaration_keyword(TSNode definition, std::string_view source);

// The display every renderer gives a kind it does not handle: the bare name.
inline SymbolDisplay name_only_display(std::string_view name) { return SymbolDisplay{std::string(name), {}, {}}; }

}  // namespace quorvane::languages
