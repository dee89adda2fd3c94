// Symbols and relations from the language's combined queries, with their
// signatures, doc comments and displays.
#include <algorithm>
#include <numeric>
#include <queue>

#include <fmt/format.h>

#include "index/parser_receivers.hpp"
#include "index/parser_steps.hpp"
#include "quorvane/languages/display.hpp"
#include "quorvane/languages/display_helpers.hpp"

namespace quorvane::core {
namespace {

using languages::node_kind;
using languages::node_text;

// Gives nullopt both when the query has no capture of that name (`index` is empty) and when this
// match did not fill it, so callers need one test for the two cases. When a capture repeats within
// a match, its first node wins.
std::optional<TSNode> first_capture(const TSQueryMatch& match, std::optional<std::uint32_t> index) {
    if (!index) return std::nullopt;
    for (std::uint16_t i = 0; i < match.capture_count; ++i) {
        if (match.captures[i].index == *index) return match.captures[i].node;
    }
    return std::nullopt;
}

bool is_comment_kind(std::string_view kind) {
    return kind == "comment" || kind == "line_comment" || kind == "block_comment";
}

}  // namespace

// The brace is looked for before the line break, so a header that runs over several lines up to
// its `{` is kept with its inner line breaks: `int f(int a,\n      int b) {` keeps both lines.
// Text without a brace is cut at its first line, and text with neither is kept whole apart from
// the trimming.
std::string default_signature(TSNode node, std::string_view source) {
    const std::string text = node_text(node, source);
    std::string_view head = text;
    if (const std::size_t brace = head.find('{'); brace != std::string_view::npos) {
        head = head.substr(0, brace);
    } else if (const std::size_t lf = head.find('\n'); lf != std::string_view::npos) {
        head = head.substr(0, lf);
        if (head.ends_with('\r')) head.remove_suffix(1);
    }
    return std::string(base::trim_unicode_whitespace(head));
}

// `definition` may be the rule set itself or a node inside it, such as a selector. The plain
// signature is the fallback at every step: no rule set near, no block in it, or no declaration
// with text.
std::string rule_set_signature(TSNode definition, std::string_view source) {
    const std::string prefix = default_signature(definition, source);
    std::optional<TSNode> rule_set;
    if (node_kind(definition) == "rule_set") {
        rule_set = definition;
    } else {
        auto node = languages::parent_of(definition);
        // Tests the parent first and gives up after the fifth ancestor, so a deeply nested node
        // gets the plain signature.
        for (int step = 0; step < 5 && node; ++step, node = languages::parent_of(*node)) {
            if (node_kind(*node) == "rule_set") {
                rule_set = node;
                break;
            }
        }
    }
    if (!rule_set) return prefix;
    const auto block = languages::first_child_of_kind(*rule_set, "block");
    if (!block) return prefix;
    std::vector<std::string> declarations;
    for (const TSNode child : languages::children_of_kind(*block, "declaration")) {
        const std::string text = node_text(child, source);
        // The joining below puts its own `; ` between declarations, so the ones in the source come
        // off here. `kept` views `text`, which ends with this iteration, hence the copy into
        // `declarations`.
        const std::string_view kept = languages::strip_trailing_all(base::trim_unicode_whitespace(text), ";");
        if (!kept.empty()) declarations.emplace_back(kept);
    }
    if (declarations.empty()) return prefix;

    std::string out = fmt::format("{} {{ ", prefix);
    // Bytes left of 500 after the prefix and ` { `: a prefix of `.a` takes 5 and leaves 495. The
    // comparison comes first because the sizes are unsigned and the subtraction would wrap for a
    // long prefix. The `...` and the closing ` }` are not counted, so the result can be slightly
    // over 500.
    std::size_t budget = out.size() > 500 ? 0 : 500 - out.size();
    for (std::size_t i = 0; i < declarations.size(); ++i) {
        const std::string piece = i + 1 == declarations.size() ? declarations[i] : fmt::format("{}; ", declarations[i]);
        // A declaration that does not fit is left out whole, and the loop ends there even if a
        // later, shorter one would fit.
        if (budget < piece.size()) {
            out += "...";
            break;
        }
        out += piece;
        budget -= piece.size();
    }
    out += " }";
    return out;
}

// Walks back over the siblings before the definition and stops at the first that is no comment or
// is an ordinary one, so a `//` line between the doc comment and the definition hides the doc
// comment. Blank lines are not nodes and do not stop the walk.
std::optional<std::string> collect_doc_comment(TSNode definition, std::string_view source) {
    std::vector<std::string> collected;
    for (TSNode sibling = ts_node_prev_sibling(definition); !ts_node_is_null(sibling);
         sibling = ts_node_prev_sibling(sibling)) {
        if (!is_comment_kind(node_kind(sibling))) break;
        const auto text = languages::node_text_opt(sibling, source);
        if (!text || text->size() < 3 || !(text->starts_with("///") || text->starts_with("/**"))) break;
        std::string_view body = languages::strip_leading_all(*text, "///");
        body = languages::strip_leading_all(body, "/**");
        body = languages::strip_trailing_all(body, "*/");
        collected.emplace_back(base::trim_unicode_whitespace(body));
    }
    if (collected.empty()) return std::nullopt;
    std::string out;
    // The walk collected the nearest comment first; going backwards restores the order of the
    // source, one comment per line.
    for (auto it = collected.rbegin(); it != collected.rend(); ++it) {
        if (it != collected.rbegin()) out += '\n';
        out += *it;
    }
    return out;
}

namespace {

// Turns the matches of the definition patterns into the file's symbols.
class SymbolCollector {
public:
    // The capture indices belong to `query`, so `add` must get matches of that same query. The
    // source and the entry are not copied and must outlive the collector.
    SymbolCollector(const languages::CompiledQuery& query, std::string_view source, const LanguageEntry& entry)
        : source_(source),
          entry_(entry),
          name_index_(query.capture_index("name")),
          definition_index_(query.capture_index("definition")),
          visibility_index_(query.capture_index("visibility")) {}

