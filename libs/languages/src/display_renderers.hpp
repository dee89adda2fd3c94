#pragma once
// The per-language renderers behind render_symbol_display; one source file each.
#include <string_view>

#include <tree_sitter/api.h>

#include "quorvane/languages/display.hpp"

namespace quorvane::languages {

SymbolDisplay render_rust_display(SymbolKind kind, TSNode node, std::string_view name, std::string_view source);
SymbolDisplay render_go_display(SymbolKind kind, TSNode node, std::string_view name, std::string_view source);
SymbolDisplay render_python_display(SymbolKind kind, TSNode node, std::string_view name, std::string_view source);
SymbolDisplay render_typescript_display(SymbolKind kind, TSNode node, std::string_view name,
                                        std::string_view source);
SymbolDisplay render_javascript_display(SymbolKind kind, TSNode node, std::string_view name,
                                        std::string_view source);
SymbolDisplay render_css_display(SymbolKind kind, TSNode node, std::string_view name, std::string_view source);
SymbolDisplay render_html_display(SymbolKind kind, TSNode node, std::string_view name, std::string_view source);
SymbolDisplay render_csharp_display(SymbolKind kind, TSNode node, std::string_view name, std::string_view source);
SymbolDisplay render_c_display(SymbolKind kind, TSNode node, std::string_view name, std::string_view source);
SymbolDisplay render_cpp_display(SymbolKind kind, TSNode node, std::string_view name, std::string_view source);

// The display every renderer gives a kind it does not handle: the bare name.
inline SymbolDisplay name_only_display(std::string_view name) { return SymbolDisplay{std::string(name), {}, {}}; }

}  // namespace quorvane::languages
