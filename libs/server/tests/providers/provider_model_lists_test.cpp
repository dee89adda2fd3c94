// The model lists of the OpenRouter, Venice and Siray answers as read: every
// member each record takes, in the order it is read, and the sentence (and
// kind) of each shape the reader turns down.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "quorvane/server/providers/openrouter.hpp"
#include "quorvane/server/providers/siray.hpp"
#include "quorvane/server/providers/venice.hpp"

namespace quorvane::server {
namespace {

using Kind = Error::Kind;

// A read list in one line, or its refusal: "InvalidInput: sentence".
struct ListCase {
    // The answer as received. Some texts run over several source lines, and those breaks are part
    // of the text. Rows that expect a column number keep to one line, since a break would move the
    // position.
    const char* text;
    // An empty string means the list was accepted and holds no models. It cannot be mistaken for a
    // refusal, because a refusal always has at least the kind and a colon.
    std::string want;
};

// Shows an unset member as a dash, which makes null and missing look alike, as the tables intend.
// Numbers take the default stream format, so a price of 2 prints as "2" and 0.5 as "0.5".
template <typename T>
std::string shown(const std::optional<T>& value) {
    if (!value) return "-";
    std::ostringstream out;
    out << *value;
    return out.str();
}

// Plain lists have no unset state, so a missing, null or empty list shows as []. Items are joined
// by a comma without a space, as in [text,image].
std::string shown(const std::vector<std::string>& list) {
    std::string out = "[";
    for (std::size_t i = 0; i < list.size(); ++i) out += (i ? "," : "") + list[i];
    return out + "]";
}

// Turns the error kind into the word that starts a refusal. The tables expect only these two, so a
// different kind shows as "other" and fails the comparison instead of going unnoticed.
std::string kind_name(Kind kind) {
    switch (kind) {
        case Kind::InvalidInput: return "InvalidInput";
        case Kind::Parse: return "Parse";
        default: return "other";
    }
}

// Brings a read list or its refusal down to one string, so a single comparison per row covers
// both. The caller passes the function that prints one record, which lets the four readers share
// this code.
template <typename T, typename Show>
std::string outcome(const Result<std::vector<T>>& read, const Show& show) {
    // The kind belongs to the comparison: Parse stands for text that is not valid JSON or that
    // repeats a key where the reader forbids it, InvalidInput for valid JSON of the wrong shape.
    if (!read) return kind_name(read.error().kind) + ": " + read.error().message;
    std::string out;
    // The separator is left out while the output is still empty. This works because the show
    // functions always print their labels, so the first record cannot leave the string empty.
    for (const auto& item : *read) out += (out.empty() ? "" : " | ") + show(item);
    return out;
}

// Prints the members in the order in which the reader takes them, with the nested spec flattened
// into the same line.
std::string show_venice(const VeniceRawModel& m) {
    // The spec is a plain member and not an optional one, so a model without model_spec, or with
    // null there, still prints in full, with dashes and zeros.
    const auto& s = m.spec;
    // Offline and the five capabilities are plain flags, so null, missing and false all show as 0.
    // The digits stand for function calling, reasoning, vision, audio input and video input, in
    // that order: 00010 means audio input alone.
    return m.id + " type=" + shown(m.type) + " created=" + shown(m.created) + " context=" + shown(m.context_length) +
           " name=" + shown(s.name) + " description=" + shown(s.description) +
           " tokens=" + shown(s.available_context_tokens) + " offline=" + std::to_string(s.offline) +
           " usd=" + shown(s.input_usd) + "/" + shown(s.output_usd) + " caps=" + std::to_string(s.function_calling) +
           std::to_string(s.reasoning) + std::to_string(s.vision) + std::to_string(s.audio_input) +
           std::to_string(s.video_input);
}

// Architecture, pricing and reasoning are optional as whole records here, so the output keeps
// apart a record that is missing and one that is there with nothing in it.
std::string show_openrouter(const OpenRouterRawModel& m) {
    std::string out = m.id + " name=" + shown(m.name) + " description=" + shown(m.description) +
                      " context=" + shown(m.context_length) + " created=" + shown(m.created);
    // A missing architecture gives a single dash, while one whose lists are null or left out gives
    // []/[].
    out += " architecture=" +
           (m.architecture ? shown(m.architecture->input_modalities) + "/" + shown(m.architecture->output_modalities)
                           : std::string("-"));
    // The prices are kept as the text that was sent, so "0.1" is shown without passing through a
    // floating-point number. A pricing record with no prices gives -/-, a missing one a single
    // dash.
    out += " pricing=" + (m.pricing ? shown(m.pricing->prompt) + "/" + shown(m.pricing->completion) : std::string("-"));
    out += " parameters=" + shown(m.supported_parameters);
    // The flag is followed directly by the list: 1[low,high] is mandatory with two efforts, and
    // 0[] is a record whose members were null.
    out += " reasoning=" + (m.reasoning ? std::to_string(m.reasoning->mandatory) + shown(m.reasoning->supported_efforts)
                                        : std::string("-"));
    return out;
}

// The status is optional and shows as a dash when unset, while the endpoint types are a plain list
// and show as [].
std::string show_route(const SirayRoute& r) {
    return r.id + " endpoints=" + shown(r.supported_endpoint_types) + " status=" + shown(r.status);
}

// The catalog names its models by model_name, and name is a separate, optional member. Prices are
// optional text, as with OpenRouter.
std::string show_siray(const SirayRawModel& m) {
    return m.model_name + " name=" + shown(m.name) + " description=" + shown(m.description) +
           " price=" + shown(m.in_price) + "/" + shown(m.out_price) + " in=" + shown(m.input_modalities) +
           " out=" + shown(m.output_modalities) + " features=" + shown(m.supported_features);
}

// Here data may be missing or null, and both mean no models. The answer itself and the records
// inside it must be JSON objects: the array form that the route bodies accept is refused for the
// answer and for the spec. Except for id, a member may be null or absent without harm.
TEST(ProviderModelLists, VeniceModelsAreReadMemberByMember) {
    // The refused rows fix the order of reading. They hold several wrong members at once, written
    // in reverse, and the sentence must name the one that is read first. With id, type, created,
    // context_length and model_spec all wrong, the error is about id; with id put right it is
    // about type; without type it is about created. Reading the members in another order, or in
    // the order of the text, would change these sentences. The same steps are repeated inside the
    // spec, the pricing and the capabilities.
    const ListCase cases[] = {
        {R"({})", ""},
        {R"({"data":null})", ""},
        {R"({"data":[],"object":"list"})", ""},
        {R"({"data":[{"id":"a","type":"text","created":7,"context_length":8192,"model_spec":{"name":"N",
           "description":"D","availableContextTokens":100,"offline":true,"pricing":{"input":{"usd":0.5},
           "output":{"usd":2}},"capabilities":{"supportsFunctionCalling":true,"supportsReasoning":true,
           "supportsVision":true,"supportsAudioInput":true,"supportsVideoInput":true}}},{"id":"b"}]})",
         "a type=text created=7 context=8192 name=N description=D tokens=100 offline=1 usd=0.5/2 caps=11111 | "
         "b type=- created=- context=- name=- description=- tokens=- offline=0 usd=-/- caps=00000"},
        {R"({"data":[{"id":"a","type":null,"created":null,"context_length":null,"model_spec":{"name":null,
           "description":null,"availableContextTokens":null,"offline":null,"pricing":{"input":null,
           "output":{"usd":null}},"capabilities":{"supportsVision":null,"supportsReasoning":false}}}]})",
         "a type=- created=- context=- name=- description=- tokens=- offline=0 usd=-/- caps=00000"},
        {R"({"data":[{"id":"a","model_spec":null},{"id":"b","model_spec":{"pricing":null,"capabilities":null}},
           {"id":"c","model_spec":{"pricing":{"output":{"usd":-1.5}},"capabilities":{"supportsAudioInput":true}}}]})",
         "a type=- created=- context=- name=- description=- tokens=- offline=0 usd=-/- caps=00000 | "
         "b type=- created=- context=- name=- description=- tokens=- offline=0 usd=-/- caps=00000 | "
         "c type=- created=- context=- name=- description=- tokens=- offline=0 usd=-/-1.5 caps=00010"},
        {R"([])", "InvalidInput: invalid type: sequence, expected struct ModelsResponse"},
        {R"(5)", "InvalidInput: invalid type: integer `5`, expected struct ModelsResponse"},
        {R"({"data":{}})", "InvalidInput: data: invalid type: map, expected a sequence"},
        {R"({"data":"x"})", "InvalidInput: data: invalid type: string \"x\", expected a sequence"},
        {R"({"data":[5]})", "InvalidInput: invalid type: integer `5`, expected struct RawModel"},
        {R"({"data":[{"id":"a"},null]})", "InvalidInput: invalid type: null, expected struct RawModel"},
        {R"({"data":[{}]})", "InvalidInput: missing field `id`"},
        {R"({"data":[{"id":null}]})", "InvalidInput: id: invalid type: null, expected a string"},
        {R"({"data":[{"id":"a"},{"id":1}]})", "InvalidInput: id: invalid type: integer `1`, expected a string"},
        {R"({"data":[{"model_spec":5,"context_length":-1,"created":-1,"type":5,"id":5}]})",
         "InvalidInput: id: invalid type: integer `5`, expected a string"},
        {R"({"data":[{"model_spec":5,"context_length":-1,"created":-1,"type":5,"id":"a"}]})",
         "InvalidInput: type: invalid type: integer `5`, expected a string"},
        {R"({"data":[{"model_spec":5,"context_length":-1,"created":1.5,"id":"a"}]})",
         "InvalidInput: created: invalid type: floating point `1.5`, expected u64"},
        {R"({"data":[{"model_spec":5,"context_length":4294967296,"id":"a"}]})",
         "InvalidInput: context_length: invalid value: integer `4294967296`, expected u32"},
        {R"({"data":[{"model_spec":5,"context_length":-1,"created":-1,"id":"a"}]})",
         "InvalidInput: created: invalid value: integer `-1`, expected u64"},
        {R"({"data":[{"model_spec":5,"context_length":-1,"id":"a"}]})",
         "InvalidInput: context_length: invalid value: integer `-1`, expected u32"},
        {R"({"data":[{"id":"a","created":"7"}]})", "InvalidInput: created: invalid type: string \"7\", expected u64"},
        {R"({"data":[{"id":"a","model_spec":5}]})", "InvalidInput: invalid type: integer `5`, expected struct Spec"},
        {R"({"data":[{"id":"a","model_spec":[]}]})", "InvalidInput: invalid type: sequence, expected struct Spec"},
        {R"({"data":[{"id":"a","model_spec":{"capabilities":5,"pricing":5,"offline":"yes",
           "availableContextTokens":-1,"description":true,"name":5}}]})",
         "InvalidInput: name: invalid type: integer `5`, expected a string"},
        {R"({"data":[{"id":"a","model_spec":{"capabilities":5,"pricing":5,"offline":"yes",
           "availableContextTokens":-1,"description":true}}]})",
         "InvalidInput: description: invalid type: boolean `true`, expected a string"},
        {R"({"data":[{"id":"a","model_spec":{"capabilities":5,"pricing":5,"offline":"yes",
           "availableContextTokens":-1}}]})",
         "InvalidInput: availableContextTokens: invalid value: integer `-1`, expected u32"},
        {R"({"data":[{"id":"a","model_spec":{"capabilities":5,"pricing":5,"offline":"yes"}}]})",
         "InvalidInput: offline: invalid type: string \"yes\", expected a boolean"},
        {R"({"data":[{"id":"a","model_spec":{"capabilities":5,"pricing":5}}]})",
         "InvalidInput: invalid type: integer `5`, expected struct Pricing"},
        {R"({"data":[{"id":"a","model_spec":{"capabilities":5,"pricing":{"output":5,"input":5}}}]})",
         "InvalidInput: invalid type: integer `5`, expected struct Usd"},
        {R"({"data":[{"id":"a","model_spec":{"capabilities":5,"pricing":{"output":5,"input":{"usd":"1"}}}}]})",
         "InvalidInput: usd: invalid type: string \"1\", expected f64"},
        {R"({"data":[{"id":"a","model_spec":{"capabilities":5,"pricing":{"output":{"usd":[]}}}}]})",
         "InvalidInput: usd: invalid type: sequence, expected f64"},
        {R"({"data":[{"id":"a","model_spec":{"capabilities":5}}]})",
         "InvalidInput: invalid type: integer `5`, expected struct Capabilities"},
        {R"({"data":[{"id":"a","model_spec":{"capabilities":{"supportsVideoInput":1,"supportsAudioInput":1,
           "supportsVision":1,"supportsReasoning":1,"supportsFunctionCalling":1}}}]})",
         "InvalidInput: supportsFunctionCalling: invalid type: integer `1`, expected a boolean"},
        {R"({"data":[{"id":"a","model_spec":{"capabilities":{"supportsVideoInput":1,"supportsAudioInput":1,
           "supportsVision":1,"supportsReasoning":1}}}]})",
         "InvalidInput: supportsReasoning: invalid type: integer `1`, expected a boolean"},
        {R"({"data":[{"id":"a","model_spec":{"capabilities":{"supportsVideoInput":1,"supportsAudioInput":1,
           "supportsVision":1}}}]})",
         "InvalidInput: supportsVision: invalid type: integer `1`, expected a boolean"},
        {R"({"data":[{"id":"a","model_spec":{"capabilities":{"supportsVideoInput":1,"supportsAudioInput":1}}}]})",
         "InvalidInput: supportsAudioInput: invalid type: integer `1`, expected a boolean"},
        {R"({"data":[{"id":"a","model_spec":{"capabilities":{"supportsVideoInput":"1"}}}]})",
         "InvalidInput: supportsVideoInput: invalid type: string \"1\", expected a boolean"},
        {R"({"data":[{"id":"a","id":"b"}]})", "Parse: duplicate key \"id\" at line 1 column 23"},
        {R"(<html>)", "Parse: expected value at line 1 column 1"},
    };
    // Wrong numbers get two wordings: 1.5 for created has an invalid type, while -1 there, or
    // 4294967296 for the 32-bit context_length, has the right type but an invalid value. A wrong
    // plain member is named by its own name only, as in "usd: ", without the records around it. A
    // value that should have been a record gets no name, just the struct that was expected.
    for (const auto& c : cases) EXPECT_EQ(outcome(read_venice_models(c.text), show_venice), c.want) << c.text;
}

