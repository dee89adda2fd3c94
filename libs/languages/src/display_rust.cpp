// Displays of Rust definitions.
#include <fmt/format.h>

#include "display_renderers.hpp"
#include "quorvane/languages/display_helpers.hpp"

namespace quorvane::languages {

// Prefix test: `pub(crate)` and `pub(super)` count as well as plain `pub`. A node without a
// modifier gives false.
bool has_pub_visibility(TSNode node, std::string_view source) {
    for (const TSNode child : children_of_kind(node, "visibility_modifier")) {
        if (node_text(child, source).starts_with("pub")) return true;
    }
    return false;
}

namespace {

// Adds the parameter rows in source order. A node without a parameters child adds none, and
// children of other kinds are passed over.
void add_parameter_rows(TSNode node, std::string_view source, SymbolDisplay& display) {
    const auto parameters = first_child_of_kind(node, "parameters");
    if (!parameters) return;
    for (const TSNode child : children(*parameters)) {
        const std::string_view kind = node_kind(child);
        if (kind == "self_parameter") {
            display.details.push_back({node_text(child, source), std::nullopt, "receiver", std::nullopt});
        } else if (kind == "parameter") {
            std::string pattern = field_text(child, "pattern", source).value_or("");
            // A receiver written with a type, such as `self: Box<Self>`, parses as an ordinary
            // parameter whose pattern is `self`. It gets the same receiver row as `&self`, and its
            // type is not shown.
            if (pattern == "self" || pattern == "&self" || pattern == "&mut self") {
                display.details.push_back({std::move(pattern), std::nullopt, "receiver", std::nullopt});
            } else {
                display.details.push_back(
                    {std::move(pattern), field_text(child, "type", source), "param", std::nullopt});
            }
        }
    }
}

// Counts the functions directly inside the braces; a node without a declaration list counts as 0.
// Traits pass true because their required methods have no body and parse as signatures: two
// required methods and one with a default body give 3. Impls pass false and count functions with
// bodies.
std::size_t count_in_declaration_list(TSNode node, bool with_signatures) {
    const auto list = first_child_of_kind(node, "declaration_list");
    if (!list) return 0;
    std::size_t count = children_of_kind(*list, "function_item").size();
    if (with_signatures) count += children_of_kind(*list, "function_signature_item").size();
    return count;
}

}  // namespace

// Each case sets the label, then the badges, then the detail rows, and leaves the switch to return
// d. The pub badge is asked for case by case: the impl and import cases do not ask for it.
SymbolDisplay render_rust_display(SymbolKind kind, TSNode node, std::string_view name, std::string_view source) {
    SymbolDisplay d;
    auto pub_badge = [&] {
        if (has_pub_visibility(node, source)) d.badges.emplace_back("pub");
    };
    switch (kind) {
        case SymbolKind::Function: {
            std::string return_type;
            // The arrow is stripped if the field text has one, then the space around the type: `->
            // Option<u8>` and `Option<u8>` both show as `Option<u8>`. With no return type the
            // string stays empty and the label ends at the name.
            if (auto rt = field_text(node, "return_type", source)) {
                return_type = std::string(base::trim_unicode_whitespace(strip_leading_all(*rt, "->")));
            }
            d.label =
                return_type.empty() ? fmt::format("fn {}", name) : fmt::format("fn {} \u2192 {}", name, return_type);
            pub_badge();
            if (node_text(node, source).find("async fn") != std::string::npos) d.badges.emplace_back("async");
            add_parameter_rows(node, source, d);
            break;
        }
        case SymbolKind::Struct: {
            d.label = fmt::format("struct {}", name);
            pub_badge();
            std::vector<TSNode> fields;
            // Tuple and unit structs have no field_declaration_list, so the vector stays empty and
            // they show neither rows nor a count.
            if (auto list = first_child_of_kind(node, "field_declaration_list")) {
                fields = children_of_kind(*list, "field_declaration");
            }
            // The count appears when the rows are cut short: 6 fields give six rows and no badge,
            // 7 give the badge `7 fields` and the first six rows.
            if (fields.size() > 6) d.badges.push_back(fmt::format("{} fields", fields.size()));
            for (std::size_t i = 0; i < fields.size() && i < 6; ++i) {
                d.details.push_back({field_text(fields[i], "name", source).value_or(""),
                                     field_text(fields[i], "type", source), "field", std::nullopt});
            }
            break;
        }
        case SymbolKind::Enum: {
            d.label = fmt::format("enum {}", name);
            pub_badge();
            std::vector<TSNode> variants;
            if (auto list = first_child_of_kind(node, "enum_variant_list")) {
                variants = children_of_kind(*list, "enum_variant");
            }
            // Same rule as for struct fields with a limit of 8: a ninth variant brings the badge
            // `9 variants`, and the rows stop after the eighth.
            if (variants.size() > 8) d.badges.push_back(fmt::format("{} variants", variants.size()));
            for (std::size_t i = 0; i < variants.size() && i < 8; ++i) {
                d.details.push_back(
                    {field_text(variants[i], "name", source).value_or(""), std::nullopt, "variant", std::nullopt});
            }
            break;
        }
        case SymbolKind::Trait: {
            d.label = fmt::format("trait {}", name);
            pub_badge();
            if (const std::size_t n = count_in_declaration_list(node, true); n > 0) {
                d.badges.push_back(fmt::format("{} methods", n));
            }
            break;
        }
        case SymbolKind::Impl: {
            // The trait field is present for `impl Display for Point`, where name is the
            // implementing type; an inherent impl lacks it and shows `impl Point`.
            if (auto trait = field_text(node, "trait", source)) {
                d.label = fmt::format("impl {} for {}", *trait, name);
            } else {
                d.label = fmt::format("impl {}", name);
            }
            if (const std::size_t n = count_in_declaration_list(node, false); n > 0) {
                d.badges.push_back(fmt::format("{} methods", n));
            }
            break;
        }
        case SymbolKind::Const: {
            d.label = fmt::format("const {}", name);
            pub_badge();
            // The text is moved into the row, so type must not be read after this.
            if (auto type = field_text(node, "type", source)) {
                d.details.push_back({"type", std::move(*type), "field", std::nullopt});
            }
            break;
        }
        case SymbolKind::Static:
            d.label = fmt::format("static {}", name);
            pub_badge();
            break;
        case SymbolKind::TypeAlias:
            d.label = fmt::format("type {}", name);
            pub_badge();
            break;
        case SymbolKind::Module:
            d.label = fmt::format("mod {}", name);
            pub_badge();
            break;
        case SymbolKind::Import: d.label = fmt::format("use {}", name); break;
        default: return name_only_display(name);
    }
    return d;
}

}  // namespace quorvane::languages
