// Displays of CSS selectors, imports and keyframes.
#include <fmt/format.h>

#include "display_renderers.hpp"
#include "quorvane/languages/display_helpers.hpp"

namespace quorvane::languages {

// The label is set first and is returned on its own when no rule or block is found. Detail rows
// come from the declarations of the rule_set that the node is or sits in.
SymbolDisplay render_css_rule(TSNode node, std::string_view name, std::string_view source, std::string_view prefix) {
    SymbolDisplay d;
    d.label = fmt::format("{}{}", prefix, name);
    std::optional<TSNode> rule = node_kind(node) == "rule_set" ? std::optional<TSNode>(node) : std::nullopt;
    auto ancestor = parent_of(node);
    // Starts at the parent and looks at no more than five ancestors, stopping at the nearest
    // rule_set. A selector nested deeper than that shows its label without rows.
    for (int step = 0; !rule && step < 5 && ancestor; ++step, ancestor = parent_of(*ancestor)) {
        if (node_kind(*ancestor) == "rule_set") rule = ancestor;
    }
    if (!rule) return d;
    const auto block = first_child_of_kind(*rule, "block");
    if (!block) return d;
    for (const TSNode declaration : children_of_kind(*block, "declaration")) {
        const std::string text = node_text(declaration, source);
        // body and property are views into text, so text has to stay alive until the row below has
        // copied them. "color: red;" becomes "color: red", then property "color" and value "red".
        const std::string_view body = strip_trailing_all(base::trim_unicode_whitespace(text), ";");
        // Splits at the first colon only, so later colons, as in "background: url(data:x)", stay
        // in the value.
        const std::size_t colon = body.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view property = base::trim_unicode_whitespace(body.substr(0, colon));
        if (property.empty()) continue;
        // Rows stop at six, in source order.
        if (d.details.size() < 6) {
            d.details.push_back({std::string(property),
                                 std::string(base::trim_unicode_whitespace(body.substr(colon + 1))), "property",
                                 std::nullopt});
        }
    }
    return d;
}

SymbolDisplay render_css_display(SymbolKind kind, TSNode node, std::string_view name, std::string_view source) {
    switch (kind) {
        case SymbolKind::Class: return render_css_rule(node, name, source, ".");
        case SymbolKind::Const: return render_css_rule(node, name, source, "#");
        case SymbolKind::Module: return render_css_rule(node, name, source, ":");
        case SymbolKind::Import:
            return SymbolDisplay{fmt::format("@import {}", base::trim_chars(name, kQuoteChars)), {}, {}};
        case SymbolKind::Animation: return SymbolDisplay{fmt::format("@keyframes {}", name), {"animation"}, {}};
        default: return name_only_display(name);
    }
}

}  // namespace quorvane::languages
