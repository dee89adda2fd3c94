// Displays of Go definitions.
#include <unicode/uchar.h>

#include <fmt/format.h>

#include "display_renderers.hpp"
#include "quorvane/languages/display_helpers.hpp"

namespace quorvane::languages {
namespace {

// Empty names and names that start with invalid UTF-8 have no first scalar and count as not
// exported. The ICU test reads the Unicode Uppercase property, so "É" passes as well as "E", while
// "_x" does not.
bool is_exported(std::string_view name) {
    const auto first = first_scalar(name);
    return first && u_isUUppercase(static_cast<UChar32>(*first));
}

void add_function_rows(TSNode node, std::string_view source, SymbolDisplay& d) {
    const bool method = node_kind(node) == "method_declaration";
    const std::vector<TSNode> lists = children_of_kind(node, "parameter_list");
    // A method holds its receiver in its first parameter_list. The whole text, such as "(s
    // *Server)", becomes the key of a row without a value, ahead of the parameter rows.
    if (method && !lists.empty())
        d.details.push_back({node_text(lists[0], source), std::nullopt, "receiver", std::nullopt});
    std::optional<TSNode> parameters = field(node, "parameters");
    // Without a parameters field the list is picked by position: index 1 for a method, because
    // index 0 is the receiver, and index 0 for a plain function.
    if (!parameters) {
        const std::size_t wanted = method ? 1 : 0;
        if (lists.size() > wanted) parameters = lists[wanted];
    }
    if (!parameters) return;
    for (const TSNode child : children_of_kind(*parameters, "parameter_declaration")) {
        std::string name = field_text(child, "name", source).value_or("");
        // A parameter given by type alone, as in "func(int)", has no name to show and gets no row.
        if (name.empty()) continue;
        d.details.push_back({std::move(name), field_text(child, "type", source), "param", std::nullopt});
    }
}

// Looks for a direct child of the wanted kind first. The fallback returns whatever the type field
// holds, without checking its kind.
std::optional<TSNode> inner_type(TSNode node, std::string_view kind) {
    if (auto inner = first_child_of_kind(node, kind)) return inner;
    return field(node, "type");
}

}  // namespace

SymbolDisplay render_go_display(SymbolKind kind, TSNode node, std::string_view name, std::string_view source) {
    SymbolDisplay d;
    const bool exportable = kind == SymbolKind::Function || kind == SymbolKind::Struct ||
                            kind == SymbolKind::Interface || kind == SymbolKind::Const;
    // Added before the switch so that "exported" comes ahead of the count badges.
    if (exportable && is_exported(name)) d.badges.emplace_back("exported");
    switch (kind) {
        case SymbolKind::Function: {
            const std::string result = field_text(node, "result", source).value_or("");
            // An absent result and an unreadable one both end up as an empty string and drop the
            // arrow. Name "Add" with result "int" gives "func Add → int".
            d.label = result.empty() ? fmt::format("func {}", name) : fmt::format("func {} \u2192 {}", name, result);
            add_function_rows(node, source, d);
            break;
        }
        case SymbolKind::Struct: {
            d.label = fmt::format("type {} struct", name);
            std::vector<TSNode> fields;
            if (auto st = inner_type(node, "struct_type")) {
                if (auto list = first_child_of_kind(*st, "field_declaration_list")) {
                    fields = children_of_kind(*list, "field_declaration");
                }
            }
            // The badge tells the reader that rows were cut: nine fields give "9 fields" and the
            // first six rows, while six fields give six rows and no badge.
            if (fields.size() > 6) d.badges.push_back(fmt::format("{} fields", fields.size()));
            for (std::size_t i = 0; i < fields.size() && i < 6; ++i) {
                d.details.push_back({field_text(fields[i], "name", source).value_or(""),
                                     field_text(fields[i], "type", source), "field", std::nullopt});
            }
            break;
        }
        case SymbolKind::Interface: {
            d.label = fmt::format("type {} interface", name);
            const auto it = inner_type(node, "interface_type");
            // Named children leave out the braces and other punctuation, so an empty interface
            // counts 0 and gets no badge.
            const std::uint32_t count = it ? ts_node_named_child_count(*it) : 0;
            if (count > 0) d.badges.push_back(fmt::format("{} methods", count));
            break;
        }
        case SymbolKind::Const: {
            d.label = fmt::format("const {}", name);
            if (auto value = field_text(node, "value", source)) {
                // A value of 45 characters is shown as its first 27 followed by "...", 30 in all.
                d.details.push_back({"value", truncate_chars(*value, 30), "field", std::nullopt});
            }
            break;
        }
        case SymbolKind::Import: d.label = std::string(base::trim_chars(name, kQuoteChars)); break;
        // Drops d, which is still empty here: the kinds that can earn the "exported" badge have
        // their own cases above.
        default: return name_only_display(name);
    }
    return d;
}

}  // namespace quorvane::languages
