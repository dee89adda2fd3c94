/*
 * Checks the readers that turn text into nlohmann values and the conversions between json and
 * ordered_json. The strict readers refuse a key repeated within one object, the plain ones let the
 * last value win, and the record reader also takes an array whose elements stand for named
 * members. Failures come back as errors whose sentence can be set by templates or a callback. The
 * conversions are held against nlohmann itself: dumping a value and parsing the text must give the
 * same result.
 */
#include "quorvane/base/json.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

namespace quorvane::base {
namespace {

struct StrictCase {
    const char* name;
    std::string text;
    std::string message;  // expected error; empty = parses
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// StrictCase. Without it, a failing case would be printed as raw bytes instead of its name.
void PrintTo(const StrictCase& c, std::ostream* os) { *os << c.name; }

class StrictJson : public ::testing::TestWithParam<StrictCase> {};

// Both strict readers get the same text and must agree, so a case that passes in one and fails in
// the other is caught here.
TEST_P(StrictJson, ReportsProblemAndPosition) {
    const StrictCase& c = GetParam();
    auto plain = parse_json_strict(c.text);
    auto ordered = parse_ordered_json_strict(c.text);
    if (c.message.empty()) {
        ASSERT_TRUE(plain.has_value()) << plain.error().message;
        ASSERT_TRUE(ordered.has_value()) << ordered.error().message;
        EXPECT_EQ(plain->dump(), nlohmann::json::parse(c.text).dump());
        return;
    }
    ASSERT_FALSE(plain.has_value());
    ASSERT_FALSE(ordered.has_value());
    EXPECT_EQ(plain.error().kind, Error::Kind::Parse);
    EXPECT_EQ(plain.error().message, c.message);
    EXPECT_EQ(ordered.error().message, c.message);
}

// Columns count from 1, and a duplicate is reported at the closing quote of the repeated key: in
// {"a":1,"a":2} that quote is byte 10. Texts holding a NUL are built with an explicit length,
// because a std::string made from a bare literal would end at the NUL and the case would test
// something else. Case names become test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, StrictJson,
    ::testing::Values(
        StrictCase{"flat_ok", R"({"a":1,"b":[1,2,{"c":null}]})", ""},
        StrictCase{"same_key_in_sibling_objects_ok", R"([{"a":1},{"a":2}])", ""},
        StrictCase{"same_key_in_nested_object_ok", R"({"a":{"a":{"a":1}}})", ""},
        StrictCase{"duplicate_top", R"({"a":1,"a":2})", "duplicate key \"a\" at line 1 column 10"},
        StrictCase{"duplicate_after_nested_close", "{\"a\":{\"b\":1},\n  \"a\":2}",
                   "duplicate key \"a\" at line 2 column 5"},
        StrictCase{"duplicate_nested", "{\"x\": {\"k\": 1,\n\"k\": 2}}", "duplicate key \"k\" at line 2 column 3"},
        StrictCase{"duplicate_in_array_element", R"([{"q":1,"q":1}])", "duplicate key \"q\" at line 1 column 11"},
        StrictCase{"trailing_comma", R"({"a":1,})", "trailing comma at line 1 column 8"},
        StrictCase{"unterminated", "{\"a\":\n", "EOF while parsing a value at line 2 column 0"},
        StrictCase{"trailing_data", "{} x", "trailing characters at line 1 column 4"},
        // A NUL byte is no end of the text.
        StrictCase{"nul_then_data", std::string("\"erroRed\"\0k\"", 12), "trailing characters at line 1 column 10"},
        StrictCase{"nul_at_end", std::string("{\"a\":\n[1]}\0", 11), "trailing characters at line 2 column 5"},
        StrictCase{"nul_in_string", std::string("[\"a\0\"]", 6),
                   "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
        StrictCase{"empty", "", "EOF while parsing a value at line 1 column 0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StrictJson, OrderedKeepsMemberOrder) {
    auto doc = parse_ordered_json_strict(R"({"z":1,"a":2,"m":3})");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->dump(), R"({"z":1,"a":2,"m":3})");
}

TEST(StrictJson, CallerSetsTheSentence) {
    JsonReadOptions templates;
    // Known placeholders are filled in from the error, while a name the reader does not know, such
    // as {unknown}, stays in the sentence as written.
    templates.messages.duplicate_key = "The field `{key}` appears twice (line {line}, column {column}).";
    templates.messages.syntax = "Not valid JSON: {detail} ({line}:{column}) {unknown}";
    EXPECT_EQ(parse_json_strict(R"({"id":1,"id":2})", templates).error().message,
              "The field `id` appears twice (line 1, column 12).");
    EXPECT_EQ(parse_json_strict("[1,]", templates).error().message, "Not valid JSON: trailing comma (1:4) {unknown}");

    JsonReadOptions callback;
    // The callback's return value becomes the whole message. The offset counts bytes through the
    // point of the problem: 10 for the closing quote of the second "k", and 1 for a lone bracket,
    // where the text ends after one byte.
    callback.formatter = [](const JsonErrorInfo& info) {
        return std::string(info.problem == JsonProblem::DuplicateKey ? "dup " : "syntax ") + info.key + "@" +
               std::to_string(info.offset);
    };
    EXPECT_EQ(parse_json_strict(R"({"k":1,"k":2})", callback).error().message, "dup k@10");
    EXPECT_EQ(parse_json_strict("[", callback).error().message, "syntax @1");
}

TEST(StrictJson, SyntaxErrorsCarryTheScannersSentenceInTaggedForm) {
    JsonErrorInfo seen;
    JsonReadOptions options;
    options.formatter = [&](const JsonErrorInfo& info) {
        seen = info;
        // An empty sentence does not hide the failure: the read below must still be refused.
        return std::string();
    };
    ASSERT_FALSE(parse_json_strict("[1,", options));
    EXPECT_TRUE(seen.what.starts_with(
        "[json.exception.parse_error.101] parse error at line 1, column 3: EOF while parsing a value"))
        << seen.what;
    // Stripping removes the bracketed tag and the space after it, so the 28 characters compared
    // start at "parse error". Text without a tag comes back unchanged.
    EXPECT_EQ(without_json_exception_tag(seen.what).substr(0, 28), "parse error at line 1, colum");
    EXPECT_EQ(without_json_exception_tag("plain text"), "plain text");
}

TEST(PlainJson, LastDuplicateWinsAndErrorsCarryPosition) {
    auto doc = parse_json(R"({"a":1,"a":2})");
    ASSERT_TRUE(doc);
    EXPECT_EQ((*doc)["a"], 2);
    auto ordered = parse_ordered_json(R"({"b":1,"a":2})");
    ASSERT_TRUE(ordered);
    EXPECT_EQ(ordered->begin().key(), "b");
    auto bad = parse_json("{\n\"a\": tru}");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().message.ends_with("at line 2 column 9")) << bad.error().message;
}

TEST(PlainJson, RefusesInvalidUtf8) {
    // The byte 0xFF cannot occur anywhere in UTF-8, so the string is refused although its quotes
    // are balanced.
    auto bad = parse_json("\"\xff\"");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, Error::Kind::Parse);
}

TEST(JsonDepth, EveryReaderStopsPastTheLimitBeforeTheValueExists) {
    const auto nested = [](std::size_t depth, char open, char close) {
        std::string text(depth, open);
        return text + std::string(depth, close);
    };
    // Tries the last depth that fits, the first that does not, and one so deep that a parser
    // recursing once per level could run out of stack before it reported anything.
    for (const std::size_t depth : {kJsonDepthLimit, kJsonDepthLimit + 1, std::size_t{200000}}) {
        const bool fits = depth <= kJsonDepthLimit;
        // The object counts as one level, so it wraps depth - 1 arrays and both texts have the
        // same total depth.
        for (const auto& text : {nested(depth, '[', ']'), "{\"a\":" + nested(depth - 1, '[', ']') + "}"}) {
            EXPECT_EQ(static_cast<bool>(parse_json(text)), fits) << depth;
            EXPECT_EQ(static_cast<bool>(parse_ordered_json_strict(text)), fits) << depth;
            // One member is declared because the array text has at most one element in its outer
            // array. More elements than members would be refused for their number, which would
            // hide the depth check.
            auto record = parse_json_record(text, std::array<std::string_view, 1>{"a"}, "struct R");
            EXPECT_EQ(static_cast<bool>(record), fits) << depth;
            if (!fits) {
                EXPECT_EQ(record.error().kind, Error::Kind::Parse);
                EXPECT_TRUE(record.error().message.starts_with(
                    "recursion limit exceeded: more than 128 nested arrays or objects at line 1"))
                    << record.error().message;
            }
        }
    }
}

TEST(JsonRecord, ObjectOrArrayInDeclarationOrder) {
    const std::array<std::string_view, 2> members{"path", "label"};
    // Repeats are refused for declared members at the top level; here `x` is undeclared and the
    // repeated `k` sits inside another value, so both pass.
    auto object = parse_json_record(R"({"label":"L","path":"p","x":1,"x":2,"o":{"k":1,"k":2}})", members, "struct R");
    ASSERT_TRUE(object) << object.error().message;
    EXPECT_EQ((*object)["path"], "p");
    auto array = parse_json_record(R"(["p",null])", members, "struct R");
    ASSERT_TRUE(array) << array.error().message;
    // Elements take the member names in declared order, and an explicit null is kept as a member.
    // A shorter array leaves the remaining members out, so [] gives {}.
    EXPECT_EQ(array->dump(), R"({"path":"p","label":null})");
    EXPECT_EQ(parse_json_record("[]", members, "struct R")->dump(), "{}");
    // A value that is neither object nor array passes through unchanged, so a caller must still
    // check the shape of the result.
    EXPECT_EQ(parse_json_record("5", members, "struct R")->dump(), "5");

    // In the second text another member stands between the two labels, so comparing neighbouring
    // keys would not be enough to find the repeat.
    const std::pair<const char*, const char*> refused[] = {
        {R"({"path":"a","path":"b"})", "duplicate field `path`"},
        {R"({"label":"a","path":"p","label":"b"})", "duplicate field `label`"},
        {R"(["p","l",3])", "invalid length 3, expected struct R with 2 elements"},
    };
    for (const auto& [text, message] : refused) {
        auto r = parse_json_record(text, members, "struct R");
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().kind, Error::Kind::InvalidInput) << text;
        EXPECT_EQ(r.error().message, message) << text;
    }
    // Text that is not JSON gives Parse, whereas well-formed JSON that does not suit the record
    // gives InvalidInput as above.
    auto broken = parse_json_record("{", members, "struct R");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind, Error::Kind::Parse);
}

