#include <gtest/gtest.h>

#include "quorvane/server/bifrost/envelope_error.hpp"
#include "record_answers.hpp"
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
    const std::vector<testing::AnswerCase> cases = {
        {R"({"code":"c","message":"m","extra":1})", "ok {\"code\":\"c\",\"message\":\"m\"}",
         "ok {\"code\":\"c\",\"message\":\"m\"}"},
        {R"({"message":"m"})", "1 missing field `code` at line 1 column 15", "1 missing field `code`"},
        {R"({"code":"c"})", "1 missing field `message` at line 1 column 12", "1 missing field `message`"},
        {R"({"code":5,"message":"m"})", "1 code: invalid type: integer `5`, expected a string at line 1 column 9",
         "1 code: invalid type: integer `5`, expected a string"},
        {R"({"code":"c","message":null})", "1 message: invalid type: null, expected a string at line 1 column 26",
         "1 message: invalid type: null, expected a string"},
        {R"(["c","m"])", "1 invalid type: sequence, expected struct EnvelopeError",
         "1 invalid type: sequence, expected struct EnvelopeError"},
        {R"("c")", "1 invalid type: string \"c\", expected struct EnvelopeError",
         "1 invalid type: string \"c\", expected struct EnvelopeError"},
        {R"(null)", "1 invalid type: null, expected struct EnvelopeError",
         "1 invalid type: null, expected struct EnvelopeError"},
    };
    testing::expect_answers(cases, [](const std::string& text, bool placed) {
        return testing::answer_of(EnvelopeErrorBody::from_json, text, placed);
    });
}

}  // namespace
}  // namespace quorvane::server
