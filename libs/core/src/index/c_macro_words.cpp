#include "index/c_macro_words.hpp"

#include "index/long_initializers.hpp"

#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

namespace quorvane::core {
namespace {

struct Span {
    std::uint32_t start;
    std::uint32_t end;
};

bool kind_is(TSNode node, const char* kind) { return std::strcmp(ts_node_type(node), kind) == 0; }

// `void weak_function` read as a declaration whose `;` is missing, with the
// rest of the line (`name(void) {...}` or `name(void);`) after it.
void missing_semicolon_word(TSNode declaration, std::vector<Span>& out) {
    const std::uint32_t count = ts_node_child_count(declaration);
    if (count < 3) return;
    const TSNode last = ts_node_child(declaration, count - 1);
    if (!ts_node_is_missing(last) || !kind_is(last, ";")) return;
    // `void weak_function` or `FAR void *weak_function`.
    TSNode word = ts_node_child_by_field_name(declaration, "declarator", 10);
    while (!ts_node_is_null(word) && kind_is(word, "pointer_declarator")) {
        word = ts_node_child_by_field_name(word, "declarator", 10);
    }
    if (ts_node_is_null(word) || !kind_is(word, "identifier")) return;
    const TSNode next = ts_node_next_named_sibling(declaration);
    if (ts_node_is_null(next)) return;
    // Only when the name follows on the same line: a real missing `;` at a
    // line's end is left alone.
    if (ts_node_start_point(next).row != ts_node_end_point(word).row) return;
    out.push_back({ts_node_start_byte(word), ts_node_end_byte(word)});
}

// `int weak_function name(int a)`: the word is an ERROR node holding one
// identifier beside the function's declarator.
void error_word(TSNode holder, std::vector<Span>& out) {
    for (std::uint32_t i = 0, n = ts_node_child_count(holder); i < n; ++i) {
        const TSNode child = ts_node_child(holder, i);
        if (!kind_is(child, "ERROR") || ts_node_named_child_count(child) != 1) continue;
        const TSNode word = ts_node_named_child(child, 0);
        if (!kind_is(word, "identifier")) continue;
        if (ts_node_start_byte(word) != ts_node_start_byte(child) ||
            ts_node_end_byte(word) != ts_node_end_byte(child)) {
            continue;
        }
        const TSNode declarator = ts_node_child_by_field_name(holder, "declarator", 10);
        if (ts_node_is_null(declarator)) continue;
        if (!kind_is(declarator, "function_declarator") && !kind_is(declarator, "pointer_declarator")) continue;
        out.push_back({ts_node_start_byte(word), ts_node_end_byte(word)});
    }
}

void visit(TSNode node, int depth, std::vector<Span>& out) {
    if (depth > 64 || !ts_node_has_error(node)) return;
    for (std::uint32_t i = 0, n = ts_node_named_child_count(node); i < n; ++i) {
        const TSNode child = ts_node_named_child(node, i);
        if (kind_is(child, "declaration")) missing_semicolon_word(child, out);
        if (kind_is(child, "function_definition") || kind_is(child, "declaration") ||
            kind_is(child, "pointer_declarator")) {
            error_word(child, out);
        }
        // Top-level declarations, the ones inside preprocessor blocks and
        // `extern "C"`-like wrappers; never a function's body.
        if (!kind_is(child, "compound_statement")) visit(child, depth + 1, out);
    }
}

// Type keywords a macro word can stand before; the words tree-sitter reads
// as one primitive type are among them. `auto` is not one: C++ writes a
// concept's name before it.
constexpr std::string_view kTypeWords[] = {
    "struct",   "union",     "enum",      "void",      "char",        "short",    "int",      "long",     "float",
    "double",   "signed",    "unsigned",  "bool",      "_Bool",       "_Complex", "size_t",   "ssize_t",  "ptrdiff_t",
    "intptr_t", "uintptr_t", "charptr_t", "nullptr_t", "max_align_t", "int8_t",   "int16_t",  "int32_t",  "int64_t",
    "uint8_t",  "uint16_t",  "uint32_t",  "uint64_t",  "char8_t",     "char16_t", "char32_t", "char64_t", "wchar_t",
};

constexpr std::string_view kQualifiers[] = {"const", "volatile", "restrict", "__restrict", "__restrict__", "_Atomic"};

enum class WordKind { Other, Type, Qualifier };

// Every word of a file is looked up: by its length first.
WordKind word_kind(std::string_view word) {
    using Bucket = std::vector<std::pair<std::string_view, WordKind>>;
    static const std::array<Bucket, 13> by_length = [] {
        std::array<Bucket, 13> table;
        for (const std::string_view type : kTypeWords) table.at(type.size()).emplace_back(type, WordKind::Type);
        for (const std::string_view qualifier : kQualifiers) {
            table.at(qualifier.size()).emplace_back(qualifier, WordKind::Qualifier);
        }
        return table;
    }();
    if (word.size() >= by_length.size()) return WordKind::Other;
    for (const auto& [text, kind] : by_length[word.size()]) {
        if (text == word) return kind;
    }
    return WordKind::Other;
}

// C++'s keywords, known to the C grammar's reading too: a header that is
// C++ but reads as C (`friend bool operator==(...)`) keeps its words.
constexpr std::string_view kCppKeywords[] = {
    "alignas",      "alignof",       "and",         "and_eq",     "bitand",
    "bitor",        "catch",         "class",       "compl",      "concept",
    "consteval",    "constexpr",     "constinit",   "const_cast", "co_await",
    "co_return",    "co_yield",      "decltype",    "delete",     "dynamic_cast",
    "explicit",     "export",        "false",       "final",      "friend",
    "mutable",      "namespace",     "new",         "noexcept",   "not",
    "not_eq",       "nullptr",       "operator",    "or",         "or_eq",
    "override",     "private",       "protected",   "public",     "reinterpret_cast",
    "requires",     "static_assert", "static_cast", "template",   "this",
    "thread_local", "throw",         "true",        "try",        "typeid",
    "typename",     "using",         "virtual",     "xor",        "xor_eq",
};

// The words a grammar knows as keywords (`static`, `asm`, `__attribute__`,
// `operator`, ...), read from its symbols once, and C++'s.
class GrammarWords {
public:
    explicit GrammarWords(const TSLanguage* grammar) : words_(std::begin(kCppKeywords), std::end(kCppKeywords)) {
        for (TSSymbol symbol = 0, n = static_cast<TSSymbol>(ts_language_symbol_count(grammar)); symbol < n; ++symbol) {
            if (ts_language_symbol_type(grammar, symbol) != TSSymbolTypeAnonymous) continue;
            const char* name = ts_language_symbol_name(grammar, symbol);
            if (name != nullptr && *name != '\0') words_.insert(std::string_view(name));
        }
    }
    bool known(std::string_view word) const { return words_.contains(word); }

private:
    std::unordered_set<std::string_view> words_;  // texts of the grammar's and of the program's
};

const GrammarWords& grammar_words(const TSLanguage* grammar) {
    static std::mutex mutex;
    static std::vector<std::pair<const TSLanguage*, std::unique_ptr<GrammarWords>>> known;
    const std::lock_guard lock(mutex);
    for (const auto& [language, words] : known) {
        if (language == grammar) return *words;
    }
    known.emplace_back(grammar, std::make_unique<GrammarWords>(grammar));
    return *known.back().second;
}

bool is_word_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' ||
           static_cast<unsigned char>(c) >= 0x80;
}

bool is_word_char(char c) { return is_word_start(c) || (c >= '0' && c <= '9'); }

// A C or C++ source read token by token, far enough to tell its words from
// its comments, literals and preprocessor lines.
class LeadingWordScan {
public:
    LeadingWordScan(std::string_view source, const GrammarWords& keywords) : s_(source), keywords_(keywords) {}

