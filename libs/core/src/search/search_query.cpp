// Parsing the full-text query syntax into a tree, and the tree into FTS5.
#include "search/search_query.hpp"

#include "search/search_analysis.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <memory>
#include <variant>
#include <vector>

namespace quorvane::core::detail {

namespace {

// Turns a query string into one FTS5 MATCH expression in two passes. The parser reads the text
// left to right into nested groups, recursing at each parenthesis, and settles there whether a
// clause is required, optional or excluded. The translator then walks that tree bottom-up: each
// part yields expression text, no constraint or no possible match, and each group folds its parts
// into one parenthesised string. Errors arise only in the first pass; a query that parses but
// leaves nothing to search gives an empty optional.
enum class Occur { Should, Must, MustNot };

// Declared ahead because the tree is recursive: a node can hold a group, so it holds it by
// pointer.
struct Group;

struct Term {
    std::optional<std::string> field;  // absent: the default fields
    std::string text;
};

using Node = std::variant<Term, std::unique_ptr<Group>>;

// One member of a group. AND, OR and NOT are not kept in the tree; they survive only as the value
// of `occur`.
struct Clause {
    Occur occur = Occur::Should;
    Node node;
};

struct Group {
    std::vector<Clause> clauses;
};

// Only these names pass the parser. That matters because a field name goes into the FTS5
// expression unquoted, as a column name.
constexpr std::array<std::string_view, 4> kFields = {"path", "content", "language", "symbol_names"};

// These columns are matched through raw_field as a whole value, not through the standard analyser.
// Both names must also be in kFields to be reachable.
bool is_raw_field(std::string_view field) { return field == "path" || field == "language"; }

// ASCII whitespace only, independent of the locale; the bytes of a multi-byte UTF-8 character
// never count as a separator.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Characters the syntax reserves; a bare word holding one is refused (the
// caller then retries the query with them removed).
bool is_reserved(char c) {
    // '+' and '-' are absent because they are signs only at the start of a clause: "c++" and
    // "foo-bar" stay plain words.
    static constexpr std::string_view kReserved = "*?^~[]{}!\\<>|:";
    return kReserved.find(c) != std::string_view::npos;
}

// A query that does not parse: the sentence says what is wrong and where.
std::unexpected<Error> refuse(std::string sentence) { return fail(Error::Kind::Parse, std::move(sentence)); }
std::unexpected<Error> refuse(Error error) { return fail(std::move(error)); }

// Recursive descent over a view of the query, so the caller's text must outlive the parser.
// Positions in the error sentences are zero-based byte offsets.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    Result<Group> parse() {
        // The outermost group ends only at the end of the text or with an error, so no check for
        // leftover input is needed.
        auto group = parse_group(false);
        if (!group) return refuse(group.error());
        return std::move(*group);
    }

private:
    // Reads clauses until the end of the text, or until the matching ')' when `nested`. Operators
    // are remembered as pending and applied once the next atom is read. OR changes nothing in the
    // clauses, as optional is already the default; it is tracked to refuse input such as "a OR OR
    // b".
    Result<Group> parse_group(bool nested) {
        Group group;
        enum class Op { None, And, Or } pending_op = Op::None;
        bool pending_not = false;
        for (;;) {
            skip_space();
            if (at_end()) {
                if (nested) return refuse("unbalanced parenthesis: missing ')'");
                break;
            }
            if (peek() == ')') {
                if (!nested) return refuse(fmt::format("unbalanced parenthesis: unexpected ')' at {}", pos_));
                ++pos_;
                break;
            }
            if (auto op = operator_word()) {
                if (*op == "NOT") {
                    if (pending_not) return refuse(fmt::format("misplaced NOT at {}", pos_));
                    pending_not = true;
                } else {
                    // AND and OR need a clause on their left and cannot follow another operator,
                    // whereas NOT may follow either, as in "a AND NOT b".
                    if (group.clauses.empty() || pending_op != Op::None || pending_not) {
                        return refuse(fmt::format("misplaced {} at {}", *op, pos_));
                    }
                    pending_op = *op == "AND" ? Op::And : Op::Or;
                }
                pos_ += op->size();
                continue;
            }
            Occur occur = Occur::Should;
            if (peek() == '+' || peek() == '-') {
                const char sign = peek();
                if (pos_ + 1 >= text_.size() || is_space(text_[pos_ + 1])) {
                    return refuse(fmt::format("'{}' without a term at {}", sign, pos_));
                }
                occur = sign == '+' ? Occur::Must : Occur::MustNot;
                ++pos_;
            }
            if (pending_not) {
                if (occur != Occur::Should) return refuse(fmt::format("NOT before '+' or '-' at {}", pos_));
                occur = Occur::MustNot;
            }
            auto node = parse_atom();
            if (!node) return refuse(node.error());
            // AND makes both neighbours required but leaves an excluded one excluded. There is no
            // precedence: "a OR b AND c" gives a optional, b and c required, so a no longer
            // affects the matches. back() is valid here because AND is refused while the group is
            // empty.
            if (pending_op == Op::And) {
                auto& previous = group.clauses.back().occur;
                if (previous == Occur::Should) previous = Occur::Must;
                if (occur == Occur::Should) occur = Occur::Must;
            }
            group.clauses.push_back(Clause{occur, std::move(*node)});
            pending_op = Op::None;
            pending_not = false;
        }
        if (pending_op != Op::None || pending_not) return refuse("query ends with an operator");
        // An empty group is an error only inside parentheses; an empty query parses and later
        // translates to no expression.
        if (nested && group.clauses.empty()) return refuse("empty parentheses");
        return group;
    }

