// The provider and speech records as they are read and written: each text
// accepted as the same record or refused in the same words, read from a text
// with places (a request body) and without (a settings file or a value made
// in code).
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "quorvane/base/json_document.hpp"
#include "quorvane/base/json_members.hpp"
#include "quorvane/server/providers/added_image_models.hpp"
#include "quorvane/server/providers/connections.hpp"
#include "quorvane/server/providers/custom_models.hpp"
#include "quorvane/server/providers/hearing_model.hpp"
#include "quorvane/server/providers/image_vendors.hpp"
#include "quorvane/server/providers/lora_pick.hpp"
#include "quorvane/server/speech/added_voices.hpp"
#include "quorvane/server/speech/keys.hpp"
#include "quorvane/server/speech/vendors.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace quorvane::server {
namespace {

using base::OrderedJson;

std::string refusal(const Error& error) {
    return "refused " + std::to_string(static_cast<int>(error.kind)) + ": " + error.message;
}

// "ok {written}" or "refused {kind}: {message}".
template <class Record, class Write>
std::string outcome(const Result<Record>& read, const Write& write) {
    if (!read) return refusal(read.error());
    return "ok " + write(*read).dump();
}

// A reader of a parsed value, run on a text read with places (in a session)
// or without them.
template <class Read, class Write>
std::function<std::string(const std::string&, bool)> of_value(Read read, Write write) {
    return [read, write](const std::string& text, bool placed) {
        std::optional<base::JsonDecodeSession> session;
        if (placed) session.emplace();
        auto value = base::parse_json_checked(text);
        if (!value) return refusal(value.error());
        return outcome(read(*value), write);
    };
}

// A reader of a whole text; `placed` opens a session around it.
template <class Read, class Write>
std::function<std::string(const std::string&, bool)> of_text(Read read, Write write) {
    return [read, write](const std::string& text, bool placed) {
        std::optional<base::JsonDecodeSession> session;
        if (placed) session.emplace();
        return outcome(read(text), write);
    };
}

OrderedJson written_input(const CustomModelInput& in) {
    OrderedJson out = OrderedJson::object();
    out["name"] = in.name;
    out["base_url"] = in.base_url;
    out["model_id"] = in.model_id;
    out["api_key"] = in.api_key ? OrderedJson(*in.api_key) : OrderedJson();
    out["alias"] = in.alias ? OrderedJson(*in.alias) : OrderedJson();
    out["context_window"] = in.context_window ? OrderedJson(*in.context_window) : OrderedJson();
    out["input_cost_per_mtok"] = in.input_cost_per_mtok ? OrderedJson(*in.input_cost_per_mtok) : OrderedJson();
    out["output_cost_per_mtok"] = in.output_cost_per_mtok ? OrderedJson(*in.output_cost_per_mtok) : OrderedJson();
    out["protocol"] = in.protocol ? OrderedJson(*in.protocol) : OrderedJson();
    return out;
}

OrderedJson written_speak(const SpeakRequest& r) {
    OrderedJson out = OrderedJson::object();
    out["text"] = r.text;
    out["voice"] = r.voice ? OrderedJson(*r.voice) : OrderedJson();
    out["speed"] = r.speed ? OrderedJson(*r.speed) : OrderedJson();
    out["expressivity"] = r.expressivity ? OrderedJson(static_cast<int>(*r.expressivity)) : OrderedJson();
    return out;
}

OrderedJson written_refusal(const VendorRefusalBody& r) {
    OrderedJson out = OrderedJson::object();
    for (const auto& [key, value] :
         {std::pair{"message", &r.message}, {"details", &r.details}, {"err_msg", &r.err_msg}})
        out[key] = *value ? OrderedJson(**value) : OrderedJson();
    return out;
}

OrderedJson written_voices(const AddedVoicesFile& file) {
    OrderedJson voices = OrderedJson::array();
    for (const auto& voice : file.voices) voices.push_back(voice);
    return OrderedJson{{"voices", voices}, {"seeded", file.seeded}};
}

OrderedJson written_lora(const LoraPick& pick) { return OrderedJson{{"id", pick.id}, {"strength", pick.strength}}; }

template <class R>
OrderedJson written(const R& record) {
    return OrderedJson(record);
}

struct Case {
    std::string text;
    std::string placed;    // the outcome with places
    std::string unplaced;  // and without
};

struct ReaderCases {
    std::string name;
    std::function<std::string(const std::string&, bool)> read;
    std::vector<Case> cases;
};

void PrintTo(const ReaderCases& c, std::ostream* os) { *os << c.name; }

class ProviderRecordSentences : public ::testing::TestWithParam<ReaderCases> {};

std::string quoted(const std::string& text) { return OrderedJson(text).dump(); }

TEST_P(ProviderRecordSentences, AcceptAndRefuseAsBefore) {
    const ReaderCases& reader = GetParam();
    for (const Case& c : reader.cases) {
        const std::string placed = reader.read(c.text, true);
        const std::string unplaced = reader.read(c.text, false);
        EXPECT_EQ(placed, c.placed) << c.text;
        EXPECT_EQ(unplaced, c.unplaced) << c.text;
        if (placed != c.placed || unplaced != c.unplaced)
            std::cout << "@@" << reader.name << "\t" << quoted(placed) << "\t" << quoted(unplaced) << "\n";
    }
}

const std::string kModel = R"("name":"n","base_url":"u","model_id":"m")";

std::vector<Case> model_cases(bool stored, const std::vector<std::pair<std::string, std::string>>& wants) {
    const std::string id = stored ? R"("id":"i",)" : "";
    const std::string key = R"(,"api_key":"k")";
    std::vector<Case> cases{
        {"{" + id + kModel + key +
             R"(,"alias":"a","context_window":5,"input_cost_per_mtok":1.5,)"
             R"("output_cost_per_mtok":2,"protocol":"anthropic","x":[1]})",
         "", ""},
        {"{" + id + kModel + key + "}", "", ""},
        {"{" + id + kModel + key +
             R"(,"alias":null,"context_window":null,"input_cost_per_mtok":null,"output_cost_per_mtok":null,)"
             R"("protocol":null})",
         "", ""},
        {"{" + id + kModel + "}", "", ""},
        {"{" + id + kModel + R"(,"api_key":null})", "", ""},
        {"{" + id + kModel + R"(,"api_key":5})", "", ""},
        {R"({"name":"n"})", "", ""},
        {R"({"id":5,"name":6})", "", ""},
        {R"({"id":"i","name":"n","base_url":null})", "", ""},
        {"{" + id + kModel + key + R"(,"context_window":-1})", "", ""},
        {"{" + id + kModel + key + R"(,"context_window":4294967296})", "", ""},
        {"{" + id + kModel + key + R"(,"context_window":1.5})", "", ""},
        {"{" + id + kModel + key + R"(,"context_window":"x"})", "", ""},
        {"{" + id + kModel + key + R"(,"input_cost_per_mtok":"x"})", "", ""},
        {"{" + id + kModel + key + R"(,"output_cost_per_mtok":true})", "", ""},
        {"{" + id + kModel + key + R"(,"alias":5})", "", ""},
        {"{" + id + kModel + key + R"(,"protocol":[]})", "", ""},
        {"{" + id + kModel + key + R"(,"alias":"a","alias":"b"})", "", ""},
        {"[]", "", ""},
        {"7", "", ""},
    };
    for (std::size_t i = 0; i < cases.size() && i < wants.size(); ++i)
        std::tie(cases[i].placed, cases[i].unplaced) = wants[i];
    return cases;
}

// What the stored record and the routes' input answer to model_cases.
const std::vector<std::pair<std::string, std::string>> kStoredModelWants{
    {"ok {\"id\":\"i\",\"name\":\"n\",\"base_url\":\"u\",\"model_id\":\"m\",\"api_key\":\"k\",\"alias\":\"a\",\"context_window\":5,\"input_cost_per_mtok\":1.5,\"output_cost_per_mtok\":2.0,\"protocol\":\"anthropic\"}",
     "ok {\"id\":\"i\",\"name\":\"n\",\"base_url\":\"u\",\"model_id\":\"m\",\"api_key\":\"k\",\"alias\":\"a\",\"context_window\":5,\"input_cost_per_mtok\":1.5,\"output_cost_per_mtok\":2.0,\"protocol\":\"anthropic\"}"},
    {"ok {\"id\":\"i\",\"name\":\"n\",\"base_url\":\"u\",\"model_id\":\"m\",\"api_key\":\"k\",\"alias\":null,\"context_window\":null,\"input_cost_per_mtok\":null,\"output_cost_per_mtok\":null,\"protocol\":null}",
     "ok {\"id\":\"i\",\"name\":\"n\",\"base_url\":\"u\",\"model_id\":\"m\",\"api_key\":\"k\",\"alias\":null,\"context_window\":null,\"input_cost_per_mtok\":null,\"output_cost_per_mtok\":null,\"protocol\":null}"},
    {"ok {\"id\":\"i\",\"name\":\"n\",\"base_url\":\"u\",\"model_id\":\"m\",\"api_key\":\"k\",\"alias\":null,\"context_window\":null,\"input_cost_per_mtok\":null,\"output_cost_per_mtok\":null,\"protocol\":null}",
     "ok {\"id\":\"i\",\"name\":\"n\",\"base_url\":\"u\",\"model_id\":\"m\",\"api_key\":\"k\",\"alias\":null,\"context_window\":null,\"input_cost_per_mtok\":null,\"output_cost_per_mtok\":null,\"protocol\":null}"},
    {"refused 1: missing field `api_key` at line 1 column 51", "refused 1: missing field `api_key`"},
    {"refused 1: api_key: invalid type: null, expected a string at line 1 column 65",
     "refused 1: api_key: invalid type: null, expected a string"},
    {"refused 1: api_key: invalid type: integer `5`, expected a string at line 1 column 62",
     "refused 1: api_key: invalid type: integer `5`, expected a string"},
    {"refused 1: missing field `id` at line 1 column 12", "refused 1: missing field `id`"},
    {"refused 1: id: invalid type: integer `5`, expected a string at line 1 column 7",
     "refused 1: id: invalid type: integer `5`, expected a string"},
    {"refused 1: base_url: invalid type: null, expected a string at line 1 column 36",
     "refused 1: base_url: invalid type: null, expected a string"},
    {"refused 1: context_window: invalid value: integer `-1`, expected u32 at line 1 column 84",
     "refused 1: context_window: invalid value: integer `-1`, expected u32"},
    {"refused 1: context_window: invalid value: integer `4294967296`, expected u32 at line 1 column 92",
     "refused 1: context_window: invalid value: integer `4294967296`, expected u32"},
    {"refused 1: context_window: invalid type: floating point `1.5`, expected u32 at line 1 column 85",
     "refused 1: context_window: invalid type: floating point `1.5`, expected u32"},
    {"refused 1: context_window: invalid type: string \"x\", expected u32 at line 1 column 85",
     "refused 1: context_window: invalid type: string \"x\", expected u32"},
    {"refused 1: input_cost_per_mtok: invalid type: string \"x\", expected f64 at line 1 column 90",
     "refused 1: input_cost_per_mtok: invalid type: string \"x\", expected f64"},
    {"refused 1: output_cost_per_mtok: invalid type: boolean `true`, expected f64 at line 1 column 92",
     "refused 1: output_cost_per_mtok: invalid type: boolean `true`, expected f64"},
    {"refused 1: alias: invalid type: integer `5`, expected a string at line 1 column 74",
     "refused 1: alias: invalid type: integer `5`, expected a string"},
    {"refused 1: protocol: invalid type: sequence, expected a string at line 1 column 76",
     "refused 1: protocol: invalid type: sequence, expected a string"},
    {"refused 1: duplicate field `alias` at line 1 column 84",
     "ok {\"id\":\"i\",\"name\":\"n\",\"base_url\":\"u\",\"model_id\":\"m\",\"api_key\":\"k\",\"alias\":\"b\",\"context_window\":null,\"input_cost_per_mtok\":null,\"output_cost_per_mtok\":null,\"protocol\":null}"},
    {"refused 1: invalid type: sequence, expected struct CustomModel",
     "refused 1: invalid type: sequence, expected struct CustomModel"},
    {"refused 1: invalid type: integer `7`, expected struct CustomModel",
     "refused 1: invalid type: integer `7`, expected struct CustomModel"},
};
const std::vector<std::pair<std::string, std::string>> kInputModelWants{
    {"ok {\"name\":\"n\",\"base_url\":\"u\",\"model_id\":\"m\",\"api_key\":\"k\",\"alias\":\"a\",\"context_window\":5,\"input_cost_per_mtok\":1.5,\"output_cost_per_mtok\":2.0,\"protocol\":\"anthropic\"}",
     "ok {\"name\":\"n\",\"base_url\":\"u\",\"model_id\":\"m\",\"api_key\":\"k\",\"alias\":\"a\",\"context_window\":5,\"input_cost_per_mtok\":1.5,\"output_cost_per_mtok\":2.0,\"protocol\":\"anthropic\"}"},
    {"ok {\"name\":\"n\",\"base_url\":\"u\",\"model_id\":\"m\",\"api_key\":\"k\",\"alias\":null,\"context_window\":null,\"input_cost_per_mtok\":null,\"output_cost_per_mtok\":null,\"protocol\":null}",
     "ok {\"name\":\"n\",\"base_url\":\"u\",\"model_id\":\"m\",\"api_key\":\"k\",\"alias\":null,\"context_window\":null,\"input_cost_per_mtok\":null,\"output_cost_per_mtok\":null,\"protocol\":null}"},
    {"ok {\"name\":\"n\",\"base_url\":\"u\",\"model_id\":\"m\",\"api_key\":\"k\",\"alias\":null,\"context_window\":null,\"input_cost_per_mtok\":null,\"output_cost_per_mtok\":null,\"protocol\":null}",
     "ok {\"name\":\"n\",\"base_url\":\"u\",\"model_id\":\"m\",\"api_key\":\"k\",\"alias\":null,\"context_window\":null,\"input_cost_per_mtok\":null,\"output_cost_per_mtok\":null,\"protocol\":null}"},
    {"ok {\"name\":\"n\",\"base_url\":\"u\",\"model_id\":\"m\",\"api_key\":null,\"alias\":null,\"context_window\":null,\"input_cost_per_mtok\":null,\"output_cost_per_mtok\":null,\"protocol\":null}",
     "ok {\"name\":\"n\",\"base_url\":\"u\",\"model_id\":\"m\",\"api_key\":null,\"alias\":null,\"context_window\":null,\"input_cost_per_mtok\":null,\"output_cost_per_mtok\":null,\"protocol\":null}"},
    {"ok {\"name\":\"n\",\"base_url\":\"u\",\"model_id\":\"m\",\"api_key\":null,\"alias\":null,\"context_window\":null,\"input_cost_per_mtok\":null,\"output_cost_per_mtok\":null,\"protocol\":null}",
     "ok {\"name\":\"n\",\"base_url\":\"u\",\"model_id\":\"m\",\"api_key\":null,\"alias\":null,\"context_window\":null,\"input_cost_per_mtok\":null,\"output_cost_per_mtok\":null,\"protocol\":null}"},
    {"refused 1: api_key: invalid type: integer `5`, expected a string at line 1 column 53",
     "refused 1: api_key: invalid type: integer `5`, expected a string"},
    {"refused 1: missing field `base_url` at line 1 column 12", "refused 1: missing field `base_url`"},
    {"refused 1: name: invalid type: integer `6`, expected a string at line 1 column 16",
     "refused 1: name: invalid type: integer `6`, expected a string"},
    {"refused 1: base_url: invalid type: null, expected a string at line 1 column 36",
     "refused 1: base_url: invalid type: null, expected a string"},
    {"refused 1: context_window: invalid value: integer `-1`, expected u32 at line 1 column 75",
     "refused 1: context_window: invalid value: integer `-1`, expected u32"},
    {"refused 1: context_window: invalid value: integer `4294967296`, expected u32 at line 1 column 83",
     "refused 1: context_window: invalid value: integer `4294967296`, expected u32"},
    {"refused 1: context_window: invalid type: floating point `1.5`, expected u32 at line 1 column 76",
     "refused 1: context_window: invalid type: floating point `1.5`, expected u32"},
    {"refused 1: context_window: invalid type: string \"x\", expected u32 at line 1 column 76",
     "refused 1: context_window: invalid type: string \"x\", expected u32"},
    {"refused 1: input_cost_per_mtok: invalid type: string \"x\", expected f64 at line 1 column 81",
     "refused 1: input_cost_per_mtok: invalid type: string \"x\", expected f64"},
    {"refused 1: output_cost_per_mtok: invalid type: boolean `true`, expected f64 at line 1 column 83",
     "refused 1: output_cost_per_mtok: invalid type: boolean `true`, expected f64"},
    {"refused 1: alias: invalid type: integer `5`, expected a string at line 1 column 65",
     "refused 1: alias: invalid type: integer `5`, expected a string"},
    {"refused 1: protocol: invalid type: sequence, expected a string at line 1 column 67",
     "refused 1: protocol: invalid type: sequence, expected a string"},
    {"refused 1: duplicate field `alias` at line 1 column 75",
     "ok {\"name\":\"n\",\"base_url\":\"u\",\"model_id\":\"m\",\"api_key\":\"k\",\"alias\":\"b\",\"context_window\":null,\"input_cost_per_mtok\":null,\"output_cost_per_mtok\":null,\"protocol\":null}"},
    {"refused 1: invalid type: sequence, expected struct CustomModelInput",
     "refused 1: invalid type: sequence, expected struct CustomModelInput"},
    {"refused 1: invalid type: integer `7`, expected struct CustomModelInput",
     "refused 1: invalid type: integer `7`, expected struct CustomModelInput"},
};

INSTANTIATE_TEST_SUITE_P(
    Readers, ProviderRecordSentences,
    ::testing::Values(
        ReaderCases{"custom_model", of_value(custom_model_from_json, [](const auto& r) { return to_json(r); }),
                    model_cases(true, kStoredModelWants)},
        ReaderCases{"custom_model_input", of_value(custom_model_input_from_json, written_input),
                    model_cases(false, kInputModelWants)},
        ReaderCases{
            "provider_connection",
            of_value(provider_connection_from_json, [](const auto& r) { return to_json(r); }),
            {
                {R"({"kind":"openrouter","api_key":"k","base_url":"u","protocol":"p","connected_at":-5})",
                 "ok {\"kind\":\"openrouter\",\"api_key\":\"k\",\"base_url\":\"u\",\"protocol\":\"p\",\"connected_at\":-5}",
                 "ok {\"kind\":\"openrouter\",\"api_key\":\"k\",\"base_url\":\"u\",\"protocol\":\"p\",\"connected_at\":-5}"},
                {R"({"kind":"openrouter","api_key":"k"})",
                 "ok {\"kind\":\"openrouter\",\"api_key\":\"k\",\"base_url\":\"\",\"connected_at\":0}",
                 "ok {\"kind\":\"openrouter\",\"api_key\":\"k\",\"base_url\":\"\",\"connected_at\":0}"},
                {R"({"kind":"k","api_key":"k","base_url":null,"protocol":null,"connected_at":null})",
                 "ok {\"kind\":\"k\",\"api_key\":\"k\",\"base_url\":\"\",\"connected_at\":0}",
                 "ok {\"kind\":\"k\",\"api_key\":\"k\",\"base_url\":\"\",\"connected_at\":0}"},
                {R"({"api_key":"k"})", "refused 1: missing field `kind` at line 1 column 15",
                 "refused 1: missing field `kind`"},
                {R"({"kind":"k","api_key":5})",
                 "refused 1: api_key: invalid type: integer `5`, expected a string at line 1 column 23",
                 "refused 1: api_key: invalid type: integer `5`, expected a string"},
                {R"({"kind":"k","api_key":"k","base_url":5})",
                 "refused 1: base_url: invalid type: integer `5`, expected a string at line 1 column 38",
                 "refused 1: base_url: invalid type: integer `5`, expected a string"},
                {R"({"kind":"k","api_key":"k","protocol":false})",
                 "refused 1: protocol: invalid type: boolean `false`, expected a string at line 1 column 42",
                 "refused 1: protocol: invalid type: boolean `false`, expected a string"},
                {R"({"kind":"k","api_key":"k","connected_at":1.5})",
                 "refused 1: connected_at: invalid type: floating point `1.5`, expected i64 at line 1 column 44",
                 "refused 1: connected_at: invalid type: floating point `1.5`, expected i64"},
                {R"({"kind":"k","api_key":"k","connected_at":"x"})",
                 "refused 1: connected_at: invalid type: string \"x\", expected i64 at line 1 column 44",
                 "refused 1: connected_at: invalid type: string \"x\", expected i64"},
                {R"({"kind":"k","api_key":"k","connected_at":9223372036854775808})",
                 "refused 1: connected_at: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 60",
                 "refused 1: connected_at: invalid value: integer `9223372036854775808`, expected i64"},
                {R"({"kind":"k","kind":"j","api_key":"k"})", "refused 1: duplicate field `kind` at line 1 column 18",
                 "ok {\"kind\":\"j\",\"api_key\":\"k\",\"base_url\":\"\",\"connected_at\":0}"},
                {R"("x")", "refused 1: invalid type: string \"x\", expected struct ProviderConnection",
                 "refused 1: invalid type: string \"x\", expected struct ProviderConnection"},
            }},
        ReaderCases{
            "added_image_model",
            of_value(Added::from_json, written<Added>),
            {
                {R"({"vendor_model_id":"v","label":"l","base":"b","added_at":7,"x":1})",
                 "ok {\"vendor_model_id\":\"v\",\"label\":\"l\",\"base\":\"b\",\"added_at\":7}",
                 "ok {\"vendor_model_id\":\"v\",\"label\":\"l\",\"base\":\"b\",\"added_at\":7}"},
                {R"({"vendor_model_id":"v","label":"l","base":"b"})",
                 "refused 1: missing field `added_at` at line 1 column 46", "refused 1: missing field `added_at`"},
                {R"({"vendor_model_id":"v","label":"l","base":"b","added_at":-1})",
                 "refused 1: added_at: invalid type: integer `-1`, expected an unsigned integer at line 1 column 59",
                 "refused 1: added_at: invalid type: integer `-1`, expected an unsigned integer"},
                {R"({"vendor_model_id":"v","label":"l","base":"b","added_at":1.5})",
                 "refused 1: added_at: invalid type: floating point `1.5`, expected an unsigned integer at line 1 column 60",
                 "refused 1: added_at: invalid type: floating point `1.5`, expected an unsigned integer"},
                {R"({"vendor_model_id":"v","label":"l","base":"b","added_at":null})",
                 "refused 1: added_at: invalid type: null, expected an unsigned integer at line 1 column 61",
                 "refused 1: added_at: invalid type: null, expected an unsigned integer"},
                {R"({"vendor_model_id":"v","label":"l","base":"b","added_at":"7"})",
                 "refused 1: added_at: invalid type: string \"7\", expected an unsigned integer at line 1 column 60",
                 "refused 1: added_at: invalid type: string \"7\", expected an unsigned integer"},
                {R"({"vendor_model_id":"v","base":"b","added_at":7})",
                 "refused 1: missing field `label` at line 1 column 47", "refused 1: missing field `label`"},
                {R"({"vendor_model_id":"v","label":null,"base":"b","added_at":7})",
                 "refused 1: label: invalid type: null, expected a string at line 1 column 35",
                 "refused 1: label: invalid type: null, expected a string"},
                {R"([1])", "refused 1: invalid type: sequence, expected struct Added",
                 "refused 1: invalid type: sequence, expected struct Added"},
            }},
        ReaderCases{
            "hearing_model",
            of_value(HearingModel::from_json, written<HearingModel>),
            {
                {R"({"id":"i","name":"n","note":"","more":{}})", "ok {\"id\":\"i\",\"name\":\"n\",\"note\":\"\"}",
                 "ok {\"id\":\"i\",\"name\":\"n\",\"note\":\"\"}"},
                {R"({"id":"i","name":"n"})", "refused 1: missing field `note` at line 1 column 21",
                 "refused 1: missing field `note`"},
                {R"({"id":"i","name":5,"note":""})",
                 "refused 1: name: invalid type: integer `5`, expected a string at line 1 column 18",
                 "refused 1: name: invalid type: integer `5`, expected a string"},
                {R"(null)", "refused 1: invalid type: null, expected struct HearingModel",
                 "refused 1: invalid type: null, expected struct HearingModel"},
            }},
        ReaderCases{
            "lora_pick",
            of_value(LoraPick::from_json, written_lora),
            {
                {R"({"id":"l","strength":0.5})", "ok {\"id\":\"l\",\"strength\":0.5}",
                 "ok {\"id\":\"l\",\"strength\":0.5}"},
                {R"(["l",1])", "ok {\"id\":\"l\",\"strength\":1.0}", "ok {\"id\":\"l\",\"strength\":1.0}"},
                {R"(["l"])", "refused 1: invalid length 1, expected struct LoraPick with 2 elements at line 1 column 0",
                 "refused 1: missing field `strength`"},
                {R"({"id":"l"})", "refused 1: missing field `strength` at line 1 column 10",
                 "refused 1: missing field `strength`"},
                {R"({"id":"l","strength":null})",
                 "refused 1: strength: invalid type: null, expected f32 at line 1 column 25",
                 "refused 1: strength: invalid type: null, expected f32"},
                {R"({"id":"l","strength":"x"})",
                 "refused 1: strength: invalid type: string \"x\", expected f32 at line 1 column 24",
                 "refused 1: strength: invalid type: string \"x\", expected f32"},
                {R"({"id":5,"strength":"x"})",
                 "refused 1: id: invalid type: integer `5`, expected a string at line 1 column 7",
                 "refused 1: id: invalid type: integer `5`, expected a string"},
                {R"(true)", "refused 1: invalid type: boolean `true`, expected struct LoraPick",
                 "refused 1: invalid type: boolean `true`, expected struct LoraPick"},
            }},
        ReaderCases{
            "added_voice",
            of_value(AddedVoice::from_json, written<AddedVoice>),
            {
                {R"({"provider":"p","voice_id":"v","name":"n","language":"l","accent":"a","gender":"g",)"
                 R"("character":"c","x":1})",
                 "ok {\"provider\":\"p\",\"voice_id\":\"v\",\"name\":\"n\",\"language\":\"l\",\"accent\":\"a\",\"gender\":\"g\",\"character\":\"c\"}",
                 "ok {\"provider\":\"p\",\"voice_id\":\"v\",\"name\":\"n\",\"language\":\"l\",\"accent\":\"a\",\"gender\":\"g\",\"character\":\"c\"}"},
                {R"({"provider":"p","voice_id":"v","name":"n"})",
                 "ok {\"provider\":\"p\",\"voice_id\":\"v\",\"name\":\"n\",\"language\":\"\",\"accent\":\"\",\"gender\":\"\",\"character\":\"\"}",
                 "ok {\"provider\":\"p\",\"voice_id\":\"v\",\"name\":\"n\",\"language\":\"\",\"accent\":\"\",\"gender\":\"\",\"character\":\"\"}"},
                {R"({"provider":"p","voice_id":"v","name":"n","language":null})",
                 "refused 1: language: invalid type: null, expected a string at line 1 column 57",
                 "refused 1: language: invalid type: null, expected a string"},
                {R"({"provider":"p","voice_id":"v","name":"n","accent":5})",
                 "refused 1: accent: invalid type: integer `5`, expected a string at line 1 column 52",
                 "refused 1: accent: invalid type: integer `5`, expected a string"},
                {R"({"voice_id":"v","name":"n"})", "refused 1: missing field `provider` at line 1 column 27",
                 "refused 1: missing field `provider`"},
                {R"({"provider":"p","voice_id":"v","name":"n","gender":"a","gender":"b"})",
                 "ok {\"provider\":\"p\",\"voice_id\":\"v\",\"name\":\"n\",\"language\":\"\",\"accent\":\"\",\"gender\":\"b\",\"character\":\"\"}",
                 "ok {\"provider\":\"p\",\"voice_id\":\"v\",\"name\":\"n\",\"language\":\"\",\"accent\":\"\",\"gender\":\"b\",\"character\":\"\"}"},
                {R"([])", "refused 1: invalid type: sequence, expected struct AddedVoice",
                 "refused 1: invalid type: sequence, expected struct AddedVoice"},
            }},
        ReaderCases{
            "added_voices_file",
            of_text(AddedVoicesFile::read, written_voices),
            {
                {R"({"voices":[{"provider":"p","voice_id":"v","name":"n"}],"seeded":["fish"],"x":0})",
                 "ok {\"voices\":[{\"provider\":\"p\",\"voice_id\":\"v\",\"name\":\"n\",\"language\":\"\",\"accent\":\"\",\"gender\":\"\",\"character\":\"\"}],\"seeded\":[\"fish\"]}",
                 "ok {\"voices\":[{\"provider\":\"p\",\"voice_id\":\"v\",\"name\":\"n\",\"language\":\"\",\"accent\":\"\",\"gender\":\"\",\"character\":\"\"}],\"seeded\":[\"fish\"]}"},
                {R"({"voices":[],"seeded":[]})", "ok {\"voices\":[],\"seeded\":[]}",
                 "ok {\"voices\":[],\"seeded\":[]}"},
                {R"({"seeded":[]})", "refused 1: missing field `voices`", "refused 1: missing field `voices`"},
                {R"({"voices":[]})", "refused 1: missing field `seeded`", "refused 1: missing field `seeded`"},
                {R"({"voices":null,"seeded":[]})", "refused 1: voices: invalid type: null, expected a sequence",
                 "refused 1: voices: invalid type: null, expected a sequence"},
                {R"({"voices":{},"seeded":[]})", "refused 1: voices: invalid type: map, expected a sequence",
                 "refused 1: voices: invalid type: map, expected a sequence"},
                {R"({"voices":[5],"seeded":[]})", "refused 1: invalid type: integer `5`, expected struct AddedVoice",
                 "refused 1: invalid type: integer `5`, expected struct AddedVoice"},
                {R"({"voices":[{"provider":"p"}],"seeded":[]})", "refused 1: missing field `voice_id`",
                 "refused 1: missing field `voice_id`"},
                {R"({"voices":[],"seeded":[1]})", "refused 1: invalid type: integer `1`, expected a string",
                 "refused 1: invalid type: integer `1`, expected a string"},
                {R"({"voices":[],"seeded":["a",null]})", "refused 1: invalid type: null, expected a string",
                 "refused 1: invalid type: null, expected a string"},
                {R"({"voices":[],"seeded":null})", "refused 1: seeded: invalid type: null, expected a sequence",
                 "refused 1: seeded: invalid type: null, expected a sequence"},
                {R"({"voices":[],"voices":[],"seeded":[]})", "refused 5: duplicate key \"voices\" at line 1 column 21",
                 "refused 5: duplicate key \"voices\" at line 1 column 21"},
                {R"([])", "refused 1: invalid type: sequence, expected struct AddedVoicesFile",
                 "refused 1: invalid type: sequence, expected struct AddedVoicesFile"},
                {R"({"voices":[],"seeded":[]} x)", "refused 5: trailing characters at line 1 column 27",
                 "refused 5: trailing characters at line 1 column 27"},
            }},
        ReaderCases{
            "speak_request",
            of_text(SpeakRequest::read, written_speak),
            {
                {R"({"text":"t"})", "ok {\"text\":\"t\",\"voice\":null,\"speed\":null,\"expressivity\":null}",
                 "ok {\"text\":\"t\",\"voice\":null,\"speed\":null,\"expressivity\":null}"},
                {R"({"text":"t","voice":"v","speed":1.5,"expressivity":-3,"x":1})",
                 "ok {\"text\":\"t\",\"voice\":\"v\",\"speed\":1.5,\"expressivity\":-3}",
                 "ok {\"text\":\"t\",\"voice\":\"v\",\"speed\":1.5,\"expressivity\":-3}"},
                {R"({"text":"t","voice":null,"speed":null,"expressivity":null})",
                 "ok {\"text\":\"t\",\"voice\":null,\"speed\":null,\"expressivity\":null}",
                 "ok {\"text\":\"t\",\"voice\":null,\"speed\":null,\"expressivity\":null}"},
                {R"(["t","v",1,2])", "ok {\"text\":\"t\",\"voice\":\"v\",\"speed\":1.0,\"expressivity\":2}",
                 "ok {\"text\":\"t\",\"voice\":\"v\",\"speed\":1.0,\"expressivity\":2}"},
                {R"(["t"])",
                 "refused 1: invalid length 1, expected struct SpeakRequest with 4 elements at line 1 column 5",
                 "ok {\"text\":\"t\",\"voice\":null,\"speed\":null,\"expressivity\":null}"},
                {R"(["t",null,null,null,5])", "refused 5: trailing characters at line 1 column 21",
                 "refused 5: trailing characters"},
                {R"({"text":"t","expressivity":128})",
                 "refused 1: expressivity: invalid value: integer `128`, expected i8 at line 1 column 30",
                 "refused 1: expressivity: invalid value: integer `128`, expected i8"},
                {R"({"text":"t","expressivity":-129})",
                 "refused 1: expressivity: invalid value: integer `-129`, expected i8 at line 1 column 31",
                 "refused 1: expressivity: invalid value: integer `-129`, expected i8"},
                {R"({"text":"t","expressivity":127})",
                 "ok {\"text\":\"t\",\"voice\":null,\"speed\":null,\"expressivity\":127}",
                 "ok {\"text\":\"t\",\"voice\":null,\"speed\":null,\"expressivity\":127}"},
                {R"({"text":"t","expressivity":1.5})",
                 "refused 1: expressivity: invalid type: floating point `1.5`, expected i8 at line 1 column 30",
                 "refused 1: expressivity: invalid type: floating point `1.5`, expected i8"},
                {R"({"text":"t","expressivity":"x"})",
                 "refused 1: expressivity: invalid type: string \"x\", expected i8 at line 1 column 30",
                 "refused 1: expressivity: invalid type: string \"x\", expected i8"},
                {R"({"text":"t","expressivity":18446744073709551615})",
                 "refused 1: expressivity: invalid value: integer `18446744073709551615`, expected i8 at line 1 column 47",
                 "refused 1: expressivity: invalid value: integer `18446744073709551615`, expected i8"},
                {R"({"text":"t","speed":"x"})",
                 "refused 1: speed: invalid type: string \"x\", expected f64 at line 1 column 23",
                 "refused 1: speed: invalid type: string \"x\", expected f64"},
                {R"({"text":"t","voice":5})",
                 "refused 1: voice: invalid type: integer `5`, expected a string at line 1 column 21",
                 "refused 1: voice: invalid type: integer `5`, expected a string"},
                {R"({"voice":"v"})", "refused 1: missing field `text` at line 1 column 13",
                 "refused 1: missing field `text`"},
                {R"({"text":"t","text":"u"})", "refused 1: duplicate field `text` at line 1 column 18",
                 "refused 1: duplicate field `text` at line 1 column 18"},
                {R"(7)", "refused 1: invalid type: integer `7`, expected struct SpeakRequest at line 1 column 1",
                 "refused 1: invalid type: integer `7`, expected struct SpeakRequest at line 1 column 1"},
                {R"({"text":)", "refused 5: EOF while parsing a value at line 1 column 8",
                 "refused 5: EOF while parsing a value at line 1 column 8"},
            }},
        ReaderCases{"vendor_refusal",
                    of_text(VendorRefusalBody::read, written_refusal),
                    {
                        {R"({})", "ok {\"message\":null,\"details\":null,\"err_msg\":null}",
                         "ok {\"message\":null,\"details\":null,\"err_msg\":null}"},
                        {R"({"message":"m","details":null,"err_msg":"e","code":1})",
                         "ok {\"message\":\"m\",\"details\":null,\"err_msg\":\"e\"}",
                         "ok {\"message\":\"m\",\"details\":null,\"err_msg\":\"e\"}"},
                        {R"({"message":5})", "refused 1: message: invalid type: integer `5`, expected a string",
                         "refused 1: message: invalid type: integer `5`, expected a string"},
                        {R"({"details":"a","details":"b"})", "refused 5: duplicate key \"details\" at line 1 column 24",
                         "refused 5: duplicate key \"details\" at line 1 column 24"},
                        {R"([])", "refused 1: invalid type: sequence, expected struct VendorError",
                         "refused 1: invalid type: sequence, expected struct VendorError"},
                        {R"("x")", "refused 1: invalid type: string \"x\", expected struct VendorError",
                         "refused 1: invalid type: string \"x\", expected struct VendorError"},
                    }}),
    [](const auto& info) { return info.param.name; });

// The records written without a reader of their own.
TEST(ProviderRecordWriters, WriteTheirMembersInOrder) {
    EXPECT_EQ(to_json(ProviderConnection{"k", "a", "u", std::nullopt, 3}).dump(),
              R"({"kind":"k","api_key":"a","base_url":"u","connected_at":3})");
    EXPECT_EQ(to_json(ProviderConnection{"k", "a", "", "p", -1}).dump(),
              R"({"kind":"k","api_key":"a","base_url":"","protocol":"p","connected_at":-1})");
    EXPECT_EQ(to_json(ImageVendorState{"venice", "Venice", false, std::nullopt}).dump(),
              R"({"id":"venice","display_name":"Venice","configured":false})");
    EXPECT_EQ(to_json(ImageVendorState{"venice", "Venice", true, "ab"}).dump(),
              R"({"id":"venice","display_name":"Venice","configured":true,"key_hint":"ab"})");
    const VoiceInfo voice{"i", "n", "l", "a", "g", "c", "f", true, false};
    EXPECT_EQ(OrderedJson(voice).dump(),
              R"({"id":"i","name":"n","language":"l","accent":"a","gender":"g","character":"c","family":"f",)"
              R"("expressive":true,"added":false})");
    EXPECT_EQ(OrderedJson(VoiceRow{voice, "au", 18446744073709551615u, std::nullopt, "d"}).dump(),
              R"({"voice":{"id":"i","name":"n","language":"l","accent":"a","gender":"g","character":"c",)"
              R"("family":"f","expressive":true,"added":false},"author":"au","uses":18446744073709551615,)"
              R"("description":"d"})");
    EXPECT_EQ(OrderedJson(VoiceRow{voice, "", 0, "s", ""}).dump(),
              R"({"voice":{"id":"i","name":"n","language":"l","accent":"a","gender":"g","character":"c",)"
              R"("family":"f","expressive":true,"added":false},"author":"","uses":0,"sample_url":"s",)"
              R"("description":""})");
}

// The records of the settings files that have no reader of their own:
// speech-keys.json and the old image-keys.json.
class ProviderRecordFiles : public ::testing::Test {
protected:
    quorvane::testing::TempDir home;
    quorvane::testing::ScopedEnv env{"HOME", home.path().string()};

