#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "quorvane/fs/gitignore.hpp"

namespace quorvane::fs {
namespace {

struct PatternCase {
    const char* rules;
    const char* path;  // relative to the folder holding the rules
    bool is_dir;
    IgnoreMatch expected;
};

std::ostream& operator<<(std::ostream& os, const PatternCase& c) {
    return os << "rules=\"" << c.rules << "\" path=" << c.path << (c.is_dir ? "/" : "");
}

constexpr auto I = IgnoreMatch::Ignore;
constexpr auto W = IgnoreMatch::Whitelist;
constexpr auto N = IgnoreMatch::None;

class GitignorePatterns : public ::testing::TestWithParam<PatternCase> {};

TEST_P(GitignorePatterns, Decide) {
    const auto& c = GetParam();
    const auto matcher = GitignoreMatcher::compile("/p", c.rules);
    EXPECT_EQ(matcher.match_relative(c.path, c.is_dir), c.expected);
    // The same decision for the absolute path below the base.
    EXPECT_EQ(matcher.match_path(std::string("/p/") + c.path, c.is_dir), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, GitignorePatterns,
    ::testing::Values(
        // A name without '/' matches at any depth, files and folders alike.
        PatternCase{"*.log", "a.log", false, I}, PatternCase{"*.log", "deep/er/a.log", false, I},
        PatternCase{"*.log", "a.log", true, I}, PatternCase{"*.log", "a.logx", false, N},
        PatternCase{"foo", "x/foo", false, I}, PatternCase{"foo", "foo/bar", false, N},
        // '*' and '?' stay inside one name.
        PatternCase{"a*c", "abbc", false, I}, PatternCase{"a/*.rs", "a/b/c.rs", false, N},
        PatternCase{"a?c", "abc", false, I}, PatternCase{"a?c", "a/c", false, N},
        PatternCase{"a?c",
                    "a\xC3\xA9"
                    "c",
                    false, I},
        // Anchoring: a leading or middle '/' ties the pattern to the folder.
        PatternCase{"/build", "build", true, I}, PatternCase{"/build", "x/build", true, N},
        PatternCase{"doc/frotz", "doc/frotz", false, I}, PatternCase{"doc/frotz", "a/doc/frotz", false, N},
        // A trailing '/' matches folders only and does not anchor.
        PatternCase{"dist2/", "dist2", true, I}, PatternCase{"dist2/", "dist2", false, N},
        PatternCase{"dist2/", "a/dist2", true, I},
        // "**" forms.
        PatternCase{"**/foo", "foo", false, I}, PatternCase{"**/foo", "a/b/foo", false, I},
        PatternCase{"**/foo/bar", "x/foo/bar", false, I}, PatternCase{"abc/**", "abc/x/y", false, I},
        PatternCase{"abc/**", "abc", true, N}, PatternCase{"a/**/b", "a/b", false, I},
        PatternCase{"a/**/b", "a/x/y/b", false, I}, PatternCase{"a/**/b", "a/xb", false, N},
        PatternCase{"**", "any/thing", false, I}, PatternCase{"a**b", "axxb", false, I},
        PatternCase{"a**b", "ax/xb", false, N},
        // Character classes.
        PatternCase{"[abc].rs", "b.rs", false, I}, PatternCase{"[!abc].rs", "b.rs", false, N},
        PatternCase{"[^abc].rs", "d.rs", false, I}, PatternCase{"[a-c]x", "bx", false, I},
        PatternCase{"[a-c]x", "dx", false, N}, PatternCase{"[]]x", "]x", false, I},
        PatternCase{"x[/]y", "x/y", false, N},
        // Negation: the last matching rule wins.
        PatternCase{"*.rs\n!keep.rs", "keep.rs", false, W}, PatternCase{"!keep.rs\n*.rs", "keep.rs", false, I},
        PatternCase{"!.well-known/", ".well-known", true, W},
        // Escapes, comments, blank lines and trailing spaces.
        PatternCase{"\\!important", "!important", false, I}, PatternCase{"\\#file", "#file", false, I},
        PatternCase{"#file", "#file", false, N}, PatternCase{"\n\n  \n", "x", false, N},
        PatternCase{"foo   ", "foo", false, I}, PatternCase{"foo\\ ", "foo ", false, I},
        PatternCase{"foo\\ ", "foo", false, N}, PatternCase{"a\\*b", "a*b", false, I},
        PatternCase{"a\\*b", "axb", false, N}, PatternCase{"foo\r\n", "foo", false, I},
        // Matching is case-sensitive.
        PatternCase{"*.RS", "c.rs", false, N}, PatternCase{"*.RS", "c.RS", false, I},
        // Lines that do not compile are dropped; the others still work.
        PatternCase{"[abc\n*.tmp", "x.tmp", false, I}, PatternCase{"[abc", "[abc", false, N},
        PatternCase{"trailing\\", "trailing", false, N}, PatternCase{"/", "x", true, N}));

TEST(GitignoreMatcher, EmptyMatcherNeverDecides) {
    GitignoreMatcher empty;
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty.match_relative("anything", false), IgnoreMatch::None);
    EXPECT_TRUE(GitignoreMatcher::compile("/p", "# only a comment\n\n").empty());
}

TEST(GitignoreMatcher, PathsOutsideTheBaseAreMatchedWhole) {
    const auto m = GitignoreMatcher::compile("/home/u/work", "*.log\n/top\n");
    EXPECT_EQ(m.match_path(std::string("/elsewhere/x.log"), false), IgnoreMatch::Ignore);
    EXPECT_EQ(m.match_path(std::string("/home/u/work/top"), false), IgnoreMatch::Ignore);
    // A sibling whose name extends the base is not below it.
    EXPECT_EQ(m.match_path(std::string("/home/u/work2/top"), false), IgnoreMatch::None);
}

TEST(GitignoreMatcher, RelativeBaseDropsLeadingDotSlash) {
    const auto m = GitignoreMatcher::compile("./proj", "/gen\n");
    EXPECT_EQ(m.base(), "proj");
    EXPECT_EQ(m.match_path(std::string("./proj/gen"), true), IgnoreMatch::Ignore);
    EXPECT_EQ(m.match_path(std::string("proj/gen"), true), IgnoreMatch::Ignore);
}

TEST(GitignoreMatcher, ManyStarsStayFast) {
    // Memoised matching: this would take ages with naive backtracking.
    const auto m = GitignoreMatcher::compile("/p", "**/a*a*a*a*a*a*a*a*a*a*a*b\n");
    const std::string path = std::string(200, 'a');
    EXPECT_EQ(m.match_relative(path, false), IgnoreMatch::None);
}

}  // namespace
}  // namespace quorvane::fs
