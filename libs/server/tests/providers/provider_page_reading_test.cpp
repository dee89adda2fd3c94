// The Anthropic models page and the AnonRouter catalog read word for word:
// what each body gives (the records read, or the refusal's kind and
// sentence), the first fault in the records' order winning.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "quorvane/server/providers/anonrouter.hpp"
#include "quorvane/server/providers/anthropic.hpp"

namespace quorvane::server {
namespace {

using Json = nlohmann::ordered_json;

// One row of the tables below. Both sides are plain text, so a row pins the exact wording of a
// refusal as well as the values of a successful read, and a change to any message the readers give
// shows up as a failed row.
struct Case {
    // The body handed to the reader. It becomes a string_view by way of a null-terminated pointer,
    // so a row can't hold a body with a NUL byte inside it.
    const char* text;
    // Compared in full with the std::string from the outcome helpers. Because that side is a
    // std::string, the equality check compares characters, not pointers. The part after "ok " must
    // therefore match the compact dump exactly, with no spaces and with the keys in the order the
    // helpers below insert them.
    const char* want;  // "ok <the records read>", or "<kind>: <sentence>"
};

// Keeps an unset field visible in the dump as null instead of dropping its key, so a row shows
// that the reader left it empty. A key that is absent from the body and one that is explicitly
// null both end up as null here.
template <typename T>
Json optional_json(const std::optional<T>& value) {
    // Both branches are spelled as Json because the conditional needs one common type. The
    // parentheses matter too: braces around a single value can build a one-element array in this
    // library.
    return value ? Json(*value) : Json(nullptr);
}

// Turns one model into JSON for comparison. The four plain fields are printed under their own
// names, while the nested capabilities are squeezed into one short string so that the expected
// text stays readable.
Json anthropic_json(const AnthropicRawModel& model) {
    // A braced list whose elements are all pairs starting with a string becomes an object. The
    // ordered JSON type keeps insertion order, so moving a line here changes the dump and breaks
    // every row that expects a model.
    Json out = {{"id", model.id},
                {"created_at", optional_json(model.created_at)},
                {"display_name", optional_json(model.display_name)},
                {"max_input_tokens", optional_json(model.max_input_tokens)}};
    // Leaving the key out separates two results that would otherwise look alike:
    // "capabilities":null in the body gives no key at all, while "capabilities":{} gives a present
    // record whose flags are all off, printed as eleven dashes.
    if (!model.capabilities) return out;
    const auto& caps = *model.capabilities;
    std::string flags;
    // Appends exactly one character per call, a dash when the flag is off, so each flag keeps a
    // fixed position in the string. The order of the calls below is thus part of the expected
    // text.
    const auto flag = [&](bool on, char letter) { flags += on ? letter : '-'; };
    // Six lettered positions come first: i, p, t, a, d, e. In the row expecting "-pta-e1---1",
    // image_input has "supported":null and reads as off, pdf_input, thinking and adaptive are on,
    // disabled is null and so off, and effort is on.
    flag(caps.image_input, 'i');
    flag(caps.pdf_input, 'p');
    flag(caps.thinking, 't');
    flag(caps.thinking_adaptive, 'a');
    flag(caps.thinking_disabled, 'd');
    flag(caps.effort, 'e');
    // The levels share the mark '1', so only the position tells them apart: low, medium, high,
    // xhigh, max, as the rows show. "-pta-e1---1" ends in 1---1 because low and max are on, and
    // the empty object given for xhigh counts as off. In "----d--111-" medium, high and xhigh are
    // on while effort itself stays off, so a level doesn't switch on its parent.
    for (bool level : caps.effort_levels) flag(level, '1');
    out["capabilities"] = flags;
    return out;
}

// Prints the record's snake_case names, whereas the refusals in the second table use the body's
// own spelling, such as displayName. Don't align the two when editing rows.
Json anonrouter_json(const AnonRouterRawModel& model) {
    // modalities, features and callable are passed straight in, without the null helper, because
    // the record has no unset state for them: a null in the body comes out as [] or false. The
    // prices print as floating point, so -2 in the body is expected back as -2.0.
    Json out = {{"id", model.id},
                {"display_name", optional_json(model.display_name)},
                {"description", optional_json(model.description)},
                {"short_description", optional_json(model.short_description)},
                {"primary_modality", optional_json(model.primary_modality)},
                {"modalities", model.modalities},
                {"features", model.features},
                {"callable", model.callable},
                {"context_tokens", optional_json(model.context_tokens)},
                {"input_price", optional_json(model.input_price)},
                {"output_price", optional_json(model.output_price)},
                {"released_at", optional_json(model.released_at)}};
    // As with capabilities above, a null or absent reasoning leaves the key out, while an empty
    // object prints a record with three false flags and an empty list of efforts.
    if (model.reasoning) {
        out["reasoning"] = {{"supported", model.reasoning->supported},
                            {"can_disable", model.reasoning->can_disable},
                            {"always_on", model.reasoning->always_on},
                            {"supported_efforts", model.reasoning->supported_efforts}};
    }
    return out;
}

// Folds both results of a read into one string, so a single equality check covers success and
// refusal. The show callable runs only on success, which is what makes it fine to dereference the
// result there.
template <typename T, typename Show>
std::string outcome(const Result<T>& read, Show show) {
    if (read) return "ok " + show(*read).dump();
    // The prefix separates text that isn't acceptable JSON (parse, which includes a repeated key)
    // from JSON that parses but has the wrong shape (input). No row expects "other", so an error
    // of a different kind fails its row and still prints its message.
    switch (read.error().kind) {
        case Error::Kind::Parse: return "parse: " + read.error().message;
        case Error::Kind::InvalidInput: return "input: " + read.error().message;
        default: return "other: " + read.error().message;
    }
}

// Runs the real reader on the body and supplies the printer for a whole page, since has_more and
// last_id are part of what the reader returns.
std::string anthropic_outcome(std::string_view body) {
    return outcome(read_anthropic_models_page(body), [](const AnthropicModelsPage& page) {
        // Starting from an explicit array makes an empty page print as []; a default-constructed
        // Json would print as null.
        Json data = Json::array();
        for (const auto& model : page.data) data.push_back(anthropic_json(model));
        // These keys also follow insertion order, so "data" leads the expected text even where the
        // body puts last_id first. A has_more that is absent or null is printed as false.
        return Json{{"data", data}, {"has_more", page.has_more}, {"last_id", optional_json(page.last_id)}};
    });
}

// The catalog reader returns a bare list of models, so the expected text is an array with no
// wrapper object around it.
std::string anonrouter_outcome(std::string_view body) {
    return outcome(read_anonrouter_catalog(body), [](const std::vector<AnonRouterRawModel>& models) {
        Json out = Json::array();
        for (const auto& model : models) out.push_back(anonrouter_json(model));
        return out;
    });
}

// Faults are reported in a fixed field order, whatever the order of the keys in the body. With
// last_id, has_more and a model's id all wrong, the id is named; with data empty, has_more is.
// Within a model, max_input_tokens comes before capabilities, and within capabilities image_input
// comes before thinking and effort. Rows with several faults guard this, so keep more than one
// fault in them.
TEST(ProviderPageReading, AnAnthropicPageGivesItsModelsOrTheFirstFaultInOrder) {
    // Adjacent raw strings join with nothing between them, so a body split over two lines is still
    // one line of JSON. Columns count from 1: in the repeated "id" row, column 23 is the closing
    // quote of the second key. For max_input_tokens, 4294967295 is the largest value accepted;
    // 4294967296 and -1 are refused as invalid values, but 1.5 as an invalid type. A wrong shape
    // for a nested record names only the expected struct, and a wrong field only its innermost
    // key.
    const Case cases[] = {
        {R"({"data":[]})", R"(ok {"data":[],"has_more":false,"last_id":null})"},
        {R"({"data":[],"has_more":null,"last_id":null,"extra":1})",
         R"(ok {"data":[],"has_more":false,"last_id":null})"},
        {R"({"last_id":"b","has_more":true,"data":[{"max_input_tokens":4294967295,"display_name":"A",)"
         R"("created_at":"t","id":"a"},{"id":"b","created_at":null,"display_name":null,"max_input_tokens":null}]})",
         R"(ok {"data":[{"id":"a","created_at":"t","display_name":"A","max_input_tokens":4294967295},{"id":"b","created_at":null,"display_name":null,"max_input_tokens":null}],"has_more":true,"last_id":"b"})"},
        {R"({})", "input: missing field `data`"},
        {R"({"data":null})", "input: data: invalid type: null, expected a sequence"},
        {R"({"data":{}})", "input: data: invalid type: map, expected a sequence"},
        {R"({"data":[5]})", "input: invalid type: integer `5`, expected struct RawModel"},
        {R"({"data":[{}]})", "input: missing field `id`"},
        {R"({"data":[{"id":"a"},{"id":5}]})", "input: id: invalid type: integer `5`, expected a string"},
        {R"({"data":[{"id":"a","created_at":5}]})", "input: created_at: invalid type: integer `5`, expected a string"},
        {R"({"data":[{"id":"a","display_name":true}]})",
         "input: display_name: invalid type: boolean `true`, expected a string"},
        {R"({"data":[{"id":"a","max_input_tokens":-1}]})",
         "input: max_input_tokens: invalid value: integer `-1`, expected u32"},
        {R"({"data":[{"id":"a","max_input_tokens":4294967296}]})",
         "input: max_input_tokens: invalid value: integer `4294967296`, expected u32"},
        {R"({"data":[{"id":"a","max_input_tokens":1.5}]})",
         "input: max_input_tokens: invalid type: floating point `1.5`, expected u32"},
        {R"({"data":[{"id":"a","max_input_tokens":"5"}]})",
         R"(input: max_input_tokens: invalid type: string "5", expected u32)"},
        {R"({"data":[],"has_more":"x"})", R"(input: has_more: invalid type: string "x", expected a boolean)"},
        {R"({"data":[],"last_id":5})", "input: last_id: invalid type: integer `5`, expected a string"},
        {R"({"last_id":5,"has_more":"x","data":[{"id":1}]})",
         "input: id: invalid type: integer `1`, expected a string"},
        {R"({"last_id":5,"has_more":"x","data":[]})",
         R"(input: has_more: invalid type: string "x", expected a boolean)"},
        {R"({"data":[{"capabilities":5,"id":5}]})", "input: id: invalid type: integer `5`, expected a string"},
        {R"({"data":[{"id":"a","capabilities":null}]})",
         R"(ok {"data":[{"id":"a","created_at":null,"display_name":null,"max_input_tokens":null}],"has_more":false,"last_id":null})"},
        {R"({"data":[{"id":"a","capabilities":{}}]})",
         R"(ok {"data":[{"id":"a","created_at":null,"display_name":null,"max_input_tokens":null,"capabilities":"-----------"}],"has_more":false,"last_id":null})"},
        {R"({"data":[{"id":"a","capabilities":5}]})",
         "input: invalid type: integer `5`, expected struct RawCapabilities"},
        {R"({"data":[{"id":"a","capabilities":[]}]})",
         "input: invalid type: sequence, expected struct RawCapabilities"},
        {R"({"data":[{"id":"a","capabilities":{"image_input":null,"pdf_input":{},"thinking":null,"effort":null}}]})",
         R"(ok {"data":[{"id":"a","created_at":null,"display_name":null,"max_input_tokens":null,"capabilities":"-----------"}],"has_more":false,"last_id":null})"},
        {R"({"data":[{"id":"a","capabilities":{"image_input":{"supported":null},"pdf_input":{"supported":true},)"
         R"("thinking":{"supported":true,"types":{"adaptive":{"supported":true},"disabled":null}},)"
         R"("effort":{"supported":true,"low":{"supported":true},"xhigh":{},"max":{"supported":true}}}}]})",
         R"(ok {"data":[{"id":"a","created_at":null,"display_name":null,"max_input_tokens":null,"capabilities":"-pta-e1---1"}],"has_more":false,"last_id":null})"},
        {R"({"data":[{"id":"a","capabilities":{"thinking":{"types":{"disabled":{"supported":true}}},)"
         R"("effort":{"medium":{"supported":true},"high":{"supported":true},"xhigh":{"supported":true}}}}]})",
         R"(ok {"data":[{"id":"a","created_at":null,"display_name":null,"max_input_tokens":null,"capabilities":"----d--111-"}],"has_more":false,"last_id":null})"},
        {R"({"data":[{"id":"a","capabilities":{"image_input":5}}]})",
         "input: invalid type: integer `5`, expected struct Support"},
        {R"({"data":[{"id":"a","capabilities":{"image_input":{"supported":"x"}}}]})",
         R"(input: supported: invalid type: string "x", expected a boolean)"},
        {R"({"data":[{"id":"a","capabilities":{"pdf_input":[]}}]})",
         "input: invalid type: sequence, expected struct Support"},
        {R"({"data":[{"id":"a","capabilities":{"thinking":5}}]})",
         "input: invalid type: integer `5`, expected struct RawThinking"},
        {R"({"data":[{"id":"a","capabilities":{"thinking":{"supported":1}}}]})",
         "input: supported: invalid type: integer `1`, expected a boolean"},
        {R"({"data":[{"id":"a","capabilities":{"thinking":{"types":5}}}]})",
         "input: invalid type: integer `5`, expected struct RawThinkingTypes"},
        {R"({"data":[{"id":"a","capabilities":{"thinking":{"types":{"adaptive":5}}}}]})",
         "input: invalid type: integer `5`, expected struct Support"},
        {R"({"data":[{"id":"a","capabilities":{"thinking":{"types":{"disabled":{"supported":2}}}}}]})",
         "input: supported: invalid type: integer `2`, expected a boolean"},
        {R"({"data":[{"id":"a","capabilities":{"thinking":{"types":{"disabled":5},"supported":"x"}}}]})",
         R"(input: supported: invalid type: string "x", expected a boolean)"},
        {R"({"data":[{"id":"a","capabilities":{"effort":5}}]})",
         "input: invalid type: integer `5`, expected struct RawEffort"},
        {R"({"data":[{"id":"a","capabilities":{"effort":{"supported":"x"}}}]})",
         R"(input: supported: invalid type: string "x", expected a boolean)"},
        {R"({"data":[{"id":"a","capabilities":{"effort":{"low":5}}}]})",
         "input: invalid type: integer `5`, expected struct Support"},
        {R"({"data":[{"id":"a","capabilities":{"effort":{"max":{"supported":0},"high":[]}}}]})",
         "input: invalid type: sequence, expected struct Support"},
        {R"({"data":[{"id":"a","capabilities":{"effort":5,"thinking":5,"image_input":5}}]})",
         "input: invalid type: integer `5`, expected struct Support"},
        {R"({"data":[{"capabilities":{"image_input":5},"max_input_tokens":"x","id":"a"}]})",
         R"(input: max_input_tokens: invalid type: string "x", expected u32)"},
        {R"({"data":[{"id":"a","id":"b"}]})", R"(parse: duplicate key "id" at line 1 column 23)"},
        {R"({"data":[{"id":"a","capabilities":{"effort":{"low":{"supported":true,"supported":false}}}}]})",
         R"(parse: duplicate key "supported" at line 1 column 80)"},
        {R"([])", "input: invalid type: sequence, expected struct ModelsPage"},
        {R"("x")", R"(input: invalid type: string "x", expected struct ModelsPage)"},
        {R"(null)", "input: invalid type: null, expected struct ModelsPage"},
        {R"(not json)", "parse: expected ident at line 1 column 2"},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run lists all failing rows. The body
    // is streamed in because the line number is the same for each of them.
    for (const auto& c : cases) EXPECT_EQ(anthropic_outcome(c.text), c.want) << c.text;
}

// The same rule of order holds here: when displayName, modalities, callable, releasedAt and
// reasoning are all wrong, displayName is the one reported, and inside reasoning canDisable comes
// before alwaysOn and supportedEfforts. Unknown keys are skipped, so a body with only "data" is
// refused for its missing models field.
TEST(ProviderPageReading, AnAnonRouterCatalogGivesItsModelsOrTheFirstFaultInOrder) {
    // A fault inside a list carries the zero-based index of the element, so ["a",null] under
    // features is reported as features[1]. The repeated "id" is found at column 25, two further
    // than in the first table, because "models" is two letters longer than "data".
    const Case cases[] = {
        {R"({"models":[]})", "ok []"},
        {R"({"models":[{"id":"a","displayName":null,"description":null,"shortDescription":null,)"
         R"("primaryModality":null,"modalities":null,"features":null,"callable":null,"contextTokens":null,)"
         R"("inputPriceUsdPerMillion":null,"outputPriceUsdPerMillion":null,"releasedAt":null,"reasoning":null}]})",
         R"(ok [{"id":"a","display_name":null,"description":null,"short_description":null,"primary_modality":null,"modalities":[],"features":[],"callable":false,"context_tokens":null,"input_price":null,"output_price":null,"released_at":null}])"},
        {R"({"models":[{"reasoning":{"supportedEfforts":["low","x"],"alwaysOn":true,"canDisable":true,)"
         R"("supported":true},"releasedAt":"2024-01-01","outputPriceUsdPerMillion":-2,)"
         R"("inputPriceUsdPerMillion":0.5,"contextTokens":4294967295,"callable":true,"features":["f"],)"
         R"("modalities":["text"],"primaryModality":"text","shortDescription":"s","description":"d",)"
         R"("displayName":"A","id":"a","extra":{}}]})",
         R"(ok [{"id":"a","display_name":"A","description":"d","short_description":"s","primary_modality":"text","modalities":["text"],"features":["f"],"callable":true,"context_tokens":4294967295,"input_price":0.5,"output_price":-2.0,"released_at":"2024-01-01","reasoning":{"supported":true,"can_disable":true,"always_on":true,"supported_efforts":["low","x"]}}])"},
        {R"({"models":[{"id":"a","reasoning":{}}]})",
         R"(ok [{"id":"a","display_name":null,"description":null,"short_description":null,"primary_modality":null,"modalities":[],"features":[],"callable":false,"context_tokens":null,"input_price":null,"output_price":null,"released_at":null,"reasoning":{"supported":false,"can_disable":false,"always_on":false,"supported_efforts":[]}}])"},
        {R"({"models":[{"id":"a","reasoning":{"supported":null,"canDisable":null,"alwaysOn":null,)"
         R"("supportedEfforts":null}}]})",
         R"(ok [{"id":"a","display_name":null,"description":null,"short_description":null,"primary_modality":null,"modalities":[],"features":[],"callable":false,"context_tokens":null,"input_price":null,"output_price":null,"released_at":null,"reasoning":{"supported":false,"can_disable":false,"always_on":false,"supported_efforts":[]}}])"},
        {R"({})", "input: missing field `models`"},
        {R"({"data":[]})", "input: missing field `models`"},
        {R"({"models":null})", "input: models: invalid type: null, expected a sequence"},
        {R"({"models":{}})", "input: models: invalid type: map, expected a sequence"},
        {R"({"models":[5]})", "input: invalid type: integer `5`, expected struct RawModel"},
        {R"({"models":[{}]})", "input: missing field `id`"},
        {R"({"models":[{"id":"a"},{"id":5}]})", "input: id: invalid type: integer `5`, expected a string"},
        {R"({"models":[{"id":"a","displayName":5}]})",
         "input: displayName: invalid type: integer `5`, expected a string"},
        {R"({"models":[{"id":"a","description":5}]})",
         "input: description: invalid type: integer `5`, expected a string"},
        {R"({"models":[{"id":"a","shortDescription":[]}]})",
         "input: shortDescription: invalid type: sequence, expected a string"},
        {R"({"models":[{"id":"a","primaryModality":{}}]})",
         "input: primaryModality: invalid type: map, expected a string"},
        {R"({"models":[{"id":"a","modalities":"text"}]})",
         R"(input: modalities: invalid type: string "text", expected a sequence)"},
        {R"({"models":[{"id":"a","modalities":[1]}]})",
         "input: modalities[0]: invalid type: integer `1`, expected a string"},
        {R"({"models":[{"id":"a","features":{}}]})", "input: features: invalid type: map, expected a sequence"},
        {R"({"models":[{"id":"a","features":["a",null]}]})",
         "input: features[1]: invalid type: null, expected a string"},
        {R"({"models":[{"id":"a","callable":"yes"}]})",
         R"(input: callable: invalid type: string "yes", expected a boolean)"},
        {R"({"models":[{"id":"a","contextTokens":-1}]})",
         "input: contextTokens: invalid value: integer `-1`, expected u32"},
        {R"({"models":[{"id":"a","contextTokens":4294967296}]})",
         "input: contextTokens: invalid value: integer `4294967296`, expected u32"},
        {R"({"models":[{"id":"a","contextTokens":1.5}]})",
         "input: contextTokens: invalid type: floating point `1.5`, expected u32"},
        {R"({"models":[{"id":"a","inputPriceUsdPerMillion":"1"}]})",
         R"(input: inputPriceUsdPerMillion: invalid type: string "1", expected f64)"},
        {R"({"models":[{"id":"a","outputPriceUsdPerMillion":true}]})",
         "input: outputPriceUsdPerMillion: invalid type: boolean `true`, expected f64"},
        {R"({"models":[{"id":"a","releasedAt":5}]})",
         "input: releasedAt: invalid type: integer `5`, expected a string"},
        {R"({"models":[{"id":"a","reasoning":5}]})", "input: invalid type: integer `5`, expected struct RawReasoning"},
        {R"({"models":[{"id":"a","reasoning":[]}]})", "input: invalid type: sequence, expected struct RawReasoning"},
        {R"({"models":[{"id":"a","reasoning":{"supported":"x"}}]})",
         R"(input: supported: invalid type: string "x", expected a boolean)"},
        {R"({"models":[{"id":"a","reasoning":{"canDisable":1}}]})",
         "input: canDisable: invalid type: integer `1`, expected a boolean"},
        {R"({"models":[{"id":"a","reasoning":{"alwaysOn":"no"}}]})",
         R"(input: alwaysOn: invalid type: string "no", expected a boolean)"},
        {R"({"models":[{"id":"a","reasoning":{"supportedEfforts":"high"}}]})",
         R"(input: supportedEfforts: invalid type: string "high", expected a sequence)"},
        {R"({"models":[{"id":"a","reasoning":{"supportedEfforts":["high",1]}}]})",
         "input: supportedEfforts[1]: invalid type: integer `1`, expected a string"},
        {R"({"models":[{"id":"a","reasoning":{"supportedEfforts":1,"alwaysOn":1,"canDisable":1}}]})",
         "input: canDisable: invalid type: integer `1`, expected a boolean"},
        {R"({"models":[{"reasoning":5,"releasedAt":5,"callable":"x","modalities":5,"displayName":5,"id":"a"}]})",
         "input: displayName: invalid type: integer `5`, expected a string"},
        {R"({"models":[{"id":"a","id":"b"}]})", R"(parse: duplicate key "id" at line 1 column 25)"},
        {R"([])", "input: invalid type: sequence, expected struct CatalogResponse"},
        {R"(7)", "input: invalid type: integer `7`, expected struct CatalogResponse"},
        {R"(not json)", "parse: expected ident at line 1 column 2"},
    };
    // A row added above is picked up without further changes. Its expected text needs all the keys
    // that the model printer writes, including those the body leaves out.
    for (const auto& c : cases) EXPECT_EQ(anonrouter_outcome(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace quorvane::server
