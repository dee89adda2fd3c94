// C++ and C# definitions get readable names; prototypes inside bodies none.
#include <gtest/gtest.h>

#include "quorvane/languages/name_rules.hpp"
#include "tree_fixture.hpp"

namespace quorvane::languages {
namespace {

using testing::ParsedTree;

// Names the two nodes by kind instead of by position, so a case can be written from the source
// text and the grammar's node names alone.
struct NameCase {
    const char* source;
    const char* definition_kind;  // the definition node
    const char* name_kind;        // the node the query captures as @name
    // Counts from zero through the whole tree. In `class Foo { ~Foo() {} }` identifier 0 is the
    // class name and identifier 1 belongs to the destructor.
    int name_index;               // which node of that kind
    // An empty optional means the definition must get no name, which is different from an empty
    // string.
    std::optional<std::string> expected;
};

// googletest finds this overload through the argument's namespace, so it must stay beside
// NameCase; without it a failing case would be printed as raw bytes.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.source; }

class CppName : public ::testing::TestWithParam<NameCase> {};

// The tree is a local that outlives both nodes, which matters because a TSNode only points into
// its tree.
TEST_P(CppName, FindsTheFunctionsOwnName) {
    const NameCase& c = GetParam();
    ParsedTree tree("cpp", c.source);
    const TSNode definition = tree.get(c.definition_kind);
    const TSNode name = tree.get(c.name_kind, c.name_index);
    EXPECT_EQ(cpp_symbol_name(name, definition, tree.source()), c.expected);
}

// The captured node is often a whole declarator, so the name has to be dug out of it: qualifiers,
// pointer or reference marks, parameters and template arguments all go, and `swap<int>(...)`
// becomes "swap". In `void g() { int f(int); }` declarator 0 is g itself, so index 1 selects the
// inner prototype, which gets no name; the same prototype inside a namespace keeps its name.
// Captures that are not functions pass through unchanged, including the angle brackets of
// `<vector>`.
INSTANTIATE_TEST_SUITE_P(
    Cases, CppName,
    ::testing::Values(NameCase{"void Widget::draw() {}", "function_definition", "function_declarator", 0, "draw"},
                      NameCase{"void app::Widget::draw() {}", "function_definition", "function_declarator", 0, "draw"},
                      NameCase{"char* name() { return 0; }", "function_definition", "pointer_declarator", 0, "name"},
                      NameCase{"int& ref() { return x; }", "function_definition", "reference_declarator", 0, "ref"},
                      NameCase{"int f(int);", "declaration", "function_declarator", 0, "f"},
                      NameCase{"namespace a { int f(int); }", "declaration", "function_declarator", 0, "f"},
                      NameCase{"void g() { int f(int); }", "declaration", "function_declarator", 1, std::nullopt},
                      NameCase{"bool operator==(const A&, const A&);", "declaration", "function_declarator", 0,
                               "operator=="},
                      NameCase{"Widget::~Widget() {}", "function_definition", "function_declarator", 0, "~Widget"},
                      NameCase{"template<> void swap<int>(int& a, int& b) {}", "function_definition",
                               "function_declarator", 0, "swap"},
                      NameCase{"class Box { };", "class_specifier", "type_identifier", 0, "Box"},
                      NameCase{"#include <vector>\n", "preproc_include", "system_lib_string", 0, "<vector>"}));

class CsharpName : public ::testing::TestWithParam<NameCase> {};

TEST_P(CsharpName, BuildsMemberNames) {
    const NameCase& c = GetParam();
    ParsedTree tree("csharp", c.source);
    const TSNode definition = tree.get(c.definition_kind);
    const TSNode name = tree.get(c.name_kind, c.name_index);
    EXPECT_EQ(csharp_symbol_name(name, definition, tree.source()), c.expected);
}

// Several names need the definition as well as the capture: the conversion cases capture only the
// target type, yet expect "explicit operator" or "implicit operator" before it. Line breaks inside
// a type are folded, so `Dictionary<string,` followed by an indented `int>` becomes
// "Dictionary<string, int>". An ordinary method keeps its identifier.
INSTANTIATE_TEST_SUITE_P(
    Cases, CsharpName,
    ::testing::Values(
        NameCase{"class A { public int this[int i] { get { return 0; } } }", "indexer_declaration", "this", 0,
                 "this[]"},
        NameCase{"class A { public static A operator +(A a, A b) { return a; } }", "operator_declaration", "+", 0,
                 "operator +"},
        NameCase{"class Foo { ~Foo() {} }", "destructor_declaration", "identifier", 1, "~Foo"},
        NameCase{"class A { public static explicit operator int(A a) { return 0; } }",
                 "conversion_operator_declaration", "predefined_type", 0, "explicit operator int"},
        NameCase{"class A { public static implicit operator int(A a) { return 0; } }",
                 "conversion_operator_declaration", "predefined_type", 0, "implicit operator int"},
        NameCase{"class A { public static implicit operator Dictionary<string,\n      int>(A a) { return null; } }",
                 "conversion_operator_declaration", "generic_name", 0, "implicit operator Dictionary<string, int>"},
        NameCase{"class A { void Run() {} }", "method_declaration", "identifier", 1, "Run"}));

}  // namespace
}  // namespace quorvane::languages
