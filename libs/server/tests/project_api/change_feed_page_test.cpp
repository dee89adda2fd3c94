#include <gtest/gtest.h>

#include "quorvane/server/project_api/change_feed_page.hpp"
#include "record_answers.hpp"
#include "records_round_trip.hpp"

namespace quorvane::server {
namespace {

using testing::round_trips;

TEST(ChangeFeedPageForm, RoundTripsEmptyAndFull) {
    EXPECT_TRUE(round_trips(ChangeFeedPage{}, R"({"events":[],"last":0,"more":false,"missed":false})"));
    EXPECT_TRUE(round_trips(ChangeFeedPage{{base::OrderedJson::parse(R"({"seq":4,"op":"insert"})")}, 4, true, true},
                            R"({"events":[{"seq":4,"op":"insert"}],"last":4,"more":true,"missed":true})"));
}

TEST(ChangeFeedPageForm, AnswersEachTextWithItsRecordOrItsRefusal) {
    const std::vector<testing::AnswerCase> cases = {
        {R"({"events":[{"b":1,"a":2},3,null],"last":7,"more":true,"missed":false})",
         "ok {\"events\":[{\"b\":1,\"a\":2},3,null],\"last\":7,\"more\":true,\"missed\":false}",
         "ok {\"events\":[{\"b\":1,\"a\":2},3,null],\"last\":7,\"more\":true,\"missed\":false}"},
        {R"({"last":7,"more":true,"missed":false})", "1 missing field `events` at line 1 column 37",
         "1 missing field `events`"},
        {R"({"events":{},"last":7,"more":true,"missed":false})",
         "1 events: invalid type: map, expected a sequence at line 1 column 10",
         "1 events: invalid type: map, expected a sequence"},
        {R"({"events":null,"last":7,"more":true,"missed":false})",
         "1 events: invalid type: null, expected a sequence at line 1 column 14",
         "1 events: invalid type: null, expected a sequence"},
        {R"({"events":[],"last":-1,"more":true,"missed":false})",
         "1 last: invalid type: integer `-1`, expected an unsigned integer at line 1 column 22",
         "1 last: invalid type: integer `-1`, expected an unsigned integer"},
        {R"({"events":[],"last":1.5,"more":true,"missed":false})",
         "1 last: invalid type: floating point `1.5`, expected an unsigned integer at line 1 column 23",
         "1 last: invalid type: floating point `1.5`, expected an unsigned integer"},
        {R"({"events":[],"last":18446744073709551615,"more":true,"missed":false})",
         "ok {\"events\":[],\"last\":18446744073709551615,\"more\":true,\"missed\":false}",
         "ok {\"events\":[],\"last\":18446744073709551615,\"more\":true,\"missed\":false}"},
        {R"({"events":[],"last":7,"missed":false})", "1 missing field `more` at line 1 column 37",
         "1 missing field `more`"},
        {R"({"events":[],"last":7,"more":"yes","missed":false})",
         "1 more: invalid type: string \"yes\", expected a boolean at line 1 column 34",
         "1 more: invalid type: string \"yes\", expected a boolean"},
        {R"({"events":[],"last":7,"more":true,"missed":null})",
         "1 missed: invalid type: null, expected a boolean at line 1 column 47",
         "1 missed: invalid type: null, expected a boolean"},
        {R"([[],7,true,false])", "1 invalid type: sequence, expected struct ChangeFeedPage",
         "1 invalid type: sequence, expected struct ChangeFeedPage"},
        {R"(7)", "1 invalid type: integer `7`, expected struct ChangeFeedPage",
         "1 invalid type: integer `7`, expected struct ChangeFeedPage"},
    };
    testing::expect_answers(cases, [](const std::string& text, bool placed) {
        return testing::answer_of(ChangeFeedPage::from_json, text, placed);
    });
}

}  // namespace
}  // namespace quorvane::server