// Unlike the Venice reader, this one insists on data: leaving it out is a missing field and null a
// wrong type. It also accepts repeated keys and lets the last one win, so in the row with two data
// lists only model c is left, and the repeated id in the first list does no harm.
TEST(ProviderModelLists, OpenRouterModelsAreReadMemberByMember) {
    // The order to keep is id, name, description, context_length, created, architecture, pricing,
    // supported_parameters, reasoning. The rows drop or mend one faulty member after the other, so
    // the next one in this order comes to light. Inside the records, input_modalities is read
    // before output_modalities, prompt before completion and mandatory before supported_efforts. A
    // wrong item in a list is reported with its index, counted from 0, as in input_modalities[1].
    const ListCase cases[] = {
        {R"({"data":[]})", ""},
        {R"({"data":[{"id":"a","name":"N","description":"D","context_length":128000,"created":-5,
           "architecture":{"input_modalities":["text","image"],"output_modalities":["text"]},
           "pricing":{"prompt":"0.1","completion":"0.2"},"supported_parameters":["tools","reasoning"],
           "reasoning":{"mandatory":true,"supported_efforts":["low","high"]}},{"id":"b"}]})",
         "a name=N description=D context=128000 created=-5 architecture=[text,image]/[text] pricing=0.1/0.2 "
         "parameters=[tools,reasoning] reasoning=1[low,high] | "
         "b name=- description=- context=- created=- architecture=- pricing=- parameters=[] reasoning=-"},
        {R"({"data":[{"id":"a","name":null,"description":null,"context_length":null,"created":null,
           "architecture":null,"pricing":null,"supported_parameters":null,"reasoning":null}]})",
         "a name=- description=- context=- created=- architecture=- pricing=- parameters=[] reasoning=-"},
        {R"({"data":[{"id":"a","architecture":{"input_modalities":null},"pricing":{"prompt":null},
           "reasoning":{"mandatory":null,"supported_efforts":null}}]})",
         "a name=- description=- context=- created=- architecture=[]/[] pricing=-/- parameters=[] reasoning=0[]"},
        {R"({"data":[{"id":"a","id":"b"}],"data":[{"id":"c"}]})",
         "c name=- description=- context=- created=- architecture=- pricing=- parameters=[] reasoning=-"},
        {R"({})", "InvalidInput: missing field `data`"},
        {R"({"data":null})", "InvalidInput: data: invalid type: null, expected a sequence"},
        {R"({"data":{}})", "InvalidInput: data: invalid type: map, expected a sequence"},
        {R"([])", "InvalidInput: invalid type: sequence, expected struct ModelsResponse"},
        {R"("x")", "InvalidInput: invalid type: string \"x\", expected struct ModelsResponse"},
        {R"({"data":[7]})", "InvalidInput: invalid type: integer `7`, expected struct RawModel"},
        {R"({"data":[{"id":"a"},{"name":"no id"}]})", "InvalidInput: missing field `id`"},
        {R"({"data":[{"id":null}]})", "InvalidInput: id: invalid type: null, expected a string"},
        {R"({"data":[{"reasoning":5,"supported_parameters":5,"pricing":5,"architecture":5,"created":1.5,
           "context_length":-1,"description":5,"name":5,"id":5}]})",
         "InvalidInput: id: invalid type: integer `5`, expected a string"},
        {R"({"data":[{"reasoning":5,"supported_parameters":5,"pricing":5,"architecture":5,"created":1.5,
           "context_length":-1,"description":5,"name":5,"id":"a"}]})",
         "InvalidInput: name: invalid type: integer `5`, expected a string"},
        {R"({"data":[{"reasoning":5,"supported_parameters":5,"pricing":5,"architecture":5,"created":1.5,
           "context_length":-1,"description":5,"id":"a"}]})",
         "InvalidInput: description: invalid type: integer `5`, expected a string"},
        {R"({"data":[{"reasoning":5,"supported_parameters":5,"pricing":5,"architecture":5,"created":1.5,
           "context_length":-1,"id":"a"}]})",
         "InvalidInput: context_length: invalid value: integer `-1`, expected u32"},
        {R"({"data":[{"reasoning":5,"supported_parameters":5,"pricing":5,"architecture":5,"created":1.5,
           "context_length":4294967296,"id":"a"}]})",
         "InvalidInput: context_length: invalid value: integer `4294967296`, expected u32"},
        {R"({"data":[{"reasoning":5,"supported_parameters":5,"pricing":5,"architecture":5,"created":1.5,"id":"a"}]})",
         "InvalidInput: created: invalid type: floating point `1.5`, expected i64"},
        {R"({"data":[{"reasoning":5,"supported_parameters":5,"pricing":5,"architecture":5,
           "created":9223372036854775808,"id":"a"}]})",
         "InvalidInput: created: invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"data":[{"reasoning":5,"supported_parameters":5,"pricing":5,"architecture":5,"id":"a"}]})",
         "InvalidInput: invalid type: integer `5`, expected struct RawArchitecture"},
        {R"({"data":[{"reasoning":5,"supported_parameters":5,"pricing":5,"architecture":[],"id":"a"}]})",
         "InvalidInput: invalid type: sequence, expected struct RawArchitecture"},
        {R"({"data":[{"reasoning":5,"supported_parameters":5,"pricing":5,
           "architecture":{"output_modalities":5,"input_modalities":["text",5]},"id":"a"}]})",
         "InvalidInput: input_modalities[1]: invalid type: integer `5`, expected a string"},
        {R"({"data":[{"reasoning":5,"supported_parameters":5,"pricing":5,
           "architecture":{"output_modalities":["text",null],"input_modalities":{}},"id":"a"}]})",
         "InvalidInput: input_modalities: invalid type: map, expected a sequence"},
        {R"({"data":[{"reasoning":5,"supported_parameters":5,"pricing":5,
           "architecture":{"output_modalities":["text",null]},"id":"a"}]})",
         "InvalidInput: output_modalities[1]: invalid type: null, expected a string"},
        {R"({"data":[{"reasoning":5,"supported_parameters":5,"pricing":5,"id":"a"}]})",
         "InvalidInput: invalid type: integer `5`, expected struct RawPricing"},
        {R"({"data":[{"reasoning":5,"supported_parameters":5,"pricing":{"completion":5,"prompt":0.1},"id":"a"}]})",
         "InvalidInput: prompt: invalid type: floating point `0.1`, expected a string"},
        {R"({"data":[{"reasoning":5,"supported_parameters":5,"pricing":{"completion":5},"id":"a"}]})",
         "InvalidInput: completion: invalid type: integer `5`, expected a string"},
        {R"({"data":[{"reasoning":5,"supported_parameters":5,"id":"a"}]})",
         "InvalidInput: supported_parameters: invalid type: integer `5`, expected a sequence"},
        {R"({"data":[{"reasoning":5,"supported_parameters":["tools",true],"id":"a"}]})",
         "InvalidInput: supported_parameters[1]: invalid type: boolean `true`, expected a string"},
        {R"({"data":[{"reasoning":5,"id":"a"}]})",
         "InvalidInput: invalid type: integer `5`, expected struct RawReasoning"},
        {R"({"data":[{"reasoning":{"supported_efforts":"low","mandatory":"yes"},"id":"a"}]})",
         "InvalidInput: mandatory: invalid type: string \"yes\", expected a boolean"},
        {R"({"data":[{"reasoning":{"supported_efforts":["low",1]},"id":"a"}]})",
         "InvalidInput: supported_efforts[1]: invalid type: integer `1`, expected a string"},
        {R"({"models":[]})", "InvalidInput: missing field `data`"},
        {R"(<html>)", "Parse: expected value at line 1 column 1"},
    };
    // Created is a signed 64-bit number here, so -5 is accepted, although Venice's unsigned one
    // refuses -1. 9223372036854775808 is 2 to the power of 63, one above the largest value, and is
    // refused as an invalid value. A price sent as the number 0.1 fails as well, because prices
    // have to be strings.
    for (const auto& c : cases) EXPECT_EQ(outcome(read_openrouter_models(c.text), show_openrouter), c.want) << c.text;
}

