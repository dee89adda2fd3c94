/*
 * Pins the JSON form of EnvelopeErrorBody in both directions. The parameterized suite takes a
 * record and its exact text, and each case carries its own check, so another form needs only
 * another entry in the instantiation. The plain test then feeds whole texts to from_json through a
 * shared helper and compares each outcome, either the record written back or the wording of the
 * refusal.
 */
#include <gtest/gtest.h>

#include "quorvane/server/bifrost/envelope_error.hpp"
#include "record_readings.hpp"
#include "records_round_trip.hpp"

namespace quorvane::server {
namespace {

using testing::round_trips;
using testing::rt;

using EnvelopeErrorForm = testing::RoundTrips;

TEST_P(EnvelopeErrorForm, RoundTrip) { EXPECT_TRUE(GetParam().check()); }

INSTANTIATE_TEST_SUITE_P(Cases, EnvelopeErrorForm,
                         ::testing::Values(rt("envelope_error",
                                              [] {
                                                  return round_trips(EnvelopeErrorBody{"timeout", "No answer."},
                                                                     R"({"code":"timeout","message":"No answer."})");
                                              })),
                         testing::case_name);

TEST(EnvelopeErrorForm, AnswersEachTextWithItsRecordOrItsRefusal) {
    // The two expected answers of a row differ only in the position at the end. For a missing
    // field it is the closing brace: {"message":"m"} has 15 characters, hence column 15. For a
    // wrong type it is the end of the value, so the 5 in {"code":5 gives column 9. A top-level
    // value of the wrong shape has no position in either answer.
    const std::vector<testing::ReadingCase> cases = {
        {R"({"code":"c","message":"m","extra":1})", "ok: {\"code\":\"c\",\"message\":\"m\"}",
         "ok: {\"code\":\"c\",\"message\":\"m\"}"},
        {R"({"message":"m"})", "invalid: missing field `code` at line 1 column 15", "invalid: missing field `code`"},
        {R"({"code":"c"})", "invalid: missing field `message` at line 1 column 12", "invalid: missing field `message`"},
        {R"({"code":5,"message":"m"})",
         "invalid: code: invalid type: integer `5`, expected a string at line 1 column 9",
         "invalid: code: invalid type: integer `5`, expected a string"},
        {R"({"code":"c","message":null})",
         "invalid: message: invalid type: null, expected a string at line 1 column 26",
         "invalid: message: invalid type: null, expected a string"},
        {R"(["c","m"])", "invalid: invalid type: sequence, expected struct EnvelopeError",
         "invalid: invalid type: sequence, expected struct EnvelopeError"},
        {R"("c")", "invalid: invalid type: string \"c\", expected struct EnvelopeError",
         "invalid: invalid type: string \"c\", expected struct EnvelopeError"},
        {R"(null)", "invalid: invalid type: null, expected struct EnvelopeError",
         "invalid: invalid type: null, expected struct EnvelopeError"},
    };
    testing::expect_readings(cases, EnvelopeErrorBody::from_json);
}

}  // namespace
}  // namespace quorvane::server
