// The body reader's sentences: where a text stops being JSON, and where a
// value of the wrong shape lies, by its path from the record.
#include "quorvane/base/json_document.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "quorvane/base/json_members.hpp"

namespace quorvane::base {
namespace {

// The name becomes part of the gtest test name, so it must be unique within the suite and hold
// only letters, digits and underscores.
struct SyntaxCase {
    std::string name;
    std::string text;
    std::string sentence;
};

// gtest finds this by argument-dependent lookup and prints the case's name in its output instead
// of a dump of the struct's bytes.
void PrintTo(const SyntaxCase& c, std::ostream* os) { *os << c.name; }

class JsonTextSyntax : public ::testing::TestWithParam<SyntaxCase> {};

// The whole sentence is compared, so a change of wording or of the reported column fails here just
// as a change of the verdict does.
TEST_P(JsonTextSyntax, FailsWithTheSentenceAndItsPlace) {
    const SyntaxCase& c = GetParam();
    auto read = read_json_text(c.text);
    ASSERT_FALSE(read.has_value()) << c.text;
    EXPECT_EQ(read.error().kind, Error::Kind::Parse);
    EXPECT_EQ(read.error().message, c.sentence);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonTextSyntax,
    ::testing::Values(SyntaxCase{"empty", "", "EOF while parsing a value at line 1 column 0"},
                      SyntaxCase{"blank", " \n ", "EOF while parsing a value at line 2 column 1"},
                      SyntaxCase{"letter_after_value", "{} x", "trailing characters at line 1 column 4"},
                      SyntaxCase{"comma_before_bracket", "[1,]", "trailing comma at line 1 column 4"},
                      SyntaxCase{"comma_before_brace", R"({"a":1,})", "trailing comma at line 1 column 8"},
                      SyntaxCase{"no_colon", R"({"a" 1})", "expected `:` at line 1 column 6"},
                      SyntaxCase{"no_comma_in_list", "[1 2]", "expected `,` or `]` at line 1 column 4"},
                      SyntaxCase{"no_comma_in_object", R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
                      SyntaxCase{"number_key", "{1:2}", "key must be a string at line 1 column 2"},
                      SyntaxCase{"short_word", "nul", "EOF while parsing a value at line 1 column 3"},
                      SyntaxCase{"wrong_word", "nux", "expected ident at line 1 column 3"},
                      SyntaxCase{"open_string", "\"abc", "EOF while parsing a string at line 1 column 4"},
                      SyntaxCase{"bad_escape", R"("a\x")", "invalid escape at line 1 column 4"},
                      SyntaxCase{"lone_surrogate", R"("\ud800")",
                                 "lone leading surrogate in hex escape at line 1 column 7"},
                      SyntaxCase{"control_byte", "\"a\tb\"",
                                 "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
                      SyntaxCase{"not_utf8", "\"\xff\"", "invalid unicode code point at line 1 column 3"},
                      SyntaxCase{"leading_zero", "01", "invalid number at line 1 column 2"},
                      SyntaxCase{"too_large", "1e999", "number out of range at line 1 column 5"},
                      SyntaxCase{"later_line", "[\n  1,\n  x]", "expected value at line 3 column 3"},
                      SyntaxCase{"open_list", "[1,", "EOF while parsing a value at line 1 column 3"},
                      SyntaxCase{"open_object", R"({"a":1)", "EOF while parsing an object at line 1 column 6"}),
    [](const auto& info) { return info.param.name; });

// The limit is checked when a level is opened: 127 brackets pass, and the 128th is refused at its
// own column, before any closing bracket is reached.
TEST(JsonText, NestsAtMost127Deep) {
    EXPECT_TRUE(read_json_text(std::string(127, '[') + std::string(127, ']')).has_value());
    auto deep = read_json_text(std::string(128, '[') + std::string(128, ']'));
    ASSERT_FALSE(deep.has_value());
    EXPECT_EQ(deep.error().message, "recursion limit exceeded at line 1 column 128");
    // Far deeper text is turned down at the same level, never walked.
    EXPECT_FALSE(read_json_text(std::string(200000, '{')).has_value());
}

// 18446744073709551615 is the largest unsigned 64-bit value and stays exact; one more no longer
// fits and becomes a double. -0 is a double too, because an integer would lose the sign.
TEST(JsonText, ReadsNumbersByTheirForm) {
    auto read = read_json_text(R"([0,-5,18446744073709551615,18446744073709551616,1.5,-0,1e2])");
    ASSERT_TRUE(read.has_value()) << read.error().message;
    const auto& v = *read;
    EXPECT_TRUE(v[0].is_number_unsigned());
    EXPECT_EQ(v[1].get<std::int64_t>(), -5);
    EXPECT_EQ(v[2].get<std::uint64_t>(), 18446744073709551615u);
    EXPECT_TRUE(v[3].is_number_float());
    EXPECT_DOUBLE_EQ(v[4].get<double>(), 1.5);
    EXPECT_TRUE(v[5].is_number_float());
    EXPECT_DOUBLE_EQ(v[6].get<double>(), 100.0);
    // The surrogate pair d83d, de00 joins into the one code point U+1F600, which takes four bytes
    // in UTF-8, while U+00E9 takes two.
    auto escaped = read_json_text(R"("a\u00e9\ud83d\ude00\n")");
    ASSERT_TRUE(escaped.has_value());
    EXPECT_EQ(escaped->get<std::string>(), "a\xc3\xa9\xf0\x9f\x98\x80\n");
}

// A small record with every kind of presence, read as the request readers do.
struct Probe {
    // The order matters for the array form, where an element's position picks its member: element
    // 0 is path, element 1 is label. Reordering the names changes what an array text means.
    static constexpr std::string_view kMembers[] = {"path", "label", "flag", "port"};
    std::string path;
    std::optional<std::string> label;
    bool flag = false;
    std::uint16_t port = 0;

    // Members are read one after another and the first failure is handed back, so a text with
    // several faults reports the one met first. read_record comes before them because it settles
    // whether the text is a record at all and brings the array form under the member names.
    static Result<Probe> read(std::string_view text) {
        auto json = QV_TRY(read_record(text, kMembers, "struct Probe"));
        Probe out;
        out.path = QV_TRY(required_string(json, "path"));
        out.label = QV_TRY(optional_string(json, "label"));
        out.flag = QV_TRY(defaulted_bool(json, "flag"));
        // The target type sets the range: 65536 is one past what 16 unsigned bits hold and is
        // refused as "expected u16", not wrapped to 0.
        out.port = QV_TRY(defaulted_integer<std::uint16_t>(json, "port"));
        return out;
    }
};

struct RecordCase {
    std::string name;
    std::string text;
    Error::Kind kind;
    // Holds the path, the sentence and the place together, as they appear in the error's message.
    std::string sentence;
};

void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class JsonRecordShape : public ::testing::TestWithParam<RecordCase> {};

TEST_P(JsonRecordShape, FailsWithThePathTheSentenceAndThePlace) {
    const RecordCase& c = GetParam();
    // The session must be alive while the text is read and the members are taken, for it is what
    // lets a failure carry its path and place.
    JsonDecodeSession session;
    auto read = Probe::read(c.text);
    ASSERT_FALSE(read.has_value()) << c.text;
    EXPECT_EQ(read.error().kind, c.kind);
    EXPECT_EQ(read.error().message, c.sentence);
}

// A scalar is placed at its last byte: in {"path":"a","port":65536} the number fills columns 20 to
// 24, so 24 is reported. A list is placed just before its bracket, column 8 for a bracket in
// column 9. A missing member is placed at the closing brace, a repeated one at the end of its
// second key. An array one element too long is a Parse failure, unlike the other rows, and is
// placed at the fifth element.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonRecordShape,
    ::testing::Values(RecordCase{"missing", "{}", Error::Kind::InvalidInput, "missing field `path` at line 1 column 2"},
                      RecordCase{"repeated", R"({"path":"a","path":"b"})", Error::Kind::InvalidInput,
                                 "duplicate field `path` at line 1 column 18"},
                      RecordCase{"wrong_kind", R"({"path":5})", Error::Kind::InvalidInput,
                                 "path: invalid type: integer `5`, expected a string at line 1 column 9"},
                      RecordCase{"list_for_text", R"({"path":[1]})", Error::Kind::InvalidInput,
                                 "path: invalid type: sequence, expected a string at line 1 column 8"},
                      RecordCase{"null_for_defaulted", R"({"path":"a","flag":null})", Error::Kind::InvalidInput,
                                 "flag: invalid type: null, expected a boolean at line 1 column 23"},
                      RecordCase{"too_wide", R"({"path":"a","port":65536})", Error::Kind::InvalidInput,
                                 "port: invalid value: integer `65536`, expected u16 at line 1 column 24"},
                      RecordCase{"negative", R"({"path":"a","port":-1})", Error::Kind::InvalidInput,
                                 "port: invalid value: integer `-1`, expected u16 at line 1 column 21"},
                      RecordCase{"short_array", R"(["/a"])", Error::Kind::InvalidInput,
                                 "invalid length 1, expected struct Probe with 4 elements at line 1 column 6"},
                      RecordCase{"long_array", R"(["/a",null,true,1,2])", Error::Kind::Parse,
                                 "trailing characters at line 1 column 19"},
                      RecordCase{"array_wrong_kind", "[5]", Error::Kind::InvalidInput,
                                 "[0]: invalid type: integer `5`, expected a string at line 1 column 2"},
                      RecordCase{"not_a_record", "3", Error::Kind::InvalidInput,
                                 "invalid type: integer `3`, expected struct Probe at line 1 column 1"}),
    [](const auto& info) { return info.param.name; });

// The array ends after label, so flag and port take their defaults. Label itself may be null but
// not left out: ["/a"] fails with "invalid length 1", although an object may omit it.
TEST(JsonRecord, ArrayFormStopsEarlyOnlyBeforeDefaultedMembers) {
    JsonDecodeSession session;
    auto read = Probe::read(R"(["/a",null])");
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(read->path, "/a");
    EXPECT_FALSE(read->label.has_value());
    EXPECT_FALSE(read->flag);
}

// The unknown member comes first and is nested, so the reader has to get past all of it to find
// path.
TEST(JsonRecord, UndeclaredMembersAreReadAndDropped) {
    JsonDecodeSession session;
    auto read = Probe::read(R"({"other":[{"deep":[1,2]}],"path":"/a"})");
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(read->path, "/a");
}

// The path is built from the steps taken to reach the value, here images, then index 1, then
// mime_type. Such steps are followed even though the text was read without a member list.
TEST(JsonRecord, NestedValuesAreNamedByTheirPath) {
    JsonDecodeSession session;
    auto json = read_json_text("{\"images\": [\n {\"mime_type\": \"a\"},\n {\"mime_type\": 5}]}");
    ASSERT_TRUE(json.has_value());
    auto images = required_array(*json, "images");
    ASSERT_TRUE(images.has_value());
    auto second = required_string((*images)[1], "mime_type");
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().message,
              "images[1].mime_type: invalid type: integer `5`, expected a string at line 3 column 16");
    auto missing = required_string((*images)[0], "size");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message, "images[0]: missing field `size` at line 2 column 19");
}

TEST(JsonRecord, ANestedRepeatIsRefusedWhereItStands) {
    JsonDecodeSession session;
    // Reading the text succeeds despite the repeat; the failure comes only when the repeated
    // member is asked for.
    auto json = read_json_text(R"({"a":{"b":1,"b":2}})");
    ASSERT_TRUE(json.has_value());
    auto b = required_integer<std::uint64_t>(json->at("a"), "b");
    ASSERT_FALSE(b.has_value());
    EXPECT_EQ(b.error().message, "a: duplicate field `b` at line 1 column 15");
}

// Members after a nested object make the outer object grow; the values
// inside the earlier ones keep their places all the same, in both forms.
TEST(JsonRecord, NestedValuesKeepTheirPlacesWhateverFollowsThem) {
    JsonDecodeSession session;
    auto json = read_json_text(R"({"a":{"b":5},"c":1,"d":2,"e":3,"f":[{"g":true}],"h":4})");
    ASSERT_TRUE(json.has_value());
    auto b = required_string(json->at("a"), "b");
    ASSERT_FALSE(b.has_value());
    EXPECT_EQ(b.error().message, "a.b: invalid type: integer `5`, expected a string at line 1 column 11");
    // The value true fills columns 42 to 45, and its last letter gives the place.
    auto g = required_string(json->at("f")[0], "g");
    ASSERT_FALSE(g.has_value());
    EXPECT_EQ(g.error().message, "f[0].g: invalid type: boolean `true`, expected a string at line 1 column 45");

    // Though the first element is fetched by its member name "x", the failure calls it [0], as the
    // text wrote it.
    static constexpr std::string_view kMembers[] = {"x", "y", "z"};
    auto array = read_record(R"([{"k":1},{"k":2},{"k":"3"}])", kMembers, "struct R");
    ASSERT_TRUE(array.has_value());
    auto k = required_string(array->at("x"), "k");
    ASSERT_FALSE(k.has_value());
    EXPECT_EQ(k.error().message, "[0].k: invalid type: integer `1`, expected a string at line 1 column 7");
}

TEST(JsonRecord, WithoutASessionFailuresNameTheMemberAlone) {
    auto json = read_json_text(R"({"path":5})");
    ASSERT_TRUE(json.has_value());
    auto path = required_string(*json, "path");
    ASSERT_FALSE(path.has_value());
    EXPECT_EQ(path.error().message, "path: invalid type: integer `5`, expected a string");
}

}  // namespace
}  // namespace quorvane::base
