/*
 * Exercises the Regex wrapper: compiling with options, searching, finding spans, replacing through
 * a callback and reusing a matcher. Compile, find and replace hand back results that may hold an
 * error, while search answers with a plain bool. Spans and group positions are byte offsets into
 * the subject.
 */
#include "quorvane/base/regex.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvane::base {
namespace {

TEST(Regex, SearchFollowsUnicodeClassesUnlessAsked) {
    // The first two rows differ only in the option: é is a word character with Unicode classes and
    // is not without them.
    const struct {
        const char* pattern;
        bool unicode_classes;
        std::string subject;
        bool found;
    } cases[] = {
        {R"(^\w+$)", true, "héllo", true},
        {R"(^\w+$)", false, "héllo", false},
        {R"(\bstd::\w+)", true, "x = std::vector", true},
        {"abc", true, "xxabcxx", true},
        {"abc", true,
         "\xff"
         "abc",
         false},  // not UTF-8: nothing matches
    };
    for (const auto& c : cases) {
        auto re = Regex::compile(c.pattern, Regex::Options{.unicode_classes = c.unicode_classes});
        ASSERT_TRUE(re.has_value()) << c.pattern;
        EXPECT_EQ(re->search(c.subject), c.found) << c.pattern << " on " << c.subject;
    }
}

TEST(Regex, AnInvalidPatternIsAnErrorWithItsOffset) {
    auto re = Regex::compile("a(b");
    ASSERT_FALSE(re.has_value());
    EXPECT_EQ(re.error().kind, Error::Kind::InvalidInput);
    // Offset 3 is the end of the three-character pattern, where the parenthesis is still open.
    EXPECT_EQ(re.error().message, "missing closing parenthesis at offset 3");
}

TEST(Regex, ReplaceAllSeesGroupsAndStepsOverEmptyMatches) {
    auto pairs = Regex::compile(R"((\w)=(\d)?)").value();
    auto swapped = pairs.replace_all("a=1 b= c=3", [](const Regex::Match& m) {
        // The callback writes where group 2 starts, not its text. In "a=1 b= c=3" the digits stand
        // at offsets 2 and 9, and the optional group takes no part in "b=", so has(2) must be
        // asked first.
        return m.has(2) ? "<" + std::to_string(m.groups[2].first) + ">" : std::string("<none>");
    });
    EXPECT_EQ(swapped.value(), "<2> <none> <9>");
    auto empty = Regex::compile("x*").value();
    // The empty matches fall at offsets 0, 1 and 3: the step after an empty match passes both
    // bytes of é, so the character is not split.
    EXPECT_EQ(empty.replace_all("aé", [](const Regex::Match&) { return std::string("-"); }).value(), "-a-é-");
}

TEST(Regex, AMatchThatReachesItsLimitIsAnErrorNotAHang) {
    // Nested quantifiers backtrack exponentially on a subject that almost matches.
    auto runaway = Regex::compile("^(a+)+$", Regex::Options{.match_limit = 1000}).value();
    const std::string subject = std::string(40, 'a') + "!";
    auto replaced = runaway.replace_all(subject, [](const Regex::Match&) { return std::string(); });
    ASSERT_FALSE(replaced.has_value());
    EXPECT_EQ(replaced.error().kind, Error::Kind::Internal);
    // search has no room for an error in its bool, so a match that hits the limit reads as not
    // found.
    EXPECT_FALSE(runaway.search(subject));
}

TEST(Regex, FindAnchoredFindAllAndAReusedMatcher) {
    auto words = Regex::compile(R"(\w+)").value();
    EXPECT_EQ(words.find("  ab cd").value(), (Regex::Span{2, 4}));
    // Spans count from the start of the subject even when the search begins later: from offset 4
    // the answer is {5, 7}, not {1, 3}.
    EXPECT_EQ(words.find("  ab cd", 4).value(), (Regex::Span{5, 7}));
    // Anchored, the match must begin at offset 0, where a space stands.
    EXPECT_EQ(words.find("  ab", 0, {.anchored = true}).value(), std::nullopt);
    EXPECT_EQ(words.find_all("a bc  d").value(), (std::vector<Regex::Span>{{0, 1}, {2, 4}, {6, 7}}));
    EXPECT_EQ(Regex::compile("x*").value().find_all("ab").value(), (std::vector<Regex::Span>{{0, 0}, {1, 1}, {2, 2}}));
    EXPECT_EQ(words.find("\xff ab").value(), std::nullopt);  // not UTF-8: no match

    auto deep = Regex::compile("(a|b)*c", Regex::Options{.jit_stack_max = 1024 * 1024}).value();
    Regex::Matcher matcher(deep);
    // One matcher serves all three lines, and the miss on "zz" must not disturb the match on "c".
    // The outer result tells whether matching worked, the inner optional whether anything was
    // found.
    for (const std::string line : {"ababc", "zz", "c"}) {
        auto found = matcher.find(line, 0, {.known_utf8 = true});
        ASSERT_TRUE(found) << found.error().message;
        EXPECT_EQ(found->has_value(), line != "zz") << line;
    }
}

}  // namespace
}  // namespace quorvane::base
