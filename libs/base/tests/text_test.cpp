/*
 * Tables of inputs and expected outputs for the text helpers: case, trimming, splitting, counting,
 * hiding a secret, UTF-8 checks and escaping. Many tables include bytes that are not UTF-8,
 * because the helpers must give a defined answer for them and not fail. Where a function has an
 * ASCII and a Unicode form, the rows show the difference between the two.
 */
#include "quorvane/base/text.hpp"

#include <vector>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvane::base {
namespace {

TEST(Text, LowerAndFold) {
    // Literals with hex escapes are split because such an escape takes in all hex digits that
    // follow it: "\xffB" would be read as one number.
    struct Case {
        std::string in, lower, folded;
    } cases[] = {
        {"Hello World", "hello world", "hello world"},
        {"ÄÖÜ Straße", "äöü straße", "äöü strasse"},
        {"ΣΊΣΥΦΟΣ", "σίσυφος", "σίσυφοσ"},  // final sigma in lower-casing, plain sigma when folding
        {"ǅ", "ǆ", "ǆ"},
        {"", "", ""},
        {"ＡＢＣ", "ａｂｃ", "ａｂｃ"},
        {"A\xff"
         "B\xc3",
         "a\xff"
         "b\xc3",
         "a\xff"
         "b\xc3"},  // invalid bytes pass through
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_lower(c.in), c.lower) << c.in;
        EXPECT_EQ(case_fold(c.in), c.folded) << c.in;
    }
    // The result is "i", one byte, and U+0307, two bytes, so lower-casing can lengthen a text.
    EXPECT_EQ(to_lower("İ").size(), 3u);  // i + combining dot above
    // The ASCII forms change A to Z or a to z alone: Ä and the stray byte stay as they are.
    EXPECT_EQ(ascii_lower("ÄB Run_Now\xff"), "Äb run_now\xff");
    EXPECT_EQ(ascii_upper("post ä"), "POST ä");
}

TEST(Text, TrimUnicodeWhitespace) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"  a b  ", "a b"},
        {"\t\n\r a", "a"},
        {"\u00a0\u3000x\u2003\u2009", "x"},
        {"\u200bx", "\u200bx"},  // zero-width space is not White_Space
        {"   ", ""},
        {"", ""},
        {"\xff ", "\xff"},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_unicode_whitespace(c.in), c.out) << c.in;
    // The one-sided trims leave the other end alone, down to its line break.
    EXPECT_EQ(trim_unicode_whitespace_start("\u2003 x y \n"), "x y \n");
    EXPECT_EQ(trim_unicode_whitespace_end("\u2003 x y \u3000\n"), "\u2003 x y");
    EXPECT_EQ(trim_unicode_whitespace_end("x\xe2\x82 "), "x\xe2\x82");  // an invalid byte is not white space
}

TEST(Text, NamedTrims) {
    EXPECT_EQ(trim_ascii_whitespace(" \t\v\f\r\nx y\n "), "x y");
    EXPECT_EQ(trim_ascii_whitespace("\u00a0x"), "\u00a0x");  // ASCII only
    EXPECT_EQ(trim_ascii_whitespace(" \t "), "");
    // The second argument is a set of characters and not a prefix, so the two kinds of quote come
    // off in whatever order they stand. An empty set trims nothing.
    EXPECT_EQ(trim_chars("\"'x'\"", "\"'"), "x");
    EXPECT_EQ(trim_chars("--", "-"), "");
    EXPECT_EQ(trim_chars("a-b", ""), "a-b");
}

TEST(Text, SplitLines) {
    const struct {
        std::string text;
        // The expected pieces are views, compared by content. The results of split_lines point
        // into text, which lives as long as the table.
        std::vector<std::string_view> lines;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\r\nb", {"a", "b"}},
        {"a\n\nb\n", {"a", "", "b"}},
        {"a\r\r\n", {"a\r"}},  // only one \r before the \n is dropped
    };
    // A line break ends a line and does not open another, so "a\n" is one line and empty text is
    // none. An empty line in the middle is kept.
    for (const auto& c : cases) EXPECT_EQ(split_lines(c.text), c.lines) << c.text;
}

