// Displays of HTML elements and their imports.
#include <array>

#include <fmt/format.h>

#include "display_renderers.hpp"
#include "quorvane/languages/display_helpers.hpp"

namespace quorvane::languages {
namespace {

// The size has to equal the number of entries. A larger one would add empty views at the end, and
// is_shown would then accept an empty name.
constexpr std::array<std::string_view, 18> kShownAttributes = {
    "id",    "src",   "alt",    "for",    "rel",     "href",    "lang",     "name",       "class",
    "value", "title", "action", "method", "charset", "content", "property", "http-equiv", "placeholder",
};

bool is_shown(std::string_view attribute) {
    for (const std::string_view shown : kShownAttributes) {
        if (shown == attribute) return true;
    }
    return false;
}

}  // namespace

SymbolDisplay render_html_display(SymbolKind kind, TSNode node, std::string_view name, std::string_view source) {
    if (kind == SymbolKind::Import) return SymbolDisplay{std::string(base::trim_chars(name, kQuoteChars)), {}, {}};
    if (kind != SymbolKind::Element) return name_only_display(name);
    SymbolDisplay d;
    d.label = fmt::format("<{}>", name);
    // Attributes are read only from a start_tag child; an element without one can still get a text
    // row.
    if (auto start_tag = first_child_of_kind(node, "start_tag")) {
        for (const TSNode attribute : children_of_kind(*start_tag, "attribute")) {
            std::optional<TSNode> name_node = field(attribute, "name");
            if (!name_node) name_node = child_at(attribute, 0);
            if (!name_node) continue;
            std::optional<TSNode> value_node = field(attribute, "value");
            // Without field names the children are taken by position: name, "=", value. An
            // attribute such as "disabled" has no third child, so its value stays absent.
            if (!value_node) value_node = child_at(attribute, 2);
            std::string key = node_text(*name_node, source);
            // The comparison is case-sensitive, so "ID" is not shown.
            if (!is_shown(key)) continue;
            std::optional<std::string> value;
            if (value_node) value = std::string(base::trim_chars(node_text(*value_node, source), kQuoteChars));
            d.details.push_back({std::move(key), std::move(value), "attribute", std::nullopt});
        }
    }
    std::vector<std::string> texts;
    // Takes the element's own text only; text inside nested elements is not included.
    for (const TSNode text : children_of_kind(node, "text")) {
        const std::string content = node_text(text, source);
        const std::string_view trimmed = base::trim_unicode_whitespace(content);
        // Copies the trimmed view, because content is gone after this round of the loop.
        if (!trimmed.empty()) texts.emplace_back(trimmed);
    }
    if (!texts.empty()) {
        std::string joined;
        for (const std::string& t : texts) joined += (joined.empty() ? "" : " ") + t;
        d.details.push_back({"text", truncate_chars(joined, 50), "text", std::nullopt});
    }
    // The text row was added last, so an element with four or more shown attributes loses it.
    if (d.details.size() > 4) d.details.resize(4);
    return d;
}

}  // namespace quorvane::languages