    std::vector<Span> run() {
        bool line_start = true;
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c == '\n') {
                line_start = true;
                clear_run();
                ++i_;
            } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
                ++i_;
            } else if (c == '#' && line_start) {
                skip_directive();
            } else {
                line_start = false;
                token(c);
            }
        }
        return std::move(out_);
    }

private:
    void token(char c) {
        if (skip_comment_or_literal(c)) {
            clear_run();
        } else if (c >= '0' && c <= '9') {
            skip_number();
            clear_run();
        } else if (is_word_start(c)) {
            word();
        } else {
            ++i_;
            clear_run();
        }
    }

    void word() {
        const std::size_t start = i_;
        while (i_ < s_.size() && is_word_char(s_[i_])) ++i_;
        const std::string_view text = s_.substr(start, i_ - start);
        if (i_ < s_.size() && s_[i_] == '"' && is_raw_prefix(text)) {
            skip_raw_string();
            clear_run();
            return;
        }
        switch (word_kind(text)) {
            case WordKind::Type:
                blank_run();
                clear_run();
                break;
            case WordKind::Qualifier:
                // `FAR const char *s`: the words stay a run across qualifiers.
                qualified_ = !run_.empty();
                break;
            case WordKind::Other:
                if (qualified_) clear_run();
                run_.push_back({static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(i_)});
                break;
        }
    }

    // The run's words after its last keyword (`static`, `typedef`, ...): the
    // grammar's words are looked up only for a run a type word ends.
    void blank_run() {
        for (auto span = run_.rbegin(); span != run_.rend(); ++span) {
            if (keywords_.known(s_.substr(span->start, span->end - span->start))) return;
            out_.push_back(*span);
        }
    }

    void clear_run() {
        run_.clear();
        qualified_ = false;
    }

    static bool is_raw_prefix(std::string_view text) {
        return text == "R" || text == "LR" || text == "uR" || text == "UR" || text == "u8R";
    }

    bool next_is(std::size_t ahead, char c) const { return i_ + ahead < s_.size() && s_[i_ + ahead] == c; }

    // To the end of the line, and of the lines a backslash continues; a
    // comment that starts in the line is skipped whole.
    void skip_directive() {
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c == '\n') return;
            if (c == '\\' && next_is(1, '\n')) {
                i_ += 2;
            } else if (c == '\\' && next_is(1, '\r') && next_is(2, '\n')) {
                i_ += 3;
            } else if (!skip_comment_or_literal(c)) {
                ++i_;
            }
        }
    }

    // A comment, string or character literal at the scan's place, skipped
    // as the other scans of a source skip them (a backquote is no quote in
    // C); false when none starts there.
    bool skip_comment_or_literal(char c) {
        if (c != '/' && c != '"' && c != '\'') return false;
        const std::size_t past = skip_source_literal(s_, i_);
        if (past == i_) return false;
        i_ = past;
        return true;
    }

    // C++'s R"delimiter( ... )delimiter".
    void skip_raw_string() {
        const std::size_t open = s_.find('(', i_ + 1);
        if (open == std::string_view::npos || open - i_ - 1 > 16) {
            i_ = skip_source_literal(s_, i_);
            return;
        }
        std::string close = ")";
        close.append(s_.substr(i_ + 1, open - i_ - 1));
        close.push_back('"');
        const std::size_t end = s_.find(close, open + 1);
        i_ = end == std::string_view::npos ? s_.size() : end + close.size();
    }

    // A preprocessing number: `0x1F`, `1e+5`, `10'000`, `1.5f`.
    void skip_number() {
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if ((c == '+' || c == '-') && i_ > 0) {
                const char before = s_[i_ - 1];
                if (before != 'e' && before != 'E' && before != 'p' && before != 'P') return;
            } else if (c == '\'') {
                if (i_ + 1 >= s_.size() || !is_word_char(s_[i_ + 1])) return;
            } else if (!is_word_char(c) && c != '.') {
                return;
            }
            ++i_;
        }
    }

    std::string_view s_;
    const GrammarWords& keywords_;
    std::size_t i_ = 0;
    std::vector<Span> run_;   // the words read since the last other token
    bool qualified_ = false;  // and a qualifier after them
    std::vector<Span> out_;
};

}  // namespace

std::string blank_c_leading_macro_words(std::string_view source, const TSLanguage* grammar) {
    if (grammar == nullptr) return {};
    const std::vector<Span> spans = LeadingWordScan(source, grammar_words(grammar)).run();
    if (spans.empty()) return {};
    std::string blanked(source);
    for (const Span& span : spans) std::memset(blanked.data() + span.start, ' ', span.end - span.start);
    return blanked;
}

std::string blank_c_macro_words(TSNode root, std::string_view source) {
    std::vector<Span> spans;
    visit(root, 0, spans);
    if (spans.empty()) return {};
    std::string blanked(source);
    for (const Span& span : spans) {
        if (span.end > blanked.size() || span.start >= span.end) continue;
        std::memset(blanked.data() + span.start, ' ', span.end - span.start);
    }
    return blanked;
}

}  // namespace quorvane::core
