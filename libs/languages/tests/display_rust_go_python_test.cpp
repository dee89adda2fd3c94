// Displays of Rust, Go and Python definitions.
#include "display_fixture.hpp"

namespace quorvane::languages {
namespace {

using testing::DisplayCase;
using K = SymbolKind;
using V = std::vector<std::string>;

// struct_with_fields(2) gives "struct S { f0: u8, f1: u8, }". The table calls it with 6 and 7 to
// sit on both sides of the row limit: six fields are all shown without a badge, and the seventh
// brings "7 fields" while the rows stay at six.
std::string struct_with_fields(int n) {
    std::string s = "struct S {";
    for (int i = 0; i < n; ++i) s += " f" + std::to_string(i) + ": u8,";
    return s + " }";
}

// Called with 9, one more than the eight variant rows that are shown, so the "9 variants" badge
// stands in for V8. The pub checks that visibility comes before the count.
std::string enum_with_variants(int n) {
    std::string s = "pub enum E {";
    for (int i = 0; i < n; ++i) s += " V" + std::to_string(i) + ",";
    return s + " }";
}

// The three languages have a suite each, so the instantiation name Table can be reused: GoogleTest
// joins it with the suite name, as in Table/RustDisplay.
class RustDisplay : public ::testing::TestWithParam<DisplayCase> {};
TEST_P(RustDisplay, Renders) { testing::expect_display(GetParam()); }

// Any restricted form such as pub(crate) or pub(super) shortens to "pub". The return type is shown
// as written, so an explicit "-> ()" keeps its arrow while a missing one has none. A receiver is a
// key without a value, and "self: Box<Self>" is reduced to "self". A pattern parameter keeps its
// whole pattern as the key. Trait methods count with or without a body, which makes two in T. An
// impl is looked up by its type, Point, while the label also names the trait. An empty impl gets
// no count badge.
INSTANTIATE_TEST_SUITE_P(
    Table, RustDisplay,
    ::testing::Values(
        DisplayCase{"rust",
                    "pub(crate) fn f() -> Result<(), E> {}",
                    "f",
                    K::Function,
                    "fn f \u2192 Result<(), E>",
                    {"pub"},
                    {}},
        DisplayCase{"rust", "fn g() {}", "g", K::Function, "fn g", {}, {}},
        DisplayCase{"rust", "fn h() -> () {}", "h", K::Function, "fn h \u2192 ()", {}, {}},
        DisplayCase{"rust",
                    "pub async fn a(&mut self, x: i32, (p, q): (u8, u8)) { let s = \"async fn\"; }",
                    "a",
                    K::Function,
                    "fn a",
                    {"pub", "async"},
                    {"&mut self @receiver", "x: i32 @param", "(p, q): (u8, u8) @param"}},
        DisplayCase{"rust", "async unsafe fn b() {}", "b", K::Function, "fn b", {}, {}},
        DisplayCase{"rust", "fn c(self: Box<Self>) {}", "c", K::Function, "fn c", {}, {"self @receiver"}},
        DisplayCase{
            "rust",
            struct_with_fields(6),
            "S",
            K::Struct,
            "struct S",
            {},
            {"f0: u8 @field", "f1: u8 @field", "f2: u8 @field", "f3: u8 @field", "f4: u8 @field", "f5: u8 @field"}},
        DisplayCase{
            "rust",
            struct_with_fields(7),
            "S",
            K::Struct,
            "struct S",
            {"7 fields"},
            {"f0: u8 @field", "f1: u8 @field", "f2: u8 @field", "f3: u8 @field", "f4: u8 @field", "f5: u8 @field"}},
        DisplayCase{"rust",
                    enum_with_variants(9),
                    "E",
                    K::Enum,
                    "enum E",
                    {"pub", "9 variants"},
                    {"V0 @variant", "V1 @variant", "V2 @variant", "V3 @variant", "V4 @variant", "V5 @variant",
                     "V6 @variant", "V7 @variant"}},
        DisplayCase{"rust", "enum F { A, B }", "F", K::Enum, "enum F", {}, {"A @variant", "B @variant"}},
        DisplayCase{
            "rust", "pub trait T { fn a(&self); fn b(&self) {} }", "T", K::Trait, "trait T", {"pub", "2 methods"}, {}},
        DisplayCase{"rust",
                    "impl Display for Point { fn fmt(&self) {} fn x(&self) {} }",
                    "Point",
                    K::Impl,
                    "impl Display for Point",
                    {"2 methods"},
                    {}},
        DisplayCase{"rust", "impl Point {}", "Point", K::Impl, "impl Point", {}, {}},
        DisplayCase{"rust", "const MAX: usize = 4;", "MAX", K::Const, "const MAX", {}, {"type: usize @field"}},
        DisplayCase{"rust", "pub static N: u8 = 1;", "N", K::Static, "static N", {"pub"}, {}},
        DisplayCase{"rust", "pub(super) type Id = u64;", "Id", K::TypeAlias, "type Id", {"pub"}, {}},
        DisplayCase{"rust", "mod m {}", "m", K::Module, "mod m", {}, {}},
        DisplayCase{"rust", "use std::fmt;", "std::fmt", K::Import, "use std::fmt", {}, {}}));

// Go snippets begin with "package m" because a Go source file has to open with a package clause.
class GoDisplay : public ::testing::TestWithParam<DisplayCase> {};
TEST_P(GoDisplay, Renders) { testing::expect_display(GetParam()); }

// "exported" depends on an upper-case first letter, and "Ét" shows that letters beyond ASCII
// count. In T, "B, C string" is one declaration and gives one row under its first name, so seven
// declarations make "7 fields"; the embedded io.Reader has an empty key. An embedded interface
// counts among the methods. Constant values are limited to 30 characters with their quotes: 28
// digits and two quotes fit exactly, while Long has 39 and keeps the opening quote, 26 digits and
// the dots. Import names carry quotes that the label drops.
INSTANTIATE_TEST_SUITE_P(
    Table, GoDisplay,
    ::testing::Values(
        DisplayCase{"go",
                    "package m\nfunc (s *Server) Start(ctx context.Context) error { return nil }\n",
                    "Start",
                    K::Function,
                    "func Start \u2192 error",
                    {"exported"},
                    {"(s *Server) @receiver", "ctx: context.Context @param"}},
        DisplayCase{"go",
                    "package m\nfunc f() (int, error) { return 0, nil }\n",
                    "f",
                    K::Function,
                    "func f \u2192 (int, error)",
                    {},
                    {}},
        DisplayCase{"go", "package m\nfunc f(int, string) {}\n", "f", K::Function, "func f", {}, {}},
        DisplayCase{
            "go", "package m\nfunc f(a, b int, rest ...int) {}\n", "f", K::Function, "func f", {}, {"a: int @param"}},
        DisplayCase{"go", "package m\nfunc \u00c9t() {}\n", "\u00c9t", K::Function, "func \u00c9t", {"exported"}, {}},
        DisplayCase{"go",
                    "package m\ntype T struct {\n A int\n B, C string\n io.Reader\n D int\n E int\n F int\n G int\n}\n",
                    "T",
                    K::Struct,
                    "type T struct",
                    {"exported", "7 fields"},
                    {"A: int @field", "B: string @field", ": io.Reader @field", "D: int @field", "E: int @field",
                     "F: int @field"}},
        DisplayCase{"go",
                    "package m\ntype r interface { Read() error; Close(); io.Writer }\n",
                    "r",
                    K::Interface,
                    "type r interface",
                    {"3 methods"},
                    {}},
        DisplayCase{"go",
                    "package m\nconst Long = \"0123456789012345678901234567890123456\"\n",
                    "Long",
                    K::Const,
                    "const Long",
                    {"exported"},
                    {"value: \"01234567890123456789012345... @field"}},
        DisplayCase{"go",
                    "package m\nconst s = \"0123456789012345678901234567\"\n",
                    "s",
                    K::Const,
                    "const s",
                    {},
                    {"value: \"0123456789012345678901234567\" @field"}},
        DisplayCase{"go", "package m\nimport \"net/http\"\n", "\"net/http\"", K::Import, "net/http", {}, {}}));

// Indentation and line breaks are part of Python's syntax, so the snippets keep them as \n and
// leading spaces; changing them can change what is parsed.
class PythonDisplay : public ::testing::TestWithParam<DisplayCase> {};
TEST_P(PythonDisplay, Renders) { testing::expect_display(GetParam()); }

// A default wins over an annotation in the value: "x: int = 3" shows 3, while "x: int" shows int.
// A first parameter self is a receiver, but cls with a default in second place is an ordinary
// parameter. Stars stay in the key. "__" counts as dunder and "_" does not. Each base class has
// its own row, and the keyword argument metaclass=M is not among them. The decorated method b
// counts toward "3 methods".
INSTANTIATE_TEST_SUITE_P(
    Table, PythonDisplay,
    ::testing::Values(
        DisplayCase{"python",
                    "@app.route('/x')\nasync def index(request):\n    pass\n",
                    "index",
                    K::Function,
                    "def index",
                    {"async"},
                    {"request @param"}},
        DisplayCase{"python",
                    "def __init__(self, *args, **kwargs): pass\n",
                    "__init__",
                    K::Function,
                    "def __init__",
                    {"dunder"},
                    {"self @receiver", "*args @param", "**kwargs @param"}},
        DisplayCase{"python",
                    "def f(x: int = 3, cls=None, y: str = 'a'): pass\n",
                    "f",
                    K::Function,
                    "def f",
                    {},
                    {"x: 3 @param", "cls: None @param", "y: 'a' @param"}},
        DisplayCase{"python",
                    "def f(self: A, x: int): pass\n",
                    "f",
                    K::Function,
                    "def f",
                    {},
                    {"self @receiver", "x: int @param"}},
        DisplayCase{"python", "def __(): pass\n", "__", K::Function, "def __", {"dunder"}, {}},
        DisplayCase{"python", "def _(): pass\n", "_", K::Function, "def _", {}, {}},
        DisplayCase{
            "python",
            "class A(B, mod.C, metaclass=M):\n    def a(self): pass\n    @property\n    def b(self): pass\n    def c(self): pass\n",
            "A",
            K::Class,
            "class A",
            {"3 methods"},
            {"base: B @base", "base: mod.C @base"}},
        DisplayCase{"python", "import os.path\n", "os.path", K::Import, "import os.path", {}, {}}));

// The queries hand Python the inner definition; given the decorated node,
// the renderer adds the decorators.
TEST(PythonDisplay, DecoratedDefinitionsShowTheirDecorators) {
    // DisplayCase does not fit here, since expect_display would search through the queries and
    // could not pass in the outer node.
    struct Case {
        const char* source;
        SymbolKind kind;
        const char* name;
        V badges;
        V rows;
    };
    // Decorators come first, in source order, ahead of "async", "dunder" and the method count.
    // Their arguments are dropped, so "@app.route('/x', methods=['GET'])" becomes "@app.route",
    // and the space in "@ staticmethod" disappears.
    const Case cases[] = {
        {"@app.route('/x', methods=['GET'])\nasync def index(request):\n    pass\n",
         K::Function,
         "index",
         {"@app.route", "async"},
         {"request @param"}},
        {"@ staticmethod\n@cache\ndef __s__(): pass\n",
         K::Function,
         "__s__",
         {"@staticmethod", "@cache", "dunder"},
         {}},
        {"@dataclass(frozen=True)\nclass P(Base):\n    def a(self): pass\n",
         K::Class,
         "P",
         {"@dataclass", "1 methods"},
         {"base: Base @base"}},
    };
    for (const Case& c : cases) {
        // The tree stays alive for the whole iteration because the node passed to the renderer
        // points into it.
        testing::ParsedTree tree("python", c.source);
        const SymbolDisplay d = render_symbol_display("python", c.kind, tree.get("decorated_definition"), c.name,
                                                      tree.source(), std::nullopt);
        // Badges and rows are what the outer node could change, so the label is not compared here.
        EXPECT_EQ(d.badges, c.badges) << c.source;
        EXPECT_EQ(testing::row_words(d), c.rows) << c.source;
    }
}

}  // namespace
}  // namespace quorvane::languages
