// Displays of Python definitions.
#include <fmt/format.h>

#include "display_renderers.hpp"
#include "quorvane/languages/display_helpers.hpp"

namespace quorvane::languages {
namespace {

// Goes by the conventional names alone, wherever the parameter stands in the list.
bool is_receiver(std::string_view name) { return name == "self" || name == "cls"; }

void add_decorator_badges(TSNode node, std::string_view source, SymbolDisplay& d) {
    // An undecorated definition is its own node without this wrapper, so it has no decorators to
    // read.
    if (node_kind(node) != "decorated_definition") return;
    for (const TSNode decorator : children_of_kind(node, "decorator")) {
        const std::string text = node_text(decorator, source);
        std::string_view word = base::trim_unicode_whitespace(strip_leading_all(text, "@"));
        // Cuts off call arguments: the decorator "@app.route("/x")" becomes the badge
        // "@app.route". Each decorator adds one badge, in source order.
        if (const std::size_t paren = word.find('('); paren != std::string_view::npos) word = word.substr(0, paren);
        d.badges.push_back(fmt::format("@{}", word));
    }
}

void add_parameter_rows(TSNode definition, std::string_view source, SymbolDisplay& d) {
    const auto parameters = first_child_of_kind(definition, "parameters");
    if (!parameters) return;
    // Walks all children, so commas, parentheses and bare "*" or "/" separators come by too; they
    // match no branch and are skipped.
    for (const TSNode child : children(*parameters)) {
        const std::string_view kind = node_kind(child);
        if (kind == "identifier") {
            std::string key = node_text(child, source);
            const char* style = is_receiver(key) ? "receiver" : "param";
            d.details.push_back({std::move(key), std::nullopt, style, std::nullopt});
        } else if (kind == "typed_parameter") {
            // The grammar gives a typed parameter no name field, so its name is the first child.
            // For "*args: int" that child is the splat pattern, and the key becomes "*args".
            const auto first = child_at(child, 0);
            std::string key = first ? node_text(*first, source) : std::string();
            if (is_receiver(key)) {
                // A receiver's type annotation is left out on purpose of the row, which shows the
                // name alone.
                d.details.push_back({std::move(key), std::nullopt, "receiver", std::nullopt});
            } else {
                d.details.push_back({std::move(key), field_text(child, "type", source), "param", std::nullopt});
            }
        } else if (kind == "default_parameter" || kind == "typed_default_parameter") {
            // The value column holds the default, not the type: "x: int = 3" gives key "x" with
            // value "3".
            d.details.push_back({field_text(child, "name", source).value_or(""), field_text(child, "value", source),
                                 "param", std::nullopt});
        } else if (kind == "list_splat_pattern" || kind == "dictionary_splat_pattern") {
            std::string key = kind == "list_splat_pattern" ? "*" : "**";
            // The star is an unnamed token, so the first named child is the identifier: "**" plus
            // "kwargs" gives "**kwargs".
            if (auto inner = first_named_child(child)) key += node_text(*inner, source);
            d.details.push_back({std::move(key), std::nullopt, "param", std::nullopt});
        }
    }
}

}  // namespace

SymbolDisplay render_python_display(SymbolKind kind, TSNode node, std::string_view name, std::string_view source) {
    SymbolDisplay d;
    // Both ends are tested, so "__init__" counts and "__private" does not. Only functions use the
    // result.
    const bool dunder = name.size() >= 2 && name.starts_with("__") && name.ends_with("__");
    switch (kind) {
        case SymbolKind::Function:
        case SymbolKind::Class: {
            const bool function = kind == SymbolKind::Function;
            d.label = (function ? "def " : "class ") + std::string(name);
            // Runs on the outer node, because the decorators belong to the wrapper and not to the
            // definition inside it.
            add_decorator_badges(node, source, d);
            std::optional<TSNode> inner = node;
            if (node_kind(node) == "decorated_definition") {
                // Steps from the wrapper to the definition it holds. This can fail, for example
                // when the kind does not fit the node, and inner is then empty.
                inner = first_child_of_kind(node, function ? "function_definition" : "class_definition");
            }
            if (!inner) {
                if (function && dunder) d.badges.emplace_back("dunder");
                break;
            }
            if (function) {
                // Reads the inner definition, since the text of a decorated node starts with "@"
                // and would never match.
                if (node_text(*inner, source).starts_with("async ")) d.badges.emplace_back("async");
                if (dunder) d.badges.emplace_back("dunder");
                add_parameter_rows(*inner, source, d);
            } else {
                std::size_t methods = 0;
                if (auto block = first_child_of_kind(*inner, "block")) {
                    // A decorated method sits in the block as a decorated_definition, so both
                    // kinds are added up. Only direct children count, which leaves out functions
                    // nested inside methods.
                    methods = children_of_kind(*block, "function_definition").size() +
                              children_of_kind(*block, "decorated_definition").size();
                }
                if (methods > 0) d.badges.push_back(fmt::format("{} methods", methods));
                if (auto bases = first_child_of_kind(*inner, "argument_list")) {
                    for (const TSNode base : children(*bases)) {
                        const std::string_view k = node_kind(base);
                        // Keyword arguments such as "metaclass=Meta" are another node kind and are
                        // not listed as bases. Each base that passes gets its own row, all with
                        // the key "base".
                        if (k == "identifier" || k == "attribute") {
                            d.details.push_back({"base", node_text(base, source), "base", std::nullopt});
                        }
                    }
                }
            }
            break;
        }
        case SymbolKind::Import: d.label = fmt::format("import {}", name); break;
        default: return name_only_display(name);
    }
    return d;
}

}  // namespace quorvane::languages
