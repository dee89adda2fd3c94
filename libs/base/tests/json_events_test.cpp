#include <gtest/gtest.h>

#include <string>

#include "quorvane/base/json_events.hpp"

namespace quorvane::base {
namespace {

using K = JsonEvent::Kind;

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonEvents, ListsEveryPieceInInputOrderWithDuplicatesAndPlaces) {
    const std::string text = "{\"b\":[1,-2,1.5,\"x\"],\"a\":null,\"a\":true}";
    auto events = parse_json_events(text, 8);
    ASSERT_TRUE(events) << events.error().message;
    const K kinds[] = {K::BeginObject, K::Key,     K::BeginArray, K::Unsigned, K::Integer, K::Float, K::String,
                       K::EndArray,    K::Key,     K::Null,       K::Key,      K::Boolean, K::EndObject};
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

TEST(JsonEvents, SyntaxErrorsSayWhere) {
    struct Case {
        const char* text;
        const char* suffix;
    } cases[] = {
        {"{\"a\":}", " at line 1 column 6"},
        {"{\"a\":1}\n{}", " at line 2 column 1"},
        {"", " at line 1 column 0"},
        {"[1,\n 2,\n x]", " at line 3 column 2"},
    };
    for (const auto& c : cases) {
        auto refused = parse_json_events(c.text, 127);
        ASSERT_FALSE(refused) << c.text;
        EXPECT_EQ(refused.error().kind, Error::Kind::Parse);
        EXPECT_TRUE(refused.error().message.ends_with(c.suffix)) << refused.error().message;
    }
}

TEST(JsonEvents, LocationSuffixCountsLinesAndBytes) {
    EXPECT_EQ(json_location_suffix("{\"a\":1}", 4), " at line 1 column 4");
    EXPECT_EQ(json_location_suffix("{\n  \"a\"", 7), " at line 2 column 5");
    EXPECT_EQ(json_location_suffix("ab", 99), " at line 1 column 2");
}

}  // namespace
}  // namespace quorvane::base
