// Displays of C# definitions.
#include <fmt/format.h>

#include "display_renderers.hpp"
#include "quorvane/languages/display_helpers.hpp"

namespace quorvane::languages {
namespace {

// Builds the label, badges and detail rows shown for a C# definition from its tree-sitter node.
// render_csharp_display dispatches on the symbol kind: members with a signature, class-like types
// and enums have their own renderers, and delegates and using directives are built in place. The
// renderers share helpers that gather modifiers and attributes, accessors and parameter rows, and
// most longer text passes through join_words before it is shown or cut. The order in which badges
// and rows are pushed is the order of the display. Nothing is stored between calls, and the source
// must be the text the node was parsed from.
std::string folded(TSNode node, std::string_view source) { return join_words(node_text(node, source)); }

// A missing field gives nullopt and not an empty string, which lets callers try another field or
// leave the part out.
std::optional<std::string> folded_field(TSNode node, std::string_view name, std::string_view source) {
    auto child = field(node, name);
    if (!child) return std::nullopt;
    return folded(*child, source);
}

// With type `Task`, `Run()` becomes `Run() → Task`. A missing type, as on a constructor, and
// `void` both leave the label unchanged.
std::string append_return_type(std::string label, const std::optional<std::string>& type) {
    if (!type || *type == "void") return label;
    return fmt::format("{} \u2192 {}", label, *type);
}

// Entries keep source order, so attributes written first come first. One list can hold several
// attributes: `[Serializable, Obsolete("old")]` gives `[Serializable]` and `[Obsolete]`, because
// only the name field is read and arguments are dropped.
std::vector<std::string> modifiers_and_attributes(TSNode node, std::string_view source) {
    std::vector<std::string> out;
    for (const TSNode child : children(node)) {
        const std::string_view kind = node_kind(child);
        if (kind == "modifier") {
            out.push_back(node_text(child, source));
        } else if (kind == "attribute_list") {
            for (const TSNode attribute : named_children_of_kind(child, "attribute")) {
                if (auto name = field(attribute, "name")) out.push_back(fmt::format("[{}]", folded(*name, source)));
            }
        }
    }
    return out;
}

// Returns an empty string for a non-generic declaration, so callers can format it straight after
// the name.
std::string type_parameters(TSNode node, std::string_view source) {
    auto list = first_child_of_kind(node, "type_parameter_list");
    return list ? folded(*list, source) : std::string();
}

// Gives one string per accessor with its modifiers: `{ get; private set; }` yields `get` and
// `private set`. Accessor bodies are not shown.
std::vector<std::string> accessors(TSNode node, std::string_view source) {
    std::vector<std::string> out;
    if (auto list = field(node, "accessors")) {
        for (const TSNode accessor : named_children_of_kind(*list, "accessor_declaration")) {
            std::vector<std::string> words;
            for (const TSNode child : children(accessor)) {
                const std::string_view kind = node_kind(child);
                // Modifiers are named nodes, while the accessor keywords are anonymous tokens
                // whose kind is their text. Checking for both keeps other children out.
                if (kind == "modifier" && ts_node_is_named(child)) {
                    words.push_back(node_text(child, source));
                } else if (!ts_node_is_named(child) &&
                           (kind == "get" || kind == "set" || kind == "init" || kind == "add" || kind == "remove")) {
                    words.emplace_back(kind);
                }
            }
            // An accessor with no recognized word is skipped, which avoids an empty badge.
            if (words.empty()) continue;
            std::string joined;
            for (const std::string& w : words) joined += (joined.empty() ? "" : " ") + w;
            out.push_back(std::move(joined));
        }
    } else if (auto value = field(node, "value"); value && node_kind(*value) == "arrow_expression_clause") {
        // An expression-bodied property such as `int Size => 3;` has no accessor list but can be
        // read, so it is shown as `get`.
        out.emplace_back("get");
    }
    return out;
}

// Accepts a missing list and returns no rows for it, so callers can pass the result of a field
// lookup directly.
std::vector<DetailRow> parameter_rows(std::optional<TSNode> list, std::string_view source) {
    std::vector<DetailRow> rows;
    if (!list) return rows;
    // A `params` array is not wrapped in a parameter node; its type and name sit directly in the
    // list as two children. The type is held here until the name arrives, so `params int[] xs`
    // gives `xs` with `params int[]`.
    std::optional<std::string> remembered_type;
    for (const auto& [child, in_field] : children_with_fields(*list)) {
        if (node_kind(child) == "parameter") {
            std::vector<std::string> words;
            std::optional<std::string> default_value;
            for (const auto& [part, pf] : children_with_fields(child)) {
                const std::string_view kind = node_kind(part);
                // The name becomes the row key, so it is left out of the type text; attributes on
                // parameters are not shown.
                if (pf == "name" || kind == "attribute_list") continue;
                if (pf == "type" || kind == "modifier") {
                    words.push_back(node_text(part, source));
                } else if (ts_node_is_named(part)) {
                    // Once name, attributes, type and modifiers are ruled out, a remaining named
                    // child is taken as the default value. The `=` token is anonymous and does not
                    // get here.
                    default_value = truncate_chars(folded(part, source), 30);
                }
            }
            std::string joined;
            for (const std::string& w : words) joined += (joined.empty() ? "" : " ") + w;
            std::string type = join_words(joined);
            // `ref int x` shows `ref int`, and `int n = 3` shows `int = 3` beside the key `n`.
            if (default_value) type = fmt::format("{} = {}", type, *default_value);
            auto name = field(child, "name");
            // A parameter without a type gets no value instead of an empty one, and one without a
            // name keeps its row under an empty key.
            rows.push_back({name ? node_text(*name, source) : std::string(),
                            type.empty() ? std::nullopt : std::optional<std::string>(type), "param", std::nullopt});
        } else if (in_field == "type") {
            remembered_type = folded(child, source);
        } else if (in_field == "name") {
            rows.push_back({node_text(child, source),
                            remembered_type ? fmt::format("params {}", *remembered_type) : std::string("params"),
                            "param", std::nullopt});
            // Cleared after use so that the type cannot be attached to a later name.
            remembered_type.reset();
        }
    }
    return rows;
}

SymbolDisplay render_function(TSNode node, std::string_view name, std::string_view source) {
    SymbolDisplay d;
    const std::string_view kind = node_kind(node);
    // The kind badge is pushed before modifiers and attributes, so it leads the list. Ordinary
    // methods and operators get none.
    if (kind == "event_declaration") d.badges.emplace_back("event");
    if (kind == "indexer_declaration") d.badges.emplace_back("indexer");
    if (kind == "property_declaration") d.badges.emplace_back("property");
    if (kind == "destructor_declaration") d.badges.emplace_back("finalizer");
    if (kind == "constructor_declaration") d.badges.emplace_back("constructor");
    for (std::string& badge : modifiers_and_attributes(node, source)) d.badges.push_back(std::move(badge));
    // For an explicit implementation such as `IList.Add`, the specifier text includes its dot, so
    // it can be placed directly before the name.
    const auto interface = first_child_of_kind(node, "explicit_interface_specifier");
    const std::string prefix = interface ? folded(*interface, source) : std::string();
    const std::string head = fmt::format("{}{}{}", prefix, name, type_parameters(node, source));
    // Methods keep their return type in `returns`, while properties, events and other members use
    // `type`, so both are tried.
    std::optional<std::string> type = folded_field(node, "returns", source);
    if (!type) type = folded_field(node, "type", source);
    // Properties and events take no parameters, so their label has no parentheses, as in `Count →
    // int`, and their accessors become badges.
    if (kind == "property_declaration" || kind == "event_declaration") {
        for (std::string& a : accessors(node, source)) d.badges.push_back(std::move(a));
        d.label = append_return_type(head, type);
    } else if (kind == "indexer_declaration") {
        for (std::string& a : accessors(node, source)) d.badges.push_back(std::move(a));
        d.details = parameter_rows(field(node, "parameters"), source);
        // The label is written as `this[]` and the passed name is not used; the index parameters
        // appear as rows.
        d.label = append_return_type(fmt::format("{}this[]", prefix), type);
    } else if (kind == "conversion_operator_declaration") {
        d.details = parameter_rows(field(node, "parameters"), source);
        // The type of a conversion operator is its target, and it is not added after an arrow
        // here.
        d.label = fmt::format("{}()", name);
    } else {
        d.details = parameter_rows(field(node, "parameters"), source);
        d.label = append_return_type(fmt::format("{}()", head), type);
    }
    return d;
}

SymbolDisplay render_type(TSNode node, std::string_view name, std::string_view source) {
    SymbolDisplay d;
    const std::string_view kind = node_kind(node);
    std::string keyword = "class";
    if (kind == "interface_declaration") keyword = "interface";
    // Both record forms share one node kind, so the `struct` keyword child decides between `record
    // struct` and `record`.
    if (kind == "record_declaration") keyword = has_keyword_child(node, "struct") ? "record struct" : "record";
    if (kind == "struct_declaration") keyword = "struct";
    d.badges = modifiers_and_attributes(node, source);
    for (const TSNode child : children(node)) {
        // A parameter list directly on the type belongs to a record or primary constructor. Its
        // rows come in source order with the bases row and do not count toward the field limit.
        if (node_kind(child) == "parameter_list") {
            for (DetailRow& row : parameter_rows(child, source)) d.details.push_back(std::move(row));
        } else if (node_kind(child) == "base_list") {
            const std::string text = folded(child, source);
            // The base list text starts with its colon, which is removed: `: Base, IDisposable` is
            // shown as `Base, IDisposable`.
            d.details.push_back({"bases",
                                 truncate_chars(base::trim_unicode_whitespace(strip_leading_all(text, ":")), 60),
                                 "field", std::nullopt});
        }
    }
    std::size_t methods = 0;
    std::size_t properties = 0;
    std::vector<DetailRow> fields;
    if (auto body = field(node, "body")) {
        for (const TSNode member : named_children(*body)) {
            const std::string_view mk = node_kind(member);
            if (mk == "method_declaration" || mk == "operator_declaration" || mk == "conversion_operator_declaration" ||
                mk == "constructor_declaration" || mk == "destructor_declaration") {
                ++methods;
            } else if (mk == "property_declaration" || mk == "indexer_declaration" || mk == "event_declaration") {
                // Indexers and events with accessors are counted as properties. Events declared
                // like fields have another node kind and are listed as fields below.
                ++properties;
            } else if (mk == "field_declaration" || mk == "event_field_declaration") {
                // The type and the declarators sit one level down in a variable_declaration; a
                // member without one has nothing to list.
                const auto declaration = named_children_of_kind(member, "variable_declaration");
                if (declaration.empty()) continue;
                // The full list holds attributes as well as modifiers, so it goes through
                // retain_csharp_modifiers before becoming part of the type text.
                std::vector<std::string> words = retain_csharp_modifiers(modifiers_and_attributes(member, source));
                if (mk == "event_field_declaration") words.emplace_back("event");
                words.push_back(folded_field(declaration[0], "type", source).value_or(""));
                std::string joined;
                for (const std::string& w : words) joined += (joined.empty() ? "" : " ") + w;
                // The text is built once and shared by all declarators, so `private int a, b;`
                // gives two rows with the same type.
                const std::string type = truncate_chars(joined, 40);
                for (const TSNode declarator : named_children_of_kind(declaration[0], "variable_declarator")) {
                    if (auto field_name = field(declarator, "name")) {
                        fields.push_back({node_text(*field_name, source), type, "field", std::nullopt});
                    }
                }
            }
        }
    }
    // The count is taken before the cut: nine fields show `9 fields` and six rows. Parameter and
    // bases rows are already in the details and are not counted.
    if (fields.size() > 6) {
        d.badges.push_back(fmt::format("{} fields", fields.size()));
        fields.resize(6);
    }
    if (methods > 0) d.badges.push_back(fmt::format("{} {}", methods, methods == 1 ? "method" : "methods"));
    if (properties > 0) {
        d.badges.push_back(fmt::format("{} {}", properties, properties == 1 ? "property" : "properties"));
    }
    // Fields are added last, so they follow the parameters and bases.
    for (DetailRow& row : fields) d.details.push_back(std::move(row));
    d.label = fmt::format("{} {}{}", keyword, name, type_parameters(node, source));
    return d;
}

SymbolDisplay render_enum(TSNode node, std::string_view name, std::string_view source) {
    SymbolDisplay d;
    // The base list keeps its colon here, so the badge for `enum Flags : byte` reads `: byte`.
    if (auto base = first_child_of_kind(node, "base_list")) d.badges.push_back(folded(*base, source));
    for (std::string& badge : modifiers_and_attributes(node, source)) d.badges.push_back(std::move(badge));
    std::vector<TSNode> members;
    if (auto body = field(node, "body")) members = named_children_of_kind(*body, "enum_member_declaration");
    // At most the first six members are looked at, and a member without a name still takes one of
    // those places.
    for (std::size_t i = 0; i < members.size() && i < 6; ++i) {
        auto member_name = field(members[i], "name");
        if (!member_name) continue;
        std::optional<std::string> value;
        // The value is shown as source text cut to 30 characters. A member without an explicit
        // value has none, and no implicit number is worked out.
        if (auto v = folded_field(members[i], "value", source)) value = truncate_chars(*v, 30);
        d.details.push_back({node_text(*member_name, source), std::move(value), "field", std::nullopt});
    }
    // The badge appears only when members were left out, so six members or fewer give no count.
    if (members.size() > 6) d.badges.push_back(fmt::format("{} values", members.size()));
    d.label = fmt::format("enum {}", name);
    return d;
}

}  // namespace

SymbolDisplay render_csharp_display(SymbolKind kind, TSNode node, std::string_view name, std::string_view source) {
    switch (kind) {
        case SymbolKind::Function: return render_function(node, name, source);
        case SymbolKind::Struct:
        case SymbolKind::Interface:
        case SymbolKind::Class: return render_type(node, name, source);
        case SymbolKind::Enum: return render_enum(node, name, source);
        // TypeAlias is rendered as a delegate, for example `delegate Handler<T>() → bool`, with
        // its parameters as rows.
        case SymbolKind::TypeAlias: {
            SymbolDisplay d;
            d.badges = modifiers_and_attributes(node, source);
            d.details = parameter_rows(field(node, "parameters"), source);
            d.label = append_return_type(fmt::format("delegate {}{}()", name, type_parameters(node, source)),
                                         folded_field(node, "type", source));
            return d;
        }
        case SymbolKind::Module: return SymbolDisplay{fmt::format("namespace {}", name), {}, {}};
        case SymbolKind::Import: {
            // The directive is shown as written instead of being rebuilt from the name, which
            // keeps forms such as `using static` and aliases. The semicolon is stripped first,
            // then the spaces that may have stood before it.
            const std::string text = folded(node, source);
            return SymbolDisplay{std::string(base::trim_unicode_whitespace_end(strip_trailing_all(text, ";"))), {}, {}};
        }
        // Kinds without a case above show just the name, with no badges or rows built here.
        default: return name_only_display(name);
    }
}

}  // namespace quorvane::languages