    // One match of the definition text `query_index`.
    void add(const TSQueryMatch& match, std::size_t query_index) {
        const auto name_node = first_capture(match, name_index_);
        if (!name_node) return;
        const languages::SymbolKind kind = entry_.definitions.at(query_index).kind;
        // A pattern without a definition capture describes the name node itself, which then
        // supplies the signature, the doc comment and the position.
        const TSNode definition = first_capture(match, definition_index_).value_or(*name_node);
        const auto visibility_node = first_capture(match, visibility_index_);

        std::string name;
        if (entry_.name_rule != nullptr) {
            auto ruled = entry_.name_rule(*name_node, definition, source_);
            // A language's name rule can also reject a match: without a name from it no symbol is
            // made.
            if (!ruled) return;
            name = std::move(*ruled);
        } else {
            name = node_text(*name_node, source_);
        }

        const auto& signature_kinds = entry_.rule_set_signature_kinds;
        ParsedSymbol symbol;
        symbol.kind = kind;
        symbol.signature = std::find(signature_kinds.begin(), signature_kinds.end(), kind) != signature_kinds.end()
                               ? rule_set_signature(definition, source_)
                               : default_signature(definition, source_);
        if (visibility_node) symbol.visibility = node_text(*visibility_node, source_);
        symbol.doc_comment = collect_doc_comment(definition, source_);
        // Must run after the visibility is set and before `name` is moved into the symbol at the
        // end, as it reads both.
        symbol.display =
            languages::render_symbol_display(entry_.name, kind, definition, name, source_, symbol.visibility);
        const TSPoint start = ts_node_start_point(definition);
        const TSPoint end = ts_node_end_point(definition);
        symbol.line_start = start.row + 1;
        symbol.col_start = start.column;
        symbol.line_end = end.row + 1;
        symbol.col_end = end.column;
        symbol.start_byte = ts_node_start_byte(definition);
        symbol.end_byte = ts_node_end_byte(definition);
        symbol.name = std::move(name);
        found_.push_back(Found{std::move(symbol), query_index});
    }

