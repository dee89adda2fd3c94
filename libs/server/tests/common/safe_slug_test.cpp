/*
 * Checks, from a table of inputs, that `safe_slug` percent-encodes each byte other than ASCII
 * letters, digits, `-`, `.` and `_`.
 */
#include <gtest/gtest.h>

#include <string>

#include "quorvane/server/common/safe_slug.hpp"

namespace quorvane::server {
namespace {

struct SlugCase {
    std::string input;
    std::string expected;
};

class SafeSlugTable : public ::testing::TestWithParam<SlugCase> {};

TEST_P(SafeSlugTable, EncodesOnePathSegment) { EXPECT_EQ(safe_slug(GetParam().input), GetParam().expected); }

// Work is done by byte, not by character: `é` is two bytes in UTF-8 and becomes `%C3%A9`. The
// slash is encoded, so `../etc` stays one segment. The explicit length 8 keeps the zero byte,
// where a plain literal would end at `nul`.
INSTANTIATE_TEST_SUITE_P(Cases, SafeSlugTable,
                         ::testing::Values(SlugCase{"a b/é~", "a%20b%2F%C3%A9%7E"}, SlugCase{"", ""},
                                           SlugCase{"Az09-._", "Az09-._"}, SlugCase{"../etc", "..%2Fetc"},
                                           SlugCase{"a?b#c%d", "a%3Fb%23c%25d"}, SlugCase{"x+y=z&w", "x%2By%3Dz%26w"},
                                           SlugCase{std::string("nul\0byte", 8), "nul%00byte"},
                                           SlugCase{"\xff\x80", "%FF%80"},  // not UTF-8: still every byte encoded
                                           SlugCase{"日本", "%E6%97%A5%E6%9C%AC"}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

}  // namespace
}  // namespace quorvane::server
