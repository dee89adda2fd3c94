// Displays of C and C++ definitions.
#include "display_fixture.hpp"

namespace quorvane::languages {
namespace {

using testing::DisplayCase;
using K = SymbolKind;

// Builds a struct on one line with n int fields: c_struct(2) gives "struct S { int f0; int f1;
// };". Numbered names let the expected rows show which fields were kept and in what order.
std::string c_struct(int n) {
    std::string s = "struct S {";
    for (int i = 0; i < n; ++i) s += " int f" + std::to_string(i) + ";";
    return s + " };";
}

// The last value keeps its trailing comma, which C accepts: c_enum(2) gives "enum E { V0, V1, };".
std::string c_enum(int n) {
    std::string s = "enum E {";
    for (int i = 0; i < n; ++i) s += " V" + std::to_string(i) + ",";
    return s + " };";
}

// The leading colons are needed: inside this namespace a plain testing means
// quorvane::languages::testing from the fixture header, which has DisplayCase and expect_display
// but not GoogleTest's classes.
class CDisplay : public ::testing::TestWithParam<DisplayCase> {};
// The ASSERTs inside expect_display return from that function alone, not from the test body. That
// is enough here because nothing follows the call.
TEST_P(CDisplay, Renders) { testing::expect_display(GetParam()); }

// A prototype gets the "declaration" badge and a function with a body does not. A void return
// leaves out the arrow, and (void) gives no parameter rows. Declarator parts are folded into the
// type, so "int xs[10]" reads "xs: int [10]" and "int (*f)(int)" reads "f: int (*)(int)". Names
// that share one declaration get a row each, as a and b do in the union. Nine fields give a count
// badge but six rows, f0 to f5, while the union's four give no badge. An anonymous struct body in
// a typedef shrinks to "struct {…}".
INSTANTIATE_TEST_SUITE_P(
    Table, CDisplay,
    ::testing::Values(
        DisplayCase{"c",
                    "static const char *name_of(int id);",
                    "name_of",
                    K::Function,
                    "name_of() \u2192 const char *",
                    {"declaration", "static"},
                    {"id: int @param"}},
        DisplayCase{"c", "void reset(void) {}", "reset", K::Function, "reset()", {}, {}},
        DisplayCase{"c",
                    "int log_msg(const char *fmt, ...);",
                    "log_msg",
                    K::Function,
                    "log_msg() \u2192 int",
                    {"declaration"},
                    {"fmt: const char * @param", "... @param"}},
        DisplayCase{"c", "int **grid(void) { return 0; }", "grid", K::Function, "grid() \u2192 int **", {}, {}},
        DisplayCase{"c",
                    "int apply(int (*f)(int), int xs[10]) { return 0; }",
                    "apply",
                    K::Function,
                    "apply() \u2192 int",
                    {},
                    {"f: int (*)(int) @param", "xs: int [10] @param"}},
        DisplayCase{"c",
                    c_struct(9),
                    "S",
                    K::Struct,
                    "struct S",
                    {"9 fields"},
                    {"f0: int @field", "f1: int @field", "f2: int @field", "f3: int @field", "f4: int @field",
                     "f5: int @field"}},
        DisplayCase{
            "c",
            "union U { int a, b; char name[10]; unsigned long long int very_long_type_name_here_x_y_z_w_v_u; };",
            "U",
            K::Struct,
            "union U",
            {},
            {"a: int @field", "b: int @field", "name: char [10] @field",
             "very_long_type_name_here_x_y_z_w_v_u: unsigned long long int @field"}},
        DisplayCase{"c",
                    c_enum(8),
                    "E",
                    K::Enum,
                    "enum E",
                    {"8 values"},
                    {"V0 @field", "V1 @field", "V2 @field", "V3 @field", "V4 @field", "V5 @field"}},
        DisplayCase{"c", "enum F { A = 1 << 2, B };", "F", K::Enum, "enum F", {}, {"A: 1 << 2 @field", "B @field"}},
        DisplayCase{"c",
                    "typedef struct { int x; } point;",
                    "point",
                    K::TypeAlias,
                    "typedef point",
                    {},
                    {"type: struct {\u2026} @field"}},
        DisplayCase{"c",
                    "typedef struct node node_t;",
                    "node_t",
                    K::TypeAlias,
                    "typedef node_t",
                    {},
                    {"type: struct node @field"}},
        DisplayCase{"c",
                    "typedef unsigned long size;",
                    "size",
                    K::TypeAlias,
                    "typedef size",
                    {},
                    {"type: unsigned long @field"}},
        DisplayCase{"c",
                    "typedef int (*cb_t)(void *);",
                    "cb_t",
                    K::TypeAlias,
                    "typedef cb_t",
                    {},
                    {"type: int (*)(void *) @field"}},
        DisplayCase{"c", "#include <stdio.h>\n", "<stdio.h>", K::Import, "#include <stdio.h>", {}, {}}));

// A type of 45 characters comes back as 37 of them plus three dots, which makes 40 in total: the
// dots count toward the limit.
TEST(CDisplay, LongFieldTypesAreCut) {
    const std::string type(45, 'T');
    const auto d = testing::render_definition("c", "struct S { " + type + " x; };", "S", K::Struct);
    ASSERT_TRUE(d.has_value());
    // This has to stop the test on a mismatch, since the next line indexes the first row and an
    // empty vector has none.
    ASSERT_EQ(d->details.size(), 1u);
    EXPECT_EQ(d->details[0].value, std::string(37, 'T') + "...");
}

// C++ has its own suite because the language is part of what is tested: the same "typedef unsigned
// long size;" appears in both tables, parsed once as C and once as C++.
class CppDisplay : public ::testing::TestWithParam<DisplayCase> {};
// GoogleTest runs this body once per table row, so a failing snippet does not keep the later ones
// from running.
TEST_P(CppDisplay, Renders) { testing::expect_display(GetParam()); }

// Badges are compared in order, so "declaration" must come before "virtual", and "pure virtual"
// last. "= delete" and "= default" stand in place of "declaration". A trailing return type
// replaces auto in the label, and constructors and destructors have no arrow. An unnamed parameter
// such as "const A&" becomes a row key without a value. In Three, the prototype a, the defined b
// and the template c make "3 methods", while "int x, *y" splits into two rows with the star moved
// into y's type. Base classes come before the fields, and an enum's underlying type is a badge.
INSTANTIATE_TEST_SUITE_P(
    Table, CppDisplay,
    ::testing::Values(
        DisplayCase{"cpp",
                    "class A { virtual int size() const override = 0; };",
                    "size",
                    K::Function,
                    "size() \u2192 int",
                    {"declaration", "virtual", "const", "override", "pure virtual"},
                    {}},
        DisplayCase{"cpp",
                    "auto Widget::count() const -> std::size_t { return 0; }",
                    "count",
                    K::Function,
                    "Widget::count() \u2192 std::size_t",
                    {"const"},
                    {}},
        DisplayCase{
            "cpp", "class A { A(const A&) = delete; };", "A", K::Function, "A()", {"= delete"}, {"const A& @param"}},
        DisplayCase{"cpp", "A::~A() = default;", "~A", K::Function, "A::~A()", {"= default"}, {}},
        DisplayCase{"cpp",
                    "template <typename T> constexpr T& pick(T& a, T& b) noexcept { return a; }",
                    "pick",
                    K::Function,
                    "pick() \u2192 T &",
                    {"template", "constexpr", "noexcept"},
                    {"a: T & @param", "b: T & @param"}},
        DisplayCase{"cpp", "static inline void tick() {}", "tick", K::Function, "tick()", {"static", "inline"}, {}},
        DisplayCase{"cpp",
                    "class A { explicit A(int v); };",
                    "A",
                    K::Function,
                    "A()",
                    {"declaration", "explicit"},
                    {"v: int @param"}},
        DisplayCase{"cpp",
                    "template <typename T> class Box final : public Base<T> { T v; };",
                    "Box",
                    K::Class,
                    "class Box",
                    {"template", "final"},
                    {"bases: public Base<T> @field", "v: T @field"}},
        DisplayCase{"cpp", "class One { void a(); };", "One", K::Class, "class One", {"1 method"}, {}},
        DisplayCase{"cpp",
                    "struct Three { void a(); int b() { return 0; } template <class U> void c(); int x, *y; };",
                    "Three",
                    K::Struct,
                    "struct Three",
                    {"3 methods"},
                    {"x: int @field", "y: int * @field"}},
        DisplayCase{"cpp",
                    "enum class Color : unsigned char { Red, Green };",
                    "Color",
                    K::Enum,
                    "enum class Color",
                    {": unsigned char"},
                    {"Red @field", "Green @field"}},
        DisplayCase{"cpp",
                    "template <typename T> using Vec = std::vector<T>;",
                    "Vec",
                    K::TypeAlias,
                    "using Vec",
                    {"template"},
                    {"type: std::vector<T> @field"}},
        DisplayCase{"cpp",
                    "typedef unsigned long size;",
                    "size",
                    K::TypeAlias,
                    "typedef size",
                    {},
                    {"type: unsigned long @field"}},
        DisplayCase{"cpp", "namespace app::core { }", "app::core", K::Module, "namespace app::core", {}, {}},
        DisplayCase{"cpp", "#include \"a.h\"\n", "\"a.h\"", K::Import, "#include \"a.h\"", {}, {}}));

}  // namespace
}  // namespace quorvane::languages
