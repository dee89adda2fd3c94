// A struct or union behind a packing macro is a C definition like any other;
// the macro's other shapes and what looks like it stay as they were.
#include <gtest/gtest.h>

#include "parser_test_support.hpp"

namespace quorvane::core::testing {
namespace {

TEST(CPackedStruct, StructsBehindPackingMacrosAreDefinitions) {
    struct Case {
        const char* source;
        std::vector<std::string> symbols;
    };
    const Case cases[] = {
        {"begin_packed_struct struct ipv4_hdr_s\n{\n  uint8_t vhl;\n  uint16_t len;\n} end_packed_struct;\n",
         {"struct ipv4_hdr_s"}},
        {"#ifdef X\nbegin_packed_struct struct a_s\n{\n  struct in_addr src;\n  void (*cb)(int);\n} "
         "end_packed_struct;\n#endif\nint after(void) { return 0; }\n",
         {"struct a_s", "function after"}},
        {"begin_packed_struct union u_s { int a; char b; } end_packed_struct;\n", {"struct u_s"}},
        {"PACK_STRUCT_BEGIN struct lw_s { int q; } PACK_STRUCT_STRUCT;\n", {"struct lw_s"}},
        {"static begin_packed_struct struct st_s { int q; } end_packed_struct g_var;\n", {"struct st_s"}},
        {"struct plain_s { int y; } __attribute__((packed));\n", {"struct plain_s"}},
        // Any word that can only be a macro before `struct` reads as one.
        {"other_macro struct o_s { int q; };\n", {"struct o_s"}},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_snippet("c", c.source);
        std::vector<std::string> defined;
        for (const auto& word : symbol_words(parsed)) {
            if (!word.starts_with("import ")) defined.push_back(word);
        }
        EXPECT_EQ(defined, c.symbols) << c.source;
    }
}

TEST(CPackedStruct, TheStructSpansItsMacroAndBody) {
    const auto parsed = parse_snippet("c", "\nbegin_packed_struct struct s_s\n{\n  int a;\n} end_packed_struct;\n");
    ASSERT_EQ(parsed.symbols.size(), 1u);
    EXPECT_EQ(parsed.symbols[0].line_start, 2u);
    EXPECT_EQ(parsed.symbols[0].line_end, 5u);
}

}  // namespace
}  // namespace quorvane::core::testing