TEST(Text, SplitUnicodeWhitespace) {
    struct Case {
        std::string in;
        std::vector<std::string_view> pieces;
    } cases[] = {
        {"alpha beta", {"alpha", "beta"}},
        {"  a\t\n b  ", {"a", "b"}},
        {"x\u3000y\u00a0z\u2003", {"x", "y", "z"}},
        {"\u200bx", {"\u200bx"}},  // zero-width space is not White_Space
        {"caf\u00e9 \xff\xfe", {"caf\u00e9", "\xff\xfe"}},
        {" \u2028 ", {}},
        {"", {}},
    };
    // A run of white space is one separator, and space at either end adds no empty piece. Bytes
    // that are not UTF-8 stay inside their piece.
    for (const auto& c : cases) EXPECT_EQ(split_unicode_whitespace(c.in), c.pieces) << c.in;
}

TEST(Text, SplitAlphanumericWords) {
    struct Case {
        std::string in;
        std::vector<std::string_view> words;
    } cases[] = {
        {"a 12-year-old", {"a", "12", "year", "old"}},
        {"12yo, she's", {"12yo", "she", "s"}},
        {"été ١٢ Ⅷ ½", {"été", "١٢", "Ⅷ", "½"}},  // Nd, Nl, No
        {"--- !!", {}},
        {"", {}},
    };
    // Hyphens and apostrophes separate, so "she's" gives two words, but digits and letters next to
    // each other stay together, as in "12yo".
    for (const auto& c : cases) EXPECT_EQ(split_alphanumeric_words(c.in), c.words) << c.in;
}

TEST(Text, CollapseUnicodeWhitespace) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"  a \t\n b  ", "a b"},
        {"one\u3000\u00a0two\u2009three", "one two three"},
        {"\u200bx y", "\u200bx y"},  // zero-width space is not White_Space
        {"   ", ""},
        {"", ""},
        {"\xff  \xfe", "\xff \xfe"},
        {"same", "same"},
    };
    // Runs become one ASCII space whatever kind of space they held, and those at the ends
    // disappear.
    for (const auto& c : cases) EXPECT_EQ(collapse_unicode_whitespace(c.in), c.out) << c.in;
}

TEST(Text, CountAndTruncate) {
    struct Case {
        std::string in;
        std::size_t count;
        std::size_t n;
        std::string truncated;
    } cases[] = {
        {"abc", 3, 2, "ab"},
        {"héllo", 5, 2, "hé"},
        {"日本語", 3, 1, "日"},
        {"😀😀", 2, 1, "😀"},
        {"ab", 2, 10, "ab"},
        {"ab", 2, 0, ""},
        {"a\xff"
         "b",
         3, 2, "a\xff"},
    };
    // Both functions count characters, not bytes: "hé" is two characters in three bytes. An
    // invalid byte counts as one, and a limit beyond the end returns the whole text.
    for (const auto& c : cases) {
        EXPECT_EQ(char_count(c.in), c.count) << c.in;
        EXPECT_EQ(truncate_chars(c.in, c.n), c.truncated) << c.in;
    }
}

// A cut-off head of the key is replaced when it is at least six characters long and stands at the
// end or before an ellipsis. "sk-sec" qualifies with six and "sk-se" does not with five.
TEST(Text, WithoutSecretPutsTheSecretAndACutOffHeadOfIt) {
    const std::string key = "sk-secret-123";
    struct Case {
        std::string in, out;
    } cases[] = {
        {"bad key sk-secret-123 (sk-secret-123)", "bad key [key] ([key])"},
        {"quoted: sk-secre", "quoted: [key]"},                 // cut after 8 characters
        {"quoted: sk-sec\u2026", "quoted: [key]\u2026"},       // cut, then marked
        {"quoted: sk-se", "quoted: sk-se"},                    // 5 characters tell nothing
        {"sk-secret-12", "[key]"},                             // all but the last
        {"sk-secre in the middle", "sk-secre in the middle"},  // not where a cut stands
        {"sk-secret-123 then sk-sec", "[key] then [key]"},
    };
    for (const Case& c : cases) EXPECT_EQ(without_secret(c.in, key), c.out) << c.in;
    EXPECT_EQ(without_secret("a b a", "a"), "a b a");  // too short to be told from words
    // The five-character head "abcde" stays, under the same minimum length.
    EXPECT_EQ(without_secret("token abcde", "abcdef"), "token abcde");
}

