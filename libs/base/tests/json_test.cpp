#include "quorvane/base/json.hpp"

#include <gtest/gtest.h>

#include <array>

namespace quorvane::base {
namespace {

struct StrictCase {
    const char* name;
    std::string text;
    std::string message;  // expected error; empty = parses
};
void PrintTo(const StrictCase& c, std::ostream* os) { *os << c.name; }

class StrictJson : public ::testing::TestWithParam<StrictCase> {};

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
    templates.messages.duplicate_key = "The field `{key}` appears twice (line {line}, column {column}).";
    templates.messages.syntax = "Not valid JSON: {detail} ({line}:{column}) {unknown}";
    EXPECT_EQ(parse_json_strict(R"({"id":1,"id":2})", templates).error().message,
              "The field `id` appears twice (line 1, column 12).");
    EXPECT_EQ(parse_json_strict("[1,]", templates).error().message, "Not valid JSON: trailing comma (1:4) {unknown}");

    JsonReadOptions callback;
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
        return std::string();
    };
    ASSERT_FALSE(parse_json_strict("[1,", options));
    EXPECT_TRUE(seen.what.starts_with(
        "[json.exception.parse_error.101] parse error at line 1, column 3: EOF while parsing a value"))
        << seen.what;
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
    auto bad = parse_json("\"\xff\"");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, Error::Kind::Parse);
}

TEST(JsonDepth, EveryReaderStopsPastTheLimitBeforeTheValueExists) {
    const auto nested = [](std::size_t depth, char open, char close) {
        std::string text(depth, open);
        return text + std::string(depth, close);
    };
    for (const std::size_t depth : {kJsonDepthLimit, kJsonDepthLimit + 1, std::size_t{200000}}) {
        const bool fits = depth <= kJsonDepthLimit;
        for (const auto& text : {nested(depth, '[', ']'), "{\"a\":" + nested(depth - 1, '[', ']') + "}"}) {
            EXPECT_EQ(static_cast<bool>(parse_json(text)), fits) << depth;
            EXPECT_EQ(static_cast<bool>(parse_ordered_json_strict(text)), fits) << depth;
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
    auto object = parse_json_record(R"({"label":"L","path":"p","x":1,"x":2,"o":{"k":1,"k":2}})", members, "struct R");
    ASSERT_TRUE(object) << object.error().message;
    EXPECT_EQ((*object)["path"], "p");
    auto array = parse_json_record(R"(["p",null])", members, "struct R");
    ASSERT_TRUE(array) << array.error().message;
    EXPECT_EQ(array->dump(), R"({"path":"p","label":null})");
    EXPECT_EQ(parse_json_record("[]", members, "struct R")->dump(), "{}");
    EXPECT_EQ(parse_json_record("5", members, "struct R")->dump(), "5");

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
    auto broken = parse_json_record("{", members, "struct R");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind, Error::Kind::Parse);
}

}  // namespace
}  // namespace quorvane::base
