// The catalog list answers as their readers answer texts: the entries kept
// (written back) and the sentences refused.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "quorvane/server/images/openrouter_catalog.hpp"
#include "quorvane/server/images/siray_catalog.hpp"
#include "record_readings.hpp"

namespace quorvane::server {
namespace {

// Runs each text through a reader and compares one line of text: "ok:" with the kept entries, or
// the error kind and its message. Taking the reader and the writer as parameters lets both
// catalogs share it although their entry types differ.
template <class Read, class Write>
void expect_answer_readings(const std::vector<std::pair<std::string, std::string>>& cases, Read read, Write write) {
    for (const auto& [text, want] : cases) {
        auto entries = read(text);
        std::string got;
        if (!entries) {
            got = testing::error_kind_word(entries.error().kind) + ": " + entries.error().message;
        } else {
            // Each entry brings its own leading space, so an empty list reads as a bare "ok:".
            got = "ok:";
            for (const auto& entry : *entries) got += " " + write(entry);
        }
        // On a mismatch this prints the case as a finished table row with the result obtained,
        // ready to be compared with or put in place of the old one.
        EXPECT_EQ(got, want) << "    {R\"~(" << text << ")~\", R\"~(" << got << ")~\"},";
    }
}

// Shows just whether serving details are present; in the table below the last part is empty in
// every kept entry, as the list answer does not fill it in.
std::string openrouter_entry_text(const OpenRouterEntry& entry) {
    return "[" + entry.id + "|" + entry.name + "|" + entry.parameters.dump() + "|" + (entry.served ? "served" : "") +
           "]";
}

// The schema is dumped in its own key order, so "z" before "a" in a case also proves that the
// order survives reading.
std::string siray_entry_text(const SirayEntry& entry) {
    return "[" + entry.model_name + "|" + entry.name + "|" + entry.out_price + "|" + entry.schema.dump() + "]";
}

TEST(CatalogAnswerReadings, OpenRouter) {
    // An entry is dropped when its output modalities are a list without "image", as with c/d. A
    // missing architecture, one that is not an object, or modalities given as a plain string keep
    // the entry. Names lose surrounding blanks, the no-break space included. One malformed entry
    // refuses the whole answer, even when the entry before it would have been dropped. Of two
    // "data" members the last counts.
    expect_answer_readings(
        {
            {R"~({})~", R"~(ok:)~"},
            {R"~({"data":null})~", R"~(ok:)~"},
            {R"~({"data":[]})~", R"~(ok:)~"},
            {R"~({"data":[{"id":"a/b","name":"  N \u00a0","supported_parameters":{"z":1,"a":2}},{"id":"c/d","name":null,"architecture":{"output_modalities":["text"]}},{"id":"e/f","architecture":{"output_modalities":["text","image"]},"supported_parameters":null},{"id":"g/h","architecture":"x"},{"id":"i/j","architecture":{"output_modalities":"image"}}],"other":1})~",
             R"~(ok: [a/b|N|{"z":1,"a":2}|] [e/f||null|] [g/h||null|] [i/j||null|])~"},
            {R"~({"data":{}})~", R"~(invalid: invalid type: map, expected a sequence)~"},
            {R"~({"data":"x"})~", R"~(invalid: invalid type: string "x", expected a sequence)~"},
            {R"~({"data":[1]})~", R"~(invalid: invalid type: integer `1`, expected struct RawModel)~"},
            {R"~({"data":[{"name":"n"}]})~", R"~(invalid: missing field `id`)~"},
            {R"~({"data":[{"id":null}]})~", R"~(invalid: id: invalid type: null, expected a string)~"},
            {R"~({"data":[{"id":"a/b","name":3}]})~",
             R"~(invalid: name: invalid type: integer `3`, expected a string)~"},
            {R"~({"data":[{"id":"a/b","architecture":{"output_modalities":["text"]}},{"id":5}]})~",
             R"~(invalid: id: invalid type: integer `5`, expected a string)~"},
            {R"~({"data":[],"data":[{"id":"a/b"}]})~", R"~(ok: [a/b||null|])~"},
            {R"~([[]])~", R"~(invalid: invalid type: sequence, expected struct RawList)~"},
            {R"~(nope)~", R"~(parse: expected ident at line 1 column 2)~"},
        },
        read_openrouter_image_models, openrouter_entry_text);
}

TEST(CatalogAnswerReadings, Siray) {
    // model_extend_info is a string that itself holds JSON. Entries titled as image or video
    // generation are kept. A missing or null string, text that is not JSON, an array, and another
    // or non-text title drop just that entry. A member of the wrong type, such as an object in
    // place of the string, refuses the whole answer. A null name or price reads as empty text.
    expect_answer_readings(
        {
            {R"~({})~", R"~(ok:)~"},
            {R"~({"data":null})~", R"~(ok:)~"},
            {R"~({"data":[{"model_name":"m","name":"N","out_price":"$1","model_extend_info":"{\"title\":\"Image Generation Request\",\"z\":1,\"a\":2}"},{"model_name":"v","model_extend_info":"{\"title\":\"Video Generation Request\"}","name":null,"out_price":null},{"model_name":"t","model_extend_info":"{\"title\":\"Chat\"}"},{"model_name":"u"},{"model_name":"w","model_extend_info":"not json"},{"model_name":"x","model_extend_info":"[1]"},{"model_name":"y","model_extend_info":null},{"model_name":"z","model_extend_info":"{\"title\":5}"}]})~",
             R"~(ok: [m|N|$1|{"title":"Image Generation Request","z":1,"a":2}] [v|||{"title":"Video Generation Request"}])~"},
            {R"~({"data":{}})~", R"~(invalid: invalid type: map, expected a sequence)~"},
            {R"~({"data":[null]})~", R"~(invalid: invalid type: null, expected struct RawEntry)~"},
            {R"~({"data":[{"name":"n"}]})~", R"~(invalid: missing field `model_name`)~"},
            {R"~({"data":[{"model_name":"m","name":[]}]})~",
             R"~(invalid: name: invalid type: sequence, expected a string)~"},
            {R"~({"data":[{"model_name":"m","out_price":1}]})~",
             R"~(invalid: out_price: invalid type: integer `1`, expected a string)~"},
            {R"~({"data":[{"model_name":"m","model_extend_info":{}}]})~",
             R"~(invalid: model_extend_info: invalid type: map, expected a string)~"},
            {R"~({"data":[{"model_name":"m"},{"model_name":false}]})~",
             R"~(invalid: model_name: invalid type: boolean `false`, expected a string)~"},
            {R"~(true)~", R"~(invalid: invalid type: boolean `true`, expected struct RawCatalog)~"},
        },
        read_siray_catalog_answer, siray_entry_text);
}

}  // namespace
}  // namespace quorvane::server
