#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/json_events.hpp"
#include "quorvane/base/text.hpp"

namespace quorvane::base {
namespace {

using K = JsonEvent::Kind;

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonEvents, ListsEveryPieceInInputOrderWithDuplicatesAndPlaces) {
    const std::string text = "{\"b\":[1,-2,1.5,\"x\"],\"a\":null,\"a\":true}";
    auto events = parse_json_events(text, 8);
    ASSERT_TRUE(events) << events.error().message;
    const K kinds[] = {K::BeginObject, K::Key, K::BeginArray, K::Unsigned, K::Integer, K::Float,    K::String,
                       K::EndArray,    K::Key, K::Null,       K::Key,      K::Boolean, K::EndObject};
    ASSERT_EQ(events->size(), std::size(kinds));
    for (std::size_t i = 0; i < std::size(kinds); ++i) EXPECT_EQ((*events)[i].kind, kinds[i]) << i;
    const auto& e = *events;
    EXPECT_EQ(e[0].close, 12u);
    EXPECT_EQ(e[2].close, 7u);
    EXPECT_EQ(e[1].text, "b");
    EXPECT_EQ(e[3].unsigned_integer, 1u);
    EXPECT_EQ(e[4].integer, -2);
    EXPECT_EQ(e[5].floating, 1.5);
    EXPECT_EQ(e[6].text, "x");
    EXPECT_EQ(e[8].text, "a");
    EXPECT_EQ(e[10].text, "a");
    EXPECT_TRUE(e[11].boolean);
    // A key ends at its closing quote: the second "a" is read through byte 31.
    EXPECT_EQ(e[10].end, text.find("\"a\":true") + 3);
    EXPECT_EQ(e[12].end, text.size());
}

TEST(JsonEvents, TheNestingLimitHoldsWhileParsing) {
    EXPECT_TRUE(parse_json_events(nested(127), 127));
    for (const std::size_t depth : {std::size_t{128}, std::size_t{200000}}) {
        auto refused = parse_json_events(nested(depth), 127);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, Error::Kind::Parse);
        EXPECT_EQ(refused.error().message,
                  "recursion limit exceeded: more than 127 nested arrays or objects at line 1 column 128");
    }
    auto in_object = parse_json_events("{\"p\":" + nested(127) + "}", 127);
    ASSERT_FALSE(in_object);
    EXPECT_TRUE(in_object.error().message.starts_with("recursion limit exceeded")) << in_object.error().message;
}

