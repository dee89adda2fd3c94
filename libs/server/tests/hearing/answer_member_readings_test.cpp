// The members the hearing vendors' answer readers share, word for word:
// what each gives for an answer, or its refusal.
#include <gtest/gtest.h>

#include "hearing/wires.hpp"
#include "record_readings.hpp"

namespace quorvane::server {
namespace {

using base::OrderedJson;

// A missing value becomes JSON null, which the tables show as "ok: null".
OrderedJson text_json(const std::optional<std::string>& text) { return text ? OrderedJson(*text) : OrderedJson(); }
// The float is widened to double for printing. The durations in the table (1.5, 3, -2) are exact
// in both types, so no rounding digits show up in the expected text.
OrderedJson seconds_json(const std::optional<float>& seconds) {
    return seconds ? OrderedJson(static_cast<double>(*seconds)) : OrderedJson();
}

TEST(HearingAnswerMembers, Language) {
    // Each row holds the answer text and two expected readings. The first names the place in the
    // text and refuses a repeated field; the second has no place and lets the last value win, here
    // "b". In {"language":5} the digit is the 13th character, hence column 13. A blank language
    // counts as none, but " de " keeps its spaces: blankness is tested without changing the value.
    // An answer that is not an object gives null, not a refusal.
    const std::vector<testing::ReadingCase> cases = {
        {R"~({"language":"en"})~", R"~(ok: "en")~", R"~(ok: "en")~"},
        {R"~({})~", R"~(ok: null)~", R"~(ok: null)~"},
        {R"~({"language":null})~", R"~(ok: null)~", R"~(ok: null)~"},
        {R"~({"language":"  "})~", R"~(ok: null)~", R"~(ok: null)~"},
        {R"~({"language":" de "})~", R"~(ok: " de ")~", R"~(ok: " de ")~"},
        {R"~({"language":5})~",
         R"~(invalid: language: invalid type: integer `5`, expected a string at line 1 column 13)~",
         R"~(invalid: language: invalid type: integer `5`, expected a string)~"},
        {R"~({"language":[]})~",
         R"~(invalid: language: invalid type: sequence, expected a string at line 1 column 12)~",
         R"~(invalid: language: invalid type: sequence, expected a string)~"},
        {R"~({"language":"a","language":"b"})~", R"~(invalid: duplicate field `language` at line 1 column 26)~",
         R"~(ok: "b")~"},
        {R"~([])~", R"~(ok: null)~", R"~(ok: null)~"},
        {R"~("en")~", R"~(ok: null)~", R"~(ok: null)~"},
    };
    testing::expect_readings(
        cases, [](const OrderedJson& answer) { return hearing_detail::language_of(answer, "language"); }, text_json);
}

TEST(HearingAnswerMembers, Seconds) {
    // 1e300 is a valid double but beyond the range of a float, so it reads as no duration instead
    // of an error. A negative length passes through unchanged: this reader checks the type, not
    // the sense of the number. Whole numbers are taken as well, so 3 reads as 3.0.
    const std::vector<testing::ReadingCase> cases = {
        {R"~({"duration":1.5})~", R"~(ok: 1.5)~", R"~(ok: 1.5)~"},
        {R"~({"duration":3})~", R"~(ok: 3.0)~", R"~(ok: 3.0)~"},
        {R"~({})~", R"~(ok: null)~", R"~(ok: null)~"},
        {R"~({"duration":null})~", R"~(ok: null)~", R"~(ok: null)~"},
        {R"~({"duration":-2})~", R"~(ok: -2.0)~", R"~(ok: -2.0)~"},
        {R"~({"duration":"1"})~", R"~(invalid: duration: invalid type: string "1", expected f64 at line 1 column 15)~",
         R"~(invalid: duration: invalid type: string "1", expected f64)~"},
        {R"~({"duration":true})~",
         R"~(invalid: duration: invalid type: boolean `true`, expected f64 at line 1 column 16)~",
         R"~(invalid: duration: invalid type: boolean `true`, expected f64)~"},
        {R"~({"duration":1e300})~", R"~(ok: null)~", R"~(ok: null)~"},
        {R"~({"duration":1,"duration":2})~", R"~(invalid: duplicate field `duration` at line 1 column 24)~",
         R"~(ok: 2.0)~"},
        {R"~([1])~", R"~(ok: null)~", R"~(ok: null)~"},
    };
    // The member name is handed to the reader, which is why the refusals begin with "duration:".
    testing::expect_readings(
        cases, [](const OrderedJson& answer) { return hearing_detail::seconds_of(answer, "duration"); }, seconds_json);
}

}  // namespace
}  // namespace quorvane::server
