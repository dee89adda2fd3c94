// The whole-file test of a literal pattern: never passes over a file that
// holds a matching line.
#include "codebase/grep_literal.hpp"

#include <gtest/gtest.h>

namespace quorvane::agent_tools::detail {
namespace {

TEST(LiteralPrefilter, PassesEveryFileThatHoldsTheLiteral) {
    struct Case {
        const char* pattern;
        bool ignore_case;
        const char* content;
        bool may_match;
    };
    const Case cases[] = {
        {"needle", false, "hay needle hay", true},
        {"needle", false, "hay NEEDLE hay", false},
        {"needle", true, "hay NeEdLe hay", true},
        {"NEEDLE", true, "hay needle", true},
        {"needle", true, "hay nee dle", false},
        {"a.b", false, "axb", true},  // regex syntax: no prefilter, every file passes
    };
    for (const auto& c : cases) {
        const auto filter = LiteralPrefilter::for_pattern(c.pattern, c.ignore_case);
        EXPECT_EQ(!filter || filter->may_match(c.content), c.may_match) << c.pattern << " in " << c.content;
    }
    // Caseless k and s also match the Kelvin sign and the long s, which hold other bytes.
    EXPECT_FALSE(LiteralPrefilter::for_pattern("kelvin", true));
    EXPECT_FALSE(LiteralPrefilter::for_pattern("mass", true));
    EXPECT_TRUE(LiteralPrefilter::for_pattern("mass", false));
    EXPECT_FALSE(LiteralPrefilter::for_pattern("caf\xc3\xa9", true));
}

}  // namespace
}  // namespace quorvane::agent_tools::detail