TEST(JsonEvents, RefusesWhatIsNotJsonSayingWhatAndWhere) {
    struct Case {
        std::string_view text;
        const char* message;
    } cases[] = {
        {"{\"a\":}", "expected value at line 1 column 6"},
        {"{\"a\":1}\n{}", "trailing characters at line 2 column 1"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"  \n ", "EOF while parsing a value at line 2 column 1"},
        {"[1,\n 2,\n x]", "expected value at line 3 column 2"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
        {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\xC3\"", "invalid unicode code point at line 1 column 3"},
        {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 5"},
        {"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 4"},
        {"\"\xF4\x90\x80\x80\"", "invalid unicode code point at line 1 column 6"},
        {"01", "invalid number at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.e5", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"+1", "expected value at line 1 column 1"},
        {"1e400", "number out of range at line 1 column 5"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"nul l", "expected ident at line 1 column 4"},
        {"NaN", "expected value at line 1 column 1"},
        {"// c\n1", "expected value at line 1 column 1"},
    };
    for (const auto& c : cases) {
        auto refused = parse_json_events(c.text, 127);
        ASSERT_FALSE(refused) << c.text;
        EXPECT_EQ(refused.error().kind, Error::Kind::Parse);
        EXPECT_EQ(refused.error().message, c.message) << c.text;
    }
}

// A sink sees each piece where it began and ended, as the scanner meets it,
// and a refusal of its own stops the scan before anything after it is read.
TEST(JsonScan, SinksSeeEachPieceInPlaceAndMayRefuse) {
    struct Seen final : JsonEventSink {
        std::vector<std::pair<std::size_t, std::size_t>> spans;
        std::size_t refuse_at = 99;
        Status on_event(JsonEvent& e) override {
            spans.emplace_back(e.start, e.end);
            if (spans.size() == refuse_at) return fail(Error::Kind::InvalidInput, "no " + e.text);
            return {};
        }
    };
    const std::string text = " {\"k\": [-0, \"v\"]}";
    Seen seen;
    ASSERT_TRUE(scan_json(text, {}, seen));
    const std::vector<std::pair<std::size_t, std::size_t>> spans = {{1, 2},   {2, 5},   {7, 8},  {8, 10},
                                                                    {12, 15}, {15, 16}, {16, 17}};
    EXPECT_EQ(seen.spans, spans);

    Seen refusing;
    refusing.refuse_at = 2;
    JsonScanFault fault;
    auto refused = scan_json("{\"k\": x", {}, refusing, &fault);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, Error::Kind::InvalidInput);
    EXPECT_EQ(refused.error().message, "no k");
    EXPECT_TRUE(fault.sentence.empty());

    JsonScanOptions shallow;
    shallow.max_depth = 1;
    ASSERT_FALSE(scan_json("[[]]", shallow, seen, &fault));
    EXPECT_TRUE(fault.too_deep);
    EXPECT_EQ(fault.sentence, "recursion limit exceeded");
    EXPECT_EQ(fault.offset, 2u);
}

TEST(JsonEvents, StringsAndNumbersComeOutDecoded) {
    auto events = parse_json_events(
        "\xEF\xBB\xBF [\"a\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\ud83d\\ude00\xC3\xA9\xF0\x9F\x98\x80\", 0, -0, "
        "18446744073709551615, 18446744073709551616, -9223372036854775808, -9223372036854775809, 1.5e3, -2E-2, "
        "true, false, null]",
        8);
    ASSERT_TRUE(events) << events.error().message;
    const auto& e = *events;
    ASSERT_EQ(e.size(), 14u);
    EXPECT_EQ(e[1].text, "a\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(e[2].kind, K::Unsigned);
    EXPECT_EQ(e[3].kind, K::Unsigned);  // -0 is zero
    EXPECT_EQ(e[4].kind, K::Unsigned);
    EXPECT_EQ(e[4].unsigned_integer, 18446744073709551615ULL);
    EXPECT_EQ(e[5].kind, K::Float);
    EXPECT_EQ(e[5].floating, 18446744073709551616.0);
    EXPECT_EQ(e[6].kind, K::Integer);
    EXPECT_EQ(e[6].integer, INT64_MIN);
    EXPECT_EQ(e[7].kind, K::Float);
    EXPECT_EQ(e[8].floating, 1500.0);
    EXPECT_EQ(e[9].floating, -0.02);
    EXPECT_TRUE(e[10].boolean);
    EXPECT_FALSE(e[11].boolean);
    EXPECT_EQ(e[12].kind, K::Null);
    EXPECT_EQ(e[0].close, 13u);
}

// A number too small for a double is zero of its sign, as json.hpp's and the
// body reader take it; one too large stays refused (above).
TEST(JsonEvents, NumbersTooSmallForADoubleReadAsZero) {
    auto events = parse_json_events("[1e-400,-1.1e-71717171717171,0.0000000000000000000001e-310,4.9e-324]", 2);
    ASSERT_TRUE(events) << events.error().message;
    const auto& e = *events;
    ASSERT_EQ(e.size(), 6u);
    for (std::size_t i = 1; i <= 3; ++i) {
        EXPECT_EQ(e[i].kind, K::Float) << i;
        EXPECT_EQ(e[i].floating, 0.0) << i;
        EXPECT_EQ(std::signbit(e[i].floating), i == 2) << i;
    }
    EXPECT_EQ(e[4].floating, 4.9e-324);
    const auto too_large = parse_json_events("[1,1e400]", 2);
    EXPECT_EQ(too_large.error().message, "number out of range at line 1 column 8");
    EXPECT_EQ(too_large.error().subject, "1e400");  // named, for a caller to show
}

TEST(JsonEvents, LocationSuffixCountsLinesAndBytes) {
    EXPECT_EQ(json_location_suffix("{\"a\":1}", 4), " at line 1 column 4");
    EXPECT_EQ(json_location_suffix("{\n  \"a\"", 7), " at line 2 column 5");
    EXPECT_EQ(json_location_suffix("ab", 99), " at line 1 column 2");
}

// The scanner and nlohmann's parser (behind json.hpp's readers) accept the
// same texts: small random edits of valid documents, from a fixed seed.
TEST(JsonEvents, AcceptsExactlyWhatTheValueReadersAccept) {
    std::mt19937 rng(20240115);
    const std::string seeds[] = {
        R"({"a":[1,-2.5e3,"x\u00e9\ud83d\ude00",true,null,{}],"b":{"c":"d\n"}})",
        R"([0,-0,1.0E+2,"\\\"",[],[[]]])",
        "\"caf\xC3\xA9\"",
        "{\"k\":\"v\",\"k\":1}",
    };
    const std::string_view alphabet = "{}[],:\"\\ \n0123456789-+.eEtruefalsn\xC3\xA9\xED\xA0\x80\xFF u";
    for (int round = 0; round < 20000; ++round) {
        std::string text = seeds[rng() % std::size(seeds)];
        for (int edits = 1 + static_cast<int>(rng() % 3); edits > 0; --edits) {
            const std::size_t at = rng() % (text.size() + 1);
            const char c = alphabet[rng() % alphabet.size()];
            switch (rng() % 3) {
                case 0: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c); break;
                case 1:
                    if (at < text.size()) text.erase(at, 1);
                    break;
                default:
                    if (at < text.size()) text[at] = c;
            }
        }
        ASSERT_EQ(parse_json_events(text, 127).has_value(), nlohmann::json::accept(text)) << text;
    }
}