    Result<Node> parse_atom() {
        if (at_end() || is_space(peek())) return refuse(fmt::format("expected a term at {}", pos_));
        if (peek() == '(') {
            // Sixteen open parentheses are accepted and the seventeenth is refused before
            // recursing.
            if (depth_ == kMaxDepth) return refuse(fmt::format("parentheses nested too deeply at {}", pos_));
            ++pos_;
            ++depth_;
            auto group = parse_group(true);
            --depth_;
            if (!group) return refuse(group.error());
            return Node(std::make_unique<Group>(std::move(*group)));
        }
        if (peek() == '"') {
            auto phrase = parse_phrase();
            if (!phrase) return refuse(phrase.error());
            return Node(Term{std::nullopt, std::move(*phrase)});
        }
        const std::size_t start = pos_;
        // Stopping at ':' is what separates a field prefix from its value; the text before it is
        // then taken as a field name, so "foo:bar" fails as an unknown field.
        while (!at_end() && !is_space(peek()) && peek() != '(' && peek() != ')' && peek() != '"' && peek() != ':') {
            ++pos_;
        }
        std::string word(text_.substr(start, pos_ - start));
        if (!at_end() && peek() == ':') {
            ++pos_;
            return parse_field_value(std::move(word));
        }
        if (auto bad = reserved_in(word)) return refuse(*bad);
        if (word.empty()) return refuse(fmt::format("expected a term at {}", start));
        return Node(Term{std::nullopt, std::move(word)});
    }

    // Called with the position just after the colon. The value must follow directly: a space or
    // '(' there leaves it empty and is refused.
    Result<Node> parse_field_value(std::string field) {
        bool known = false;
        for (auto name : kFields) known = known || name == field;
        if (!known) return refuse(fmt::format("Field does not exist: '{}'", field));
        // A quoted value skips the reserved-character check, so path:"a:b" is accepted while
        // path:a:b is refused.
        if (!at_end() && peek() == '"') {
            auto phrase = parse_phrase();
            if (!phrase) return refuse(phrase.error());
            return Node(Term{std::move(field), std::move(*phrase)});
        }
        const std::size_t start = pos_;
        while (!at_end() && !is_space(peek()) && peek() != '(' && peek() != ')' && peek() != '"') ++pos_;
        std::string value(text_.substr(start, pos_ - start));
        if (value.empty()) return refuse(fmt::format("field '{}' has no value", field));
        if (auto bad = reserved_in(value)) return refuse(*bad);
        return Node(Term{std::move(field), std::move(value)});
    }

    // Expects the position on the opening quote and leaves it after the closing one. There is no
    // escape: the next quote ends the phrase.
    Result<std::string> parse_phrase() {
        const std::size_t open = pos_++;
        const auto close = text_.find('"', pos_);
        if (close == std::string_view::npos) return refuse(fmt::format("unbalanced quote at {}", open));
        std::string phrase(text_.substr(pos_, close - pos_));
        pos_ = close + 1;
        return phrase;
    }

    // An operator word standing alone (followed by space, a bracket, a quote
    // or the end).
    std::optional<std::string_view> operator_word() const {
        for (std::string_view op : {"AND", "OR", "NOT"}) {
            if (!text_.substr(pos_).starts_with(op)) continue;
            const std::size_t after = pos_ + op.size();
            if (after == text_.size() || is_space(text_[after]) || text_[after] == '(' || text_[after] == '"') {
                return op;
            }
        }
        return std::nullopt;
    }