TEST(Text, Utf8Validity) {
    const struct {
        std::string text;
        // The offset is where the ill-formed sequence starts, not where the text breaks off: for
        // "a\xe2\x82" it is 1, the lead byte.
        std::optional<std::size_t> first_invalid;
    } cases[] = {
        {"", std::nullopt},
        {"ascii", std::nullopt},
        {"héllo", std::nullopt},
        {"😀", std::nullopt},
        {"\u2028", std::nullopt},
        {"\xE2\x9C\x93", std::nullopt},
        {"\xff", 0},
        {"\xc3", 0},
        {"\xc0\xaf", 0},          // overlong
        {"\xed\xa0\x80", 0},      // a surrogate
        {"\xf4\x90\x80\x80", 0},  // above U+10FFFF
        {"a\xe2\x82", 1},         // broken off at the end
        {"ok\x80", 2},            // a stray continuation byte
        {"\xc3\xa9\xc3", 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(first_invalid_utf8(c.text), c.first_invalid) << c.text;
        EXPECT_EQ(is_valid_utf8(c.text), !c.first_invalid) << c.text;
    }
    char32_t scalar = 0;
    // Returns the length of the sequence, three bytes for the euro sign, and stores the decoded
    // character in scalar.
    EXPECT_EQ(utf8_sequence_at("a\xe2\x82\xac", 1, scalar), 3u);
    EXPECT_EQ(scalar, U'\u20ac');
}

TEST(Text, Utf8LossyReplacesEachMaximalIllFormedSubpart) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain é 😀", "plain é 😀"},
        {"a\xff"
         "b",
         "a\uFFFDb"},
        {"a\xe2\x82", "a\uFFFD"},  // a broken-off start is one unit
        {"\xe2\x82"
         "z\x80\x80",
         "\uFFFDz\uFFFD\uFFFD"},                           // stray continuations are one each
        {"\xc0\xaf", "\uFFFD\uFFFD"},                      // overlong lead bytes never start a sequence
        {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},            // surrogates are not text
        {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {std::string("nul\0", 4), std::string("nul\0", 4)},
    };
    // E2 82 could begin a valid character, so together they become one U+FFFD. ED cannot be
    // followed by A0, so in ED A0 80 each byte is replaced on its own, which makes three.
    for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
}

TEST(Text, LosslessNameTextKeepsEveryByteOfAName) {
    struct Case {
        std::string bytes, text;
    } cases[] = {
        {"plain é 😀.txt", "plain é 😀.txt"},  // UTF-8 names are their own text
        {"%E9 \\ x", "%E9 \\ x"},
        {"\xe9.txt",
         "\uFFFD"
         "E9.txt"},
        {"a\xe2\x82",
         "a\uFFFD"
         "E2\uFFFD"
         "82"},  // each byte of a broken-off start on its own
        {"\xed\xa0\x80",
         "\uFFFD"
         "ED\uFFFD"
         "A0\uFFFD"
         "80"},
        {"\uFFFD.txt",
         "\uFFFD"
         "EF\uFFFD"
         "BF\uFFFD"
         "BD.txt"},  // a real U+FFFD too, so no byte name reads as it
        {"\uFFFD"
         "E9",
         "\uFFFD"
         "EF\uFFFD"
         "BF\uFFFD"
         "BDE9"},
    };
    // The pair must hold in both directions. A byte that is not UTF-8 becomes U+FFFD and two
    // upper-case hex digits, so E9 reads as U+FFFD followed by "E9" and turns back into that byte.
    for (const auto& c : cases) {
        EXPECT_EQ(lossless_name_text(c.bytes), c.text) << c.bytes;
        EXPECT_EQ(lossless_name_bytes(c.text), c.bytes) << c.text;
    }
    // Texts no name gives are read as they are: a lone U+FFFD, lower-case
    // or missing digits.
    for (const std::string text : {"\uFFFD.txt",
                                   "\uFFFD"
                                   "e9",
                                   "x\uFFFD"
                                   "E"})
        EXPECT_EQ(lossless_name_bytes(text), text);
}

