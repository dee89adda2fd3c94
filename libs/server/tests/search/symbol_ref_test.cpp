/*
 * Checks the JSON form of SymbolRef in both directions. The parameterized cases pair a value with
 * its exact text and go through round_trips, while the plain tests cover reading alone: numbers it
 * refuses and members it passes over.
 */
#include <gtest/gtest.h>

#include <limits>

#include "quorvane/server/search/symbol_ref.hpp"
#include "records_round_trip.hpp"

namespace quorvane::server {
namespace {

using testing::refuses;
using testing::round_trips;
using testing::rt;

using SymbolRefForm = testing::RoundTrips;

TEST_P(SymbolRefForm, RoundTrip) {
    EXPECT_TRUE(GetParam().check());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SymbolRefForm,
    ::testing::Values(
        rt("symbol_ref_without_kind",
           [] { return round_trips(SymbolRef{"main", "src/a.cpp", 7, std::nullopt}, R"({"name":"main","path":"src/a.cpp","line":7})"); }),
        rt("symbol_ref_with_kind",
           [] {
               // 4294967295 is the largest line number that fits, and it must come back unchanged.
               return round_trips(SymbolRef{"f", "b.rs", std::numeric_limits<std::uint32_t>::max(), "function"},
                                  R"({"name":"f","path":"b.rs","line":4294967295,"kind":"function"})");
           })),
    testing::case_name);

// 4294967296 is one past the maximum and fails on its range, while -1 and 1.5 fail on their number
// type, so the messages differ.
TEST(SymbolRefForm, TheLineIsAnUnsigned32BitNumber) {
    EXPECT_TRUE(refuses<SymbolRef>(R"({"name":"a","path":"b","line":4294967296})", "line: invalid value"));
    EXPECT_TRUE(refuses<SymbolRef>(R"({"name":"a","path":"b","line":-1})", "expected an unsigned integer"));
    EXPECT_TRUE(refuses<SymbolRef>(R"({"name":"a","path":"b","line":1.5})", "floating point"));
}

// A null kind reads the same as a missing one.
TEST(SymbolRefForm, ReadingIgnoresUnknownMembersAndNullOptionals) {
    auto read = SymbolRef::from_json(base::OrderedJson::parse(R"({"zzz":1,"name":"a","path":"b","line":2,"kind":null})"));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, (SymbolRef{"a", "b", 2, std::nullopt}));
}

}  // namespace
}  // namespace quorvane::server
