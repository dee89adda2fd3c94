/*
 * Wraps tree-sitter nodes and UTF-8 text in small functions that report a missing node as nullopt
 * or an empty result instead of a null TSNode. Text lookups go through node_bytes, which cuts a
 * node's byte range out of the source, so the source passed in has to be the text the tree was
 * parsed from. Child lists start from one cursor walk in children_with_fields, and the other list
 * functions filter its result. Lengths for display are counted in Unicode scalars, not bytes, so
 * that cutting never splits a character.
 */
#include "quorvane/languages/display_helpers.hpp"

#include <cstring>

#include "quorvane/base/text.hpp"

namespace quorvane::languages {
namespace {

// Length of the white-space scalar at i, 0 when it is none (or invalid).
std::size_t space_at(std::string_view text, std::size_t i) {
    char32_t c = 0;
    const std::size_t len = base::utf8_sequence_at(text, i, c);
    return len != 0 && base::is_unicode_whitespace(c) ? len : 0;
}

}  // namespace

std::optional<char32_t> first_scalar(std::string_view text) {
    if (text.empty()) return std::nullopt;
    char32_t c = 0;
    // A length of 0 means the text does not start with a valid sequence, so nullopt covers both
    // empty and malformed input.
    if (base::utf8_sequence_at(text, 0, c) == 0) return std::nullopt;
    return c;
}

std::string lossy_utf8(std::string_view bytes) { return base::utf8_lossy(bytes); }

namespace {
std::string_view node_bytes(TSNode node, std::string_view source) {
    if (ts_node_is_null(node)) return {};
    const std::size_t start = ts_node_start_byte(node);
    const std::size_t end = ts_node_end_byte(node);
    // Checked before the subtraction, which would wrap round if start were past end. A range that
    // runs past the source gives empty text instead of a partial slice.
    if (start > end || end > source.size()) return {};
    return source.substr(start, end - start);
}
}  // namespace

// Folds invalid UTF-8 into an empty string. Callers that must tell it apart from an empty node use
// node_text_opt.
std::string node_text(TSNode node, std::string_view source) { return node_text_opt(node, source).value_or(""); }

std::optional<std::string> node_text_opt(TSNode node, std::string_view source) {
    const std::string_view bytes = node_bytes(node, source);
    // The node's whole text is refused if any byte in it is malformed. A null node gives empty
    // bytes, which are valid, so it returns an empty string and not nullopt.
    if (!base::is_valid_utf8(bytes)) return std::nullopt;
    return std::string(bytes);
}

// Unlike node_text, this keeps the readable part of a node that holds malformed bytes.
std::string node_text_lossy(TSNode node, std::string_view source) { return lossy_utf8(node_bytes(node, source)); }

std::size_t count_chars(std::string_view text) {
    std::size_t n = 0;
    for (const char c : text) {
        // UTF-8 continuation bytes have the form 10xxxxxx. Skipping them counts one per scalar, so
        // "é", two bytes long, adds 1.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    }
    return n;
}

std::string truncate_chars(std::string_view text, std::size_t n) {
    if (count_chars(text) <= n) return std::string(text);
    // The three dots count towards n: with n = 30, longer text keeps 27 characters. Below 3 there
    // is no room for text, and the result is "..." alone, which is longer than n.
    const std::size_t keep = n < 3 ? 0 : n - 3;
    std::size_t chars = 0;
    std::size_t cut = 0;
    while (cut < text.size() && chars < keep) {
        // Steps over the lead byte and then its continuation bytes, so cut always lands at the
        // start of a scalar or at the end of the text.
        ++cut;
        while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
        ++chars;
    }
    return std::string(text.substr(0, cut)) + "...";
}

// Splits each text at runs of Unicode white space and joins the words of all texts with single
// spaces: {" a  b", "", "c"} gives "a b c". Malformed bytes do not count as space and stay inside
// their word.
std::string join_words(const std::vector<std::string_view>& texts) {
    std::string out;
    for (const std::string_view text : texts) {
        std::size_t i = 0;
        while (i < text.size()) {
            if (const std::size_t sp = space_at(text, i); sp != 0) {
                i += sp;
                continue;
            }
            const std::size_t start = i;
            while (i < text.size() && space_at(text, i) == 0) ++i;
            if (!out.empty()) out += ' ';
            out.append(text.substr(start, i - start));
        }
    }
    return out;
}

std::string join_words(std::string_view text) { return join_words(std::vector<std::string_view>{text}); }

std::string_view strip_leading_all(std::string_view text, std::string_view prefix) {
    // Every string starts with the empty string, and removing zero characters changes nothing, so
    // the loop below would never end.
    if (prefix.empty()) return text;
    while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
    return text;
}

std::string_view strip_trailing_all(std::string_view text, std::string_view suffix) {
    // The same guard against an endless loop as in strip_leading_all.
    if (suffix.empty()) return text;
    while (text.ends_with(suffix)) text.remove_suffix(suffix.size());
    return text;
}

std::string_view node_kind(TSNode node) {
    if (ts_node_is_null(node)) return {};
    // The kind name belongs to the grammar, not to the node, so the returned view outlives the
    // node it was read from.
    return ts_node_type(node);
}

std::optional<TSNode> field(TSNode node, std::string_view name) {
    if (ts_node_is_null(node)) return std::nullopt;
    // The length is passed along, so name does not need to end in a NUL byte.
    const TSNode child = ts_node_child_by_field_name(node, name.data(), static_cast<std::uint32_t>(name.size()));
    if (ts_node_is_null(child)) return std::nullopt;
    return child;
}

// nullopt means that the field is absent. A field that is present but not valid UTF-8 comes back
// as an empty string.
std::optional<std::string> field_text(TSNode node, std::string_view field_name, std::string_view source) {
    auto child = field(node, field_name);
    if (!child) return std::nullopt;
    return node_text(*child, source);
}

std::optional<TSNode> child_at(TSNode node, std::uint32_t index) {
    // The index counts all children, including punctuation tokens such as "=", unlike
    // first_named_child.
    if (ts_node_is_null(node) || index >= ts_node_child_count(node)) return std::nullopt;
    return ts_node_child(node, index);
}

std::optional<TSNode> first_named_child(TSNode node) {
    if (ts_node_is_null(node) || ts_node_named_child_count(node) == 0) return std::nullopt;
    return ts_node_named_child(node, 0);
}

std::optional<TSNode> parent_of(TSNode node) {
    if (ts_node_is_null(node)) return std::nullopt;
    const TSNode parent = ts_node_parent(node);
    if (ts_node_is_null(parent)) return std::nullopt;
    return parent;
}

std::vector<ChildInField> children_with_fields(TSNode node) {
    std::vector<ChildInField> out;
    if (ts_node_is_null(node)) return out;
    TSTreeCursor cursor = ts_tree_cursor_new(node);
    // Returns false for a leaf, which leaves the list empty. The cursor owns memory and is deleted
    // on that path too.
    if (ts_tree_cursor_goto_first_child(&cursor)) {
        do {
            const char* field_name = ts_tree_cursor_current_field_name(&cursor);
            out.push_back({ts_tree_cursor_current_node(&cursor), field_name ? std::string_view(field_name) : ""});
        } while (ts_tree_cursor_goto_next_sibling(&cursor));
    }
    ts_tree_cursor_delete(&cursor);
    return out;
}

std::vector<TSNode> children(TSNode node) {
    std::vector<TSNode> out;
    for (const ChildInField& child : children_with_fields(node)) out.push_back(child.node);
    return out;
}

std::vector<TSNode> named_children(TSNode node) {
    std::vector<TSNode> out;
    for (const ChildInField& child : children_with_fields(node)) {
        if (ts_node_is_named(child.node)) out.push_back(child.node);
    }
    return out;
}

// field() returns only the first child under a name; this returns all of them in source order.
std::vector<TSNode> children_in_field(TSNode node, std::string_view name) {
    std::vector<TSNode> out;
    for (const ChildInField& child : children_with_fields(node)) {
        if (child.field == name) out.push_back(child.node);
    }
    return out;
}

bool has_keyword_child(TSNode node, std::string_view word) {
    for (const TSNode child : children(node)) {
        // The kind of an anonymous token is its literal text, which is why it can be compared with
        // the word. The named check keeps out a syntax node whose kind happens to be spelled the
        // same.
        if (!ts_node_is_named(child) && node_kind(child) == word) return true;
    }
    return false;
}

// Searches direct children only; a match deeper in the tree is not found.
std::optional<TSNode> first_child_of_kind(TSNode node, std::string_view kind) {
    for (const TSNode child : children(node)) {
        if (node_kind(child) == kind) return child;
    }
    return std::nullopt;
}

std::vector<TSNode> children_of_kind(TSNode node, std::string_view kind) {
    std::vector<TSNode> out;
    for (const TSNode child : children(node)) {
        if (node_kind(child) == kind) out.push_back(child);
    }
    return out;
}

std::vector<TSNode> named_children_of_kind(TSNode node, std::string_view kind) {
    std::vector<TSNode> out;
    for (const TSNode child : named_children(node)) {
        if (node_kind(child) == kind) out.push_back(child);
    }
    return out;
}

std::vector<std::string> retain_csharp_modifiers(const std::vector<std::string>& words) {
    std::vector<std::string> out;
    for (const std::string& word : words) {
        // Attribute lists such as "[Obsolete]" pass through the "[" test. Other modifiers, for
        // example "public", are dropped, and the order is kept.
        if (!word.empty() && (word.starts_with("[") || word == "const" || word == "static")) out.push_back(word);
    }
    return out;
}

}  // namespace quorvane::languages
