/*
 * Pins the JSON form of ChangeFeedPage in both directions. One test checks two pages against their
 * exact text, so member order and spacing count. The other feeds texts to
 * ChangeFeedPage::from_json and compares each result with a written-out answer, either the
 * accepted page or the wording of the refusal. A change to a field's name, type or order therefore
 * has to be made in both tests.
 */
#include <gtest/gtest.h>

#include "quorvane/server/project_api/change_feed_page.hpp"
#include "record_readings.hpp"
#include "records_round_trip.hpp"

namespace quorvane::server {
namespace {

using testing::round_trips;

// A default page is an empty one: no events, last 0 and both flags false, with every member still
// written out.
TEST(ChangeFeedPageForm, RoundTripsEmptyAndFull) {
    EXPECT_TRUE(round_trips(ChangeFeedPage{}, R"({"events":[],"last":0,"more":false,"missed":false})"));
    EXPECT_TRUE(round_trips(ChangeFeedPage{{base::OrderedJson::parse(R"({"seq":4,"op":"insert"})")}, 4, true, true},
                            R"({"events":[{"seq":4,"op":"insert"}],"last":4,"more":true,"missed":true})"));
}

TEST(ChangeFeedPageForm, AnswersEachTextWithItsRecordOrItsRefusal) {
    // Each case holds the text, then the answer with its line and column, then the same answer
    // without them. A missing field is placed at the closing brace, such as column 37 of a
    // 37-character object, and a wrong scalar at its last character. The largest accepted last is
    // 18446744073709551615, the top of the unsigned 64-bit range. The first case keeps b before a,
    // so event members must not be sorted.
    const std::vector<testing::ReadingCase> cases = {
        {R"({"events":[{"b":1,"a":2},3,null],"last":7,"more":true,"missed":false})",
         "ok: {\"events\":[{\"b\":1,\"a\":2},3,null],\"last\":7,\"more\":true,\"missed\":false}",
         "ok: {\"events\":[{\"b\":1,\"a\":2},3,null],\"last\":7,\"more\":true,\"missed\":false}"},
        {R"({"last":7,"more":true,"missed":false})", "invalid: missing field `events` at line 1 column 37",
         "invalid: missing field `events`"},
        {R"({"events":{},"last":7,"more":true,"missed":false})",
         "invalid: events: invalid type: map, expected a sequence at line 1 column 10",
         "invalid: events: invalid type: map, expected a sequence"},
        {R"({"events":null,"last":7,"more":true,"missed":false})",
         "invalid: events: invalid type: null, expected a sequence at line 1 column 14",
         "invalid: events: invalid type: null, expected a sequence"},
        {R"({"events":[],"last":-1,"more":true,"missed":false})",
         "invalid: last: invalid type: integer `-1`, expected an unsigned integer at line 1 column 22",
         "invalid: last: invalid type: integer `-1`, expected an unsigned integer"},
        {R"({"events":[],"last":1.5,"more":true,"missed":false})",
         "invalid: last: invalid type: floating point `1.5`, expected an unsigned integer at line 1 column 23",
         "invalid: last: invalid type: floating point `1.5`, expected an unsigned integer"},
        {R"({"events":[],"last":18446744073709551615,"more":true,"missed":false})",
         "ok: {\"events\":[],\"last\":18446744073709551615,\"more\":true,\"missed\":false}",
         "ok: {\"events\":[],\"last\":18446744073709551615,\"more\":true,\"missed\":false}"},
        {R"({"events":[],"last":7,"missed":false})", "invalid: missing field `more` at line 1 column 37",
         "invalid: missing field `more`"},
        {R"({"events":[],"last":7,"more":"yes","missed":false})",
         "invalid: more: invalid type: string \"yes\", expected a boolean at line 1 column 34",
         "invalid: more: invalid type: string \"yes\", expected a boolean"},
        {R"({"events":[],"last":7,"more":true,"missed":null})",
         "invalid: missed: invalid type: null, expected a boolean at line 1 column 47",
         "invalid: missed: invalid type: null, expected a boolean"},
        {R"([[],7,true,false])", "invalid: invalid type: sequence, expected struct ChangeFeedPage",
         "invalid: invalid type: sequence, expected struct ChangeFeedPage"},
        {R"(7)", "invalid: invalid type: integer `7`, expected struct ChangeFeedPage",
         "invalid: invalid type: integer `7`, expected struct ChangeFeedPage"},
    };
    // from_json is passed as a function, so its signature has to fit what expect_readings calls.
    testing::expect_readings(cases, ChangeFeedPage::from_json);
}

}  // namespace
}  // namespace quorvane::server
