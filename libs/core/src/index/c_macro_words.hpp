#pragma once
// Attribute-like macros between a C declaration's type and its name.
#include <string>
#include <string_view>

#include <tree_sitter/api.h>

namespace quorvane::core {

// tree-sitter's C grammar does not expand macros, so a word such as
// `weak_function` in `void weak_function up_init(void)` reads as a second
// declarator: a declaration with a missing `;` followed by a function whose
// type is the real name, or an ERROR node beside the declarator. Returns
// `source` with each such word overwritten by spaces (every offset, line and
// column stays), or an empty string when the tree shows none.
std::string blank_c_macro_words(TSNode root, std::string_view source);

}  // namespace quorvane::core