TEST(JsonString, EscapesWhatJsonNeedsAndMendsWhatIsNotUtf8) {
    struct Case {
        std::string_view text;
        std::string_view written;
    } cases[] = {
        {"", R"("")"},
        {"plain text that is longer than eight bytes", R"("plain text that is longer than eight bytes")"},
        {"q\"b\\/", R"("q\"b\\/")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string_view("\x00\x01\x1f\x7f", 4), R"("\u0000\u0001\u001f")"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80 and \"more\"", "\"caf\xC3\xA9 \xF0\x9F\x98\x80 and \\\"more\\\"\""},
        {"ok \xFF bad", "\"ok \xEF\xBF\xBD bad\""},
        {"\xC3\xA9 then \xC3 cut\n", "\"\xC3\xA9 then \xEF\xBF\xBD cut\\n\""},
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) {
        std::string out = "x";
        append_json_string(out, c.text);
        EXPECT_EQ(out, "x" + std::string(c.written)) << c.text;
        auto back = parse_json_events(out.substr(1), 1);
        ASSERT_TRUE(back) << out;
    }
}

// Random UTF-8 built from the kinds of character the writers treat apart:
// controls (with and without a short escape), '"', '\\', plain ASCII, DEL
// and sequences of two, three and four bytes.
std::string random_utf8(std::mt19937& rng, std::size_t characters) {
    std::string out;
    for (std::size_t i = 0; i < characters; ++i) {
        switch (rng() % 8) {
            case 0: out += static_cast<char>(rng() % 0x20); break;
            case 1: out += "\"\\"[rng() % 2]; break;
            case 2: out += '\x7f'; break;
            case 3: out += "\xC3\xA9"; break;
            case 4: out += "\xE2\x82\xAC"; break;
            case 5: out += "\xF0\x9F\x98\x80"; break;
            default: out += static_cast<char>(0x20 + rng() % 0x5f);
        }
    }
    return out;
}

TEST(JsonString, TheSixteenByteWriterWritesWhatTheBytewiseOneWrites) {
    std::vector<std::string> texts = {
        "",
        "\"",
        std::string(1, '\0'),
        std::string(16, '"'),
        std::string(15, 'a') + '\n',
        std::string(16, 'a') + '\x1f',
        std::string(17, 'a') + '\\',
        std::string(31, '\x01'),
        std::string(40, '\x7f') + "\xF0\x9F\x98\x80" + std::string(9, '\t'),
        "caf\xC3\xA9 \"q\" \\ \b\f\n\r\t \x01\x1e \xE2\x82\xAC end",
        std::string(128 * 1024, 'x') + '\r',
    };
    // A special byte at every place around a sixteen-byte boundary.
    for (std::size_t at = 0; at < 48; ++at) {
        for (const char special : {'"', '\\', '\x00', '\x1f', '\n'}) {
            std::string text(48, 'p');
            text[at] = special;
            texts.push_back(text);
        }
    }
    std::mt19937 rng(20261229);
    for (int i = 0; i < 2000; ++i) texts.push_back(random_utf8(rng, rng() % 90));
    for (int i = 0; i < 20; ++i) texts.push_back(random_utf8(rng, 4000 + rng() % 4000));
    for (const auto& text : texts) {
        ASSERT_TRUE(is_valid_utf8(text));
        std::string bytewise = "{\"content\":";
        std::string sixteen = bytewise;
        append_json_string(bytewise, text);
        append_json_utf8_string(sixteen, text);
        ASSERT_EQ(sixteen, bytewise) << "text of " << text.size() << " bytes";
    }
}

TEST(JsonEvents, AValueIsWrittenAsItsDumpWouldWriteIt) {
    const nlohmann::json values[] = {
        nullptr,
        true,
        0,
        -9223372036854775807 - 1,
        18446744073709551615u,
        0.1,
        -1.5e300,
        1e16,
        std::nan(""),
        "caf\xC3\xA9 \"q\" \\ \n \x01",
        nlohmann::json::array(),
        nlohmann::json::object(),
        nlohmann::json::parse(R"({"z": [1, 2.5, {"b": null, "a": "x"}], "a": {"": []}, "id": "r1", "n": -7})"),
        nlohmann::json::binary({1, 2}),
        // Text that is not UTF-8: each ill-formed sequence replaced as dump replaces it.
        "a\xFF"
        "b",
        "\xC3",
        "\xE2\x82",
        "\xE2\x82"
        "x",
        "\xF0\x9F\x98",
        "\xED\xA0\x80",
        "\xC0\xAF",
        "\x80\x80"
        "z",
        "\xF4\x90\x80\x80",
        "ok \xF0\x9F\x98\x80 \xC3(",
    };
    for (const auto& value : values) {
        std::string out = "x";
        append_json_value(out, value);
        EXPECT_EQ(out, "x" + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
}

}  // namespace
}  // namespace quorvane::base