    void write(const std::string& name, const std::string& text) const { home.write(".quorvane/USER/" + name, text); }
    std::string read(const std::string& name) const {
        return quorvane::testing::read_file(home.path() / ".quorvane" / "USER" / name);
    }
};

TEST_F(ProviderRecordFiles, SpeechKeysReadAndWriteAsBefore) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {R"([{"provider":"p","api_key":"k","saved_at":9,"x":1},{"provider":"q","api_key":""}])",
         "ok [[\"p\",\"k\",9],[\"q\",\"\",0]]"},
        {R"([{"provider":"p","api_key":"k","saved_at":null}])", "ok [[\"p\",\"k\",0]]"},
        {R"([{"provider":"p","api_key":"k","saved_at":-1}])",
         "refused 5: Parse speech-keys.json: saved_at: invalid value: integer `-1`, expected u64"},
        {R"([{"provider":"p","api_key":"k","saved_at":1.5}])",
         "refused 5: Parse speech-keys.json: saved_at: invalid type: floating point `1.5`, expected u64"},
        {R"([{"api_key":"k"}])", "refused 5: Parse speech-keys.json: missing field `provider`"},
        {R"([{"provider":"p","api_key":null}])",
         "refused 5: Parse speech-keys.json: api_key: invalid type: null, expected a string"},
        {R"([5])", "refused 5: Parse speech-keys.json: invalid type: integer `5`, expected struct SpeechKey"},
        {R"({})", "refused 5: Parse speech-keys.json: invalid type: map, expected a sequence"},
        {R"([{"provider":"p","provider":"q","api_key":"k"}])",
         "refused 5: Parse speech-keys.json: duplicate key at line 1 column 27"},
    };
    for (const auto& [text, want] : cases) {
        write("speech-keys.json", text);
        const std::string got = outcome(load_speech_keys(), [](const std::vector<SpeechKey>& keys) {
            OrderedJson out = OrderedJson::array();
            for (const auto& key : keys) out.push_back({key.provider, key.api_key, key.saved_at});
            return out;
        });
        EXPECT_EQ(got, want) << text;
        if (got != want) std::cout << "@@file\t" << quoted(got) << "\n";
    }
    ASSERT_TRUE(save_speech_keys({SpeechKey{"p", "k", 0}, SpeechKey{"q", "", 18446744073709551615u}}));
    EXPECT_EQ(read("speech-keys.json"),
              "[\n  {\n    \"provider\": \"p\",\n    \"api_key\": \"k\",\n    \"saved_at\": 0\n  },\n"
              "  {\n    \"provider\": \"q\",\n    \"api_key\": \"\",\n    \"saved_at\": 18446744073709551615\n  }\n]");
}

