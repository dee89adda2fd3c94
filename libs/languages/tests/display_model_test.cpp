// The display model: default rendering, JSON form, and the shared text helpers.
#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

#include "quorvane/languages/display.hpp"
#include "quorvane/languages/display_helpers.hpp"

namespace quorvane::languages {
namespace {

// The fallback works from kind, name and visibility text, with no look at a syntax tree. An
// element is written as a tag and a constant as its bare name, while functions and modules get a
// short prefix.
TEST(DefaultDisplay, LabelsByKindAndBadgesFromVisibility) {
    struct Case {
        SymbolKind kind;
        const char* name;
        std::optional<std::string_view> visibility;
        const char* label;
        std::vector<std::string> badges;
    };
    // Visibility is trimmed and reduced to two badges. "  pub  ", "public" and "pub(super)" all
    // give "pub", and "export default" gives "export". A shorter text such as "pu" gives nothing,
    // nor does "private".
    const Case cases[] = {
        {SymbolKind::Function, "parse", std::nullopt, "fn parse", {}},
        {SymbolKind::Element, "div", std::nullopt, "<div>", {}},
        {SymbolKind::Const, "MAX", std::nullopt, "MAX", {}},
        {SymbolKind::Module, "m", std::nullopt, "mod m", {}},
        {SymbolKind::Function, "f", "  pub  ", "fn f", {"pub"}},
        {SymbolKind::Function, "f", "pu", "fn f", {}},
        {SymbolKind::Function, "f", "export", "fn f", {"export"}},
        {SymbolKind::Function, "f", "export default", "fn f", {"export"}},
        {SymbolKind::Function, "f", "public", "fn f", {"pub"}},
        {SymbolKind::Function, "f", "pub(super)", "fn f", {"pub"}},
        {SymbolKind::Function, "f", "private", "fn f", {}},
    };
    for (const Case& c : cases) {
        const SymbolDisplay d = render_default_display(c.kind, c.name, c.visibility);
        EXPECT_EQ(d.label, c.label);
        // The visibility goes into the message because seven of the cases share the label "fn f"
        // and could not be told apart without it.
        EXPECT_EQ(d.badges, c.badges) << c.label << " " << c.visibility.value_or("(none)");
        EXPECT_TRUE(d.details.empty());
    }
    // An unknown language goes to the default rendering.
    EXPECT_EQ(render_symbol_display("cobol", SymbolKind::Function, TSNode{}, "parse", "", std::nullopt).label,
              "fn parse");
}

// Absent parts are left out instead of being written as null or empty: the bare display has no
// "badges" or "details", and a row without a value or source has no such key. The exact string
// also fixes the key order.
TEST(DisplayJson, WritesCompactlyAndRoundTrips) {
    SymbolDisplay bare{"fn f", {}, {}};
    EXPECT_EQ(display_to_json(bare), R"({"label":"fn f"})");
    // The three rows cover a row with neither value nor source, one with a value, and one with
    // both.
    SymbolDisplay full{
        "fn f \u2192 Result<(), E>",
        {"pub", "async"},
        {DetailRow{"self", std::nullopt, "receiver", std::nullopt}, DetailRow{"x", "i32", "param", std::nullopt},
         DetailRow{"title", "Home", "folded", SourceRange{3, 4}}}};
    const std::string json = display_to_json(full);
    EXPECT_EQ(json,
              "{\"label\":\"fn f \u2192 Result<(), E>\",\"badges\":[\"pub\",\"async\"],\"details\":[{\"key\":\"self\","
              "\"style\":\"receiver\"},{\"key\":\"x\",\"value\":\"i32\",\"style\":\"param\"},{\"key\":\"title\","
              "\"value\":\"Home\",\"style\":\"folded\",\"source\":{\"line\":3,\"column\":4}}]}");
    EXPECT_EQ(display_from_json(json).value(), full);
    EXPECT_EQ(display_from_json(display_to_json(bare)).value(), bare);
}

// Stored displays compare as text: the writer gives what json.hpp's dump
// with the replacing error handler gave, for every byte a label can hold.
TEST(DisplayJson, WritesWhatJsonDumpWrote) {
    using namespace std::string_literals;
    // Builds the reference text with the JSON library. ordered_json keeps keys in insertion order,
    // whereas the plain json type would sort them and put "badges" before "label", so the order of
    // the assignments here is part of the expected output.
    const auto dumped = [](const SymbolDisplay& display) {
        nlohmann::ordered_json out = nlohmann::ordered_json::object();
        out["label"] = display.label;
        if (!display.badges.empty()) out["badges"] = display.badges;
        if (!display.details.empty()) {
            nlohmann::ordered_json rows = nlohmann::ordered_json::array();
            for (const DetailRow& row : display.details) {
                nlohmann::ordered_json r = nlohmann::ordered_json::object();
                r["key"] = row.key;
                if (row.value) r["value"] = *row.value;
                r["style"] = row.style;
                // A braced list of pairs whose first items are strings becomes an object here, not
                // an array of arrays.
                if (row.source) r["source"] = {{"line", row.source->line}, {"column", row.source->column}};
                rows.push_back(std::move(r));
            }
            out["details"] = std::move(rows);
        }
        return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    };
    // Covers escapes, control characters and several ways UTF-8 can be malformed: stray
    // continuation bytes, sequences cut short at the end or before more text, overlong forms,
    // surrogates and values beyond U+10FFFF. The s suffix on the text with a NUL keeps its length;
    // as a plain literal it would end at the NUL.
    const std::string texts[] = {
        "",
        "plain",
        "quote \" and \\ backslash",
        "controls \x01\x08\x09\x0a\x0c\x0d\x1f\x7f end"s,
        "nul \0 inside"s,
        "\u00e9\u2192\U0001F600",
        "lone \x80 continuation",
        "cut \xe2\x86",
        "\xe2\x86 cut then text",
        "overlong \xc0\xaf and \xe0\x80\xaf",
        "surrogate \xed\xa0\x80",
        "past the end \xf4\x90\x80\x80",
        "\xff\xfe",
        "mixed \xe2\x86\x92\xe2 \xf0\x9f\x98",
    };
    for (const std::string& text : texts) {
        const SymbolDisplay display{text,
                                    {text, "pub"},
                                    {DetailRow{text, text, "param", SourceRange{4294967295u, 0}},
                                     DetailRow{"k", std::nullopt, text, std::nullopt}}};
        EXPECT_EQ(display_to_json(display), dumped(display)) << text;
        const SymbolDisplay bare{text, {}, {}};
        EXPECT_EQ(display_to_json(bare), dumped(bare)) << text;
    }
}

TEST(DisplayJson, ReadsLenientlyWhereAllowedAndStrictlyElsewhere) {
    struct Case {
        const char* json;
        std::optional<SymbolDisplay> expected;
    };
    // A null value reads as no value, unknown keys are skipped, and white space around the
    // document is allowed. An array is read by position, label first and then badges, with missing
    // later parts left empty. Repeated keys, a missing label or style, a wrong type and text after
    // the closing brace are all refused.
    const Case cases[] = {
        {R"({"label":"a","details":[{"key":"k","value":null,"style":"s"}]})",
         SymbolDisplay{"a", {}, {DetailRow{"k", std::nullopt, "s", std::nullopt}}}},
        {R"({"label":"a","unknown":1})", SymbolDisplay{"a", {}, {}}},
        {R"(["a"])", SymbolDisplay{"a", {}, {}}},
        {R"(["a",["b"]])", SymbolDisplay{"a", {"b"}, {}}},
        {R"(  {"label":"a"}  )", SymbolDisplay{"a", {}, {}}},
        {R"([])", std::nullopt},
        {R"({"badges":[]})", std::nullopt},
        {R"({"label":"a","label":"b"})", std::nullopt},
        {R"({"label":"a","details":[{"key":"k","key":"j","style":"s"}]})", std::nullopt},
        {R"({"label":"a","details":[{"key":"k"}]})", std::nullopt},
        {R"({"label":"a"} x)", std::nullopt},
        {R"({"label":1})", std::nullopt},
        {R"({"label":"a","badges":"b"})", std::nullopt},
        {R"("a")", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto read = display_from_json(c.json);
        if (c.expected) {
            // The read must have succeeded before it is dereferenced, and on failure the parser's
            // own message is shown.
            ASSERT_TRUE(read.has_value()) << c.json << ": " << read.error().message;
            EXPECT_EQ(*read, *c.expected) << c.json;
        } else {
            EXPECT_FALSE(read.has_value()) << c.json;
        }
    }
}

// The limit covers the three dots: 45 characters cut to 40 leave 37 and the dots, while exactly 40
// stay untouched. With a limit of 2 there is no room for text, and the dots alone come back even
// though they exceed it.
TEST(TextHelpers, TruncateCountsCharacters) {
    const std::string s45(45, 'a');
    EXPECT_EQ(truncate_chars(s45, 40), std::string(37, 'a') + "...");
    EXPECT_EQ(truncate_chars(std::string(40, 'a'), 40), std::string(40, 'a'));
    std::string nine;
    for (int i = 0; i < 9; ++i) nine += "\u00e9";
    const std::string cut = truncate_chars(nine, 8);
    EXPECT_EQ(cut, "\u00e9\u00e9\u00e9\u00e9\u00e9...");
    // Five two-byte characters and three dots make 13 bytes. Cutting by bytes would give another
    // length and could split a character.
    EXPECT_EQ(cut.size(), 13u);
    EXPECT_EQ(truncate_chars("abcdef", 2), "...");
}

// Runs of white space inside a part fold to one space just like the joints between parts, and
// blank parts add nothing. The string overload also treats the no-break space and the ideographic
// space as white space.
TEST(TextHelpers, JoinWordsFoldsAnyWhiteSpace) {
    EXPECT_EQ(join_words(std::vector<std::string_view>{"const  char", "*\n"}), "const char *");
    EXPECT_EQ(join_words(std::vector<std::string_view>{}), "");
    EXPECT_EQ(join_words(std::vector<std::string_view>{"  ", "\n\t"}), "");
    EXPECT_EQ(join_words("a\u00a0b\u3000c\r\nd"), "a b c d");
}

TEST(TextHelpers, LossyTextAndCsharpModifiers) {
    // The byte 0xff cannot occur in UTF-8, so it turns into one replacement character and its
    // neighbours stay.
    EXPECT_EQ(lossy_utf8("a\xffz"), "a\uFFFDz");
    // Access words, readonly and the empty entry are dropped; static, const and bracketed
    // attributes stay in their given order.
    EXPECT_EQ(retain_csharp_modifiers({"public", "static", "", "[Obsolete]", "const", "readonly"}),
              (std::vector<std::string>{"static", "[Obsolete]", "const"}));
}

}  // namespace
}  // namespace quorvane::languages