    // The symbols by position and query order, one per line, kind and name.
    std::vector<ParsedSymbol> finish() {
        // Sorting brings matches of one place together, with the earlier query text first, so when
        // two texts give the same kind and name there the earlier one's symbol stays. The symbols
        // are moved out of `found_`, so this is called once, after the last `add`.
        std::stable_sort(found_.begin(), found_.end(), [](const Found& a, const Found& b) {
            return std::tie(a.symbol.line_start, a.symbol.col_start, a.query_index) <
                   std::tie(b.symbol.line_start, b.symbol.col_start, b.query_index);
        });
        std::vector<ParsedSymbol> symbols;
        symbols.reserve(found_.size());
        for (Found& f : found_) {
            if (!symbols.empty()) {
                const ParsedSymbol& last = symbols.back();
                // The column is not compared: two functions `f` on one line become one symbol.
                // Different kinds at the same place both stay. The comparison is with the last
                // kept symbol, so an equal one with another symbol between them is kept too.
                if (last.line_start == f.symbol.line_start && last.kind == f.symbol.kind &&
                    last.name == f.symbol.name) {
                    continue;
                }
            }
            symbols.push_back(std::move(f.symbol));
        }
        return symbols;
    }

private:
    struct Found {
        ParsedSymbol symbol;
        // Place of the query text in the language's definitions; used to order symbols that start
        // at the same position.
        std::size_t query_index;
    };
    std::string_view source_;
    const LanguageEntry& entry_;
    std::optional<std::uint32_t> name_index_;
    std::optional<std::uint32_t> definition_index_;
    std::optional<std::uint32_t> visibility_index_;
    std::vector<Found> found_;
};

// Turns the matches of the reference patterns into the file's relations.
class RelationCollector {
public:
    // `receivers` and `imports` are borrowed, so the reader and the bindings must live as long as
    // the collector.
    RelationCollector(const languages::CompiledQuery& query, std::string_view source, const LanguageEntry& entry,
                      ReceiverReader& receivers, std::span<const ImportBinding> imports)
        : source_(source),
          entry_(entry),
          name_index_(query.capture_index("name")),
          receivers_(receivers),
          imports_(imports) {}

    // One match of the reference text `query_index`.
    void add(const TSQueryMatch& match, std::size_t query_index) {
        const auto name_node = first_capture(match, name_index_);
        if (!name_node) return;
        std::string target = node_text(*name_node, source_);
        if (target.empty()) return;
        const TSPoint start = ts_node_start_point(*name_node);
        ParsedRelation relation;
        relation.target_name = std::move(target);
        relation.kind = entry_.references.at(query_index).kind;
        relation.line = start.row + 1;
        relation.col = start.column;
        // Other kinds keep the default receiver, and no receiver is read from the tree for them.
        if (relation.kind == RelationKind::Calls || relation.kind == RelationKind::TypeRef) {
            relation.receiver = receivers_.read(*name_node);
        }
        // Needs the receiver read just above: a pattern marked this way counts when its name is
        // reached through an imported module, and its match is dropped otherwise.
        if (entry_.references.at(query_index).through_module_only && !through_imported_module(relation.receiver)) {
            return;
        }
        found_.push_back(Found{std::move(relation), query_index});
    }

    // The relations by position and query order, one per place and name.
    std::vector<ParsedRelation> finish() {
        // The order of the language's reference texts is a priority here: of several matches at
        // one place with one name, the earliest text's relation is kept.
        std::stable_sort(found_.begin(), found_.end(), [](const Found& a, const Found& b) {
            return std::tie(a.relation.line, a.relation.col, a.query_index) <
                   std::tie(b.relation.line, b.relation.col, b.query_index);
        });
        std::vector<ParsedRelation> relations;
        relations.reserve(found_.size());
        for (Found& f : found_) {
            if (!relations.empty()) {
                const ParsedRelation& last = relations.back();
                // The kind is not compared, unlike for symbols, so a name matched both as a call
                // and as a type reference yields one relation, of the kind whose text comes first.
                if (last.line == f.relation.line && last.col == f.relation.col &&
                    last.target_name == f.relation.target_name) {
                    continue;
                }
            }
            relations.push_back(std::move(f.relation));
        }
        return relations;
    }

private:
    struct Found {
        ParsedRelation relation;
        std::size_t query_index;
    };

    // `import a.b` binds `a` and is used through `a.b.name`; `import a as c`
    // binds `c`.
    bool through_imported_module(const RelationReceiver& receiver) const {
        if (receiver.kind != ReceiverKind::Name || receiver.name.empty()) return false;
        // An empty `name` marks a binding of the module itself. For `import a.b` the receiver
        // `a.b` equals `module`, and for `import a as c` the receiver `c` equals `local`. A
        // binding with a name does not count, even when its `local` equals the receiver.
        return std::ranges::any_of(imports_, [&](const ImportBinding& import) {
            return import.name.empty() && (import.local == receiver.name || import.module == receiver.name);
        });
    }

