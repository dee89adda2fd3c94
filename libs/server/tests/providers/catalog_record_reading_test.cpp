// The catalog records read back from text and from parsed values, word for
// word: what each text gives (the record written again, or the refusal's
// kind and sentence), and the exact bytes the writers give.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "quorvane/base/json_document.hpp"
#include "quorvane/server/providers/catalog_records.hpp"

namespace quorvane::server {
namespace {

using Json = nlohmann::ordered_json;

struct Case {
    const char* text;
    const char* want;  // "ok <written again>", or "<kind>: <sentence>"
};

template <typename T>
std::string outcome(const Result<T>& read) {
    if (read) return "ok " + to_json(*read).dump();
    switch (read.error().kind) {
        case Error::Kind::Parse: return "parse: " + read.error().message;
        case Error::Kind::InvalidInput: return "input: " + read.error().message;
        default: return "other: " + read.error().message;
    }
}

// The text read by `parse` (no places), and read within a decode session
// and decoded by `decode` (places and paths), must give `want` and `placed`.
template <typename Parse, typename Decode>
void check(const Case& c, const char* placed, Parse parse, Decode decode) {
    EXPECT_EQ(outcome(parse(c.text)), c.want) << c.text;
    base::JsonDecodeSession session;
    auto value = base::read_json_text(c.text);
    ASSERT_TRUE(value) << c.text;
    EXPECT_EQ(outcome(decode(*value)), placed) << c.text;
}

TEST(CatalogRecordReading, AModelGivesItsMembersOrTheFirstFaultInOrder) {
    struct Placed {
        Case c;
        const char* placed;
    } cases[] = {
        {{R"({"id":"a","name":"A","extra":1})", R"(ok {"id":"a","name":"A","input_modalities":[],)"
                                                R"("supports_tools":false,"supports_reasoning":false})"},
         nullptr},
        {{R"({"id":"a","name":"A","description":null,"context_length":null,"input_cost_per_mtok":null,)"
          R"("output_cost_per_mtok":null,"input_modalities":null,"supports_tools":null,)"
          R"("supports_reasoning":null,"reasoning":null,"created":null})",
          R"(ok {"id":"a","name":"A","input_modalities":[],"supports_tools":false,"supports_reasoning":false})"},
         nullptr},
        {{R"({"created":7,"reasoning":{"levels":["low"],"toggle":true},"supports_reasoning":true,)"
          R"("supports_tools":true,"input_modalities":["text","image"],"output_cost_per_mtok":2,)"
          R"("input_cost_per_mtok":0.5,"context_length":4294967295,"description":"d","name":"A","id":"a"})",
          R"(ok {"id":"a","name":"A","description":"d","context_length":4294967295,"input_cost_per_mtok":0.5,)"
          R"("output_cost_per_mtok":2.0,"input_modalities":["text","image"],"supports_tools":true,)"
          R"("supports_reasoning":true,"reasoning":{"toggle":true,"levels":["low"]},"created":7})"},
         nullptr},
        {{R"({"id":"a","name":"A","reasoning":{}})",
          R"(ok {"id":"a","name":"A","input_modalities":[],"supports_tools":false,"supports_reasoning":false,)"
          R"("reasoning":{"toggle":false,"levels":[]}})"},
         nullptr},
        {{R"({"id":"a","name":"A","reasoning":{"toggle":null,"levels":null}})",
          R"(ok {"id":"a","name":"A","input_modalities":[],"supports_tools":false,"supports_reasoning":false,)"
          R"("reasoning":{"toggle":false,"levels":[]}})"},
         nullptr},
        {{R"({"name":"A"})", "input: missing field `id`"}, "input: missing field `id` at line 1 column 12"},
        {{R"({"id":"a"})", "input: missing field `name`"}, "input: missing field `name` at line 1 column 10"},
        {{R"({"id":null,"name":"A"})", "input: id: invalid type: null, expected a string"},
         "input: id: invalid type: null, expected a string at line 1 column 10"},
        {{R"({"id":5,"name":6})", "input: id: invalid type: integer `5`, expected a string"},
         "input: id: invalid type: integer `5`, expected a string at line 1 column 7"},
        {{R"({"id":"a","name":"A","description":5})",
          "input: description: invalid type: integer `5`, expected a string"},
         "input: description: invalid type: integer `5`, expected a string at line 1 column 36"},
        {{R"({"id":"a","name":"A","context_length":-1})",
          "input: context_length: invalid value: integer `-1`, expected u32"},
         "input: context_length: invalid value: integer `-1`, expected u32 at line 1 column 40"},
        {{R"({"id":"a","name":"A","context_length":4294967296})",
          "input: context_length: invalid value: integer `4294967296`, expected u32"},
         "input: context_length: invalid value: integer `4294967296`, expected u32 at line 1 column 48"},
        {{R"({"id":"a","name":"A","context_length":1.5})",
          "input: context_length: invalid type: floating point `1.5`, expected u32"},
         "input: context_length: invalid type: floating point `1.5`, expected u32 at line 1 column 41"},
        {{R"({"id":"a","name":"A","context_length":"5"})",
          R"(input: context_length: invalid type: string "5", expected u32)"},
         R"(input: context_length: invalid type: string "5", expected u32 at line 1 column 41)"},
        {{R"({"id":"a","name":"A","input_cost_per_mtok":"x"})",
          R"(input: input_cost_per_mtok: invalid type: string "x", expected f64)"},
         R"(input: input_cost_per_mtok: invalid type: string "x", expected f64 at line 1 column 46)"},
        {{R"({"id":"a","name":"A","output_cost_per_mtok":true})",
          "input: output_cost_per_mtok: invalid type: boolean `true`, expected f64"},
         "input: output_cost_per_mtok: invalid type: boolean `true`, expected f64 at line 1 column 48"},
        {{R"({"id":"a","name":"A","input_modalities":"text"})",
          R"(input: input_modalities: invalid type: string "text", expected a sequence)"},
         R"(input: input_modalities: invalid type: string "text", expected a sequence at line 1 column 46)"},
        {{R"({"id":"a","name":"A","input_modalities":["text",5]})",
          "input: input_modalities[1]: invalid type: integer `5`, expected a string"},
         "input: input_modalities[1]: invalid type: integer `5`, expected a string at line 1 column 49"},
        {{R"({"id":"a","name":"A","input_modalities":{}})",
          "input: input_modalities: invalid type: map, expected a sequence"},
         "input: input_modalities: invalid type: map, expected a sequence at line 1 column 40"},
        {{R"({"id":"a","name":"A","supports_tools":"yes"})",
          R"(input: supports_tools: invalid type: string "yes", expected a boolean)"},
         R"(input: supports_tools: invalid type: string "yes", expected a boolean at line 1 column 43)"},
        {{R"({"id":"a","name":"A","supports_reasoning":1})",
          "input: supports_reasoning: invalid type: integer `1`, expected a boolean"},
         "input: supports_reasoning: invalid type: integer `1`, expected a boolean at line 1 column 43"},
        {{R"({"id":"a","name":"A","reasoning":5})",
          "input: invalid type: integer `5`, expected struct ReasoningControls"},
         nullptr},
        {{R"({"id":"a","name":"A","reasoning":[]})",
          "input: invalid type: sequence, expected struct ReasoningControls"},
         nullptr},
        {{R"({"id":"a","name":"A","reasoning":{"toggle":"x","levels":5}})",
          R"(input: toggle: invalid type: string "x", expected a boolean)"},
         R"(input: reasoning.toggle: invalid type: string "x", expected a boolean at line 1 column 46)"},
        {{R"({"id":"a","name":"A","reasoning":{"levels":["low",1]}})",
          "input: levels[1]: invalid type: integer `1`, expected a string"},
         "input: reasoning.levels[1]: invalid type: integer `1`, expected a string at line 1 column 51"},
        {{R"({"id":"a","name":"A","reasoning":{"levels":"low"}})",
          R"(input: levels: invalid type: string "low", expected a sequence)"},
         R"(input: reasoning.levels: invalid type: string "low", expected a sequence at line 1 column 48)"},
        {{R"({"id":"a","name":"A","created":-1})", "input: created: invalid value: integer `-1`, expected u64"},
         "input: created: invalid value: integer `-1`, expected u64 at line 1 column 33"},
        {{R"({"id":"a","name":"A","created":1.5})", "input: created: invalid type: floating point `1.5`, expected u64"},
         "input: created: invalid type: floating point `1.5`, expected u64 at line 1 column 34"},
        {{R"({"id":"a","name":"A","created":18446744073709551616})",
          "input: created: invalid type: floating point `1.8446744073709552e+19`, expected u64"},
         "input: created: invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 51"},
        {{R"({"id":"a","name":"A","context_length":"x","created":"y"})",
          R"(input: context_length: invalid type: string "x", expected u32)"},
         R"(input: context_length: invalid type: string "x", expected u32 at line 1 column 41)"},
        {{"[1]", "input: invalid type: sequence, expected struct CatalogModel"}, nullptr},
        {{R"("a")", R"(input: invalid type: string "a", expected struct CatalogModel)"}, nullptr},
        {{"null", "input: invalid type: null, expected struct CatalogModel"}, nullptr},
    };
    for (const auto& [c, placed] : cases)
        check(c, placed ? placed : c.want, parse_catalog_model_json, catalog_model_from_json);
}

TEST(CatalogRecordReading, TextThatIsNotOneRecordIsAParseFault) {
    const Case cases[] = {
        {R"({"id":"a","name":"A","name":"B"})", R"(parse: duplicate key "name" at line 1 column 27)"},
        {R"({"kind":"k","fetched_at":1,"models":[{"id":"a","id":"b","name":"A"}]})",
         R"(parse: duplicate key "id" at line 1 column 51)"},
        {R"({"id":"a","name":"A","reasoning":{"toggle":true,"toggle":false}})",
         R"(parse: duplicate key "toggle" at line 1 column 56)"},
        {"not json", "parse: expected ident at line 1 column 2"},
        {R"({"id":"a","name":"A"} x)", "parse: trailing characters at line 1 column 23"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(parse_catalog_model_json(c.text)).substr(0, 6), "parse:") << c.text;
        EXPECT_EQ(outcome(parse_catalog_json(c.text)), c.want) << c.text;
    }
}

TEST(CatalogRecordReading, ACatalogGivesItsMembersOrTheFirstFaultInOrder) {
    struct Placed {
        Case c;
        const char* placed;
    } cases[] = {
        {{R"({"kind":"k","fetched_at":5,"models":[]})", R"(ok {"kind":"k","fetched_at":5,"format":0,"models":[]})"},
         nullptr},
        {{R"({"stale":true,"models":[{"id":"a","name":"A"},{"id":"b","name":"B","created":1}],"format":4,)"
          R"("fetched_at":18446744073709551615,"kind":"k"})",
          R"(ok {"kind":"k","fetched_at":18446744073709551615,"format":4,"models":[{"id":"a","name":"A",)"
          R"("input_modalities":[],"supports_tools":false,"supports_reasoning":false},{"id":"b","name":"B",)"
          R"("input_modalities":[],"supports_tools":false,"supports_reasoning":false,"created":1}],"stale":true})"},
         nullptr},
        {{R"({"kind":"k","fetched_at":5,"format":null,"models":[],"stale":null})",
          R"(ok {"kind":"k","fetched_at":5,"format":0,"models":[]})"},
         nullptr},
        {{R"({"fetched_at":5,"models":[]})", "input: missing field `kind`"},
         "input: missing field `kind` at line 1 column 28"},
        {{R"({"kind":5,"fetched_at":"x","models":[]})", "input: kind: invalid type: integer `5`, expected a string"},
         "input: kind: invalid type: integer `5`, expected a string at line 1 column 9"},
        {{R"({"kind":"k","models":[]})", "input: missing field `fetched_at`"},
         "input: missing field `fetched_at` at line 1 column 24"},
        {{R"({"kind":"k","fetched_at":null,"models":[]})",
          "input: fetched_at: invalid type: null, expected an unsigned integer"},
         "input: fetched_at: invalid type: null, expected an unsigned integer at line 1 column 29"},
        {{R"({"kind":"k","fetched_at":-1,"models":[]})",
          "input: fetched_at: invalid type: integer `-1`, expected an unsigned integer"},
         "input: fetched_at: invalid type: integer `-1`, expected an unsigned integer at line 1 column 27"},
        {{R"({"kind":"k","fetched_at":1.5,"models":[]})",
          "input: fetched_at: invalid type: floating point `1.5`, expected an unsigned integer"},
         "input: fetched_at: invalid type: floating point `1.5`, expected an unsigned integer at line 1 column 28"},
        {{R"({"kind":"k","fetched_at":"5","models":[]})",
          R"(input: fetched_at: invalid type: string "5", expected an unsigned integer)"},
         R"(input: fetched_at: invalid type: string "5", expected an unsigned integer at line 1 column 28)"},
        {{R"({"kind":"k","fetched_at":5,"format":-1,"models":[]})",
          "input: format: invalid value: integer `-1`, expected u32"},
         "input: format: invalid value: integer `-1`, expected u32 at line 1 column 38"},
        {{R"({"kind":"k","fetched_at":5,"format":4294967296,"models":[]})",
          "input: format: invalid value: integer `4294967296`, expected u32"},
         "input: format: invalid value: integer `4294967296`, expected u32 at line 1 column 46"},
        {{R"({"kind":"k","fetched_at":5,"format":"4","models":[]})",
          R"(input: format: invalid type: string "4", expected u32)"},
         R"(input: format: invalid type: string "4", expected u32 at line 1 column 39)"},
        {{R"({"kind":"k","fetched_at":5})", "input: missing field `models`"},
         "input: missing field `models` at line 1 column 27"},
        {{R"({"kind":"k","fetched_at":5,"models":null})", "input: models: invalid type: null, expected a sequence"},
         "input: models: invalid type: null, expected a sequence at line 1 column 40"},
        {{R"({"kind":"k","fetched_at":5,"models":{}})", "input: models: invalid type: map, expected a sequence"},
         "input: models: invalid type: map, expected a sequence at line 1 column 36"},
        {{R"({"kind":"k","fetched_at":5,"models":[5]})",
          "input: invalid type: integer `5`, expected struct CatalogModel"},
         "input: models[0]: invalid type: integer `5`, expected struct CatalogModel at line 1 column 38"},
        {{R"({"kind":"k","fetched_at":5,"models":[{"id":"a","name":"A"},{"id":"b"}]})", "input: missing field `name`"},
         "input: models[1]: missing field `name` at line 1 column 69"},
        {{R"({"kind":"k","fetched_at":5,"models":[{"id":"a","name":"A","reasoning":{"levels":[2]}}]})",
          "input: levels[0]: invalid type: integer `2`, expected a string"},
         "input: models[0].reasoning.levels[0]: invalid type: integer `2`, expected a string at line 1 column 82"},
        {{R"({"kind":"k","fetched_at":5,"models":[{"id":"a","name":"A"}],"stale":"yes"})",
          R"(input: stale: invalid type: string "yes", expected a boolean)"},
         R"(input: stale: invalid type: string "yes", expected a boolean at line 1 column 73)"},
        {{R"({"kind":"k","fetched_at":5,"models":[{"id":"a"}],"stale":"yes"})", "input: missing field `name`"},
         "input: models[0]: missing field `name` at line 1 column 47"},
        {{"[]", "input: invalid type: sequence, expected struct Catalog"}, nullptr},
        {{"7", "input: invalid type: integer `7`, expected struct Catalog"}, nullptr},
    };
    for (const auto& [c, placed] : cases) check(c, placed ? placed : c.want, parse_catalog_json, catalog_from_json);
}

TEST(CatalogRecordReading, ReasoningControlsReadAlone) {
    struct Placed {
        Case c;
        const char* placed;
    } cases[] = {
        {{"{}", R"(ok {"toggle":false,"levels":[]})"}, nullptr},
        {{R"({"levels":["a","b"],"toggle":true,"x":1})", R"(ok {"toggle":true,"levels":["a","b"]})"}, nullptr},
        {{R"({"toggle":1})", "input: toggle: invalid type: integer `1`, expected a boolean"},
         "input: toggle: invalid type: integer `1`, expected a boolean at line 1 column 11"},
        {{R"({"levels":[null]})", "input: levels[0]: invalid type: null, expected a string"},
         "input: levels[0]: invalid type: null, expected a string at line 1 column 15"},
        {{"[true]", "input: invalid type: sequence, expected struct ReasoningControls"}, nullptr},
        {{"null", "input: invalid type: null, expected struct ReasoningControls"}, nullptr},
    };
    const auto parse = [](std::string_view text) { return reasoning_controls_from_json(Json::parse(text)); };
    for (const auto& [c, placed] : cases) check(c, placed ? placed : c.want, parse, reasoning_controls_from_json);
}

TEST(CatalogRecordReading, TheWritersKeepTheirKeysOrderAndAbsences) {
    CatalogModel full{"m",      "M",
                      "about",  0,
                      -0.0,     std::numeric_limits<double>::quiet_NaN(),
                      {"text"}, false,
                      true,     ReasoningControls{false, {}},
                      0};
    CatalogModel bare;
    bare.output_cost_per_mtok = -std::numeric_limits<double>::infinity();
    const Catalog catalog{"", 0, kCatalogFormat, {full, bare}, false};
    EXPECT_EQ(to_json(catalog).dump(),
              R"({"kind":"","fetched_at":0,"format":4,"models":[{"id":"m","name":"M","description":"about",)"
              R"("context_length":0,"input_cost_per_mtok":-0.0,"output_cost_per_mtok":null,)"
              R"("input_modalities":["text"],"supports_tools":false,"supports_reasoning":true,)"
              R"("reasoning":{"toggle":false,"levels":[]},"created":0},{"id":"","name":"",)"
              R"("output_cost_per_mtok":null,"input_modalities":[],"supports_tools":false,)"
              R"("supports_reasoning":false}]})");
    EXPECT_EQ(to_json(Catalog{}).dump(), R"({"kind":"","fetched_at":0,"format":0,"models":[]})");
    EXPECT_EQ(to_json(ReasoningControls{true, {"x"}}).dump(), R"({"toggle":true,"levels":["x"]})");
}

}  // namespace
}  // namespace quorvane::server
