#pragma once
// Checks that a record is written as `expected` (compact, members in order)
// and that reading that text back gives the same record.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "quorvane/base/json_members.hpp"

namespace quorvane::server::testing {

template <class Record>
::testing::AssertionResult round_trips(const Record& record, const std::string& expected) {
    base::OrderedJson written = record;
    if (written.dump() != expected)
        return ::testing::AssertionFailure() << "written " << written.dump() << "\n expected " << expected;
    auto parsed = base::parse_json_checked(expected);
    if (!parsed) return ::testing::AssertionFailure() << "expected text is not JSON: " << parsed.error().message;
    auto read = Record::from_json(*parsed);
    if (!read) return ::testing::AssertionFailure() << "read back failed: " << read.error().message;
    if (!(*read == record)) return ::testing::AssertionFailure() << "read back a different record";
    return ::testing::AssertionSuccess();
}

struct RoundTripCase {
    std::string name;
    std::function<::testing::AssertionResult()> check;
};

inline void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

inline RoundTripCase rt(std::string name, std::function<::testing::AssertionResult()> check) {
    return {std::move(name), std::move(check)};
}

// The fixture of a table of round trips: name a suite after it
// (`using SymbolRefForm = testing::RoundTrips;`), add TEST_P and instantiate
// with case_name.
class RoundTrips : public ::testing::TestWithParam<RoundTripCase> {};

inline std::string case_name(const ::testing::TestParamInfo<RoundTripCase>& info) { return info.param.name; }

// Reads `text` as Record and expects a shape error whose message contains `part`.
template <class Record>
::testing::AssertionResult refuses(const std::string& text, const std::string& part) {
    auto parsed = base::parse_json_checked(text);
    if (!parsed) return ::testing::AssertionFailure() << "not JSON: " << parsed.error().message;
    auto read = Record::from_json(*parsed);
    if (read) return ::testing::AssertionFailure() << "was read";
    if (read.error().kind != Error::Kind::InvalidInput || read.error().message.find(part) == std::string::npos)
        return ::testing::AssertionFailure() << "wrong error: " << read.error().message;
    return ::testing::AssertionSuccess();
}

}  // namespace quorvane::server::testing
