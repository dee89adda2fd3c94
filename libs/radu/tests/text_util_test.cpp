#include "text_util.hpp"

#include <gtest/gtest.h>

#include "quorvane/radu/error.hpp"

namespace quorvane::radu {
namespace {

TEST(KeepTail, KeepsShortTextsAndCutsLongOnesAtACharacterBoundary) {
    EXPECT_EQ(keep_tail("", 4), "");
    EXPECT_EQ(keep_tail("abcd", 4), "abcd");
    EXPECT_EQ(keep_tail("abcde", 4), "[...truncated...]\nbcde");
    // "é" is two bytes; a cut inside it moves forward past it.
    EXPECT_EQ(keep_tail("a\xC3\xA9xyz", 4), "[...truncated...]\nxyz");
    std::string big(9000, 'x');
    big += "END";
    auto kept = keep_tail(big, 8192);
    EXPECT_EQ(kept.substr(0, 18), "[...truncated...]\n");
    EXPECT_EQ(kept.size(), 18u + 8192u);
    EXPECT_EQ(kept.substr(kept.size() - 3), "END");
}

TEST(Utf8Lossy, ReplacesBadBytes) {
    EXPECT_EQ(utf8_lossy("ok \xC3\xA9"), "ok \xC3\xA9");
    EXPECT_EQ(utf8_lossy("a\xFF"
                         "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(utf8_lossy("a\xE2\x82"), "a\xEF\xBF\xBD");
}

TEST(ParseI64, AcceptsASignAndDigitsWithinRange) {
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"42", 42},
        {"+42", 42},
        {"-7", -7},
        {"0", 0},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-5", std::nullopt},
        {"--5", std::nullopt},
        {" 5", std::nullopt},
        {"5x", std::nullopt},
        {"abc", std::nullopt},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(parse_i64(text), value) << text;
}

TEST(RaduErrorReport, ListsCausesLikeTheCommandLineShowsThem) {
    Error one = radu_error("only");
    EXPECT_EQ(error_report(one), "only");
    auto two = radu_error("inner").wrapped("outer");
    EXPECT_EQ(error_report(two), "outer\n\nCaused by:\n    inner");
    auto three = radu_error("inner").wrapped("middle").wrapped("outer");
    EXPECT_EQ(error_report(three), "outer\n\nCaused by:\n    0: middle\n    1: inner");
    EXPECT_EQ(joined(three), "outer: middle: inner");
}

}  // namespace
}  // namespace quorvane::radu