TEST(Text, IequalsAsciiFoldsAsciiLettersOnly) {
    EXPECT_TRUE(iequals_ascii("Core.ExcludesFile", "core.excludesfile"));
    EXPECT_TRUE(iequals_ascii("", ""));
    EXPECT_FALSE(iequals_ascii("core", "cores"));
    EXPECT_FALSE(iequals_ascii("[", "{"));                // 0x5B and 0x7B differ by the case bit but are no letters
    // These two also differ by 0x20 in their last byte, 84 against A4, so a comparison that
    // ignored that bit everywhere would call them equal.
    EXPECT_FALSE(iequals_ascii("\xC3\x84", "\xC3\xA4"));  // "Ä" and "ä" are not ASCII
}

TEST(Text, DebugQuoted) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", R"("")"},
        {"say \"hi\" \\ é", R"("say \"hi\" \\ é")"},
        {"a\nb\r\tc", R"("a\nb\r\tc")"},
        {std::string("nul\0bell\x07"
                     "del\x7f",
                     13),
         R"("nul\0bell\u{7}del\u{7f}")"},
    };
    // The length 13 is passed because a plain literal would end at the NUL. Quotes and backslashes
    // gain a backslash, control characters are escaped, and é is left readable.
    for (const auto& c : cases) EXPECT_EQ(debug_quoted(c.in), c.out) << c.in;
}

TEST(Text, EscapeControlChars) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain text é", "plain text é"},
        {"line1\nline2\r\n", "line1\\nline2\\r\\n"},
        {"tab\there", "tab\\there"},
        {"bell\x07 esc\x1b[31m", "bell\\u{7} esc\\u{1b}[31m"},
        {"del\x7f", "del\\u{7f}"},
        {"c1\u0085", "c1\\u{85}"},
        {"ls\u2028ps\u2029", "ls\\u{2028}ps\\u{2029}"},
        {"bad\xff", "bad\\xff"},
        {std::string("nul\0x", 5), "nul\\u{0}x"},
    };
    for (const auto& c : cases) EXPECT_EQ(escape_control_chars(c.in), c.out) << c.in;
}

TEST(Text, CharLiteralEscapesWhatDoesNotPrint) {
    struct Case {
        char32_t in;
        const char* out;
    } cases[] = {
        {U'/', "'/'"},       {U' ', "' '"},         {U'\'', "'\\''"},        {U'\\', "'\\\\'"},
        {U'\t', "'\\t'"},    {U'\r', "'\\r'"},      {U'\n', "'\\n'"},        {U'\0', "'\\0'"},
        {U'"', "'\"'"},      {U'é', "'é'"},         {0x7f, "'\\u{7f}'"},     {0x200b, "'\\u{200b}'"},
        {0xa0, "'\\u{a0}'"}, {0x301, "'\\u{301}'"}, {0x2028, "'\\u{2028}'"}, {0x1F600, "'😀'"},
    };
    // A double quote needs no escape between single quotes. The combining accent 0x301 is escaped,
    // since printed as it is it would join the opening quote. Failures show the number because the
    // character itself may be invisible.
    for (const auto& c : cases) EXPECT_EQ(char_literal(c.in), c.out) << static_cast<unsigned>(c.in);
}

}  // namespace
}  // namespace quorvane::base
