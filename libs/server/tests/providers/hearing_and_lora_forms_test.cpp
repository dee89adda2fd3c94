/*
 * Checks how two small provider records are read from JSON text. A hearing model goes through one
 * full round trip, while a table of LoRA picks is fed to LoraPick::read, where each row wants
 * either an equal value or a failure whose message holds a given phrase. The parameterised fixture
 * hands one row to each run of the test body, and the row's name becomes the end of the test's
 * name.
 */
#include <gtest/gtest.h>

#include "quorvane/server/providers/hearing_model.hpp"
#include "quorvane/server/providers/lora_pick.hpp"
#include "records_round_trip.hpp"

namespace quorvane::server {
namespace {

using testing::round_trips;

TEST(HearingModelForm, RoundTrips) {
    EXPECT_TRUE(round_trips(HearingModel{"nova-3", "Nova 3", ""}, R"({"id":"nova-3","name":"Nova 3","note":""})"));
}

// With expected set, the row wants success and error_part is not looked at. With nullopt it wants
// a failure, and error_part need only occur somewhere in the message.
struct LoraCase {
    std::string name;
    std::string text;
    std::optional<LoraPick> expected;
    std::string error_part;
};

// GoogleTest finds this overload through the argument's namespace and uses it to print a
// parameter, so reports show the JSON text rather than raw bytes.
void PrintTo(const LoraCase& c, std::ostream* os) { *os << c.text; }

class LoraPickReader : public ::testing::TestWithParam<LoraCase> {};

TEST_P(LoraPickReader, ReadsObjectOrPair) {
    const LoraCase& c = GetParam();
    auto pick = LoraPick::read(c.text);
    if (c.expected) {
        // ASSERT stops here on failure, because the next check dereferences the result.
        ASSERT_TRUE(pick.has_value()) << pick.error().message;
        EXPECT_EQ(*pick, *c.expected);
    } else {
        ASSERT_FALSE(pick.has_value());
        EXPECT_NE(pick.error().message.find(c.error_part), std::string::npos) << pick.error().message;
    }
}

// The names end up in test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoraPickReader,
    ::testing::Values(
        LoraCase{"object", R"({"id":"l1","strength":0.75})", LoraPick{"l1", 0.75f}, ""},
        LoraCase{"strength_first", R"({"strength":0.75,"id":"l1","extra":[]})", LoraPick{"l1", 0.75f}, ""},
        LoraCase{"pair", R"(["l1",0.75])", LoraPick{"l1", 0.75f}, ""},
        LoraCase{"integer_strength", R"({"id":"l1","strength":1})", LoraPick{"l1", 1.0f}, ""},
        LoraCase{"missing_strength", R"({"id":"l1"})", std::nullopt, "missing field `strength`"},
        LoraCase{"missing_both", R"({})", std::nullopt, "missing field `id`"},
        LoraCase{"duplicate", R"({"id":"a","strength":1,"id":"b"})", std::nullopt, "duplicate field `id`"},
        LoraCase{"short_pair", R"(["l1"])", std::nullopt, "invalid length 1, expected struct LoraPick with 2 elements"},
        LoraCase{"string_strength", R"({"id":"l1","strength":"high"})", std::nullopt, "expected f32"},
        LoraCase{"number", R"(3)", std::nullopt, "invalid type: integer `3`, expected struct LoraPick"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quorvane::server
