// Languages whose renderers are not written yet show the bare name.
#include "display_renderers.hpp"

namespace quorvane::languages {

// Defines a whole renderer from its name. Kind, node and source stay unnamed because only the name
// is used, and the parameter types have to match the declarations in the header.
#define QV_PENDING_RENDERER(fn) \
    SymbolDisplay fn(SymbolKind, TSNode, std::string_view name, std::string_view) { return name_only_display(name); }
// The macro supplies the function body, so these lines take no semicolon.
QV_PENDING_RENDERER(render_rust_display)
QV_PENDING_RENDERER(render_go_display)
QV_PENDING_RENDERER(render_python_display)
QV_PENDING_RENDERER(render_typescript_display)
QV_PENDING_RENDERER(render_javascript_display)
QV_PENDING_RENDERER(render_css_display)
QV_PENDING_RENDERER(render_html_display)
QV_PENDING_RENDERER(render_csharp_display)
QV_PENDING_RENDERER(render_c_display)
QV_PENDING_RENDERER(render_cpp_display)
#undef QV_PENDING_RENDERER

}  // namespace quorvane::languages