// Routes follow the Venice rules on the outside: data may be missing or null, and a repeated key
// is a Parse error. A null answer is still refused, since the top level has to be an object.
TEST(ProviderModelLists, SirayRoutesAreReadMemberByMember) {
    // The rows show the order id, supported_endpoint_types, status: with all three wrong the
    // sentence is about id, and status is named only once the other two are right or left out. A
    // failing item spoils the whole list, so the good route before the 5 is not returned.
    const ListCase cases[] = {
        {R"({})", ""},
        {R"({"data":null,"object":"list"})", ""},
        {R"({"data":[{"id":"a","supported_endpoint_types":["openai","anthropic"],"status":"active"},
           {"id":"b","supported_endpoint_types":null,"status":null},{"id":"c"}]})",
         "a endpoints=[openai,anthropic] status=active | b endpoints=[] status=- | c endpoints=[] status=-"},
        {R"([])", "InvalidInput: invalid type: sequence, expected struct KeyList"},
        {R"(null)", "InvalidInput: invalid type: null, expected struct KeyList"},
        {R"({"data":{}})", "InvalidInput: data: invalid type: map, expected a sequence"},
        {R"({"data":[{"id":"a"},5]})", "InvalidInput: invalid type: integer `5`, expected struct Route"},
        {R"({"data":[{"status":"active"}]})", "InvalidInput: missing field `id`"},
        {R"({"data":[{"id":null}]})", "InvalidInput: id: invalid type: null, expected a string"},
        {R"({"data":[{"status":5,"supported_endpoint_types":5,"id":5}]})",
         "InvalidInput: id: invalid type: integer `5`, expected a string"},
        {R"({"data":[{"status":5,"supported_endpoint_types":5,"id":"a"}]})",
         "InvalidInput: supported_endpoint_types: invalid type: integer `5`, expected a sequence"},
        {R"({"data":[{"status":5,"supported_endpoint_types":["openai",5],"id":"a"}]})",
         "InvalidInput: supported_endpoint_types[1]: invalid type: integer `5`, expected a string"},
        {R"({"data":[{"status":5,"id":"a"}]})", "InvalidInput: status: invalid type: integer `5`, expected a string"},
        {R"({"data":[{"id":"a","status":"x","status":"y"}]})", "Parse: duplicate key \"status\" at line 1 column 40"},
        {R"({"data":[)", "Parse: EOF while parsing a list at line 1 column 9"},
    };
    // The Parse rows carry a position, which the InvalidInput ones lack. A repeated key is
    // reported at its closing quote: the second "status" fills columns 33 to 40, hence column 40.
    // The cut-off text is nine characters long, so its end is reported at column 9.
    for (const auto& c : cases) EXPECT_EQ(outcome(read_siray_routes(c.text), show_route), c.want) << c.text;
}

