// Whether a header is C++ or C, past comments and __cplusplus guards.
#include <gtest/gtest.h>

#include "quorvane/languages/cpp_header.hpp"

namespace quorvane::languages {
namespace {

// The content is a whole header as one string, and cpp is the verdict expected for it.
struct HeaderCase {
    const char* what;
    const char* content;
    bool cpp;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// HeaderCase. A failing case is then reported by its description instead of a dump of bytes.
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.what; }

class HeaderDetection : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderDetection, DecidesCppOrC) { EXPECT_EQ(looks_like_cpp_header(GetParam().content), GetParam().cpp); }

INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderDetection,
    ::testing::Values(
        HeaderCase{"plain C", "#include <stdio.h>\nint f(void);\n", false},
        HeaderCase{"mark only in a line comment", "// uses std::vector\nint f(void);\n", false},
        HeaderCase{"mark only in a block comment", "/* class Foo {\n */\nint f(void);\n", false},
        HeaderCase{"class under ifdef __cplusplus", "#ifdef __cplusplus\nclass Foo {\n#endif\n", false},
        HeaderCase{"class under ifndef __cplusplus", "#ifndef __cplusplus\nclass Foo {\n#endif\n", true},
        HeaderCase{"class in the else of ifndef", "#ifndef __cplusplus\nint x;\n#else\nclass Foo {\n#endif\n", false},
        HeaderCase{"class in the else of ifdef", "#ifdef __cplusplus\nint x;\n#else\nclass Foo {\n#endif\n", true},
        HeaderCase{"mark outside the guard", "#ifdef __cplusplus\nextern \"C\" {\n#endif\nclass Foo {\n", true},
        HeaderCase{"condition with ||", "#if defined(__cplusplus) || defined(SWIG)\nnamespace a {\n#endif\n", true},
        HeaderCase{"if defined(__cplusplus)", "#if defined(__cplusplus)\nnamespace a {\n#endif\n", false},
        HeaderCase{"if !defined(__cplusplus) else", "#if !defined(__cplusplus)\nint a;\n#else\nnamespace a {\n#endif\n",
                   false},
        HeaderCase{"elif __cplusplus", "#if FOO\nint a;\n#elif __cplusplus\nnamespace a {\n#endif\n", false},
        HeaderCase{"mark inside a string literal", "const char* s = \"std::string\";\n", true},
        HeaderCase{"nullptr", "void* p = nullptr;\n", true},
        HeaderCase{"nullptr_t alone", "typedef int nullptr_t;\n", false},
        HeaderCase{"ifdef with trailing comment", "#ifdef __cplusplus // C++ only\nclass Foo {\n#endif\n", false},
        HeaderCase{"ifdef with trailing block comment", "#ifdef __cplusplus /* x */\nclass Foo {\n#endif\n", false},
        HeaderCase{"access label", "struct A {\npublic:\n};\n", true},
        HeaderCase{"base list", "struct B : public A {\n};\n", true},
        HeaderCase{"template", "template <typename T>\nT f();\n", true},
        HeaderCase{"standard header", "#include <vector>\n", true},
        HeaderCase{"using namespace", "using namespace std;\n", true},
        HeaderCase{"block comment that looks closed by its own star", "/*/\nclass Foo {\n*/\nint x;\n", false},
        HeaderCase{"unterminated block comment", "int x; /*\nclass Foo {\n", false}));

// The argument is the text after the directive, leading space included. A condition that needs
// __cplusplus is CppOnly, its negation is COnly with or without parentheses and spaces, and one
// that can hold either way is Neither.
TEST(CplusplusCondition, ReadsTheCondition) {
    EXPECT_EQ(cplusplus_condition(" defined(__cplusplus)"), CplusplusCondition::CppOnly);
    EXPECT_EQ(cplusplus_condition(" __cplusplus >= 201103L"), CplusplusCondition::CppOnly);
    EXPECT_EQ(cplusplus_condition(" !defined(__cplusplus)"), CplusplusCondition::COnly);
    EXPECT_EQ(cplusplus_condition(" ! defined __cplusplus"), CplusplusCondition::COnly);
    EXPECT_EQ(cplusplus_condition(" defined(__cplusplus) || defined(FOO)"), CplusplusCondition::Neither);
    EXPECT_EQ(cplusplus_condition(" FOO"), CplusplusCondition::Neither);
}

// The same "int x;" passes for "cc" and fails for "h", so the extension decides first and the
// content matters for "h". An empty "hpp" passes as well.
TEST(CppContentCheck, OnlyHeadersAreExamined) {
    EXPECT_TRUE(cpp_content_check("cc", "int x;"));
    EXPECT_TRUE(cpp_content_check("hpp", ""));
    EXPECT_FALSE(cpp_content_check("h", "int x;"));
    EXPECT_TRUE(cpp_content_check("h", "namespace a {\n}"));
}

}  // namespace
}  // namespace quorvane::languages
