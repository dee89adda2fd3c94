// Language-specific passes of parse_source: CSS animation relations, folding
// of HTML head elements into their parent's display, and syntax diagnostics.
#include <algorithm>
#include <cctype>
#include <variant>

#include "quorvane/core/index/parser.hpp"
#include "parser_steps.hpp"
#include "quorvane/languages/display_helpers.hpp"

namespace quorvane::core {
namespace {

using languages::DetailRow;
using languages::SymbolKind;

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The first run of non-blank characters after `marker` in `text`, without trailing ";" and "}".
std::optional<std::string> animation_name_after(std::string_view text, std::string_view marker) {
    // Only the first occurrence of the marker counts. With the marker "animation: ", the text
    // "animation: spin 2s" gives "spin", and "animation: spin;" gives "spin" too.
    const std::size_t at = text.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = base::trim_unicode_whitespace_start(text.substr(at + marker.size()));
    std::size_t end = 0;
    while (end < rest.size() && !is_ascii_space(rest[end])) ++end;
    std::string_view word = base::trim_unicode_whitespace(rest.substr(0, end));
    word = languages::strip_trailing_all(word, ";");
    word = languages::strip_trailing_all(word, "}");
    if (word.empty()) return std::nullopt;
    return std::string(word);
}

// The value of the first row keyed `key` whose value is present and not empty.
std::optional<std::string> row_value(const std::optional<languages::SymbolDisplay>& display, std::string_view key) {
    if (!display) return std::nullopt;
    for (const DetailRow& row : display->details) {
        // A row with the right key but no value does not end the search; a later row with the same
        // key can still supply one.
        if (row.key == key && row.value && !row.value->empty()) return row.value;
    }
    return std::nullopt;
}

// Builds the row that stands for the symbol in its parent's display. An empty result means that
// the rule found no value, and fold_head_elements then tries its next rule or keeps the symbol.
std::optional<DetailRow> fold_row(const ParsedSymbol& symbol, const languages::FoldSource& source) {
    const auto& d = symbol.display;
    return std::visit(
        [&](const auto& rule) -> std::optional<DetailRow> {
            using Rule = std::decay_t<decltype(rule)>;
            // The row is keyed by the element's own name and takes its text as the value.
            if constexpr (std::is_same_v<Rule, languages::FoldText>) {
                auto value = row_value(d, "text");
                if (!value) return std::nullopt;
                return DetailRow{symbol.name, std::move(value), "folded", std::nullopt};
            } else if constexpr (std::is_same_v<Rule, languages::FoldAttribute>) {
                auto value = row_value(d, rule.attribute);
                if (!value) return std::nullopt;
                return DetailRow{std::string(rule.attribute), std::move(value), "folded", std::nullopt};
            } else if constexpr (std::is_same_v<Rule, languages::FoldLabelledAttribute>) {
                // As for a plain attribute, but the row is keyed by the rule's label instead of
                // the attribute's name.
                auto value = row_value(d, rule.attribute);
                if (!value) return std::nullopt;
                return DetailRow{std::string(rule.label), std::move(value), "folded", std::nullopt};
            } else {
                // Here the row's key is itself a value read from the element. With keys "name" and
                // "property" and the value "content", an element with name "viewport" and content
                // "x" gives the row "viewport" with the value "x". The first key that has a value
                // decides, and the row is made even when the value is absent.
                for (const std::string_view key : rule.keys) {
                    if (auto produced_key = row_value(d, key)) {
                        return DetailRow{std::move(*produced_key), row_value(d, rule.value), "folded", std::nullopt};
                    }
                }
                return std::nullopt;
            }
        },
        source);
}

}  // namespace

// The text is compared as given, so the caller trims it first. An exempt node gets no diagnostic.
// Languages not named here have no exemptions.
bool syntax_error_exempt(std::string_view language, std::string_view text) {
    if (language == "rust") return text == "_" || text == "&raw";
    if (language == "typescript" || language == "tsx") return text.starts_with("import(") || text.starts_with("&#");
    if (language == "css") {
        // Accepts keyframe-like lists such as "0%, 50.5%". The separate search for "%" keeps a
        // bare number such as "50" from being exempt.
        return text.find('%') != std::string_view::npos && std::all_of(text.begin(), text.end(), [](char c) {
                   // std::isdigit is undefined for negative values, which a plain char can hold
                   // for bytes outside ASCII, so the cast is needed.
                   return std::isdigit(static_cast<unsigned char>(c)) || c == '\t' || c == ' ' || c == '%' ||
                          c == ',' || c == '.';
               });
    }
    if (language == "html") {
        return text == "&" ||
               (text.size() >= 2 && text[0] == '&' && (text[1] == ' ' || text[1] == '\t' || text[1] == '\n'));
    }
    return false;
}

namespace {

ParsedDiagnostic diagnostic_for(TSNode node, std::string message) {
    const TSPoint start = ts_node_start_point(node);
    const TSPoint end = ts_node_end_point(node);
    ParsedDiagnostic d;
    d.severity = "error";
    d.message = std::move(message);
    d.line_start = start.row + 1;
    d.col_start = start.column + 1;
    d.line_end = end.row + 1;
    d.col_end = end.column + 1;
    return d;
}

}  // namespace

// The source index is set here, so parse_source can append these relations after
// assign_relation_sources has run. They must be made before folding, which renumbers the symbols
// and relations together.
std::vector<ParsedRelation> css_animation_relations(const std::vector<ParsedSymbol>& symbols) {
    std::vector<ParsedRelation> out;
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        const ParsedSymbol& s = symbols[i];
        if (s.kind == SymbolKind::Animation || s.kind == SymbolKind::Import) continue;
        // Both markers are tried on each symbol, so a signature with both properties gives two
        // relations, one for each.
        for (const std::string_view marker : {std::string_view("animation: "), std::string_view("animation-name: ")}) {
            if (auto name = animation_name_after(s.signature, marker)) {
                out.push_back(
                    ParsedRelation{i, std::move(*name), languages::RelationKind::Calls, s.line_start, s.col_start, {}});
            }
        }
    }
    return out;
}

