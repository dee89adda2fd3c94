/*
 * Checks that the finer reason of an Error is matched by area as well as by value, and that adding
 * context or wrapping keeps its other fields.
 */
#include <gtest/gtest.h>

#include "quorvane/base/error.hpp"

namespace quorvane {
namespace {

enum class FirstReason : std::uint16_t { A, B };
// The overload chosen by the enum type supplies the area number. A is 0 in both enums, so just the
// areas 1 and 2 keep them apart.
constexpr std::uint16_t error_area(FirstReason) { return 1; }
enum class SecondReason : std::uint16_t { A, B };
constexpr std::uint16_t error_area(SecondReason) { return 2; }

TEST(Error, AreasFinerCasesNeverCompareEqualAcrossAreas) {
    Error first = Error(Error::Kind::Refused, "no").because(FirstReason::A);
    EXPECT_TRUE(first.is(FirstReason::A));
    EXPECT_FALSE(first.is(FirstReason::B));
    EXPECT_FALSE(first.is(SecondReason::A));
    EXPECT_TRUE(first.in_area<FirstReason>());
    EXPECT_FALSE(first.in_area<SecondReason>());
    EXPECT_EQ(first.reason_as<FirstReason>(), FirstReason::A);
    EXPECT_FALSE(Error(Error::Kind::Refused, "no").in_area<FirstReason>());
}

TEST(Error, ContextAndWrappingKeepEveryField) {
    Error inner = Error(Error::Kind::NotFound, "no file").labelled("Not found: ").about("a.txt").coded(2);
    // with_context puts its text before the message; wrapped then replaces the message and moves
    // the old one, "reading a.txt: no file", into causes.
    Error outer = inner.with_context("reading a.txt").wrapped("load failed");
    EXPECT_EQ(outer.kind, Error::Kind::NotFound);
    EXPECT_EQ(outer.message, "load failed");
    ASSERT_EQ(outer.causes.size(), 1u);
    EXPECT_EQ(outer.causes[0], "reading a.txt: no file");
    EXPECT_EQ(outer.subject, "a.txt");
    EXPECT_EQ(outer.code, 2);
    // inner still has its first message, as with_context returned a new error.
    EXPECT_EQ(inner.with_context("x").display(), "Not found: x: no file");
}

}  // namespace
}  // namespace quorvane
