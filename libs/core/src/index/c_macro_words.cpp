#include "index/c_macro_words.hpp"

#include <cstring>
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

}  // namespace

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