// Replaces matching child symbols with rows in their parent's display, then removes them. Symbols,
// parents and relations refer to each other by index, so all three are rewritten together; if
// nothing folds, none of them changes.
void fold_head_elements(std::vector<ParsedSymbol>& symbols, std::vector<ParentLink>& parents,
                        std::vector<ParsedRelation>& relations, const std::vector<languages::FoldRule>& rules) {
    if (rules.empty()) return;
    std::vector<bool> folded(symbols.size(), false);
    // Rows are held back until every link has been matched. Added at once, a row could be found by
    // row_value when the parent is itself checked for folding.
    std::vector<std::pair<std::size_t, DetailRow>> rows;  // (parent, row) in symbol order
    for (const ParentLink& link : parents) {
        if (!link.parent || link.symbol >= symbols.size() || *link.parent >= symbols.size()) continue;
        const ParsedSymbol& symbol = symbols[link.symbol];
        const ParsedSymbol& parent = symbols[*link.parent];
        for (const languages::FoldRule& rule : rules) {
            // The parent's name must match as well as the element's, so the same tag elsewhere
            // stays a symbol. A rule that matches but finds no value lets the next one try, and
            // the first row ends the search, so an element folds only once.
            if (rule.parent_tag != parent.name || rule.tag != symbol.name) continue;
            if (auto row = fold_row(symbol, rule.source)) {
                // The element's own symbol goes away, so the row keeps the place where it stood in
                // the file.
                row->source = languages::SourceRange{symbol.line_start, symbol.col_start};
                rows.emplace_back(*link.parent, std::move(*row));
                folded[link.symbol] = true;
                break;
            }
        }
    }
    if (rows.empty()) return;
    for (auto& [parent, row] : rows) {
        ParsedSymbol& p = symbols[parent];
        // A parent without a display gets one titled with its tag, such as "<head>", to hold the
        // rows.
        if (!p.display) p.display = languages::SymbolDisplay{"<" + p.name + ">", {}, {}};
        p.display->details.push_back(std::move(row));
    }

    // Maps each old index to its new one, empty for a folded symbol. With four symbols and the
    // second folded, 0, 2 and 3 become 0, 1 and 2.
    std::vector<std::optional<std::size_t>> renumbered(symbols.size());
    std::vector<ParsedSymbol> kept;
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        if (folded[i]) continue;
        renumbered[i] = kept.size();
        kept.push_back(std::move(symbols[i]));
    }
    symbols = std::move(kept);
    std::vector<ParentLink> kept_links;
    for (const ParentLink& link : parents) {
        // The links of folded symbols are dropped. A kept symbol whose parent was folded stays,
        // without a parent.
        if (link.symbol >= renumbered.size() || !renumbered[link.symbol]) continue;
        std::optional<std::size_t> parent;
        if (link.parent && *link.parent < renumbered.size()) parent = renumbered[*link.parent];
        kept_links.push_back(ParentLink{*renumbered[link.symbol], parent});
    }
    parents = std::move(kept_links);
    for (ParsedRelation& relation : relations) {
        // Relations are never removed here: one whose source was folded stays with no source, and
        // one that had none is left alone.
        if (relation.source_symbol) {
            relation.source_symbol =
                *relation.source_symbol < renumbered.size() ? renumbered[*relation.source_symbol] : std::nullopt;
        }
    }
}

