/*
 * Builds a symbol's display by handing it to the renderer of its language. render_symbol_display
 * looks the language up in a fixed table and returns what that renderer gives. If no row matches,
 * render_default_display makes a label from the kind and name, and at most one badge from the
 * visibility.
 */
#include "quorvane/languages/display.hpp"

#include <fmt/format.h>

#include "display_renderers.hpp"
#include "quorvane/languages/display_helpers.hpp"

namespace quorvane::languages {

SymbolDisplay render_default_display(SymbolKind kind, std::string_view name,
                                     std::optional<std::string_view> visibility) {
    SymbolDisplay display;
    switch (kind) {
        case SymbolKind::Function: display.label = fmt::format("fn {}", name); break;
        case SymbolKind::Struct: display.label = fmt::format("struct {}", name); break;
        case SymbolKind::Enum: display.label = fmt::format("enum {}", name); break;
        case SymbolKind::Trait: display.label = fmt::format("trait {}", name); break;
        case SymbolKind::Impl: display.label = fmt::format("impl {}", name); break;
        case SymbolKind::Interface: display.label = fmt::format("interface {}", name); break;
        case SymbolKind::Class: display.label = fmt::format("class {}", name); break;
        case SymbolKind::Module: display.label = fmt::format("mod {}", name); break;
        case SymbolKind::Element: display.label = fmt::format("<{}>", name); break;
        // Const, Static, TypeAlias, Import and Animation end up here and show the bare name.
        default: display.label = std::string(name); break;
    }
    if (visibility) {
        const std::string_view text = base::trim_unicode_whitespace(*visibility);
        // Only the start of the trimmed text counts, so pub(crate) and public both give the badge
        // pub, and private gives none.
        if (count_chars(text) > 2 && text.starts_with("pub")) {
            display.badges.emplace_back("pub");
        } else if (text.starts_with("export")) {
            display.badges.emplace_back("export");
        }
    }
    return display;
}

SymbolDisplay render_symbol_display(std::string_view language, SymbolKind kind, TSNode node, std::string_view name,
                                    std::string_view source, std::optional<std::string_view> visibility) {
    using Renderer = SymbolDisplay (*)(SymbolKind, TSNode, std::string_view, std::string_view);
    struct Route {
        std::string_view language;
        Renderer renderer;
    };
    // The rows hold plain function pointers, so a renderer must have exactly the Renderer
    // signature to be listed.
    static constexpr Route kRoutes[] = {
        {"c", render_c_display},
        {"cpp", render_cpp_display},
        {"csharp", render_csharp_display},
        {"css", render_css_display},
        {"go", render_go_display},
        {"html", render_html_display},
        {"javascript", render_javascript_display},
        {"jsx", render_javascript_display},
        {"typescript", render_typescript_display},
        {"tsx", render_typescript_display},
        {"python", render_python_display},
        {"rust", render_rust_display},
    };
    // Names are compared exactly, case included. The visibility isn't passed on: a language's own
    // renderer gets the node and source instead, and only the default rendering uses it.
    for (const Route& route : kRoutes) {
        if (route.language == language) return route.renderer(kind, node, name, source);
    }
    return render_default_display(kind, name, visibility);
}

}  // namespace quorvane::languages
