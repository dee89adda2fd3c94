/*
 * Turns the nodes captured by a definition query into the symbol names of C++ and C#, where the
 * captured text alone is not the name. For C++ it walks down through pointer and reference
 * declarators to the function declarator and takes the last part of a qualified name. For C# it
 * builds the names of operators, destructors, conversions and indexers from the definition's kind.
 * An empty result means that the definition yields no name.
 */
#include "quorvane/languages/name_rules.hpp"

#include "quorvane/languages/display_helpers.hpp"

namespace quorvane::languages {
namespace {

// A prototype written inside a function body declares nothing of the file.
bool declared_inside_function(TSNode declaration) {
    // The nearest function body or the file root decides. Namespaces and class bodies are climbed
    // through, so a prototype in either still counts as declared by the file.
    for (auto node = parent_of(declaration); node; node = parent_of(*node)) {
        const std::string_view kind = node_kind(*node);
        if (kind == "translation_unit") return false;
        if (kind == "compound_statement") return true;
    }
    return false;
}

std::optional<std::string> function_declarator_name(TSNode declarator, std::string_view source) {
    auto target = field(declarator, "declarator");
    if (!target) return std::nullopt;
    // Each turn drops one qualifier: `a::B::run` becomes `B::run`, then `run`.
    while (node_kind(*target) == "qualified_identifier") {
        auto name = field(*target, "name");
        if (!name) break;
        target = name;
    }
    const std::string_view kind = node_kind(*target);
    if (kind == "identifier" || kind == "field_identifier" || kind == "operator_name" || kind == "destructor_name") {
        return node_text_opt(*target, source);
    }
    if (kind == "template_function") {
        auto name = field(*target, "name");
        if (!name) return std::nullopt;
        return node_text_opt(*name, source);
    }
    // Other declarators have no name here, such as the parenthesized one in `int
    // (*callback)(int)`, which declares a variable and not a function.
    return std::nullopt;
}

}  // namespace

// Plain name nodes, as captured for classes or aliases, return their text at once. The three
// declarator kinds need the walk below.
std::optional<std::string> cpp_symbol_name(TSNode name_node, TSNode definition_node, std::string_view source) {
    const std::string_view name_kind = node_kind(name_node);
    if (name_kind != "pointer_declarator" && name_kind != "reference_declarator" &&
        name_kind != "function_declarator") {
        return node_text_opt(name_node, source);
    }
    if (node_kind(definition_node) == "declaration" && declared_inside_function(definition_node)) return std::nullopt;
    std::optional<TSNode> node = name_node;
    while (node) {
        if (node_kind(*node) == "function_declarator") return function_declarator_name(*node, source);
        auto next = field(*node, "declarator");
        // A reference_declarator holds its child without a field name, so `T& get()` is reached
        // through the first named child.
        node = next ? next : first_named_child(*node);
    }
    return std::nullopt;
}

std::optional<std::string> csharp_symbol_name(TSNode name_node, TSNode definition_node, std::string_view source) {
    const std::string_view kind = node_kind(definition_node);
    // Comes before the text is read, since an indexer has no name of its own.
    if (kind == "indexer_declaration") return std::string("this[]");
    const auto text = node_text_opt(name_node, source);
    if (!text) return std::nullopt;
    const std::string words = join_words(*text);
    if (kind == "operator_declaration") return "operator " + words;
    if (kind == "destructor_declaration") return "~" + words;
    if (kind == "conversion_operator_declaration") {
        // A conversion is named by its target type: `explicit operator int`.
        const char* direction = has_keyword_child(definition_node, "explicit") ? "explicit" : "implicit";
        return std::string(direction) + " operator " + words;
    }
    return words;
}

}  // namespace quorvane::languages
