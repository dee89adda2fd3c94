// Displays of C++ definitions.
#include <fmt/format.h>

#include "display_c_declarators.hpp"
#include "display_renderers.hpp"
#include "quorvane/languages/display_helpers.hpp"

namespace quorvane::languages {
namespace {

// Builds the label, badges and detail rows shown for a C++ definition from its tree-sitter node.
// render_cpp_display dispatches on the symbol kind; functions and class-like types have their own
// renderers, while parameters, enums, typedefs and declarator types go through the helpers shared
// with C. Badges are shown in the order they are pushed, so the sequence of steps inside a
// renderer is part of its output. Template status is read from the parent node, because a template
// declaration wraps the definition instead of marking it. The functions hold no state and need the
// source that the node was parsed from.
bool parent_is_template(TSNode node) {
    auto parent = parent_of(node);
    return parent && node_kind(*parent) == "template_declaration";
}

std::string join_parts(const std::vector<std::string>& parts) {
    return join_words(std::vector<std::string_view>(parts.begin(), parts.end()));
}

// The fallback matters for reference declarators, which hold their target as a plain child and not
// in a declarator field.
std::optional<TSNode> step_down(TSNode node) {
    if (auto next = field(node, "declarator")) return next;
    return first_named_child(node);
}

// Looks through wrappers, so `int *size() const` is recognized below its pointer layer, while `int
// *p` runs down to the identifier and gives false.
bool leads_to_function_declarator(TSNode declarator) {
    for (std::optional<TSNode> node = declarator; node; node = step_down(*node)) {
        if (node_kind(*node) == "function_declarator") return true;
    }
    return false;
}

SymbolDisplay render_function(TSNode node, std::string_view name, std::string_view source) {
    SymbolDisplay d;
    // Every node kind other than a full definition gets this badge, including a member declared
    // inside a class body.
    if (node_kind(node) != "function_definition") d.badges.emplace_back("declaration");
    if (parent_is_template(node)) d.badges.emplace_back("template");
    if (has_keyword_child(node, "virtual")) d.badges.emplace_back("virtual");

    const std::vector<ChildInField> all = children_with_fields(node);
    const std::size_t count = all.size();
    std::optional<std::size_t> declarator_at;
    for (std::size_t i = 0; i < count; ++i) {
        // There is no break, so the last child in the declarator field wins. It splits the
        // children into specifiers before it and clauses after it.
        if (all[i].field == "declarator") declarator_at = i;
    }
    std::vector<std::string> return_parts;
    std::vector<std::string> trailing;
    // Without a declarator the end is the child count, so every child is read as a specifier and
    // the clause branch is not reached.
    const std::size_t end = declarator_at.value_or(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (declarator_at && i == *declarator_at) continue;
        const TSNode child = all[i].node;
        const std::string_view in_field = all[i].field;
        const std::string_view kind = node_kind(child);
        if (i < end) {
            if (kind == "ERROR") {
                if (auto word = error_word(child, source)) d.badges.push_back(std::move(*word));
            } else if (kind == "type_qualifier") {
                std::string text = node_text(child, source);
                // The grammar files constexpr under type qualifiers with const. It says nothing
                // about the returned type, so it becomes a badge while `const` stays in the return
                // text.
                if (text == "constexpr") {
                    d.badges.emplace_back("constexpr");
                } else {
                    return_parts.push_back(std::move(text));
                }
            } else if (kind == "attribute_declaration" || kind == "storage_class_specifier" ||
                       kind == "explicit_function_specifier") {
                d.badges.push_back(node_text(child, source));
            } else if (in_field == "type") {
                return_parts.push_back(node_text(child, source));
            }
        } else if (declarator_at) {
            // These marks are collected apart and pushed last, so that they follow qualifiers such
            // as `const` and `noexcept`, which are found later in the declarator.
            if (kind == "delete_method_clause") {
                trailing.emplace_back("= delete");
            } else if (kind == "default_method_clause") {
                trailing.emplace_back("= default");
            } else if (in_field == "default_value" && node_text(child, source) == "0") {
                trailing.emplace_back("pure virtual");
            }
        }
    }

    std::string label_name(name);
    if (declarator_at) {
        std::string marks;
        std::optional<TSNode> current = all[*declarator_at].node;
        // Peels the pointer and reference layers that belong to the return type. `const Item&
        // get()` collects `&`, and the return parts become `const`, `Item`, `&`. The loop leaves
        // current at the first other node, which should be the function declarator.
        while (current) {
            const std::string_view kind = node_kind(*current);
            if (kind == "pointer_declarator") {
                marks += "*";
            } else if (kind == "reference_declarator") {
                // The first child of a reference declarator is its token, and the kind of an
                // anonymous token is its own text, so this tells `&` from `&&`.
                auto first = child_at(*current, 0);
                marks += first ? std::string(node_kind(*first)) : std::string("&");
            } else {
                break;
            }
            current = step_down(*current);
        }
        if (!marks.empty()) return_parts.push_back(marks);
        if (current && node_kind(*current) == "function_declarator") {
            // The label uses the declarator's own text over the name passed in, so an out-of-class
            // `Foo::bar` keeps its qualifier.
            if (auto inner = field(*current, "declarator")) label_name = join_words(node_text(*inner, source));
            for (const TSNode child : named_children(*current)) {
                const std::string_view kind = node_kind(child);
                if (kind == "noexcept" || kind == "ref_qualifier" || kind == "type_qualifier" ||
                    kind == "virtual_specifier") {
                    d.badges.push_back(node_text(child, source));
                } else if (kind == "trailing_return_type") {
                    const std::string text = node_text(child, source);
                    // A trailing return type replaces everything gathered so far: for `auto f() ->
                    // int` the parts go from `auto` to `int`.
                    return_parts = {join_words(base::trim_unicode_whitespace(strip_leading_all(text, "->")))};
                }
            }
            if (auto parameters = field(*current, "parameters")) d.details = render_c_params(*parameters, source);
        }
    }
    for (std::string& mark : trailing) d.badges.push_back(std::move(mark));
    const std::string return_type = join_parts(return_parts);
    // Constructors and destructors have no return type, so the text is empty and they get no
    // arrow, just like `void`.
    d.label = return_type.empty() || return_type == "void" ? fmt::format("{}()", label_name)
                                                           : fmt::format("{}() \u2192 {}", label_name, return_type);
    return d;
}

SymbolDisplay render_class(TSNode node, std::string_view name, std::string_view source) {
    SymbolDisplay d;
    // The keyword comes from the node kind, so `class_specifier` gives `class` and
    // `struct_specifier` gives `struct`.
    const std::string keyword(strip_trailing_all(node_kind(node), "_specifier"));
    const auto name_node = field(node, "name");
    // The name node is preferred because for a specialization such as `Box<int>` it includes the
    // template arguments; the passed name serves when the node has none.
    d.label = fmt::format("{} {}", keyword, name_node ? node_text(*name_node, source) : std::string(name));
    if (parent_is_template(node)) d.badges.emplace_back("template");
    if (auto specifier = first_child_of_kind(node, "virtual_specifier"))
        d.badges.push_back(node_text(*specifier, source));
    if (auto bases = first_child_of_kind(node, "base_class_clause")) {
        const std::string text = join_words(node_text(*bases, source));
        // The clause text starts with its colon: `: public A, private B` is shown as `public A,
        // private B`.
        d.details.push_back({"bases", truncate_chars(base::trim_unicode_whitespace(strip_leading_all(text, ":")), 60),
                             "field", std::nullopt});
    }
    std::size_t methods = 0;
    std::vector<DetailRow> fields;
    if (auto body = field(node, "body")) {
        for (const TSNode member : named_children(*body)) {
            const std::string_view kind = node_kind(member);
            // Member functions with inline bodies, templates and constructor declarations are
            // separate node kinds from field declarations, and they are counted without being
            // listed.
            if (kind == "declaration" || kind == "function_definition" || kind == "template_declaration") {
                ++methods;
            } else if (kind == "field_declaration") {
                const std::vector<TSNode> declarators = children_in_field(member, "declarator");
                bool is_method = false;
                // Methods declared with a return type share the field_declaration kind with data
                // members, so only the declarators can tell them apart. One function declarator
                // makes the whole declaration count as one method.
                for (const TSNode declarator : declarators)
                    is_method = is_method || leads_to_function_declarator(declarator);
                if (is_method) {
                    ++methods;
                    continue;
                }
                for (const TSNode declarator : declarators) {
                    auto identifier = innermost_identifier(declarator);
                    if (!identifier) continue;
                    fields.push_back({node_text(*identifier, source),
                                      truncate_chars(declarator_type_text(member, declarator, *identifier, source), 40),
                                      "field", std::nullopt});
                }
            }
        }
    }
    // Fields are counted and cut before they join the details, so the bases row does not use up
    // one of the six places.
    if (fields.size() > 6) {
        d.badges.push_back(fmt::format("{} fields", fields.size()));
        fields.resize(6);
    }
    // One gives `1 method`, three give `3 methods`, and zero gives no badge.
    if (methods > 0) d.badges.push_back(fmt::format("{} method{}", methods, methods == 1 ? "" : "s"));
    for (DetailRow& row : fields) d.details.push_back(std::move(row));
    return d;
}

}  // namespace

SymbolDisplay render_cpp_display(SymbolKind kind, TSNode node, std::string_view name, std::string_view source) {
    switch (kind) {
        case SymbolKind::Function: return render_function(node, name, source);
        case SymbolKind::Struct:
        case SymbolKind::Class: return render_class(node, name, source);
        case SymbolKind::Enum: {
            SymbolDisplay d = render_c_enum(node, name, source);
            // The C renderer has already set a plain `enum` label, which is replaced for scoped
            // enums.
            if (has_keyword_child(node, "class")) {
                d.label = fmt::format("enum class {}", name);
            } else if (has_keyword_child(node, "struct")) {
                d.label = fmt::format("enum struct {}", name);
            }
            // Inserted at the front so that the underlying type, for example `: uint8_t`, comes
            // before any `values` badge from the C renderer.
            if (auto base = field(node, "base"))
                d.badges.insert(d.badges.begin(), fmt::format(": {}", node_text(*base, source)));
            return d;
        }
        case SymbolKind::TypeAlias: {
            // TypeAlias covers both forms: a `typedef` goes to the C renderer, and only a `using`
            // alias is handled below.
            if (node_kind(node) != "alias_declaration") return render_c_typedef(node, name, source);
            SymbolDisplay d;
            d.label = fmt::format("using {}", name);
            if (parent_is_template(node)) d.badges.emplace_back("template");
            if (auto type = field(node, "type")) {
                d.details.push_back(
                    {"type", truncate_chars(join_words(node_text(*type, source)), 60), "field", std::nullopt});
            }
            return d;
        }
        case SymbolKind::Module: return SymbolDisplay{fmt::format("namespace {}", name), {}, {}};
        case SymbolKind::Import: return SymbolDisplay{fmt::format("#include {}", name), {}, {}};
        default: return name_only_display(name);
    }
}

}  // namespace quorvane::languages
