/*
 * Pins how stored text becomes JSON: one whole value is parsed and its members sorted, anything
 * else, empty text included, becomes a string. Compact text writes non-ASCII characters as plain
 * UTF-8.
 */
#include <gtest/gtest.h>

#include "quorvane/server/user_state/stored_values.hpp"

namespace quorvane::server {
namespace {

TEST(StoredValues, TextThatIsNotOneJsonValueIsReadAsAString) {
    EXPECT_EQ(stored_value_json(" {\"b\":1,\"a\":[2]} ").dump(), R"({"a":[2],"b":1})");
    EXPECT_EQ(stored_value_json("null").dump(), "null");
    EXPECT_EQ(stored_value_json("1 2").dump(), R"("1 2")");
    EXPECT_EQ(stored_value_json("").dump(), R"("")");
    EXPECT_EQ(compact_json_text(nlohmann::json::parse(R"({ "z": "\u00e9", "a": [1, 2.5] })")),
              "{\"a\":[1,2.5],\"z\":\"\xc3\xa9\"}");
}

}  // namespace
}  // namespace quorvane::server
