// A C function is a definition with an attribute-like macro between its
// type and its name (`void weak_function up_init(void)`), and the file's
// other reading stays as it was.
#include <gtest/gtest.h>

#include "parser_test_support.hpp"

namespace quorvane::core::testing {
namespace {

std::vector<std::string> definitions(std::string_view language, std::string_view source) {
    std::vector<std::string> out;
    for (const auto& word : symbol_words(parse_snippet(language, source))) {
        if (!word.starts_with("import ")) out.push_back(word);
    }
    return out;
}

TEST(CMacroWords, FunctionsBehindAMacroWordAreDefinitions) {
    struct Case {
        const char* language;
        const char* source;
        std::vector<std::string> symbols;
    };
    const Case cases[] = {
        {"c", "void weak_function arm_dma_initialize(void)\n{\n  int x = 1;\n}\n", {"function arm_dma_initialize"}},
        {"c", "int weak_function up_x(int a) { return a; }\n", {"function up_x"}},
        {"c", "void noreturn_function up_assert(const char *f, int l) {}\n", {"function up_assert"}},
        {"c", "FAR void *weak_function up_alloc(size_t n) { return 0; }\n", {"function up_alloc"}},
        {"c", "FAR void *weak_function up_dma(void)\n{\n  return 0;\n}\n", {"function up_dma"}},
        {"c",
         "static void inline_function up_y(void) {}\nint after(void) { return 0; }\n",
         {"function up_y", "function after"}},
        {"c", "void weak_function up_decl(void);\n", {"function up_decl"}},
        {"c", "#ifdef CONFIG_X\nvoid weak_function up_in_block(void)\n{\n}\n#endif\n", {"function up_in_block"}},
        {"cpp", "void weak_function up_cpp(void)\n{\n}\n", {"function up_cpp"}},
        // What is no macro word stays as it was.
        {"c", "int plain(void) { return 0; }\n", {"function plain"}},
        {"c",
         "begin_packed_struct struct ipv4_hdr_s\n{\n  uint8_t vhl;\n} end_packed_struct;\n",
         {"struct ipv4_hdr_s"}},
    };
    for (const auto& c : cases) EXPECT_EQ(definitions(c.language, c.source), c.symbols) << c.source;
}

TEST(CMacroWords, TheSymbolKeepsItsPlaceAndItsOwnText) {
    const auto parsed = parse_snippet("c", "\nvoid weak_function up_init(void)\n{\n  up_other();\n}\n");
    ASSERT_EQ(parsed.symbols.size(), 1u);
    const auto& symbol = parsed.symbols[0];
    EXPECT_EQ(symbol.line_start, 2u);
    EXPECT_EQ(symbol.line_end, 5u);
    EXPECT_EQ(symbol.col_start, 0u);
    // The body's calls are read as in any other function.
    EXPECT_EQ(relation_words(parsed), (std::vector<std::string>{"calls up_other"}));
    ASSERT_EQ(parsed.relations.size(), 1u);
    EXPECT_EQ(parsed.relations[0].source_symbol, std::optional<std::size_t>(0));
}

TEST(CMacroWords, AMissingSemicolonAtALinesEndIsNotAMacro) {
    // `int count` lacks its `;`; the next line's function is still read, and
    // nothing of `count` is blanked away into another shape.
    const auto parsed = parse_snippet("c", "int count\nint next(void) { return 0; }\n");
    const auto words = symbol_words(parsed);
    EXPECT_NE(std::find(words.begin(), words.end(), "function next"), words.end());
}

}  // namespace
}  // namespace quorvane::core::testing
