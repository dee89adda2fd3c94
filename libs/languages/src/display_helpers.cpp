#include "quorvane/languages/display_helpers.hpp"

#include <cstring>

#include "quorvane/base/text.hpp"

namespace quorvane::languages {
namespace {

// Decodes one scalar value at text[i]; returns its length, 0 when invalid.
std::size_t decode(std::string_view text, std::size_t i, char32_t& out) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    std::size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + len > text.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const unsigned char b = byte(i + k);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    out = cp;
    return len;
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Length of the white-space scalar at i, 0 when it is none (or invalid).
std::size_t space_at(std::string_view text, std::size_t i) {
    char32_t c = 0;
    const std::size_t len = decode(text, i, c);
    return len != 0 && is_unicode_space(c) ? len : 0;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        char32_t c = 0;
        const std::size_t len = decode(text, i, c);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::optional<char32_t> first_scalar(std::string_view text) {
    if (text.empty()) return std::nullopt;
    char32_t c = 0;
    if (decode(text, 0, c) == 0) return std::nullopt;
    return c;
}

std::string lossy_utf8(std::string_view bytes) { return base::utf8_lossy(bytes); }

namespace {
std::string_view node_bytes(TSNode node, std::string_view source) {
    if (ts_node_is_null(node)) return {};
    const std::size_t start = ts_node_start_byte(node);
    const std::size_t end = ts_node_end_byte(node);
    if (start > end || end > source.size()) return {};
    return source.substr(start, end - start);
}
}  // namespace

std::string node_text(TSNode node, std::string_view source) { return node_text_opt(node, source).value_or(""); }

std::optional<std::string> node_text_opt(TSNode node, std::string_view source) {
    const std::string_view bytes = node_bytes(node, source);
    if (!is_valid_utf8(bytes)) return std::nullopt;
    return std::string(bytes);
}

std::string node_text_lossy(TSNode node, std::string_view source) { return lossy_utf8(node_bytes(node, source)); }

std::size_t count_chars(std::string_view text) {
    std::size_t n = 0;
    for (const char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    }
    return n;
}

std::string truncate_chars(std::string_view text, std::size_t n) {
    if (count_chars(text) <= n) return std::string(text);
    const std::size_t keep = n < 3 ? 0 : n - 3;
    std::size_t chars = 0;
    std::size_t cut = 0;
    while (cut < text.size() && chars < keep) {
        ++cut;
        while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
        ++chars;
    }
    return std::string(text.substr(0, cut)) + "...";
}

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

std::string_view trim_start(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t sp = space_at(text, start);
        if (sp == 0) break;
        start += sp;
    }
    return text.substr(start);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::string_view trim_end(std::string_view text) {
    // Scan forward so multi-byte spaces are recognised; remember the last non-space end.
    std::size_t end = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (const std::size_t sp = space_at(text, i); sp != 0) {
            i += sp;
        } else {
            ++i;
            while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
            end = i;
        }
    }
    return text.substr(0, end);
}

std::string_view strip_leading_all(std::string_view text, std::string_view prefix) {
    if (prefix.empty()) return text;
    while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
    return text;
}

std::string_view strip_trailing_all(std::string_view text, std::string_view suffix) {
    if (suffix.empty()) return text;
    while (text.ends_with(suffix)) text.remove_suffix(suffix.size());
    return text;
}

std::string_view trim_quotes(std::string_view text) {
    auto is_quote = [](char c) { return c == '"' || c == '\''; };
    while (!text.empty() && is_quote(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_quote(text.back())) text.remove_suffix(1);
    return text;
}

std::string_view node_kind(TSNode node) {
    if (ts_node_is_null(node)) return {};
    return ts_node_type(node);
}

std::optional<TSNode> field(TSNode node, std::string_view name) {
    if (ts_node_is_null(node)) return std::nullopt;
    const TSNode child = ts_node_child_by_field_name(node, name.data(), static_cast<std::uint32_t>(name.size()));
    if (ts_node_is_null(child)) return std::nullopt;
    return child;
}

std::optional<std::string> field_text(TSNode node, std::string_view field_name, std::string_view source) {
    auto child = field(node, field_name);
    if (!child) return std::nullopt;
    return node_text(*child, source);
}

std::optional<TSNode> child_at(TSNode node, std::uint32_t index) {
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

std::vector<TSNode> children_in_field(TSNode node, std::string_view name) {
    std::vector<TSNode> out;
    for (const ChildInField& child : children_with_fields(node)) {
        if (child.field == name) out.push_back(child.node);
    }
    return out;
}

bool has_keyword_child(TSNode node, std::string_view word) {
    for (const TSNode child : children(node)) {
        if (!ts_node_is_named(child) && node_kind(child) == word) return true;
    }
    return false;
}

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
        if (!word.empty() && (word.starts_with("[") || word == "const" || word == "static")) out.push_back(word);
    }
    return out;
}

}  // namespace quorvane::languages
