// Displays of C definitions, and the declarator pieces the C++ display reuses.
#include <cctype>

#include <fmt/format.h>

#include "display_c_declarators.hpp"
#include "display_renderers.hpp"
#include "quorvane/languages/display_helpers.hpp"

namespace quorvane::languages {
namespace {

// Turns a tree-sitter node for a C definition into a SymbolDisplay made of a label, badges and
// detail rows. render_c_display picks a renderer by symbol kind, and the renderers read the node's
// fields and children and take their words from the source text. Declared names and types come
// from the declarator helpers: innermost_identifier digs out the name, and declarator_type_text
// rebuilds the type from the bytes around it. No state is kept between calls, but the node must
// come from a parse of the same source, because byte offsets index straight into it. A reversed or
// out-of-bounds range yields empty text.
std::string_view byte_range(std::string_view source, std::size_t start, std::size_t end) {
    if (end <= start || end > source.size()) return {};
    return source.substr(start, end - start);
}

// Some declarators, such as a parenthesized one, expose no declarator field, so the first named
// child is the fallback. Each step moves to a child, so the loops that use this end at a leaf,
// where it returns nullopt.
std::optional<TSNode> step_down(TSNode node) {
    if (auto next = field(node, "declarator")) return next;
    return first_named_child(node);
}

}  // namespace

// For `int (*fp)(int)` the walk goes function declarator, parentheses, pointer, `fp`. The
// declarator field is tried before other children, so a parameter's name is not picked up by
// mistake. An abstract declarator such as a bare `*` has no name and gives nullopt.
std::optional<TSNode> innermost_identifier(TSNode declarator) {
    std::optional<TSNode> node = declarator;
    while (node) {
        const std::string_view kind = node_kind(*node);
        // Variables and functions, struct members and typedef names each use a different node
        // kind, so all three count as a name.
        if (kind == "identifier" || kind == "field_identifier" || kind == "type_identifier") return node;
        node = step_down(*node);
    }
    return std::nullopt;
}

std::optional<std::pair<TSNode, std::size_t>> find_function_declarator(const std::vector<TSNode>& declarators,
                                                                       std::string_view name, std::string_view source) {
    for (const TSNode declarator : declarators) {
        std::optional<TSNode> node = declarator;
        std::size_t depth = 0;
        // Only pointer layers are peeled and counted: `char **f(void)` reaches its function
        // declarator with depth 2.
        while (node && node_kind(*node) == "pointer_declarator") {
            node = field(*node, "declarator");
            ++depth;
        }
        if (!node || node_kind(*node) != "function_declarator") continue;
        // The whole inner declarator is compared, not its innermost identifier. In `int
        // (*fp)(void)` it reads `(*fp)`, which differs from `fp`, so a function pointer variable
        // is not reported as a function.
        auto inner = field(*node, "declarator");
        if (inner && node_text(*inner, source) == name) return std::make_pair(*node, depth);
    }
    return std::nullopt;
}

// Picks the declarator for one name out of a list such as `int a, *b`. It returns the whole
// declarator along with the identifier because declarator_type_text needs the offsets of both.
std::optional<std::pair<TSNode, TSNode>> find_named_declarator(const std::vector<TSNode>& declarators,
                                                               std::string_view name, std::string_view source) {
    for (const TSNode declarator : declarators) {
        auto identifier = innermost_identifier(declarator);
        if (identifier && node_text(*identifier, source) == name) return std::make_pair(declarator, *identifier);
    }
    return std::nullopt;
}

// Builds the type by cutting the name out of the declaration. For `b` in `char *a, b[4]` the head
// is `char ` and the text around the name is `[4]`. The identifier must lie inside the declarator,
// and the declarator inside outer.
std::string declarator_type_text(TSNode outer, TSNode declarator, TSNode identifier, std::string_view source) {
    // The head ends at the first declarator of outer, not at the one being rendered; otherwise `b`
    // above would pick up `*a,` as part of its type.
    const auto first = field(outer, "declarator");
    const std::size_t head_end = ts_node_start_byte(first ? *first : declarator);
    const std::string head = lossy_utf8(byte_range(source, ts_node_start_byte(outer), head_end));
    const std::string prefix =
        lossy_utf8(byte_range(source, ts_node_start_byte(declarator), ts_node_start_byte(identifier)));
    const std::string suffix =
        lossy_utf8(byte_range(source, ts_node_end_byte(identifier), ts_node_end_byte(declarator)));
    const std::string around = prefix + suffix;
    return join_words(std::vector<std::string_view>{head, around});
}

// Rows keep the order of the parameters. A named parameter gives its name as key and its type as
// value. The type text stops at the end of the declarator, so `int n = 3` gives `n` with `int` and
// leaves the default out.
std::vector<DetailRow> render_c_params(TSNode parameters, std::string_view source) {
    std::vector<DetailRow> rows;
    for (const TSNode child : named_children(parameters)) {
        const std::string_view kind = node_kind(child);
        if (kind == "variadic_parameter") {
            rows.push_back({"...", std::nullopt, "param", std::nullopt});
        } else if (kind == "parameter_declaration" || kind == "optional_parameter_declaration" ||
                   kind == "variadic_parameter_declaration") {
            auto declarator = field(child, "declarator");
            auto identifier = declarator ? innermost_identifier(*declarator) : std::nullopt;
            if (declarator && identifier) {
                rows.push_back({node_text(*identifier, source),
                                declarator_type_text(child, *declarator, *identifier, source), "param", std::nullopt});
            } else {
                // Without a name there is nothing to cut around, so the full parameter text
                // becomes the key and the type stays empty.
                std::string key = join_words(node_text(child, source));
                // `f(void)` parses as one unnamed parameter, and dropping it leaves the function
                // with no rows. `void *` does not equal `void` and is kept.
                if (key != "void") rows.push_back({std::move(key), std::nullopt, "param", std::nullopt});
            }
        }
    }
    return rows;
}

SymbolDisplay render_c_enum(TSNode node, std::string_view name, std::string_view source) {
    SymbolDisplay d;
    d.label = fmt::format("enum {}", name);
    std::vector<TSNode> enumerators;
    if (auto body = field(node, "body")) enumerators = children_of_kind(*body, "enumerator");
    // The limit of 6 counts positions, so an enumerator skipped for lack of a name still uses one
    // up.
    for (std::size_t i = 0; i < enumerators.size() && i < 6; ++i) {
        auto enumerator_name = field(enumerators[i], "name");
        if (!enumerator_name) continue;
        std::optional<std::string> value;
        // The value is the source expression, not a computed number: `1 << 3` is shown as written.
        // Enumerators without an explicit value keep nullopt.
        if (auto v = field(enumerators[i], "value")) value = truncate_chars(join_words(node_text(*v, source)), 30);
        d.details.push_back({node_text(*enumerator_name, source), std::move(value), "field", std::nullopt});
    }
    // The badge gives the full count only when rows were cut: 8 enumerators show six rows and `8
    // values`.
    if (enumerators.size() > 6) d.badges.push_back(fmt::format("{} values", enumerators.size()));
    return d;
}

SymbolDisplay render_c_typedef(TSNode node, std::string_view name, std::string_view source) {
    SymbolDisplay d;
    d.label = fmt::format("typedef {}", name);
    std::string type_text;
    auto type = field(node, "type");
    // A type defined inside the typedef is summarized instead of printed with its members. The
    // keyword comes from the node kind, so `struct_specifier` gives `struct`, followed by the tag
    // or, without one, a braced ellipsis.
    if (type && field(*type, "body")) {
        const std::string word(strip_trailing_all(node_kind(*type), "_specifier"));
        if (auto type_name = field(*type, "name")) {
            type_text = fmt::format("{} {}", word, node_text(*type_name, source));
        } else {
            type_text = fmt::format("{} {{\u2026}}", word);
        }
    } else if (auto found = find_named_declarator(children_in_field(node, "declarator"), name, source)) {
        // The node starts at the `typedef` keyword, so the rebuilt text does too, and the keyword
        // is stripped next. `typedef unsigned long word_t;` leaves `unsigned long`.
        const std::string full = declarator_type_text(node, found->first, found->second, source);
        type_text = std::string(base::trim_unicode_whitespace(strip_leading_all(full, "typedef")));
    }
    // If no declarator matches the name, the text stays empty and the display has just its label.
    if (!type_text.empty()) d.details.push_back({"type", truncate_chars(type_text, 60), "field", std::nullopt});
    return d;
}

std::optional<std::string> error_word(TSNode node, std::string_view source) {
    const std::string text = node_text(node, source);
    if (text.empty()) return std::nullopt;
    for (const char c : text) {
        // isalnum is undefined for negative values other than EOF, so the cast is needed for bytes
        // above 0x7F where char is signed.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return std::nullopt;
    }
    return text;
}

namespace {

SymbolDisplay render_c_function(TSNode node, std::string_view name, std::string_view source) {
    SymbolDisplay d;
    if (node_kind(node) == "declaration") d.badges.emplace_back("declaration");
    std::vector<std::string> return_parts;
    for (const auto& [child, in_field] : children_with_fields(node)) {
        // Specifiers come before the first declarator; stopping here keeps the name, parameters
        // and body out of the badges and return type.
        if (in_field == "declarator") break;
        const std::string_view kind = node_kind(child);
        if (kind == "storage_class_specifier") {
            d.badges.push_back(node_text(child, source));
        } else if (kind == "type_qualifier") {
            return_parts.push_back(node_text(child, source));
        } else if (kind == "ERROR") {
            // A macro word that the grammar could not place, as in `MY_API int f(void)`, can end
            // up in an ERROR node and is kept as a badge. Errors containing other characters are
            // ignored.
            if (auto word = error_word(child, source)) d.badges.push_back(std::move(*word));
        } else if (in_field == "type") {
            return_parts.push_back(node_text(child, source));
        }
    }
    if (auto found = find_function_declarator(children_in_field(node, "declarator"), name, source)) {
        // The pointer stars belong to the declarator, not the type node, so they are added here as
        // one string: depth 2 gives `**`.
        if (found->second > 0) return_parts.emplace_back(found->second, '*');
        if (auto parameters = field(found->first, "parameters")) d.details = render_c_params(*parameters, source);
    }
    // The views point into return_parts, so that vector must not change until join_words returns.
    const std::string return_type = join_words(std::vector<std::string_view>(return_parts.begin(), return_parts.end()));
    // The arrow is dropped for plain `void` only; `void *` is joined from two parts and keeps it.
    d.label = return_type.empty() || return_type == "void" ? fmt::format("{}()", name)
                                                           : fmt::format("{}() \u2192 {}", name, return_type);
    return d;
}

SymbolDisplay render_c_struct(TSNode node, std::string_view name, std::string_view source) {
    SymbolDisplay d;
    d.label = fmt::format("{} {}", node_kind(node) == "union_specifier" ? "union" : "struct", name);
    if (auto body = field(node, "body")) {
        for (const TSNode declaration : children_of_kind(*body, "field_declaration")) {
            const std::vector<TSNode> declarators = children_in_field(declaration, "declarator");
            // An anonymous nested struct or an unnamed bit-field has no declarator, so its whole
            // text, cut to 40 characters, serves as the key.
            if (declarators.empty()) {
                d.details.push_back({truncate_chars(join_words(node_text(declaration, source)), 40), std::nullopt,
                                     "field", std::nullopt});
                continue;
            }
            // `int x, *y;` gives two rows, each with its own type.
            for (const TSNode declarator : declarators) {
                auto identifier = innermost_identifier(declarator);
                if (!identifier) continue;
                d.details.push_back(
                    {node_text(*identifier, source),
                     truncate_chars(declarator_type_text(declaration, declarator, *identifier, source), 40), "field",
                     std::nullopt});
            }
        }
    }
    // The badge must be made before the resize, or it would report 6 instead of the real count. It
    // counts rows, so `int x, y;` adds two.
    if (d.details.size() > 6) {
        d.badges.push_back(fmt::format("{} fields", d.details.size()));
        d.details.resize(6);
    }
    return d;
}

}  // namespace

// The node must be the definition that matches kind, since each renderer looks up fields by name
// and shows less when they are absent. Kinds without a case fall back to the name alone.
SymbolDisplay render_c_display(SymbolKind kind, TSNode node, std::string_view name, std::string_view source) {
    switch (kind) {
        case SymbolKind::Function: return render_c_function(node, name, source);
        case SymbolKind::Struct: return render_c_struct(node, name, source);
        case SymbolKind::Enum: return render_c_enum(node, name, source);
        case SymbolKind::TypeAlias: return render_c_typedef(node, name, source);
        case SymbolKind::Import: return SymbolDisplay{fmt::format("#include {}", name), {}, {}};
        default: return name_only_display(name);
    }
}

}  // namespace quorvane::languages
