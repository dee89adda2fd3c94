#pragma once
// Small text and tree helpers shared by the display renderers and the name rules.
// Validity checks and trims are base/text.hpp's, included here for them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "quorvane/base/text.hpp"

namespace quorvane::languages {

// The first Unicode scalar value of a valid UTF-8 text; absent when empty or invalid.
std::optional<char32_t> first_scalar(std::string_view text);

// The node's source bytes; empty (node_text) or absent (node_text_opt) when not valid UTF-8.
std::string node_text(TSNode node, std::string_view source);
std::optional<std::string> node_text_opt(TSNode node, std::string_view source);
// The node's bytes with invalid UTF-8 sequences replaced by U+FFFD.
std::string node_text_lossy(TSNode node, std::string_view source);
std::string lossy_utf8(std::string_view bytes);

// Cuts a text of more than n characters to n - 3 characters and "...".
std::string truncate_chars(std::string_view text, std::size_t n);
std::size_t count_chars(std::string_view text);

// Splits every text at runs of Unicode white space and joins the pieces with one space.
std::string join_words(const std::vector<std::string_view>& texts);
std::string join_words(std::string_view text);

std::string_view strip_leading_all(std::string_view text, std::string_view prefix);
std::string_view strip_trailing_all(std::string_view text, std::string_view suffix);
// The quote characters ' and " (for base::trim_chars).
inline constexpr std::string_view kQuoteChars = "'\"";

bool has_keyword_child(TSNode node, std::string_view word);
std::optional<TSNode> first_child_of_kind(TSNode node, std::string_view kind);
std::vector<TSNode> children_of_kind(TSNode node, std::string_view kind);
std::vector<TSNode> named_children_of_kind(TSNode node, std::string_view kind);
std::vector<std::string> retain_csharp_modifiers(const std::vector<std::string>& words);

// Thin wrappers over the tree-sitter node API.
std::string_view node_kind(TSNode node);
std::optional<TSNode> field(TSNode node, std::string_view name);
// The text of the node's field, or absent when the field is missing.
std::optional<std::string> field_text(TSNode node, std::string_view field_name, std::string_view source);
std::optional<TSNode> child_at(TSNode node, std::uint32_t index);
std::optional<TSNode> first_named_child(TSNode node);
std::optional<TSNode> parent_of(TSNode node);
// Direct children, named or not, in order; walked with a tree cursor so that
// listing all children of a node costs linear time.
std::vector<TSNode> children(TSNode node);
// Direct children with the name of the field each sits in ("" for none).
struct ChildInField {
    TSNode node;
    std::string_view field;
};
std::vector<ChildInField> children_with_fields(TSNode node);
std::vector<TSNode> named_children(TSNode node);
// Children that sit in the field `name`, in order.
std::vector<TSNode> children_in_field(TSNode node, std::string_view name);

}  // namespace quorvane::languages
