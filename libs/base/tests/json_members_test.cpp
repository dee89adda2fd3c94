/*
 * Checks parsing that refuses repeats of named members, then the readers that take one typed
 * member out of a parsed object. Both report failure through the returned error, so the tests
 * compare its kind or its sentence, and the sentences name the member, the type found and what was
 * expected.
 */
#include "quorvane/base/json_members.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace quorvane::base {
namespace {

TEST(ParseJsonChecked, KindsAndSentences) {
    static constexpr std::array<std::string_view, 1> kUnique{"content"};
    const struct {
        std::string text;
        Error::Kind kind;
        // Compared as a prefix, so a case may leave out the end of the sentence, such as the
        // position.
        std::string message_start;
    } cases[] = {
        {R"({"content":"a","content":"b"})", Error::Kind::InvalidInput, "duplicate field `content`"},
        {"{", Error::Kind::Parse, "EOF while parsing an object at line 1 column 1"},
        {std::string(200, '['), Error::Kind::Parse, "recursion limit exceeded at line 1 column 128"},
    };
    for (const auto& c : cases) {
        auto value = parse_json_checked(c.text, kUnique);
        ASSERT_FALSE(value.has_value()) << c.text;
        EXPECT_EQ(value.error().kind, c.kind) << c.text;
        EXPECT_TRUE(value.error().message.starts_with(c.message_start)) << value.error().message;
    }
    // `x` is not in the list of unique names, so its repeat is accepted and the later value, 2,
    // stands.
    auto kept = parse_json_checked(R"({"x":1,"x":2,"content":"a"})", kUnique);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ((*kept)["x"], 2);
}

TEST(MemberReaders, RequiredOptionalAndShapeErrors) {
    const OrderedJson object = OrderedJson::parse(R"({"s":"x","b":true,"n":7,"neg":-1,"a":[1],"z":null})");
    EXPECT_EQ(required_string(object, "s").value(), "x");
    EXPECT_EQ(required_string(object, "missing").error().message, "missing field `missing`");
    EXPECT_EQ(required_string(object, "b").error().message, "b: invalid type: boolean `true`, expected a string");
    // A member holding null reads as nullopt, not as a type error.
    EXPECT_EQ(optional_string(object, "z").value(), std::nullopt);
    EXPECT_EQ(optional_bool(object, "b").value(), true);
    EXPECT_EQ(required_unsigned(object, "n").value(), 7u);
    // The third argument caps the value: 7 is above 5, and the sentence gives the cap as the
    // largest value accepted.
    EXPECT_EQ(required_unsigned(object, "n", 5).error().message,
              "n: invalid value: integer `7`, expected an integer up to 5");
    EXPECT_EQ(required_unsigned(object, "neg").error().kind, Error::Kind::InvalidInput);
    EXPECT_EQ(required_array(object, "a").value().size(), 1u);
    EXPECT_EQ(expect_object(OrderedJson::array(), "struct X").error().message,
              "invalid type: sequence, expected struct X");
}

}  // namespace
}  // namespace quorvane::base
