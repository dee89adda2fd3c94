// The CSS, HTML and syntax-error passes.
#include <gtest/gtest.h>

#include "parser_test_support.hpp"

namespace quorvane::core {
namespace {

using languages::DetailRow;
using languages::SymbolDisplay;
using languages::SymbolKind;
using testing::parse_snippet;
using testing::relation_words;

TEST(CssAnimationRelations, SelectorsCallTheAnimationsTheyName) {
    // The duration in the shorthand and the animation-duration property name no animation, so
    // neither 2s nor .b appears below. spin is still reported although no @keyframes rule defines
    // it: the pass records the name used, not a resolved target.
    const auto css = parse_snippet("css",
                                   ".a { animation: fade 2s; animation-name: pulse }\n"
                                   ".b { animation-duration: 2s }\n"
                                   ".c { animation: spin; }\n@keyframes fade {}\n");
    std::vector<std::string> extras;
    for (const auto& r : css.relations) {
        // The source is dereferenced on the next line, so an empty one has to end the test here.
        ASSERT_TRUE(r.source_symbol.has_value());
        extras.push_back(css.symbols[*r.source_symbol].name + " -> " + r.target_name);
    }
    EXPECT_EQ(extras, (std::vector<std::string>{"a -> fade", "a -> pulse", "c -> spin"}));
}

ParsedSymbol element(std::string name, std::uint32_t line, std::vector<DetailRow> rows) {
    ParsedSymbol s = testing::symbol_at(line * 10, line * 10 + 5, std::move(name), SymbolKind::Element);
    s.line_start = line;
    s.col_start = 2;
    // The label is built from s.name because the parameter was moved from above.
    s.display = SymbolDisplay{"<" + s.name + ">", {}, std::move(rows)};
    return s;
}

// The third field marks where a row came from. Folding replaces it with "folded" in the rows it
// creates.
DetailRow attr(std::string key, std::string value) {
    return DetailRow{std::move(key), std::move(value), "attribute", {}};
}

TEST(FoldHeadElements, HeadChildrenBecomeRowsOfTheHead) {
    const auto* html = languages::language_registry().by_name("html");
    // Index 0 is the head and the other six are its children. They cover a title with text, a meta
    // with a charset, a meta with just a name, a stylesheet link, a title without text, and a div
    // that is to stay in place.
    std::vector<ParsedSymbol> symbols = {
        element("head", 1, {}),
        element("title", 2, {DetailRow{"text", "Home", "text", {}}}),
        element("meta", 3, {attr("charset", "utf-8"), attr("name", "x")}),
        element("meta", 4, {attr("name", "description")}),
        element("link", 5, {attr("rel", "stylesheet"), attr("href", "a.css")}),
        element("title", 6, {}),
        element("div", 7, {attr("id", "x")}),
    };
    std::vector<ParentLink> parents = {{0, std::nullopt}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}};
    // The first field of each relation is an index into symbols: the link at 4, the div at 6 and
    // the head at 0. Folding removes symbols, so these have to be renumbered or cleared.
    std::vector<ParsedRelation> relations = {{4, "a.css", languages::RelationKind::Imports, 5, 2, {}},
                                             {6, "x", languages::RelationKind::Calls, 7, 2, {}},
                                             {0, "y", languages::RelationKind::Calls, 1, 2, {}}};
    // Edits all three vectors in place, since removing a symbol shifts the indices that the
    // parents and relations hold.
    fold_head_elements(symbols, parents, relations, html->fold_rules);

