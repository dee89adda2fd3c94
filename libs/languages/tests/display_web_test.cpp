// Displays of TypeScript, JavaScript, CSS and HTML definitions.
#include <set>

#include "display_fixture.hpp"

namespace quorvane::languages {
namespace {

using testing::DisplayCase;
using K = SymbolKind;

// Builds an enum with n numbered members and one quoted member at the end. With n = 2 the text is
// `enum E { M0 = 0, M1 = 1, "quoted" }`; the comma after each numbered member keeps the list valid
// when the quoted one follows, and n = 0 leaves the quoted member alone.
std::string ts_enum(int n) {
    std::string s = "enum E {";
    for (int i = 0; i < n; ++i) s += " M" + std::to_string(i) + " = " + std::to_string(i) + ",";
    return s + " \"quoted\" }";
}

// The empty fixture only carries the parameter type. The plain TEST further down uses the same
// suite name without clashing, because the instantiation prefix makes the parameterized suite
// "Table/TypeScriptDisplay"; googletest refuses to mix fixture classes within one suite name.
class TypeScriptDisplay : public ::testing::TestWithParam<DisplayCase> {};
// The body has no logic of its own, so a new case needs only a new table row.
TEST_P(TypeScriptDisplay, Renders) { testing::expect_display(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Table, TypeScriptDisplay,
    ::testing::Values(
        DisplayCase{"typescript",
                    "export function f(a, b?: number, ...rest: string[]) {}",
                    "f",
                    K::Function,
                    "function f",
                    {"export"},
                    {"a @param", "b?: number @param", "...rest: string[] @param"}},
        DisplayCase{
            "typescript", "export const load = async () => {}", "load", K::Function, "function load", {"async"}, {}},
        DisplayCase{"typescript",
                    "class A { constructor(x = 1) {} }",
                    "constructor",
                    K::Function,
                    "constructor",
                    {"constructor"},
                    {"x @param"}},
        DisplayCase{"typescript",
                    ts_enum(10),
                    "E",
                    K::Enum,
                    "enum E",
                    {},
                    {"M0 @variant", "M1 @variant", "M2 @variant", "M3 @variant", "M4 @variant", "M5 @variant",
                     "M6 @variant", "M7 @variant"}},
        DisplayCase{"typescript", "enum F { A, \"b\" }", "F", K::Enum, "enum F", {}, {"A @variant"}},
        DisplayCase{"typescript",
                    "export interface I extends J, K { a: number; b(): void }",
                    "I",
                    K::Interface,
                    "interface I",
                    {"export", "2 fields"},
                    {"extends: J, K @base"}},
        DisplayCase{"typescript",
                    "class A extends B implements C { m() {} n() {} }",
                    "A",
                    K::Class,
                    "class A",
                    {"2 methods"},
                    {"extends: B implements C @base"}},
        DisplayCase{"typescript", "class A implements C {}", "A", K::Class, "class A", {}, {"extends: C @base"}},
        DisplayCase{"typescript", "let x: number = 1", "x", K::Const, "let x", {}, {"type: number @field"}},
        DisplayCase{"typescript", "export const y = 2", "y", K::Const, "const y", {"export"}, {}},
        DisplayCase{"typescript",
                    "type Id = string | number",
                    "Id",
                    K::TypeAlias,
                    "type Id",
                    {},
                    {"=: string | number @field"}},
        DisplayCase{"typescript",
                    "type L = " + std::string(60, 'A'),
                    "L",
                    K::TypeAlias,
                    "type L",
                    {},
                    {"=: " + std::string(47, 'A') + "... @field"}},
        DisplayCase{"typescript", "import { a } from './a';", "'./a'", K::Import, "./a", {}, {}}));

// Calls the renderer directly so that the test, not the shared helper, picks the definition node.
TEST(TypeScriptDisplay, ExportedArrowOnItsDeclarator) {
    // Given the declarator as its definition node, the export statement is two steps up.
    testing::ParsedTree tree("typescript", "export const load = async (a) => {}");
    const SymbolDisplay d = render_symbol_display("typescript", K::Function, tree.get("variable_declarator"), "load",
                                                  tree.source(), std::nullopt);
    // The label is the bare name here, whereas the table's similar `export const load` source
    // expects "function load" and only the "async" badge.
    EXPECT_EQ(d.label, "load");
    // Vectors are compared element by element, so the order of the badges counts too: "export"
    // comes before "async".
    EXPECT_EQ(d.badges, (std::vector<std::string>{"export", "async"}));
    EXPECT_EQ(testing::row_words(d), std::vector<std::string>{"a @param"});
    // Parsed as typescript but rendered as "tsx", so both language names must lead to the same
    // display rules. A `var` declaration is labelled "const", while the table shows that `let`
    // keeps its own keyword.
    testing::ParsedTree var("typescript", "var y = 2");
    EXPECT_EQ(
        render_symbol_display("tsx", K::Const, var.get("variable_declarator"), "y", var.source(), std::nullopt).label,
        "const y");
}

// Three of the cases share one class source and differ only in the accessor looked up: `len`
// expects "getter", `v` expects "setter" plus its parameter row, and the static getter `size`
// expects no badge at all.
class JavaScriptDisplay : public ::testing::TestWithParam<DisplayCase> {};
TEST_P(JavaScriptDisplay, Renders) { testing::expect_display(GetParam()); }

// Values are summarised instead of copied: an object becomes its key count, an array its item
// count, and a call keeps its callee but loses its arguments, so `compute(1)` reads "compute()". A
// short literal such as 8080 stays as it is, and an arrow function gives no value row.
// Destructured parameters shrink to "{ ... }" or "[ ... ]". The method badge has no singular form,
// hence "1 methods".
INSTANTIATE_TEST_SUITE_P(
    Table, JavaScriptDisplay,
    ::testing::Values(
        DisplayCase{"javascript",
                    "function f({a, b}, [c], d = 1, ...rest) {}",
                    "f",
                    K::Function,
                    "function f",
                    {},
                    {"{ ... } @param", "[ ... ] @param", "d: 1 @param", "...rest @param"}},
        DisplayCase{"javascript", "function* gen() {}", "gen", K::Function, "function gen", {"generator"}, {}},
        DisplayCase{"javascript",
                    "class A { static get size() {} get len() {} set v(x) {} }",
                    "size",
                    K::Function,
                    "size",
                    {},
                    {}},
        DisplayCase{"javascript",
                    "class A { static get size() {} get len() {} set v(x) {} }",
                    "len",
                    K::Function,
                    "len",
                    {"getter"},
                    {}},
        DisplayCase{"javascript",
                    "class A { static get size() {} get len() {} set v(x) {} }",
                    "v",
                    K::Function,
                    "v",
                    {"setter"},
                    {"x @param"}},
        DisplayCase{"javascript",
                    "export class A extends B { m() {} }",
                    "A",
                    K::Class,
                    "class A",
                    {"export", "1 methods"},
                    {"extends: B @base"}},
        DisplayCase{"javascript", "const PORT = 8080", "PORT", K::Const, "const PORT", {}, {"value: 8080 @field"}},
        DisplayCase{
            "javascript", "let o = { a: 1, b: 2 }", "o", K::Const, "let o", {}, {"value: {...} (2 keys) @field"}},
        DisplayCase{
            "javascript", "const a = [1, 2, 3]", "a", K::Const, "const a", {}, {"value: [...] (3 items) @field"}},
        DisplayCase{"javascript", "const m = new Map()", "m", K::Const, "const m", {}, {"value: new Map() @field"}},
        DisplayCase{"javascript", "const c = compute(1)", "c", K::Const, "const c", {}, {"value: compute() @field"}},
        DisplayCase{"javascript", "const f = () => 1", "f", K::Const, "const f", {}, {}},
        DisplayCase{"javascript", "import x from \"./x.js\"", "\"./x.js\"", K::Import, "./x.js", {}, {}}));

class CssDisplay : public ::testing::TestWithParam<DisplayCase> {};
TEST_P(CssDisplay, Renders) { testing::expect_display(GetParam()); }

// The `#main` rule has eight declarations but expects six rows, a to f, which fixes the row limit
// for CSS. `!important` stays part of the value. The keyframes case expects no rows although its
// block contains a declaration, and the import's label drops the quotes that its name keeps.
INSTANTIATE_TEST_SUITE_P(
    Table, CssDisplay,
    ::testing::Values(
        DisplayCase{"css",
                    ".btn { color: red; margin: 0 auto !important; }",
                    "btn",
                    K::Class,
                    ".btn",
                    {},
                    {"color: red @property", "margin: 0 auto !important @property"}},
        DisplayCase{"css",
                    "#main { a: 1; b: 2; c: 3; d: 4; e: 5; f: 6; g: 7; h: 8 }",
                    "main",
                    K::Const,
                    "#main",
                    {},
                    {"a: 1 @property", "b: 2 @property", "c: 3 @property", "d: 4 @property", "e: 5 @property",
                     "f: 6 @property"}},
        DisplayCase{"css", ":root { --bg: #fff; }", "root", K::Module, ":root", {}, {"--bg: #fff @property"}},
        DisplayCase{
            "css", "@keyframes spin { from { top: 0 } }", "spin", K::Animation, "@keyframes spin", {"animation"}, {}},
        DisplayCase{"css", "@import url(\"a.css\");", "\"a.css\"", K::Import, "@import a.css", {}, {}}));

// Tries selectors of growing depth and compares the presence of rows with a distance measured in
// the parsed tree, so the expectation follows the real tree shape instead of a fixed depth.
TEST(CssDisplay, RuleSetsAreFoundUpToFiveLevelsUp) {
    // Each :not( ) wraps the class selector two levels deeper; the rows appear
    // exactly while the rule set lies within five ancestors.
    std::set<bool> seen;
    // With the selector list as the one node between `.x` and its rule set, the distances are 2,
    // 4, 6 and 8: the first two passes expect a row, the last two none.
    for (int nesting = 0; nesting < 4; ++nesting) {
        std::string selector = ".x";
        // Wraps from the inside out, so nesting = 2 gives `a:not(a:not(.x))` and the source still
        // holds a single class selector for the lookup below.
        for (int i = 0; i < nesting; ++i) selector = "a:not(" + selector + ")";
        testing::ParsedTree tree("css", selector + " { color: red }");
        const TSNode node = tree.get("class_selector");
        // Starts at 1 because the loop stops on reaching the rule set without counting that last
        // step; a rule set that is the direct parent leaves steps at 1.
        int steps = 1;
        // parent_of yields an empty optional above the root, so n has to be tested before it is
        // dereferenced.
        for (auto n = parent_of(node); n && node_kind(*n) != "rule_set"; n = parent_of(*n)) ++steps;
        const SymbolDisplay d = render_symbol_display("css", K::Class, node, "x", tree.source(), std::nullopt);
        // The rule has one declaration, so one row means the rule set was found and zero means the
        // search gave up.
        EXPECT_EQ(d.details.size(), steps <= 5 ? 1u : 0u) << selector << " at " << steps;
        seen.insert(steps <= 5);
    }
    // Without this check, a grammar change that moved all four depths to one side of the limit
    // would let the loop pass while the limit itself went untested.
    EXPECT_EQ(seen.size(), 2u) << "both sides of the limit are exercised";
}

class HtmlDisplay : public ::testing::TestWithParam<DisplayCase> {};
TEST_P(HtmlDisplay, Renders) { testing::expect_display(GetParam()); }

// Not every attribute is shown: `target` gets no row, and the input element lists four of its five
// attributes, leaving out `title`. The unquoted `lang=en` reads like a quoted value. Text comes
// from the element's own text nodes, so "two" inside the nested `<b>` is skipped and the remaining
// pieces are joined with a space as "one three".
INSTANTIATE_TEST_SUITE_P(
    Table, HtmlDisplay,
    ::testing::Values(
        DisplayCase{"html",
                    "<a href='/x' target='_blank' class='btn'>Home</a>",
                    "a",
                    K::Element,
                    "<a>",
                    {},
                    {"href: /x @attribute", "class: btn @attribute", "text: Home @text"}},
        DisplayCase{"html",
                    "<input id=\"i\" name=\"n\" value=\"v\" placeholder=\"p\" title=\"t\">",
                    "input",
                    K::Element,
                    "<input>",
                    {},
                    {"id: i @attribute", "name: n @attribute", "value: v @attribute", "placeholder: p @attribute"}},
        DisplayCase{"html",
                    "<p lang=en>one <b>two</b> three</p>",
                    "p",
                    K::Element,
                    "<p>",
                    {},
                    {"lang: en @attribute", "text: one three @text"}},
        DisplayCase{"html", "<script src=\"app.js\"></script>", "\"app.js\"", K::Import, "app.js", {}, {}}));

}  // namespace
}  // namespace quorvane::languages