TEST_F(ProviderRecordFiles, OldImageKeysReadAsBefore) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {R"([{"backend":"nowhere","api_key":"k","x":1},{"backend":"venice","api_key":"  "}])", "ok []"},
        {R"([{"api_key":"k"}])", "refused 5: Parse image-keys.json: missing field `backend`"},
        {R"([{"backend":"b"}])", "refused 5: Parse image-keys.json: missing field `api_key`"},
        {R"([{"backend":5,"api_key":"k"}])",
         "refused 5: Parse image-keys.json: backend: invalid type: integer `5`, expected a string"},
        {R"([{"backend":"b","api_key":null}])",
         "refused 5: Parse image-keys.json: api_key: invalid type: null, expected a string"},
        {R"(["b"])", "refused 5: Parse image-keys.json: invalid type: string \"b\", expected struct OldKey"},
        {R"({})", "refused 5: Parse image-keys.json: invalid type: map, expected a sequence"},
    };
    for (const auto& [text, want] : cases) {
        write("image-keys.json", text);
        std::filesystem::remove(home.path() / ".quorvane" / "USER" / "image-keys.json.moved-to-providers");
        const std::string got =
            outcome(migrate_image_keys(), [](const std::vector<std::string>& kinds) { return OrderedJson(kinds); });
        EXPECT_EQ(got, want) << text;
        if (got != want) std::cout << "@@file\t" << quoted(got) << "\n";
    }
}

}  // namespace
}  // namespace quorvane::server
