// A C function is a definition with an attribute-like macro between its
// type and its name (`void weak_function up_init(void)`), and the file's
// other reading stays as it was.
#include <gtest/gtest.h>

#include "index/c_macro_words.hpp"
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

// Words before a declaration's type (`FAR struct dev_s *dev`, `CODE int
// (*cb)(void)`) read as macros: the declarations they stood in are read as
// written without them, and nothing of them is taken for a type.
TEST(CMacroWords, WordsBeforeATypeAreMacros) {
    struct Case {
        const char* language;
        const char* source;
        std::vector<std::string> symbols;
        std::vector<std::string> relations;
    };
    const Case cases[] = {
        {"c",
         "static int dev_open(FAR struct dev_s *dev, FAR const char *name)\n{\n  return dev_start(dev);\n}\n",
         {"function dev_open"},
         {"type_ref dev_s", "calls dev_start"}},
        {"c", "typedef CODE int (*handler_t)(FAR void *arg);\n", {"type_alias handler_t"}, {"type_ref handler_t"}},
        {"c",
         "struct dev_s\n{\n  FAR struct ops_s *ops;\n  CODE int (*cb)(FAR void *arg, int value);\n};\n",
         {"struct dev_s"},
         {"type_ref dev_s", "type_ref ops_s"}},
        {"c", "EXTERN FAR uint8_t *g_buffer;\nEXPORT void api_start(void);\n", {"function api_start"}, {}},
        {"cpp", "Q_INVOKABLE void refresh(FAR struct ctx_s *ctx);\n", {"function refresh"}, {"type_ref ctx_s"}},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_snippet(c.language, c.source);
        EXPECT_EQ(definitions(c.language, c.source), c.symbols) << c.source;
        EXPECT_EQ(relation_words(parsed), c.relations) << c.source;
    }
}

// Only words that cannot be anything else are blanked, at their own bytes.
TEST(CMacroWords, LeadingWordsBlankedAreMacrosOnly) {
    struct Case {
        const char* language;
        const char* source;
        const char* blanked;  // "" when the source stays as it is
    };
    const Case cases[] = {
        {"c", "FAR struct a_s *p;", "    struct a_s *p;"},
        {"c", "EXTERN FAR\tint x;", "          \tint x;"},
        {"c", "FAR const char *s; FAR volatile struct r_s *r;", "    const char *s;     volatile struct r_s *r;"},
        {"c", "x = (FAR uint8_t *)buf;", "x = (    uint8_t *)buf;"},
        // Valid C: a type word after a keyword or a type, a typedef's name
        // before a qualifier, a concept before `auto`.
        {"c", "static inline unsigned int long x;", ""},
        {"c", "int unsigned a; char signed b; double _Complex z;", ""},
        {"c", "foo_t const *p; size_t volatile n; bar_t const baz;", ""},
        {"c", "asm volatile (\"nop\");\n__asm__ __volatile__ (\"nop\");", ""},
        {"c", "typedef struct a_s a_t; return sizeof(struct a_s);", ""},
        {"cpp", "std::integral auto n = 1; operator int() const;", ""},
        {"c", "friend bool operator==(const a_t& x); virtual void run();", ""},
        // Other lines, preprocessor lines, comments and literals.
        {"c", "EXPORT\nint f(void);", ""},
        {"c", "#define EXTERN extern\n#define DECL(x) \\\n  FAR int x\nint y;", ""},
        {"c", "/* FAR struct */ s = \"FAR struct\"; c = 'a'; // CODE int", ""},
        {"cpp", "auto s = R\"x(FAR struct \" CODE int)x\";", ""},
        {"c", "n = 1'000 + 0x1e+FAR; FAR int k;", "n = 1'000 + 0x1e+FAR;     int k;"},
    };
    for (const auto& c : cases) {
        const auto* entry = languages::language_registry().by_name(c.language);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(blank_c_leading_macro_words(c.source, entry->grammar), c.blanked) << c.source;
    }
}

}  // namespace
}  // namespace quorvane::core::testing