// Only model_name is required. The row with nulls in the other members is accepted and prints
// dashes and empty lists. The expected struct names tell this reader's refusals from those of the
// routes: CatalogResponse here, KeyList there.
TEST(ProviderModelLists, SirayCatalogIsReadMemberByMember) {
    // The order to keep is model_name, name, description, in_price, out_price, input_modalities,
    // output_modalities, supported_features. Prices must be strings, so 0.27 without quotes is
    // refused although it is a sensible number. A single string does not pass for a list either:
    // "text" for output_modalities is refused and not wrapped.
    const ListCase cases[] = {
        {R"({})", ""},
        {R"({"data":null})", ""},
        {R"({"data":[{"model_name":"a","name":"N","description":"D","in_price":"0.1","out_price":"0.2",
           "input_modalities":["text"],"output_modalities":["text","image"],"supported_features":["tools"]},
           {"model_name":"b","name":null,"description":null,"in_price":null,"out_price":null,
           "input_modalities":null,"output_modalities":null,"supported_features":null}]})",
         "a name=N description=D price=0.1/0.2 in=[text] out=[text,image] features=[tools] | "
         "b name=- description=- price=-/- in=[] out=[] features=[]"},
        {R"([1])", "InvalidInput: invalid type: sequence, expected struct CatalogResponse"},
        {R"(true)", "InvalidInput: invalid type: boolean `true`, expected struct CatalogResponse"},
        {R"({"data":5})", "InvalidInput: data: invalid type: integer `5`, expected a sequence"},
        {R"({"data":[[]]})", "InvalidInput: invalid type: sequence, expected struct RawModel"},
        {R"({"data":[{"name":"a"}]})", "InvalidInput: missing field `model_name`"},
        {R"({"data":[{"model_name":null}]})", "InvalidInput: model_name: invalid type: null, expected a string"},
        {R"({"data":[{"supported_features":5,"output_modalities":5,"input_modalities":5,"out_price":5,
           "in_price":5,"description":5,"name":5,"model_name":5}]})",
         "InvalidInput: model_name: invalid type: integer `5`, expected a string"},
        {R"({"data":[{"supported_features":5,"output_modalities":5,"input_modalities":5,"out_price":5,
           "in_price":5,"description":5,"name":5,"model_name":"a"}]})",
         "InvalidInput: name: invalid type: integer `5`, expected a string"},
        {R"({"data":[{"supported_features":5,"output_modalities":5,"input_modalities":5,"out_price":5,
           "in_price":5,"description":5,"model_name":"a"}]})",
         "InvalidInput: description: invalid type: integer `5`, expected a string"},
        {R"({"data":[{"supported_features":5,"output_modalities":5,"input_modalities":5,"out_price":5,
           "in_price":0.27,"model_name":"a"}]})",
         "InvalidInput: in_price: invalid type: floating point `0.27`, expected a string"},
        {R"({"data":[{"supported_features":5,"output_modalities":5,"input_modalities":5,"out_price":5,
           "model_name":"a"}]})",
         "InvalidInput: out_price: invalid type: integer `5`, expected a string"},
        {R"({"data":[{"supported_features":5,"output_modalities":5,"input_modalities":["text",{}],
           "model_name":"a"}]})",
         "InvalidInput: input_modalities[1]: invalid type: map, expected a string"},
        {R"({"data":[{"supported_features":5,"output_modalities":"text","model_name":"a"}]})",
         "InvalidInput: output_modalities: invalid type: string \"text\", expected a sequence"},
        {R"({"data":[{"supported_features":[null],"model_name":"a"}]})",
         "InvalidInput: supported_features[0]: invalid type: null, expected a string"},
        {R"({"data":[{"model_name":"a"},{"model_name":"b","model_name":"c"}]})",
         "Parse: duplicate key \"model_name\" at line 1 column 58"},
    };
    // The repeated key is found in the second record, at column 58, and the valid first one does
    // not save the answer. A mismatch prints the JSON text, as the rows have no names, and the
    // loop goes on to the remaining rows.
    for (const auto& c : cases) EXPECT_EQ(outcome(read_siray_catalog(c.text), show_siray), c.want) << c.text;
}

}  // namespace
}  // namespace quorvane::server
