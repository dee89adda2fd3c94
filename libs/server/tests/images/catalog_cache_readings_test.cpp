// The catalog cache files as their readers answer texts: the caches
// accepted (written back) and the sentences refused (a cache file is read
// without the places of its text).
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "quorvane/server/images/openrouter_catalog.hpp"
#include "quorvane/server/images/siray_catalog.hpp"
#include "record_readings.hpp"

namespace quorvane::server {
namespace {

// An accepted cache is written back and compared as text, so each "ok" row tests the reader and
// the writer together: what a file leaves out shows up with the value the reader gave it.
template <class Read, class Write>
void expect_cache_readings(const std::vector<std::pair<std::string, std::string>>& cases, Read read, Write write) {
    for (const auto& [text, want] : cases) {
        auto cache = read(text);
        const std::string got = cache ? "ok: " + write(*cache)
                                      : testing::error_kind_word(cache.error().kind) + ": " + cache.error().message;
        // Prints the failing case as a table row holding the result obtained.
        EXPECT_EQ(got, want) << "    {R\"~(" << text << ")~\", R\"~(" << got << ")~\"},";
    }
}

TEST(CatalogCacheReadings, OpenRouter) {
    // A missing format reads as 0, but null is refused; a missing or null name becomes empty text.
    // Parameters must be present, though null will do. Serving details may be absent or null, but
    // once given they need "endpoints"; a missing price is written as null. Unknown members such
    // as "other" are not written back. The format has to fit 32 bits, so 4294967296 is one too
    // many. Of two "fetched_at" members the last wins, giving 6. A file cut off after the colon is
    // a parse error and not an invalid cache, and this one message does carry a place: column 14
    // is that colon.
    expect_cache_readings(
        {
            {R"~({"fetched_at":5,"entries":[]})~", R"~(ok: {"fetched_at":5,"format":0,"entries":[]})~"},
            {R"~({"fetched_at":5,"format":1,"entries":[{"id":"a/b","name":"N","parameters":{"z":1,"a":{}},"served":{"endpoints":2,"usd_per_picture_from":0.04}},{"id":"c/d","parameters":null,"served":null},{"id":"e/f","name":null,"parameters":[1],"served":{"endpoints":0,"usd_per_picture_from":null}},{"id":"g/h","parameters":{},"served":{"endpoints":1}}],"other":1})~",
             R"~(ok: {"fetched_at":5,"format":1,"entries":[{"id":"a/b","name":"N","parameters":{"z":1,"a":{}},"served":{"endpoints":2,"usd_per_picture_from":0.04}},{"id":"c/d","name":"","parameters":null,"served":null},{"id":"e/f","name":"","parameters":[1],"served":{"endpoints":0,"usd_per_picture_from":null}},{"id":"g/h","name":"","parameters":{},"served":{"endpoints":1,"usd_per_picture_from":null}}]})~"},
            {R"~({"entries":[]})~", R"~(invalid: missing field `fetched_at`)~"},
            {R"~({"fetched_at":-1,"entries":[]})~",
             R"~(invalid: fetched_at: invalid type: integer `-1`, expected an unsigned integer)~"},
            {R"~({"fetched_at":1.5,"entries":[]})~",
             R"~(invalid: fetched_at: invalid type: floating point `1.5`, expected an unsigned integer)~"},
            {R"~({"fetched_at":null,"entries":[]})~",
             R"~(invalid: fetched_at: invalid type: null, expected an unsigned integer)~"},
            {R"~({"fetched_at":5,"format":4294967296,"entries":[]})~",
             R"~(invalid: format: invalid value: integer `4294967296`, expected an integer up to 4294967295)~"},
            {R"~({"fetched_at":5,"format":null,"entries":[]})~",
             R"~(invalid: format: invalid type: null, expected an unsigned integer)~"},
            {R"~({"fetched_at":5,"format":"1","entries":[]})~",
             R"~(invalid: format: invalid type: string "1", expected an unsigned integer)~"},
            {R"~({"fetched_at":5})~", R"~(invalid: missing field `entries`)~"},
            {R"~({"fetched_at":5,"entries":null})~", R"~(invalid: entries: invalid type: null, expected a sequence)~"},
            {R"~({"fetched_at":5,"entries":{}})~", R"~(invalid: entries: invalid type: map, expected a sequence)~"},
            {R"~({"fetched_at":5,"entries":[3]})~", R"~(invalid: invalid type: integer `3`, expected struct Entry)~"},
            {R"~({"fetched_at":5,"entries":[{"parameters":{}}]})~", R"~(invalid: missing field `id`)~"},
            {R"~({"fetched_at":5,"entries":[{"id":1,"parameters":{}}]})~",
             R"~(invalid: id: invalid type: integer `1`, expected a string)~"},
            {R"~({"fetched_at":5,"entries":[{"id":"a/b","name":2,"parameters":{}}]})~",
             R"~(invalid: name: invalid type: integer `2`, expected a string)~"},
            {R"~({"fetched_at":5,"entries":[{"id":"a/b"}]})~", R"~(invalid: missing field `parameters`)~"},
            {R"~({"fetched_at":5,"entries":[{"id":"a/b","parameters":{},"served":[]}]})~",
             R"~(invalid: invalid type: sequence, expected struct Served)~"},
            {R"~({"fetched_at":5,"entries":[{"id":"a/b","parameters":{},"served":{}}]})~",
             R"~(invalid: missing field `endpoints`)~"},
            {R"~({"fetched_at":5,"entries":[{"id":"a/b","parameters":{},"served":{"endpoints":-2}}]})~",
             R"~(invalid: endpoints: invalid type: integer `-2`, expected an unsigned integer)~"},
            {R"~({"fetched_at":5,"entries":[{"id":"a/b","parameters":{},"served":{"endpoints":1,"usd_per_picture_from":"1"}}]})~",
             R"~(invalid: invalid type: string "1", expected f64)~"},
            {R"~({"fetched_at":5,"fetched_at":6,"entries":[]})~", R"~(ok: {"fetched_at":6,"format":0,"entries":[]})~"},
            {R"~([5,1,[]])~", R"~(invalid: invalid type: sequence, expected struct Cache)~"},
            {R"~(null)~", R"~(invalid: invalid type: null, expected struct Cache)~"},
            {R"~({"fetched_at":)~", R"~(parse: EOF while parsing a value at line 1 column 14)~"},
        },
        read_openrouter_cache, openrouter_cache_text);
}

TEST(CatalogCacheReadings, OpenRouterWritesNoNumberThatIsNotFinite) {
    // The cache is built by hand because no JSON text can bring these values in: JSON has no
    // infinity, and the byte FF is not valid UTF-8.
    OpenRouterCache cache{
        7, 1, {OpenRouterEntry{"a/b", "\xFF", nullptr, OpenRouterServed{3, std::numeric_limits<double>::infinity()}}}};
    // Infinity is written as null, which the reader takes back as no price. The bad byte becomes
    // the replacement character, whose UTF-8 form is EF BF BD. Those bytes stand in an ordinary
    // literal between the raw ones, because a raw string would keep the backslashes as text.
    EXPECT_EQ(openrouter_cache_text(cache), R"({"fetched_at":7,"format":1,"entries":[{"id":"a/b","name":")"
                                            "\xEF\xBF\xBD"
                                            R"(","parameters":null,)"
                                            R"("served":{"endpoints":3,"usd_per_picture_from":null}}]})");
}

