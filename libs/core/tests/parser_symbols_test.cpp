// What the definition and reference queries make of small snippets:
// names, kinds, de-duplication, signatures, doc comments, relation sources.
#include <gtest/gtest.h>

#include "parser_test_support.hpp"

namespace quorvane::core {
namespace {

using testing::parse_snippet;
using testing::relation_words;
using testing::symbol_words;
using Words = std::vector<std::string>;

// Both lists are compared in parse order. Since an empty relations list turns that check off, a
// case cannot state that its snippet has no relations.
struct SnippetCase {
    const char* language;
    const char* source;
    Words symbols;
    Words relations;  // empty: not checked
};

void PrintTo(const SnippetCase& c, std::ostream* os) { *os << c.language << ": " << c.source; }

class Snippet : public ::testing::TestWithParam<SnippetCase> {};

// Symbols are compared even when the expected list is empty, as in the require case, which must
// define nothing.
TEST_P(Snippet, GivesTheSymbolsAndRelations) {
    const SnippetCase& c = GetParam();
    const ParsedSource parsed = parse_snippet(c.language, c.source);
    EXPECT_EQ(symbol_words(parsed), c.symbols);
    if (!c.relations.empty()) {
        EXPECT_EQ(relation_words(parsed), c.relations);
    }
}

// Several cases fix what a name resolves to. impl Display for Point is named after Point,
// Widget::draw is just draw, and from a.b import c is named after the module. One construct can
// give two symbols, such as a const holding an arrow function, or a stylesheet link. Others give
// none: a C function returning char ***, a function declared inside another function's body, and
// nameof in C#, which is not a call.
INSTANTIATE_TEST_SUITE_P(
    Cases, Snippet,
    ::testing::Values(
        SnippetCase{"rust", "pub(crate) fn run() {}", {"function run"}, {}},
        SnippetCase{"rust",
                    "impl Display for Point { fn fmt(&self) {} }",
                    {"impl Point", "function fmt"},
                    {"type_ref Display", "type_ref Point"}},
        SnippetCase{"typescript", "export function f() {}", {"function f"}, {}},
        SnippetCase{"typescript", "const f = () => 1", {"const f", "function f"}, {}},
        SnippetCase{"javascript", "require(\"x\")", {}, {"calls require"}},
        SnippetCase{"python", "from a.b import c", {"import a.b"}, {}},
        SnippetCase{"csharp",
                    "class A { void M() { nameof(x); Console.WriteLine(s); } }",
                    {"class A", "function M"},
                    {"type_ref Console", "calls WriteLine"}},
        SnippetCase{"c",
                    "char *name(void);\nchar **names(void);\nchar ***deep(void);\n",
                    {"function name", "function names"},
                    {}},
        SnippetCase{
            "css", ":root { --gap: 1px }\n.a { margin: var(--gap) }\n", {"module root", "class a"}, {"type_ref --gap"}},
        SnippetCase{"html",
                    "<link rel=\"stylesheet\" href=\"a.css\">",
                    {"import \"a.css\"", "element link"},
                    {"imports \"a.css\""}},
        SnippetCase{
            "cpp", "void f() { int g(int); }\nint Widget::draw() { return 0; }\n", {"function f", "function draw"}, {}},
        SnippetCase{"tsx", "const A = () => <B x={y} />;", {"const A", "function A"}, {"type_ref B", "type_ref y"}},
        SnippetCase{"go",
                    "package m\nimport \"fmt\"\nfunc F() { fmt.Println(1) }\n",
                    {"import \"fmt\"", "function F"},
                    {"calls Println"}}));

TEST(ExtractSymbols, SignaturesStopAtTheFirstBraceOrLine) {
    // The cut falls at the dictionary's brace, so the signature runs across line breaks and even
    // includes the return keyword. The space before the brace is trimmed.
    const auto py = parse_snippet("python", "def f(a,\n      b):\n    return {'a': 1}\n");
    ASSERT_EQ(py.symbols.size(), 1u);
    EXPECT_EQ(py.symbols[0].signature, "def f(a,\n      b):\n    return");
    // The Go symbol starts at its name, not at the const keyword, and the carriage return must not
    // end up in the signature.
    const auto go = parse_snippet("go", "package m\nconst A = 1\r\n");
    ASSERT_EQ(go.symbols.size(), 1u);
    EXPECT_EQ(go.symbols[0].signature, "A = 1");
}

TEST(ExtractSymbols, DocCommentsAreTheAdjacentDocLines) {
    // The plain comment directly above the doc lines is left out. The markers are stripped and the
    // lines are joined with a newline.
    const auto rust = parse_snippet("rust", "// plain\n/// First.\n/// Second.\nfn f() {}\n");
    ASSERT_EQ(rust.symbols.size(), 1u);
    EXPECT_EQ(rust.symbols[0].doc_comment, "First.\nSecond.");
    // The attribute stands between the comment and the function, so the comment is no longer
    // adjacent and is not attached.
    const auto attributed = parse_snippet("rust", "/// Doc.\n#[inline]\nfn f() {}\n");
    EXPECT_EQ(attributed.symbols[0].doc_comment, std::nullopt);
    const auto c = parse_snippet("c", "/** Frees the list. */\nvoid list_free(void) {}\n");
    ASSERT_EQ(c.symbols.size(), 1u);
    EXPECT_EQ(c.symbols[0].doc_comment, "Frees the list.");
    const auto none = parse_snippet("c", "/* plain */\nvoid g(void) {}\n");
    EXPECT_EQ(none.symbols[0].doc_comment, std::nullopt);
}

TEST(ExtractSymbols, CssSelectorsCarryTheirRuleSet) {
    // Selectors that share one rule become separate symbols. Each signature pairs its own selector
    // with the full block, so neither mentions the other.
    const auto css = parse_snippet("css", ".btn, .link { color: red; margin: 0 }\n");
    ASSERT_EQ(css.symbols.size(), 2u);
    EXPECT_EQ(css.symbols[0].signature, ".btn { color: red; margin: 0 }");
    EXPECT_EQ(css.symbols[1].signature, ".link { color: red; margin: 0 }");
    // Forty declarations of 19 or 20 characters make a rule of 798 characters, well past the limit
    // checked below. The shortened form has to end after a complete declaration, followed by the
    // ellipsis and a closing brace, and stay within 505 characters.
    std::string long_rule = ".big {";
    for (int i = 0; i < 40; ++i) long_rule += " padding-left: " + std::to_string(i) + "px;";
    long_rule += " }";
    const auto big = parse_snippet("css", long_rule);
    ASSERT_EQ(big.symbols.size(), 1u);
    const std::string& sig = big.symbols[0].signature;
    EXPECT_TRUE(sig.ends_with("; ... }")) << sig;
    EXPECT_LE(sig.size(), 505u);
    EXPECT_TRUE(sig.starts_with(".big { padding-left: 0px; padding-left: 1px; ")) << sig;
}

TEST(RelationSources, TheSmallestSymbolAroundTheLineWins) {
    // run() lies inside both the class and the method, and the narrower method at 1 is its source.
    // go() is in the class body but in no method, so it gets 0, and later() follows the class and
    // has no source.
    const auto py = parse_snippet("python", "class A:\n    def m(self):\n        run()\n    x = go()\n\nlater()\n");
    ASSERT_EQ(py.symbols.size(), 2u);
    // Keyed by target name, so every call in the snippet needs a different name, or a later one
    // would overwrite an earlier one. Looking up with at() makes an unreported call fail the test
    // by throwing.
    std::map<std::string, std::optional<std::size_t>> sources;
    for (const auto& r : py.relations) sources[r.target_name] = r.source_symbol;
    EXPECT_EQ(sources.at("run"), 1u);  // the method
    EXPECT_EQ(sources.at("go"), 0u);   // the class
    EXPECT_EQ(sources.at("later"), std::nullopt);
}

TEST(ExtractSymbols, ABrokenDefinitionQueryFailsTheParse) {
    // A local copy, so the broken query added below does not reach the entry that other tests use.
    languages::LanguageEntry entry = languages::rust_language_entry();
    // nope is not a node type of the Rust grammar, so the query cannot compile. The source itself
    // is valid, which leaves the query as the sole cause of failure. The parse has to return an
    // error that names the language instead of skipping the query.
    entry.definitions.push_back({"(function_item (nope) @name)", languages::SymbolKind::Function});
    const auto parsed = parse_source("fn f() {}", entry);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().kind, Error::Kind::Parse);
    EXPECT_TRUE(display(parsed.error()).starts_with("Parse error: rust symbol query does not compile: "))
        << display(parsed.error());
}

}  // namespace
}  // namespace quorvane::core
