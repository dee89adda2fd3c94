#include "quorvane/base/json.hpp"

#include <gtest/gtest.h>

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
        StrictCase{"duplicate_after_nested_close", "{\"a\":{\"b\":1},\n  \"a\":2}", "duplicate key \"a\" at line 2 column 5"},
        StrictCase{"duplicate_nested", "{\"x\": {\"k\": 1,\n\"k\": 2}}", "duplicate key \"k\" at line 2 column 3"},
        StrictCase{"duplicate_in_array_element", R"([{"q":1,"q":1}])", "duplicate key \"q\" at line 1 column 11"},
        StrictCase{"trailing_comma", R"({"a":1,})",
                   "syntax error while parsing object key - unexpected '}'; expected string literal at line 1 column 8"},
        StrictCase{"unterminated", "{\"a\":\n", "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 2 column 0"},
        StrictCase{"trailing_data", "{} x",
                   "syntax error while parsing value - invalid literal; last read: '{} x'; expected end of input at line 1 column 4"},
        StrictCase{"empty", "", "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 1 column 0"}),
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
    EXPECT_EQ(parse_json_strict("[1,]", templates).error().message,
              "Not valid JSON: syntax error while parsing value - unexpected ']'; expected '[', '{', or a literal (1:4) {unknown}");

    JsonReadOptions callback;
    callback.formatter = [](const JsonErrorInfo& info) {
        return std::string(info.problem == JsonProblem::DuplicateKey ? "dup " : "syntax ") + info.key + "@" +
               std::to_string(info.offset);
    };
    EXPECT_EQ(parse_json_strict(R"({"k":1,"k":2})", callback).error().message, "dup k@10");
    EXPECT_EQ(parse_json_strict("[", callback).error().message, "syntax @1");
}

// Which problem the reader reports, as the formatter sees it.
std::string problem_of(std::string_view text, JsonReadOptions options) {
    std::string seen;
    options.formatter = [&](const JsonErrorInfo& info) {
        switch (info.problem) {
            case JsonProblem::Syntax: seen = "syntax"; break;
            case JsonProblem::DuplicateKey: seen = "duplicate " + info.key; break;
            case JsonProblem::TooDeep: seen = "too deep"; break;
        }
        return seen;
    };
    auto parsed = parse_ordered_json_strict(text, options);
    return parsed ? "ok " + parsed->dump() : seen;
}

TEST(StrictJson, ReaderOptions) {
    static constexpr std::string_view kUnique[] = {"id"};
    JsonReadOptions unique;
    unique.unique_members = kUnique;
    JsonReadOptions syntax_first;
    syntax_first.syntax_before_duplicates = true;
    JsonReadOptions shallow;
    shallow.max_depth = 2;
    const struct {
        const char* text;
        const JsonReadOptions* options;
        std::string outcome;
    } cases[] = {
        {R"({"id":1,"id":2})", &unique, "duplicate id"},
        {R"({"x":1,"x":2,"id":3})", &unique, R"(ok {"x":2,"id":3})"},  // others keep their last value
        {R"({"o":{"id":1,"id":2}})", &unique, R"(ok {"o":{"id":2}})"},   // only the top-level object counts
        {R"({"a":1,"a":2,)", nullptr, "duplicate a"},                   // by default the first problem wins
        {R"({"a":1,"a":2,)", &syntax_first, "syntax"},
        {R"({"a":1,"a":2,"b":1,"b":2})", &syntax_first, "duplicate a"},
        {R"([[1]])", &shallow, "ok [[1]]"},
        {R"([[[1]]])", &shallow, "too deep"},
        {R"({"a":{"b":{}}})", &shallow, "too deep"},
    };
    for (const auto& c : cases) EXPECT_EQ(problem_of(c.text, c.options ? *c.options : JsonReadOptions{}), c.outcome) << c.text;
}

TEST(StrictJson, SyntaxErrorsCarryTheLibrarysOwnMessage) {
    JsonErrorInfo seen;
    JsonReadOptions options;
    options.formatter = [&](const JsonErrorInfo& info) {
        seen = info;
        return std::string();
    };
    ASSERT_FALSE(parse_json_strict("[1,", options));
    EXPECT_TRUE(seen.what.starts_with("[json.exception.parse_error.101] parse error at line 1, column 4: ")) << seen.what;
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

}  // namespace
}  // namespace quorvane::base
