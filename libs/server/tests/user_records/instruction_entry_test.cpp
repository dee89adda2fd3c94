/*
 * Checks the JSON form of an instruction entry from both sides: records written and read back
 * unchanged, and texts answered with a record or an exact refusal. The round trips run as named
 * parameterised cases, while the refusals sit in a table that gives each answer with and without
 * its place in the text.
 */
#include <gtest/gtest.h>

#include "quorvane/server/user_records/instruction_entry.hpp"
#include "record_readings.hpp"
#include "records_round_trip.hpp"

namespace quorvane::server {
namespace {

using testing::refuses;
using testing::round_trips;
using testing::rt;

using InstructionEntryForm = testing::RoundTrips;

TEST_P(InstructionEntryForm, RoundTrip) { EXPECT_TRUE(GetParam().check()); }

INSTANTIATE_TEST_SUITE_P(
    Cases, InstructionEntryForm,
    ::testing::Values(rt("instruction_manual",
                         [] {
                             // The first three members are all strings set by position, so
                             // swapping two would still compile; the expected text is what pins
                             // which is which.
                             return round_trips(
                                 InstructionEntry{"style", "How to write", "Use tabs.", InstructionType::Manual},
                                 R"({"name":"style","description":"How to write","body":"Use tabs.","type":"manual"})");
                         }),
                      rt("instruction_auto",
                         [] {
                             return round_trips(InstructionEntry{"a", "b", "c", InstructionType::Auto},
                                                R"({"name":"a","description":"b","body":"c","type":"auto"})");
                         })),
    testing::case_name);

// Shares its suite name with the parameterised test without a clash, because instantiated cases
// run under the prefix Cases/.
TEST(InstructionEntryForm, TheTypeIsOneOfTheLowerCaseWords) {
    // The words are matched by exact case: the enumerator is Manual, but its text is "manual".
    EXPECT_TRUE(refuses<InstructionEntry>(R"({"name":"a","description":"b","body":"c","type":"Manual"})",
                                          "unknown variant `Manual`"));
}

TEST(InstructionEntryForm, AnswersEachTextWithItsRecordOrItsRefusal) {
    // The first row gives the members in reverse and gets them back as name, description, body,
    // type, so the written order is fixed and the read order free. All four are required, and a
    // missing one is placed at the closing brace. Where several are wrong, one refusal is given:
    // the row with name 1, description 2 and type "x" reports the name. An unknown word for type
    // is placed at its closing quote, column 59 for "sometimes".
    const std::vector<testing::ReadingCase> cases = {
        {R"({"type":"auto","body":"c","description":"b","name":"a"})",
         "ok: {\"name\":\"a\",\"description\":\"b\",\"body\":\"c\",\"type\":\"auto\"}",
         "ok: {\"name\":\"a\",\"description\":\"b\",\"body\":\"c\",\"type\":\"auto\"}"},
        {R"({"description":"b","body":"c","type":"auto"})", "invalid: missing field `name` at line 1 column 44",
         "invalid: missing field `name`"},
        {R"({"name":"a","body":"c","type":"auto"})", "invalid: missing field `description` at line 1 column 37",
         "invalid: missing field `description`"},
        {R"({"name":"a","description":"b","type":"auto"})", "invalid: missing field `body` at line 1 column 44",
         "invalid: missing field `body`"},
        {R"({"name":"a","description":"b","body":"c"})", "invalid: missing field `type` at line 1 column 41",
         "invalid: missing field `type`"},
        {R"({"name":"a","description":"b","body":"c","type":null})",
         "invalid: type: invalid type: null, expected enum InstructionType at line 1 column 52",
         "invalid: type: invalid type: null, expected enum InstructionType"},
        {R"({"name":"a","description":"b","body":"c","type":3})",
         "invalid: type: invalid type: integer `3`, expected enum InstructionType at line 1 column 49",
         "invalid: type: invalid type: integer `3`, expected enum InstructionType"},
        {R"({"name":"a","description":"b","body":"c","type":"sometimes"})",
         "invalid: type: unknown variant `sometimes`, expected `auto` or `manual` at line 1 column 59",
         "invalid: type: unknown variant `sometimes`, expected `auto` or `manual`"},
        {R"({"name":1,"description":2,"body":"c","type":"x"})",
         "invalid: name: invalid type: integer `1`, expected a string at line 1 column 9",
         "invalid: name: invalid type: integer `1`, expected a string"},
        {R"({"name":"a","description":null,"body":"c","type":"auto"})",
         "invalid: description: invalid type: null, expected a string at line 1 column 30",
         "invalid: description: invalid type: null, expected a string"},
        {R"(["a","b","c","auto"])", "invalid: invalid type: sequence, expected struct InstructionEntry",
         "invalid: invalid type: sequence, expected struct InstructionEntry"},
        {R"(true)", "invalid: invalid type: boolean `true`, expected struct InstructionEntry",
         "invalid: invalid type: boolean `true`, expected struct InstructionEntry"},
    };
    testing::expect_readings(cases, InstructionEntry::from_json);
}

}  // namespace
}  // namespace quorvane::server
