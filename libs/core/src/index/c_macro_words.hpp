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

// Words written before a declaration's type, as in `FAR struct dev_s *dev`,
// `CODE int (*handler)(void)` or `EXPORT void f(void)`: a run of words the
// grammar does not know, on one line with nothing but blanks between them
// and a type keyword after them (`struct`, `void`, `int`, ...), is read as
// macros that expand to nothing. Valid C never puts a word the grammar does
// not know right before these keywords (`int unsigned` and `foo_t const` are
// left alone), so the reading changes only text that would parse with
// errors, and the grammar's error recovery on each such word is saved.
// Preprocessor lines, comments and literals are left as they are. Returns
// `source` with those words overwritten by spaces, or an empty string when
// there are none.
std::string blank_c_leading_macro_words(std::string_view source, const TSLanguage* grammar);

}  // namespace quorvane::core