    std::string_view source_;
    const LanguageEntry& entry_;
    std::optional<std::uint32_t> name_index_;
    ReceiverReader& receivers_;
    std::span<const ImportBinding> imports_;
    std::vector<Found> found_;
};

}  // namespace

Result<std::vector<ParsedSymbol>> extract_symbols(TSNode root, std::string_view source, const LanguageEntry& entry) {
    const auto& compiled = entry.queries().definitions;
    if (!compiled) {
        // A definition query that does not compile is an error for the caller, whereas
        // `extract_relations` answers a broken reference query with an empty list.
        return fail(
            parse_error(fmt::format("{} symbol query does not compile: {}", entry.name, compiled.error().message)));
    }
    const languages::CompiledQuery& query = *compiled;
    SymbolCollector symbols(query, source, entry);
    query.for_each_match(root, source,
                         [&](const TSQueryMatch& match) { symbols.add(match, query.text_index(match.pattern_index)); });
    return symbols.finish();
}

std::vector<ParsedRelation> extract_relations(TSNode root, std::string_view source, const LanguageEntry& entry,
                                              std::span<const ImportBinding> imports) {
    const auto& compiled = entry.queries().references;
    if (!compiled) return {};
    // Without a name capture `add` would drop every match, so the walk is skipped.
    if (!compiled->capture_index("name")) return {};
    ReceiverReader receivers(root, source, entry);
    RelationCollector relations(*compiled, source, entry, receivers, imports);
    compiled->for_each_match(root, source, [&](const TSQueryMatch& match) {
        relations.add(match, compiled->text_index(match.pattern_index));
    });
    return relations.finish();
}

Result<SymbolsAndRelations> extract_symbols_and_relations(TSNode root, std::string_view source,
                                                          const LanguageEntry& entry,
                                                          std::span<const ImportBinding> imports) {
    const auto& combined = entry.combined_query();
    if (!combined) {
        SymbolsAndRelations out;
        // Without a combined query the tree is walked once for each set. A failure of the symbol
        // query ends the whole call here, before any relation is read.
        out.symbols = QV_TRY(extract_symbols(root, source, entry));
        out.relations = extract_relations(root, source, entry, imports);
        return out;
    }
    // One walk of the tree for both sets; each collector sees the matches of
    // its own patterns in the order the separate queries give them.
    const languages::CompiledQuery& query = combined->query;
    SymbolCollector symbols(query, source, entry);
    ReceiverReader receivers(root, source, entry);
    RelationCollector relations(query, source, entry, receivers, imports);
    query.for_each_match(root, source, [&](const TSQueryMatch& match) {
        const std::size_t text = query.text_index(match.pattern_index);
        // The combined query holds the definition texts first and the reference texts after them,
        // and each collector expects indices from 0. With 12 definition texts, text 11 goes to the
        // symbols as 11 and text 12 to the relations as 0.
        if (text < combined->definitions) {
            symbols.add(match, text);
        } else {
            relations.add(match, text - combined->definitions);
        }
    });
    return SymbolsAndRelations{symbols.finish(), relations.finish()};
}

void assign_relation_sources(const std::vector<ParsedSymbol>& symbols, std::vector<ParsedRelation>& relations) {
    // Sweep the lines upwards: symbols enter when their first line is reached,
    // and a heap ordered by (span, index) gives the smallest one still open.
    std::vector<std::size_t> by_start(symbols.size());
    // Indices are sorted instead of the lists, so both keep their order and `source_symbol` is a
    // position in `symbols` as the caller passed it.
    std::iota(by_start.begin(), by_start.end(), std::size_t{0});
    std::stable_sort(by_start.begin(), by_start.end(),
                     [&](std::size_t a, std::size_t b) { return symbols[a].line_start < symbols[b].line_start; });
    std::vector<std::size_t> by_line(relations.size());
    std::iota(by_line.begin(), by_line.end(), std::size_t{0});
    // Rising lines are what allow a symbol to be popped for good: one that ended before this line
    // has also ended for the relations still to come.
    std::stable_sort(by_line.begin(), by_line.end(),
                     [&](std::size_t a, std::size_t b) { return relations[a].line < relations[b].line; });

    using Open = std::pair<std::uint32_t, std::size_t>;  // (span, index)
    // `std::greater` puts the smallest span on top, and the lower index among equal spans. Ended
    // symbols may stay further down; they are dropped when they reach the top, the one place that
    // is read.
    std::priority_queue<Open, std::vector<Open>, std::greater<>> open;
    std::size_t next = 0;
    for (const std::size_t r : by_line) {
        const std::uint32_t line = relations[r].line;
        while (next < by_start.size() && symbols[by_start[next]].line_start <= line) {
            const ParsedSymbol& s = symbols[by_start[next]];
            // The span is in bytes, so a symbol nested in another on the same single line still
            // counts as the smaller.
            open.emplace(s.end_byte - s.start_byte, by_start[next]);
            ++next;
        }
        while (!open.empty() && symbols[open.top().second].line_end < line) open.pop();
        relations[r].source_symbol = open.empty() ? std::nullopt : std::optional<std::size_t>(open.top().second);
    }
}

}  // namespace quorvane::core