// Looks at the start tags of the node's ancestors, not at the node itself. The content of these
// elements is text rather than markup, so walk_syntax_errors does not report errors inside them.
bool inside_raw_text_element(TSNode node, std::string_view source) {
    for (auto ancestor = languages::parent_of(node); ancestor; ancestor = languages::parent_of(*ancestor)) {
        for (const TSNode start_tag : languages::children_of_kind(*ancestor, "start_tag")) {
            for (const TSNode tag_name : languages::children_of_kind(start_tag, "tag_name")) {
                std::string name = languages::node_text(tag_name, source);
                // HTML tag names ignore case, so "SCRIPT" has to match "script". The lambda takes
                // an unsigned char because std::tolower is undefined for negative values.
                std::transform(name.begin(), name.end(), name.begin(),
                               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
                if (name == "script" || name == "style" || name == "textarea" || name == "title") return true;
            }
        }
    }
    return false;
}

// Returns half-open byte ranges in source order that do not overlap; the binary search in
// meets_template_tag depends on both. In "a{{b}}c" the tag is the span 1 to 6.
std::vector<std::pair<std::uint32_t, std::uint32_t>> template_tag_spans(std::string_view source) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;
    std::size_t at = 0;
    while ((at = source.find('{', at)) != std::string_view::npos && at + 1 < source.size()) {
        const char kind = source[at + 1];
        // "{{" closes with "}}", "{%" with "%}" and "{#" with "#}". Any other character after the
        // brace makes it plain text, and the scan moves on by one byte.
        const char closer = kind == '{' ? '}' : kind;
        if (kind != '{' && kind != '%' && kind != '#') {
            ++at;
            continue;
        }
        const char close[] = {closer, '}'};
        // The search starts after both opening characters, so the "#" of "{#}" cannot serve as
        // part of its own closer.
        const std::size_t end = source.find(std::string_view(close, 2), at + 2);
        // An opener that is never closed ends the scan: the spans found so far are returned, and
        // later tags are not looked for.
        if (end == std::string_view::npos) break;
        spans.emplace_back(static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(end + 2));
        at = end + 2;
    }
    return spans;
}

namespace {

// Whether the node's bytes meet one of the spans (sorted, apart); an empty
// node (a MISSING one) meets a span it touches.
bool meets_template_tag(TSNode node, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& spans) {
    const std::uint32_t begin = ts_node_start_byte(node);
    const std::uint32_t end = ts_node_end_byte(node);
    // the first span that ends at or after the node's start
    auto span = std::lower_bound(spans.begin(), spans.end(), begin,
                                 [](const auto& s, std::uint32_t at) { return s.second < at; });
    // Take a span from 4 to 10. A node at 10 to 12 only touches it, so the next span is checked
    // instead, while an empty node at 10 counts as meeting it.
    if (span != spans.end() && begin != end && span->second == begin) ++span;  // ends where the node starts
    if (span == spans.end()) return false;
    // At the span's start the same difference holds: with the span 4 to 10, a node at 2 to 4 stays
    // clear of it and an empty node at 4 does not.
    return begin == end ? span->first <= begin : span->first < end;
}

}  // namespace