    // Gives the error sentence for the first reserved character, or nothing when the word holds
    // none.
    std::optional<std::string> reserved_in(std::string_view word) const {
        for (char c : word) {
            if (is_reserved(c)) return fmt::format("unexpected '{}' in '{}'", c, word);
        }
        return std::nullopt;
    }

    bool at_end() const { return pos_ >= text_.size(); }
    char peek() const { return text_[pos_]; }
    void skip_space() {
        while (!at_end() && is_space(peek())) ++pos_;
    }

    // Deeper groups are refused: they would exhaust the stack here and the
    // FTS5 expression parser's stack there.
    static constexpr int kMaxDepth = 16;

    std::string_view text_;
    std::size_t pos_ = 0;
    int depth_ = 0;
};

// ---- translation ----

// What a part of the tree contributes: no constraint at all (a term without
// any indexable word), no document, or an FTS5 expression.
struct Ignored {};
// Differs from Ignored when a group is folded: a required Nothing empties the whole group, while
// an Ignored part is dropped as if it had not been written.
struct Nothing {};
using Fts = std::variant<Ignored, Nothing, std::string>;

// Makes an FTS5 string literal, doubling inner quotes: a"b becomes "a""b". Operators and
// punctuation in the text thus stay plain text for FTS5.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

Fts translate_term(const Term& term) {
    if (term.field && is_raw_field(*term.field)) {
        // FTS5 reads its query only up to a NUL; no path or language holds one.
        if (term.text.find('\0') != std::string::npos) return Nothing{};
        return *term.field + " : " + quoted(raw_field(term.text));
    }
    // NUL and the raw marker only separate words here, as they do in documents.
    std::string text = term.text;
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\0' || c == kRawMarker; }, ' ');
    // The analyser runs only to learn whether any term comes out; the text itself is passed on,
    // not the terms.
    bool has_token = false;
    analyse_standard(text, [&has_token](std::string_view, std::size_t, std::size_t) { has_token = true; });
    if (!has_token) return Ignored{};
    const std::string columns = term.field ? *term.field : std::string("{content symbol_names}");
    return columns + " : " + quoted(text);
}

// The parts must be non-empty, since the separator is added only once `out` has content.
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += separator;
        out += part;
    }
    return out;
}

Fts translate_group(const Group& group);

Fts translate_node(const Node& node) {
    if (const auto* term = std::get_if<Term>(&node)) return translate_term(*term);
    return translate_group(*std::get<std::unique_ptr<Group>>(node));
}

Fts translate_group(const Group& group) {
    std::vector<std::string> musts, shoulds, excluded;
    bool any_positive = false;
    for (const auto& clause : group.clauses) {
        Fts part = translate_node(clause.node);
        // Skipped before any_positive is set, so a term without words does not count as a positive
        // part.
        if (std::holds_alternative<Ignored>(part)) continue;
        if (clause.occur != Occur::MustNot) any_positive = true;
        if (std::holds_alternative<Nothing>(part)) {
            // One required part that cannot match decides the group. An optional one adds nothing,
            // and an excluded one removes nothing.
            if (clause.occur == Occur::Must) return Nothing{};
            continue;
        }
        auto& text = std::get<std::string>(part);
        switch (clause.occur) {
            case Occur::Must: musts.push_back(std::move(text)); break;
            case Occur::Should: shoulds.push_back(std::move(text)); break;
            case Occur::MustNot: excluded.push_back(std::move(text)); break;
        }
    }
    std::string positive;
    if (!musts.empty()) {
        // Optional parts are dropped here: "+a b" searches for a alone.
        positive = join(musts, " AND ");
    } else if (!shoulds.empty()) {
        positive = join(shoulds, " OR ");
    } else if (any_positive || !excluded.empty()) {
        // Either the optional parts all match nothing or there are only exclusions. FTS5's NOT
        // takes two operands, so exclusions alone have nothing to subtract from.
        return Nothing{};
    } else {
        return Ignored{};
    }
    // FTS5 binds NOT tighter than AND and OR, so without the inner parentheses "a b -c" would read
    // as a OR (b NOT c). The outer pair on the next line lets the result be embedded in a parent
    // group.
    if (!excluded.empty()) positive = "(" + positive + ") NOT (" + join(excluded, " OR ") + ")";
    return "(" + positive + ")";
}

}  // namespace

// Ignored and Nothing both end as an empty optional at the top level.
Result<std::optional<std::string>> translate_query(std::string_view query) {
    auto group = Parser(query).parse();
    if (!group) return fail(std::move(group).error());
    Fts fts = translate_group(*group);
    if (auto* text = std::get_if<std::string>(&fts)) return std::optional<std::string>(std::move(*text));
    return std::optional<std::string>();
}

}  // namespace quorvane::core::detail