TEST(CatalogCacheReadings, Siray) {
    // The outer members follow the same rules as in the OpenRouter cache. In an entry, model_name
    // and schema are required, and the schema may be null. A missing or null name or out_price
    // becomes empty text, but a number there refuses the file: prices are kept as the vendor's
    // text, "$0.1", and not as numbers. A fault in one entry refuses the whole cache. The schema
    // comes back with its keys in the order they were read, "z" before "a".
    expect_cache_readings(
        {
            {R"~({"fetched_at":5,"entries":[]})~", R"~(ok: {"fetched_at":5,"format":0,"entries":[]})~"},
            {R"~({"fetched_at":5,"format":1,"entries":[{"model_name":"m","name":"N","out_price":"$0.1","schema":{"z":1,"a":2}},{"model_name":"n","name":null,"out_price":null,"schema":null}],"x":0})~",
             R"~(ok: {"fetched_at":5,"format":1,"entries":[{"model_name":"m","name":"N","out_price":"$0.1","schema":{"z":1,"a":2}},{"model_name":"n","name":"","out_price":"","schema":null}]})~"},
            {R"~({"entries":[]})~", R"~(invalid: missing field `fetched_at`)~"},
            {R"~({"fetched_at":-1,"entries":[]})~",
             R"~(invalid: fetched_at: invalid type: integer `-1`, expected an unsigned integer)~"},
            {R"~({"fetched_at":5,"format":-1,"entries":[]})~",
             R"~(invalid: format: invalid type: integer `-1`, expected an unsigned integer)~"},
            {R"~({"fetched_at":5})~", R"~(invalid: missing field `entries`)~"},
            {R"~({"fetched_at":5,"entries":"x"})~",
             R"~(invalid: entries: invalid type: string "x", expected a sequence)~"},
            {R"~({"fetched_at":5,"entries":[null]})~", R"~(invalid: invalid type: null, expected struct Entry)~"},
            {R"~({"fetched_at":5,"entries":[{"schema":{}}]})~", R"~(invalid: missing field `model_name`)~"},
            {R"~({"fetched_at":5,"entries":[{"model_name":"m"}]})~", R"~(invalid: missing field `schema`)~"},
            {R"~({"fetched_at":5,"entries":[{"model_name":"m","name":1,"schema":{}}]})~",
             R"~(invalid: name: invalid type: integer `1`, expected a string)~"},
            {R"~({"fetched_at":5,"entries":[{"model_name":"m","out_price":0.1,"schema":{}}]})~",
             R"~(invalid: out_price: invalid type: floating point `0.1`, expected a string)~"},
            {R"~({"fetched_at":5,"entries":[{"model_name":[],"schema":{}}]})~",
             R"~(invalid: model_name: invalid type: sequence, expected a string)~"},
            {R"~("cache")~", R"~(invalid: invalid type: string "cache", expected struct Cache)~"},
        },
        read_siray_cache, siray_cache_text);
}

TEST(CatalogCacheReadings, SirayWritesBadTextReplaced) {
    // The bad byte sits in the model name, so this covers the text an entry is known by. With name
    // and price empty and a null schema, the written line also shows that empty members are still
    // written and not left out, so the reader finds the schema it requires.
    SirayCache cache{7, 1, {SirayEntry{"m\xFF", "", "", nullptr}}};
    // The raw literal is broken off around the three replacement bytes, since escapes have no
    // effect inside it.
    EXPECT_EQ(siray_cache_text(cache), R"({"fetched_at":7,"format":1,"entries":[{"model_name":"m)"
                                       "\xEF\xBF\xBD"
                                       R"(","name":"","out_price":"",)"
                                       R"("schema":null}]})");
}

}  // namespace
}  // namespace quorvane::server