namespace {

// The source with every span's bytes made spaces (line breaks kept), so
// lines and byte columns stay where they were.
std::string blank_spans(std::string_view source, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& spans) {
    std::string blanked(source);
    for (const auto& [begin, end] : spans) {
        for (std::uint32_t i = begin; i < end; ++i) {
            // Each byte becomes one space, so a multi-byte character turns into several. The
            // length stays the same, which keeps the tag spans valid for a tree made from the
            // blanked text.
            if (blanked[i] != '\n' && blanked[i] != '\r') blanked[i] = ' ';
        }
    }
    return blanked;
}

void walk_syntax_errors(TSNode root, const LanguageEntry& entry, std::string_view source,
                        const std::vector<std::pair<std::uint32_t, std::uint32_t>>& template_tags,
                        std::vector<ParsedDiagnostic>& diagnostics) {
    // Iterative pre-order walk: deeply nested input must not exhaust the stack.
    std::vector<TSNode> pending{root};
    while (!pending.empty()) {
        const TSNode node = pending.back();
        pending.pop_back();
        const bool missing = ts_node_is_missing(node);
        if (missing || ts_node_is_error(node)) {
            // A node that meets a tag is skipped with all its children.
            if (!template_tags.empty() && meets_template_tag(node, template_tags)) continue;
            // A missing node covers no bytes, so there is no text to test for an exemption. Its
            // message names what the grammar expected, such as "Missing >".
            if (missing) {
                diagnostics.push_back(diagnostic_for(node, "Missing " + std::string(ts_node_type(node))));
                continue;
            }
            const std::string text = languages::node_text(node, source);
            const bool exempt = syntax_error_exempt(entry.name, base::trim_unicode_whitespace(text)) ||
                                (entry.name == "html" && inside_raw_text_element(node, source));
            if (!exempt) diagnostics.push_back(diagnostic_for(node, "Syntax error"));
            // The children of an error node are not visited, so nested errors give one diagnostic
            // for the outermost, and an exempt node hides those inside it.
            continue;
        }
        // Subtrees without errors are skipped, so the walk costs little on a mostly correct file.
        if (!ts_node_has_error(node)) continue;
        const std::vector<TSNode> kids = languages::children(node);
        // The children go on the stack in reverse, so the first is popped first and diagnostics
        // come out in document order.
        pending.insert(pending.end(), kids.rbegin(), kids.rend());
    }
}

}  // namespace

void collect_syntax_errors(TSNode root, const LanguageEntry& entry, std::string_view source,
                           std::vector<ParsedDiagnostic>& diagnostics) {
    // A page that parsed without errors is not read a second time, whatever tags it holds.
    if (entry.name == "html" && ts_node_has_error(root)) {
        // An HTML page may be a template, whose tags are not HTML: a quote
        // inside "{{ … }}" ends the attribute around it for the HTML grammar.
        // The page is read again with its tags blanked out, and only errors
        // that lie clear of every tag are the page's.
        const auto tags = template_tag_spans(source);
        if (!tags.empty()) {
            const std::string blanked = blank_spans(source, tags);
            // This parse has no deadline. The first tree stays valid although the thread's parser
            // is used again, because a tree-sitter tree does not depend on its parser.
            if (auto tree = parse_tree(blanked, entry)) {
                // The blanked text goes along with its own tree, so node text is read from what
                // was parsed. The tree has to outlive the walk, as its nodes point into it.
                walk_syntax_errors(ts_tree_root_node(tree->get()), entry, blanked, tags, diagnostics);
                return;
            }
        }
    }
    // Reached for other languages, for pages without tags, and when the second parse fails. The
    // empty span list turns the tag test off.
    walk_syntax_errors(root, entry, source, {}, diagnostics);
}

}  // namespace quorvane::core