// The conversions give what writing the value and reading it back gave.
struct CopyCase {
    const char* name;
    nlohmann::ordered_json value;
};

// JSON has no binary type: dump writes such a value as an object with `bytes` and `subtype`, here
// [1,2,255] and 7, so the conversion must produce that object.
nlohmann::ordered_json binary_value() { return nlohmann::ordered_json::binary({1, 2, 255}, 7); }

TEST(JsonCopy, SameValueAsTheTextRoundTrip) {
    using OJ = nlohmann::ordered_json;
    OJ mixed = OJ::object();
    mixed["zeta"] = 1;
    mixed["alpha"] = -2;
    // Infinity has no JSON form and dumps as null, while 1.0 and -0.0 keep their decimal point in
    // the text and so read back as floats.
    mixed["mid"] = OJ::array({1.5, -0.0, 1.0, std::numeric_limits<double>::infinity(), nullptr, true, "x"});
    mixed["nested"] = OJ::object({{"b", OJ::object({{"d", 1}, {"c", 2}})}, {"a", "\n\"\\\x01"}});
    const CopyCase cases[] = {
        {"null", OJ(nullptr)},
        {"members keep or take their order", mixed},
        {"a positive signed number", OJ(std::int64_t{5})},
        {"the largest unsigned number", OJ(std::numeric_limits<std::uint64_t>::max())},
        {"the smallest signed number", OJ(std::numeric_limits<std::int64_t>::min())},
        {"not a number", OJ(std::nan(""))},
        {"an empty object and array", OJ::object({{"o", OJ::object()}, {"a", OJ::array()}})},
        {"a binary value", binary_value()},
        {"a NUL inside a string", OJ(std::string("a\0b", 3))},
    };
    for (const auto& c : cases) {
        const std::string as_text = c.value.dump();
        const nlohmann::json plain = to_json_value(c.value);
        const nlohmann::json expected = nlohmann::json::parse(as_text);
        EXPECT_EQ(plain, expected) << c.name;
        // Equality in nlohmann compares numbers across types, so 1 equals 1.0. Comparing the dumps
        // tells those apart, and comparing the types tells signed 5 from unsigned 5, which dump
        // alike.
        EXPECT_EQ(plain.dump(), expected.dump()) << c.name;
        EXPECT_EQ(plain.type(), expected.type()) << c.name;
        const nlohmann::ordered_json ordered = to_ordered_json_value(c.value);
        EXPECT_EQ(ordered.dump(), OJ::parse(as_text).dump()) << c.name;
        // Starting from json, the members are already sorted by name, so the expected text is the
        // sorted one and not the original.
        EXPECT_EQ(to_ordered_json_value(plain).dump(), OJ::parse(expected.dump()).dump()) << c.name;
        EXPECT_EQ(to_json_value(plain).dump(), expected.dump()) << c.name;
    }
    // A whole number of 0 or more comes back unsigned, as the reader reads it.
    EXPECT_TRUE(to_json_value(OJ(std::int64_t{5})).is_number_unsigned());
    EXPECT_TRUE(to_json_value(OJ(std::int64_t{-5})).is_number_integer());
    EXPECT_TRUE(to_json_value(OJ(-0.0)).is_number_float());
    // -0.0 compares equal to 0.0, so the sign bit has to be looked at directly.
    EXPECT_TRUE(std::signbit(to_json_value(OJ(-0.0)).get<double>()));
    // ordered_json keeps the order it was given; json's members come by name.
    EXPECT_EQ(to_ordered_json_value(mixed).begin().key(), "zeta");
    // Passing through json sorts the members, and converting back cannot restore the order they
    // had.
    EXPECT_EQ(to_ordered_json_value(to_json_value(mixed)).begin().key(), "alpha");
}

