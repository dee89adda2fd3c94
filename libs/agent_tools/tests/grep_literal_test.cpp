// The literal a match must hold: never passes over a file that holds a
// matching line, and reads a pattern's required texts as PCRE2 does.
#include "codebase/grep_literal.hpp"
#include "codebase/literal_finder.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace quorvane::agent_tools::detail {
namespace {

// The two answers do not weigh the same: false says that no line can match, so a wrong false loses
// matches, while a wrong true only costs a search that finds nothing.
TEST(LiteralPrefilter, PassesEveryFileThatHoldsTheLiteral) {
    struct Case {
        const char* pattern;
        bool ignore_case;
        const char* content;
        bool may_match;
    };
    // The é row needs care: É is C3 89 and é is C3 A9, so with case ignored the filter may ask for
    // "caf" but not for the bytes of é. The Kelvin sign's string is cut after \xaa because the e
    // of "elvin" is a hex digit and would be read into the escape.
    const Case cases[] = {
        {"needle", false, "hay needle hay", true},
        {"needle", false, "hay NEEDLE hay", false},
        {"needle", true, "hay NeEdLe hay", true},
        {"NEEDLE", true, "hay needle", true},
        {"needle", true, "hay nee dle", false},
        {"a.b", false, "axb", true},
        {"a.b", false, "xyz", false},  // every match holds "a" and "b"
        // Caseless k and s also match the Kelvin sign and the long s, which hold other bytes.
        {"kelvin", true,
         "\xe2\x84\xaa"
         "elvin",
         true},
        {"kelvin", true, "KELVIN", true},
        {"kelvin", true, "kelvi", false},
        {"mass", true, "ma\xc5\xbf\xc5\xbf", true},
        {"mass", true, "MASS", true},
        {"mass", false, "MASS", false},
        {"caf\xc3\xa9", true, "CAF\xc3\x89", true},
        {"caf\xc3\xa9", true, "cae", false},
        {"caf\xc3\xa9", false, "caf\xc3\xa9", true},
    };
    for (const auto& c : cases) {
        const auto filter = RequiredLiteral::for_pattern(c.pattern, c.ignore_case);
        // No filter means that no literal could be drawn from the pattern, so every file has to be
        // searched; that counts as may match.
        EXPECT_EQ(!filter || filter->may_match(c.content), c.may_match) << c.pattern << " in " << c.content;
    }
}

TEST(RequiredTexts, ReadsWhatEveryMatchHolds) {
    struct Case {
        const char* pattern;
        bool ignore_case;
        std::vector<std::string> texts;
        // True when the text alone is the whole pattern, so finding it is already a match. With
        // case ignored, "café" yields just "caf" and is not whole.
        bool whole;
        bool read = true;  // false: the reader leaves the pattern to the regular expression
    };
    // A text may be left out but must not be wrong. In colou?r the u can be absent, giving "colo"
    // and "r"; in ab+c one b is certain, so "ab" stays joined, but more may follow, so "c" starts
    // anew. Counted repeats and groups are dropped even where a match needs them. In []x]y the
    // first ] is a member of the class, which leaves "y". An optional é takes both its bytes with
    // it.
    const Case cases[] = {
        {"needle", false, {"needle"}, true},
        {"Needle", true, {"needle"}, true},
        {"a\\-b\\/c\\.d", false, {"a-b/c.d"}, true},  // the page's escaped words
        {"use\\s+std::", false, {"use", "std::"}, false},
        {"colou?r", false, {"colo", "r"}, false},
        {"ab*c", false, {"a", "c"}, false},
        {"ab+c", false, {"ab", "c"}, false},
        {"ab{2}c", false, {"a", "c"}, false},
        {"ab{,3}c", false, {"a", "c"}, false},
        {"x{y", false, {"x", "y"}, false},
        {"foo(bar|baz)qux", false, {"foo", "qux"}, false},
        {"(foo)?bar", false, {"bar"}, false},
        {"foo|bar", false, {}, false, false},
        {"[a-z]+_init", false, {"_init"}, false},
        {"[]x]y", false, {"y"}, false},
        {"a.c", false, {"a", "c"}, false},
        {"^static", false, {"static"}, false},
        {"caf\xc3\xa9?", false, {"caf"}, false},
        {"caf\xc3\xa9", true, {"caf"}, false},
        {"(?i)foo", false, {}, false, false},
        {"\\Qa.b\\E", false, {}, false, false},
        {"\\x41bc", false, {}, false, false},
        {"(a)\\1", false, {}, false, false},
        {"(?:ab)cd", false, {"cd"}, false},
        {"a*?b", false, {"b"}, false},
        {"a++b", false, {"a", "b"}, false},
    };
    for (const auto& c : cases) {
        const auto read = required_texts(c.pattern, c.ignore_case);
        // No result and a result without texts both count as left alone. The loop must go on here,
        // since read may be empty and is dereferenced below.
        if (!c.read) {
            EXPECT_FALSE(read && !read->texts.empty()) << c.pattern;
            continue;
        }
        ASSERT_TRUE(read) << c.pattern;
        EXPECT_EQ(read->texts, c.texts) << c.pattern;
        EXPECT_EQ(read->whole, c.whole) << c.pattern;
    }
}

// The cast is needed because std::tolower is undefined for negative values, which a plain char can
// hold for bytes above 0x7f.
std::string ascii_lower(std::string text) {
    for (auto& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return text;
}

std::string ascii_upper(std::string text) {
    for (auto& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return text;
}

TEST(LiteralFinder, FindsEveryPlaceAsAPlainSearchDoes) {
    // Texts long enough for the block loops, with the literal near both ends
    // and across block edges.
    std::string text;
    // Steps of 7 run through all 26 letters before repeating (a, h, o, v, c), so neighbours such
    // as "xy" do not arise by themselves. "q" does, first at index 6, which is why results are
    // compared with std::string::find and not with `at`.
    for (int i = 0; i < 300; ++i) text += static_cast<char>('a' + (i * 7) % 26);
    for (const bool caseless : {false, true}) {
        for (const std::string literal : {"q", "xy", "Needle", "spin_lock_irqsave", "a-b/c"}) {
            for (const std::size_t at :
                 {std::size_t{0}, std::size_t{1}, std::size_t{31}, std::size_t{33}, std::size_t{200}, text.size()}) {
                std::string hay = text;
                // Upper case goes into the text while the finder gets the literal as written, so a
                // caseless finder has to bring both to one case.
                hay.insert(at, caseless ? ascii_upper(literal) : literal);
                const LiteralFinder finder(literal, caseless);
                const std::string want_hay = caseless ? ascii_lower(hay) : hay;
                const std::string want_literal = caseless ? ascii_lower(literal) : literal;
                // Starting at the inserted literal must still find it, and one byte later must
                // pass it. For "q" at the end, at + 1 is the text's length, where the answer is
                // npos.
                for (const std::size_t from : {std::size_t{0}, at, at + 1}) {
                    EXPECT_EQ(finder.find(hay, from), want_hay.find(want_literal, from))
                        << literal << " at " << at << " from " << from << " caseless " << caseless;
                }
            }
        }
    }
    // The last newline stands apart from the first 100, after the x, and must be counted too.
    EXPECT_EQ(count_byte(std::string(100, '\n') + "x\n", '\n'), 101u);
    // 0xe2 and 0xc5 are the first UTF-8 bytes of the Kelvin sign and the long s. The one looked
    // for is the last byte, at index 70.
    EXPECT_TRUE(holds_either_byte(std::string(70, 'a') + "\xc5", 0xe2, 0xc5));
    EXPECT_FALSE(holds_either_byte(std::string(70, 'a'), 0xe2, 0xc5));
}

}  // namespace
}  // namespace quorvane::agent_tools::detail
