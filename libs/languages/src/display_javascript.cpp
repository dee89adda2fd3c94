// Displays of JavaScript and JSX definitions.
#include <fmt/format.h>

#include "display_renderers.hpp"
#include "quorvane/languages/display_helpers.hpp"

namespace quorvane::languages {
namespace {

void add_parameter_rows(TSNode function, std::string_view source, SymbolDisplay& d) {
    // An arrow function with a single bare parameter, "x => x", has no formal_parameters node and
    // gets no rows.
    const auto parameters = first_child_of_kind(function, "formal_parameters");
    if (!parameters) return;
    for (const TSNode child : children(*parameters)) {
        // The pattern checks below are reached only when the shared script helper returns false
        // for this child. A destructuring pattern has no single name, so a fixed placeholder
        // stands in as the key.
        if (add_script_parameter_row(child, source, d)) continue;
        const std::string_view kind = node_kind(child);
        if (kind == "array_pattern") {
            d.details.push_back({"[ ... ]", std::nullopt, "param", std::nullopt});
        } else if (kind == "object_pattern") {
            d.details.push_back({"{ ... }", std::nullopt, "param", std::nullopt});
        }
    }
}

// Short literals are shown as written and containers by size: "[1, 2, 3]" gives "[...] (3 items)".
// Any other kind gives an empty string, which the caller takes to mean no value row.
std::string shown_value(TSNode value, std::string_view source) {
    const std::string_view kind = node_kind(value);
    if (kind == "true" || kind == "false" || kind == "null" || kind == "number" || kind == "string") {
        return truncate_chars(node_text(value, source), 30);
    }
    if (kind == "array") return fmt::format("[...] ({} items)", ts_node_named_child_count(value));
    // The doubled braces are fmt's escape for single ones, so an object with two entries reads
    // "{...} (2 keys)".
    if (kind == "object") return fmt::format("{{...}} ({} keys)", ts_node_named_child_count(value));
    // Arguments are left out, here and for calls: "new Map(entries)" is shown as "new Map()".
    if (kind == "new_expression") return fmt::format("new {}()", field_text(value, "constructor", source).value_or(""));
    if (kind == "call_expression") return fmt::format("{}()", field_text(value, "function", source).value_or(""));
    return {};
}

}  // namespace

SymbolDisplay render_javascript_display(SymbolKind kind, TSNode node, std::string_view name, std::string_view source) {
    SymbolDisplay d;
    // Captures d by reference and is called right after the label is set, so "export" comes before
    // the other badges.
    auto export_badge = [&](int steps) {
        if (has_export_ancestor(node, steps)) d.badges.emplace_back("export");
    };
    switch (kind) {
        case SymbolKind::Function: {
            d.label = script_function_label(node, name);
            export_badge(2);
            // May be empty when the node holds no function; the async badge and the parameter rows
            // are then skipped.
            const auto function = script_function_node(node);
            // The trailing space keeps a method named "asyncLoad" from matching.
            if (function && node_text(*function, source).starts_with("async ")) d.badges.emplace_back("async");
            const std::string_view node_type = node_kind(node);
            if (node_type == "generator_function_declaration") d.badges.emplace_back("generator");
            if (node_type == "method_definition") {
                if (name == "constructor") d.badges.emplace_back("constructor");
                const std::string text = node_text(node, source);
                // Here too the space matters: "get size()" is a getter, while "getSize()" is an
                // ordinary method.
                if (text.starts_with("get ")) {
                    d.badges.emplace_back("getter");
                } else if (text.starts_with("set ")) {
                    d.badges.emplace_back("setter");
                }
            }
            if (function) add_parameter_rows(*function, source, d);
            break;
        }
        case SymbolKind::Class: {
            d.label = fmt::format("class {}", name);
            export_badge(2);
            std::size_t methods = 0;
            // Counts each method_definition directly in the body, so the constructor, getters and
            // setters are included and plain fields are not.
            if (auto body = first_child_of_kind(node, "class_body"))
                methods = children_of_kind(*body, "method_definition").size();
            if (methods > 0) d.badges.push_back(fmt::format("{} methods", methods));
            if (auto heritage = first_child_of_kind(node, "class_heritage")) {
                const std::string text = node_text(*heritage, source);
                // Leaves the base expression alone: "extends Base" gives "Base". value points into
                // text, so it is copied into the row.
                const std::string_view value = base::trim_unicode_whitespace(strip_leading_all(text, "extends "));
                if (!value.empty()) d.details.push_back({"extends", std::string(value), "base", std::nullopt});
            }
            break;
        }
        case SymbolKind::Const: {
            d.label = fmt::format("{} {}", script_declaration_keyword(node, source), name);
            // One step more than for functions and classes, because the node that carries the
            // value is the declarator, which sits inside the declaration that may be exported.
            export_badge(3);
            // A declaration without an initialiser, such as "let x;", shows only its label.
            if (auto value = field(node, "value")) {
                std::string shown = shown_value(*value, source);
                if (!shown.empty()) d.details.push_back({"value", std::move(shown), "field", std::nullopt});
            }
            break;
        }
        case SymbolKind::Import: d.label = std::string(base::trim_chars(name, kQuoteChars)); break;
        default: return name_only_display(name);
    }
    return d;
}

}  // namespace quorvane::languages