struct BadUtf8Case {
    const char* name;
    std::string text;
};

TEST(JsonCopy, TextThatIsNotUtf8AsDumpHandlesIt) {
    using OJ = nlohmann::ordered_json;
    const BadUtf8Case cases[] = {
        {"a stray byte",
         "a\xFF"
         "b"},
        {"a sequence cut short by a letter",
         "\xE2\x82"
         "A"},
        {"a sequence cut short by the end", "x\xF0\x90\x80"},
        {"an overlong form", "\xC0\x80"},
        {"a surrogate", "\xED\xA0\x80"},
        {"a lead byte that wants another second byte", "\xE0\x80!"},
        {"a continuation byte alone", "\x80\x80"},
        {"past U+10FFFF", "\xF4\x90\x80\x80"},
        {"valid text around bad bytes", "\xC3\xA9\xFE\xC3\xA9"},
    };
    const auto replace = nlohmann::ordered_json::error_handler_t::replace;
    for (const auto& c : cases) {
        // As a value, as a key, and as two keys that become one.
        OJ value = OJ::object();
        value[c.text] = c.text;
        value["k"] = OJ::array({c.text});
        // 0xFF and 0xFE are both replaced by U+FFFD, so these two distinct keys become the same
        // key. The dumped text then holds it twice and parsing keeps the last value, 2; the
        // conversion has to merge them the same way.
        value[c.text + "\xFF"] = 1;
        value[c.text + "\xFE"] = 2;
        const std::string as_text = value.dump(-1, ' ', false, replace);
        EXPECT_EQ(to_json_value(value, JsonBadUtf8::Replace), nlohmann::json::parse(as_text)) << c.name;
        EXPECT_EQ(to_ordered_json_value(value, JsonBadUtf8::Replace).dump(), OJ::parse(as_text).dump()) << c.name;
        // Without Replace, the conversion throws what dump throws.
        std::string thrown, dumped;
        // nlohmann's json and ordered_json share their exception classes, so one catch type serves
        // both the conversion and the dump.
        try {
            (void)to_json_value(value);
        } catch (const nlohmann::json::type_error& e) {
            thrown = e.what();
        }
        try {
            (void)value.dump();
        } catch (const nlohmann::json::type_error& e) {
            dumped = e.what();
        }
        // Without this check, two calls that both failed to throw would leave two empty strings,
        // and the comparison below would pass.
        EXPECT_FALSE(dumped.empty()) << c.name;
        EXPECT_EQ(thrown, dumped) << c.name;
    }
}

TEST(JsonCopy, TaggedOptionsWordEveryFailureInTheTaggedForm) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"{\"a\":", "[json.exception.parse_error.101] parse error at line 1, column 5: EOF while parsing a value"},
        {"[1] x", "[json.exception.parse_error.101] parse error at line 1, column 5: trailing characters"},
    };
    // The first text ends inside a value and the second fails after a complete one; both must come
    // out in the same tagged wording.
    for (const auto& c : cases) {
        auto parsed = parse_json(c.text, tagged_json_options());
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error().message, c.message) << c.text;
        EXPECT_EQ(parsed.error().kind, Error::Kind::Parse) << c.text;
    }
}

}  // namespace
}  // namespace quorvane::base
