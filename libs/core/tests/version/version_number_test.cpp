/*
 * Checks version numbers as pure values, with no files and no repository: parsing and printing,
 * precedence, bumps, and the choice of the version a bump starts from. Most expectations are plain
 * strings, with v() turning text into a VersionNumber and format_version turning the result back.
 */
#include "quorvane/core/services/version/version_number.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quorvane::core {
namespace {

// Refused text marks the test as failed but still yields a default VersionNumber, so the caller
// goes on without touching an empty optional.
VersionNumber v(const char* text) {
    auto parsed = parse_version_number(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(VersionNumber{});
}

TEST(VersionNumber, ParsesAndPrints) {
    struct Case {
        const char* text;
        std::optional<const char*> printed;  // none: refused
    };
    // Spaces around the text and one lower-case "v" are dropped. 18446744073709551616 is 2^64, one
    // more than an unsigned 64-bit number can hold, and must be refused, not wrapped to 0.
    const Case cases[] = {
        {" v1.2.3 ", "1.2.3"},
        {"1.2.3+build-5", "1.2.3+build-5"},
        {"1.2.3-rc.1+exp", "1.2.3-rc.1+exp"},
        {"0.0.0", "0.0.0"},
        {"V1.2.3", std::nullopt},
        {"vv1.2.3", std::nullopt},
        {"1.2", std::nullopt},
        {"1.2.3.4", std::nullopt},
        {"01.2.3", std::nullopt},
        {"1.2.3-", std::nullopt},
        {"1.2.3+", std::nullopt},
        {"1.2.3-+b", std::nullopt},
        {"1.2.x", std::nullopt},
        {"18446744073709551616.0.0", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto parsed = parse_version_number(c.text);
        ASSERT_EQ(parsed.has_value(), c.printed.has_value()) << c.text;
        if (parsed) {
            EXPECT_EQ(format_version(*parsed), *c.printed) << c.text;
        }
    }
    EXPECT_EQ(v("1.2.3+build-5").build, "build-5");
    EXPECT_FALSE(v("1.2.3+build-5").pre_release);
    EXPECT_EQ(v("1.2.3-rc.1+exp").pre_release, "rc.1");
    EXPECT_EQ(v("1.2.3-rc.1+exp").build, "exp");
}

TEST(VersionNumber, OrdersByPrecedence) {
    // Each neighbouring pair shows a rule of semantic versioning: alpha comes before the longer
    // alpha.1, a numeric part before a word (alpha.1, alpha.beta), beta.2 before beta.11 because
    // numbers are not compared as text, and rc.1 before the release itself.
    const std::vector<const char*> ascending{"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                                             "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                                             "1.0.0-rc.1",  "1.0.0",         "1.0.1",
                                             "1.1.0",       "2.0.0"};
    for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
        EXPECT_EQ(compare_versions(v(ascending[i]), v(ascending[i + 1])), std::strong_ordering::less)
            << ascending[i] << " < " << ascending[i + 1];
        EXPECT_EQ(compare_versions(v(ascending[i + 1]), v(ascending[i])), std::strong_ordering::greater);
    }
    // Build metadata takes no part in the order, so "equal" here does not mean the same text.
    EXPECT_EQ(compare_versions(v("1.0.0+a"), v("1.0.0+b")), std::strong_ordering::equal);
    EXPECT_EQ(compare_versions(v("10.0.0"), v("9.0.0")), std::strong_ordering::greater);
}

TEST(VersionNumber, Bumps) {
    struct Case {
        const char* from;
        const char* patch;
        const char* minor;
        const char* major;
    };
    // A pre-release already stands for the release it leads to, so a bump may only drop the label:
    // 1.3.0-beta gives 1.3.0 for patch and for minor. 1.3.2-beta+b gives 1.4.0 for minor, because
    // its patch number is not zero. Build metadata never survives a bump.
    const Case cases[] = {
        {"1.2.3", "1.2.4", "1.3.0", "2.0.0"},      {"2.0.0-rc.1", "2.0.0", "2.0.0", "2.0.0"},
        {"1.3.0-beta", "1.3.0", "1.3.0", "2.0.0"}, {"1.3.2-beta+b", "1.3.2", "1.4.0", "2.0.0"},
        {"0.0.0", "0.0.1", "0.1.0", "1.0.0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format_version(bump_version(v(c.from), BumpKind::Patch)), c.patch) << c.from;
        EXPECT_EQ(format_version(bump_version(v(c.from), BumpKind::Minor)), c.minor) << c.from;
        EXPECT_EQ(format_version(bump_version(v(c.from), BumpKind::Major)), c.major) << c.from;
    }
}

TEST(VersionNumber, BumpBaseTakesTheGreaterKnownVersion) {
    ReleaseTag last;
    last.name = "v1.4.0";
    last.version = v("1.4.0");
    EXPECT_EQ(format_version(bump_base(&last, "2.0.0")), "2.0.0");
    EXPECT_EQ(format_version(bump_base(&last, "1.0.0")), "1.4.0");
    // Text that does not parse counts as no current version, so the tag decides.
    EXPECT_EQ(format_version(bump_base(&last, "not a version")), "1.4.0");
    EXPECT_EQ(format_version(bump_base(&last, "1.4.0+meta")), "1.4.0+meta");  // equal: the current one
    EXPECT_EQ(format_version(bump_base(&last, std::nullopt)), "1.4.0");
    // A null pointer means there is no release yet; then the current version is taken as it is,
    // label included, and 0.0.0 is the last resort.
    EXPECT_EQ(format_version(bump_base(nullptr, "1.3.0-beta")), "1.3.0-beta");
    EXPECT_EQ(format_version(bump_base(nullptr, "junk")), "0.0.0");
    EXPECT_EQ(format_version(bump_base(nullptr, std::nullopt)), "0.0.0");
}

TEST(VersionNumber, BumpWords) {
    // Each word must lead back to its own kind, so the two conversions have to be changed
    // together.
    for (BumpKind kind : {BumpKind::Patch, BumpKind::Minor, BumpKind::Major}) {
        EXPECT_EQ(bump_kind_from_word(bump_kind_word(kind)), kind);
    }
    EXPECT_FALSE(bump_kind_from_word("Patch"));
}

}  // namespace
}  // namespace quorvane::core
