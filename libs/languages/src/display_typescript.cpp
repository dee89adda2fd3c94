// Displays of TypeScript and TSX definitions.
#include <fmt/format.h>

#include "display_renderers.hpp"
#include "quorvane/languages/display_helpers.hpp"

namespace quorvane::languages {
namespace {

// Tries the forms shared with JavaScript first; they report true once a row is added. What is left
// are the TypeScript wrappers, which hold a pattern and an optional type. Other children, such as
// punctuation, add nothing.
void add_parameter_rows(TSNode function, std::string_view source, SymbolDisplay& d) {
    const auto parameters = first_child_of_kind(function, "formal_parameters");
    if (!parameters) return;
    for (const TSNode child : children(*parameters)) {
        if (add_script_parameter_row(child, source, d)) continue;
        const std::string_view kind = node_kind(child);
        if (kind == "required_parameter" || kind == "optional_parameter") {
            std::string key = field_text(child, "pattern", source).value_or("");
            // The mark stays with the key, so `size?: number` shows as `size?` with the value
            // `number`.
            if (kind == "optional_parameter") key += "?";
            std::optional<std::string> value;
            // The annotation's text includes its colon: `: string` becomes `string`. A parameter
            // without an annotation keeps an empty value.
            if (auto type = field_text(child, "type", source))
                value = std::string(base::trim_unicode_whitespace(strip_leading_all(*type, ":")));
            d.details.push_back({std::move(key), std::move(value), "param", std::nullopt});
        }
    }
}

}  // namespace

// Fills one SymbolDisplay per call: the case for the kind writes the label first, then badges in
// the order they should appear, then detail rows. Kinds without a case return the bare name and
// leave d unused.
SymbolDisplay render_typescript_display(SymbolKind kind, TSNode node, std::string_view name, std::string_view source) {
    SymbolDisplay d;
    auto export_badge = [&](int steps) {
        if (has_export_ancestor(node, steps)) d.badges.emplace_back("export");
    };
    switch (kind) {
        case SymbolKind::Function: {
            d.label = script_function_label(node, name);
            export_badge(2);
            // Empty when a variable declarator has no value; the async test and the parameter rows
            // are then skipped, and the label and export badge remain.
            const auto function = script_function_node(node);
            // Looks at the start of the text alone, so an async function nested in the body does
            // not earn the badge.
            if (function && node_text(*function, source).starts_with("async ")) d.badges.emplace_back("async");
            if (node_kind(node) == "method_definition" && name == "constructor") d.badges.emplace_back("constructor");
            if (function) add_parameter_rows(*function, source, d);
            break;
        }
        case SymbolKind::Enum: {
            d.label = fmt::format("enum {}", name);
            export_badge(2);
            if (auto body = first_child_of_kind(node, "enum_body")) {
                for (const TSNode child : children(*body)) {
                    std::string text;
                    // A member with a value, `Red = 1`, is an enum_assignment whose first child is
                    // the name, so the row shows `Red`. A member without one is a bare
                    // property_identifier. Other children leave text empty and add no row.
                    if (node_kind(child) == "enum_assignment") {
                        if (auto first = child_at(child, 0)) text = node_text(*first, source);
                    } else if (node_kind(child) == "property_identifier") {
                        text = node_text(child, source);
                    }
                    // Rows stop at 8, and no badge tells the full number.
                    if (!text.empty() && d.details.size() < 8) {
                        d.details.push_back({std::move(text), std::nullopt, "variant", std::nullopt});
                    }
                }
            }
            break;
        }
        case SymbolKind::Interface: {
            d.label = fmt::format("interface {}", name);
            export_badge(2);
            auto body = first_child_of_kind(node, "interface_body");
            // The body may be parsed under either node kind; the second is tried when the first is
            // absent.
            if (!body) body = first_child_of_kind(node, "object_type");
            if (body && ts_node_named_child_count(*body) > 0) {
                // Counts all named children of the body, so method signatures are included along
                // with properties.
                d.badges.push_back(fmt::format("{} fields", ts_node_named_child_count(*body)));
            }
            if (auto extends = first_child_of_kind(node, "extends_type_clause")) {
                // value below is a view into this string, so the string needs a name and must live
                // until the row has made its copy.
                const std::string text = node_text(*extends, source);
                const std::string_view value = base::trim_unicode_whitespace(strip_leading_all(text, "extends "));
                if (!value.empty()) d.details.push_back({"extends", std::string(value), "base", std::nullopt});
            }
            break;
        }
        case SymbolKind::Class: {
            d.label = fmt::format("class {}", name);
            export_badge(2);
            std::size_t methods = 0;
            // Counts method_definition nodes; fields and abstract signatures have other kinds and
            // are left out.
            if (auto body = first_child_of_kind(node, "class_body"))
                methods = children_of_kind(*body, "method_definition").size();
            if (methods > 0) d.badges.push_back(fmt::format("{} methods", methods));
            if (auto heritage = first_child_of_kind(node, "class_heritage")) {
                const std::string text = node_text(*heritage, source);
                // Both keywords are tried in turn at the front of the text. `extends A implements
                // B` leaves `A implements B`, and `implements B` leaves `B`; the row's key is
                // `extends` in both cases.
                std::string_view value = strip_leading_all(text, "extends ");
                value = base::trim_unicode_whitespace(strip_leading_all(value, "implements "));
                if (!value.empty()) d.details.push_back({"extends", std::string(value), "base", std::nullopt});
            }
            break;
        }
        case SymbolKind::Const: {
            d.label = fmt::format("{} {}", script_declaration_keyword(node, source), name);
            export_badge(3);
            if (auto type = field_text(node, "type", source)) {
                const std::string_view value = base::trim_unicode_whitespace(strip_leading_all(*type, ":"));
                if (!value.empty()) d.details.push_back({"type", std::string(value), "field", std::nullopt});
            }
            break;
        }
        case SymbolKind::TypeAlias: {
            d.label = fmt::format("type {}", name);
            export_badge(2);
            if (auto value = field_text(node, "value", source)) {
                // An alias can stand for a long union or object type, so the text is cut at 50
                // characters.
                d.details.push_back({"=", truncate_chars(*value, 50), "field", std::nullopt});
            }
            break;
        }
        // The name of an import is its source string with the quotes still on; they are trimmed
        // here.
        case SymbolKind::Import: d.label = std::string(base::trim_chars(name, kQuoteChars)); break;
        default: return name_only_display(name);
    }
    return d;
}

}  // namespace quorvane::languages