    ASSERT_EQ(symbols.size(), 3u);
    EXPECT_EQ(symbols[1].name, "title");  // no text row: stays
    EXPECT_EQ(symbols[2].name, "div");
    // The folded rows follow the order of the removed elements. charset wins over the name
    // attribute in the first meta, so "x" is dropped. A meta with just a name gives a key without
    // a value, and a link gives its rel as the key and its href as the value. Each range keeps the
    // line and column of the element that is gone.
    const std::vector<DetailRow> expected = {
        {"title", "Home", "folded", languages::SourceRange{2, 2}},
        {"charset", "utf-8", "folded", languages::SourceRange{3, 2}},
        {"description", std::nullopt, "folded", languages::SourceRange{4, 2}},
        {"stylesheet", "a.css", "folded", languages::SourceRange{5, 2}},
    };
    EXPECT_EQ(symbols[0].display->details, expected);
    // The surviving title moved from 5 to 1 and the div from 6 to 2, and both still point at the
    // head.
    EXPECT_EQ(testing::parent_indices(parents), (std::vector<std::optional<std::size_t>>{std::nullopt, 0, 0}));
    // The link was folded away, so its relation survives but has no source symbol. The div's
    // source follows it from 6 to 2, and the head's index is unchanged.
    EXPECT_EQ(relations[0].source_symbol, std::nullopt);
    EXPECT_EQ(relations[1].source_symbol, 2u);
    EXPECT_EQ(relations[2].source_symbol, 0u);
}

TEST(FoldHeadElements, AParentWithoutDisplayGetsOne) {
    const auto* html = languages::language_registry().by_name("html");
    // symbol_at leaves the display unset, so the pass has to create one before it can add the
    // title's row. The label expected below is made from the symbol's name.
    std::vector<ParsedSymbol> symbols = {testing::symbol_at(0, 50, "head", SymbolKind::Element),
                                         element("title", 2, {DetailRow{"text", "T", "text", {}}})};
    std::vector<ParentLink> parents = {{0, std::nullopt}, {1, 0}};
    std::vector<ParsedRelation> relations;
    fold_head_elements(symbols, parents, relations, html->fold_rules);
    ASSERT_EQ(symbols.size(), 1u);
    EXPECT_EQ(symbols[0].display->label, "<head>");
    EXPECT_EQ(symbols[0].display->details.size(), 1u);
}

TEST(FoldHeadElements, AParsedHeadFoldsTitleMetaAndLink) {
    const auto parsed = parse_snippet("html",
                                      "<html><head>\n<title>Home</title>\n<meta charset=\"utf-8\">\n"
                                      "<link rel=\"stylesheet\" href=\"a.css\">\n</head><body></body></html>\n");
    // A stylesheet link yields both an import symbol and an element symbol. Folding takes the
    // element and leaves the import, so the file's dependency remains visible as a symbol.
    EXPECT_EQ(testing::symbol_words(parsed),
              (std::vector<std::string>{"element html", "element head", "import \"a.css\"", "element body"}));
    const ParsedSymbol& head = parsed.symbols[1];
    const std::vector<DetailRow> expected = {
        {"title", "Home", "folded", languages::SourceRange{2, 0}},
        {"charset", "utf-8", "folded", languages::SourceRange{3, 0}},
        {"stylesheet", "a.css", "folded", languages::SourceRange{4, 0}},
    };
    ASSERT_TRUE(head.display.has_value());
    EXPECT_EQ(head.display->details, expected);
    // Parents run parallel to symbols. After folding, every link's own symbol field has to match
    // its position again, or lookups by index would reach the wrong symbol.
    EXPECT_EQ(parsed.parents.size(), parsed.symbols.size());
    for (std::size_t i = 0; i < parsed.parents.size(); ++i) EXPECT_EQ(parsed.parents[i].symbol, i);
}

TEST(Displays, EveryParsedDisplayRoundTripsThroughItsStoredForm) {
    // One snippet per language, chosen to fill different parts of a display, such as fields,
    // parameters, return types, modifiers and enum members. The arrow in the HTML text puts a
    // non-ASCII character through the JSON form.
    const std::pair<const char*, const char*> files[] = {
        {"rust", "pub struct P { x: i32 }\nimpl P { pub fn get(&self) -> i32 { self.x } }\nconst M: u8 = 1;\n"},
        {"go", "package m\nimport \"fmt\"\ntype T struct { A int }\nfunc (t *T) F(a int) error { return nil }\n"},
        {"python", "import os\nclass A(B):\n    def f(self, *a): pass\n"},
        {"typescript", "export interface I { a: number }\nexport const f = async (x: number) => x;\nenum E { A }\n"},
        {"javascript", "const x = [1];\nclass A extends B { get y() {} }\n"},
        {"css", ".a { color: red }\n@keyframes k {}\n"},
        {"html", "<div id=\"a\">text \u2192 more</div>\n"},
        {"c", "typedef struct { int x; } p;\nstatic int f(int a, ...);\n"},
        {"cpp", "namespace n { class A : public B { int x; void f() const; }; }\n"},
        {"csharp", "namespace N; public class A { public int P { get; set; } void M(int a = 1) {} }\n"},
    };
    for (const auto& [language, source] : files) {
        const auto parsed = parse_snippet(language, source);
        // With no symbols the loop below would check nothing and the language would pass
        // unnoticed.
        EXPECT_FALSE(parsed.symbols.empty()) << language;
        for (const ParsedSymbol& s : parsed.symbols) {
            ASSERT_TRUE(s.display.has_value());
            // Writes the display to JSON and reads it back. Comparing whole displays means that a
            // part lost or changed on either side fails the test.
            const auto read = languages::display_from_json(languages::display_to_json(*s.display));
            ASSERT_TRUE(read.has_value()) << language << " " << s.name;
            EXPECT_EQ(*read, *s.display) << language << " " << s.name;
        }
    }
}

// The expected messages are in diagnostic order, and an empty list means that the snippet must
// give no diagnostics.
struct ErrorCase {
    const char* language;
    const char* source;
    std::vector<std::string> messages;
};

// GoogleTest finds this overload through the argument's namespace and uses it to print the
// parameter, so a failing case shows its language and source.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.language << ": " << c.source; }

class SyntaxErrors : public ::testing::TestWithParam<ErrorCase> {};

// Compares the whole list of messages, so an unexpected extra diagnostic fails just as an absent
// one does.
TEST_P(SyntaxErrors, AreReportedWithTheLanguagesExemptions) {
    const auto parsed = parse_snippet(GetParam().language, GetParam().source);
    std::vector<std::string> messages;
    for (const auto& d : parsed.diagnostics) {
        EXPECT_EQ(d.severity, "error");
        messages.push_back(d.message);
    }
    EXPECT_EQ(messages, GetParam().messages);
}

// The broken C, C++ and C# snippets expect no messages at all, while Rust reports its incomplete
// let. The HTML cases exempt a bare ampersand and stray < characters inside a textarea, whatever
// the case of the tag name. The CSS case covers percentage selectors inside keyframes.
INSTANTIATE_TEST_SUITE_P(
    Cases, SyntaxErrors,
    ::testing::Values(ErrorCase{"rust", "fn f() {}", {}}, ErrorCase{"rust", "fn f() { let x = ; }", {"Syntax error"}},
                      ErrorCase{"c", "int f( { ;;; )))", {}}, ErrorCase{"cpp", "class { ;;; )))", {}},
                      ErrorCase{"csharp", "class { ;;; )))", {}}, ErrorCase{"html", "<p>a & b</p>", {}},
                      ErrorCase{"html", "<textarea><</textarea>", {}}, ErrorCase{"html", "<TextArea><</TextArea>", {}},
                      ErrorCase{"css", "@keyframes k { 0% { top: 0 } 50%, 100% { top: 1px } }", {}},
                      // template tags in HTML are the template's, not errors of the page
                      ErrorCase{"html", "<a href=\"{{ url_for(\"index\", page=2) }}\">Home</a>", {}},
                      ErrorCase{"html", "<li {% if first %}class=\"first\"{% endif %}>x</li>", {}},
                      ErrorCase{"html", "<input {{ \"disabled\" if locked }}>", {}},
                      ErrorCase{"html", "{# <b> #}<p>{{ a < b }}</p>", {}},
                      ErrorCase{"html", "{%- if x -%}<p>{{ x }}</p>{%- endif -%}", {}},
                      // an HTML error away from every tag is still one
                      ErrorCase{"html", "<p>{{ title }}</p>\n<div class=\"a\" <<< =\n", {"Syntax error"}},
                      // a tag left open is no tag
                      ErrorCase{"html", "<div class=\"a\" <<< {{ =\n", {"Syntax error"}}));

// Spans are half-open byte offsets. In the first string "{{" starts at 2 and "}}" occupies 7 and
// 8, which gives {2, 9}. Adjacent tags share the boundary 7 without merging. An opener without a
// closer gives no span, nor does a single brace, even as the last character of the text.
TEST(SyntaxErrors, TemplateTagSpans) {
    using Spans = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    EXPECT_EQ(template_tag_spans("a {{ b }} c {% d %} e {# f #}"), (Spans{{2, 9}, {12, 19}, {22, 29}}));
    EXPECT_EQ(template_tag_spans("{{ a }}{{b}}"), (Spans{{0, 7}, {7, 12}}));
    EXPECT_EQ(template_tag_spans("{% a }} %}"), (Spans{{0, 10}}));  // each tag ends with its own closer
    EXPECT_EQ(template_tag_spans("{ a } {{ open"), Spans{});
    EXPECT_EQ(template_tag_spans("{"), Spans{});
}

// The text has to match as a whole: "_" is exempt in Rust but "__" is not, and "&raw" is but "&raw
// const" is not. CSS takes percentages, also in a comma list or with a trailing space, and HTML
// takes an ampersand at the end or before whitespace. The language matters as well, since "_" is
// no exemption in Go and import(...) is none in JavaScript.
TEST(SyntaxErrors, ExemptTextsByLanguage) {
    struct Case {
        const char* language;
        const char* text;
        bool exempt;
    };
    const Case cases[] = {
        {"rust", "_", true},
        {"rust", "&raw", true},
        {"rust", "&raw const", false},
        {"rust", "__", false},
        {"typescript", "import(\"x\")", true},
        {"tsx", "&#x27;", true},
        {"typescript", "import x", false},
        {"javascript", "import(\"x\")", false},
        {"css", "0%", true},
        {"css", "50%, 100%", true},
        {"css", "10.5% ", true},
        {"css", "50", false},
        {"css", "50%a", false},
        {"html", "&", true},
        {"html", "& b", true},
        {"html", "&\tb", true},
        {"html", "&amp", false},
        {"go", "_", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(syntax_error_exempt(c.language, c.text), c.exempt) << c.language << " " << c.text;
}

TEST(SyntaxErrors, PositionsCountFromOne) {
    // The offending character is the very first one, so positions counted from zero would give 0
    // for both line and column.
    const auto parsed = parse_snippet("python", "?\n");
    ASSERT_FALSE(parsed.diagnostics.empty());
    EXPECT_EQ(parsed.diagnostics[0].line_start, 1u);
    EXPECT_EQ(parsed.diagnostics[0].col_start, 1u);
    const auto missing = parse_snippet("go", "package m\nfunc f() { g(1 }\n");
    bool any_missing = false;
    for (const auto& d : missing.diagnostics) any_missing = any_missing || d.message.starts_with("Missing ");
    EXPECT_TRUE(any_missing || !missing.diagnostics.empty());
}

}  // namespace
}  // namespace quorvane::core
