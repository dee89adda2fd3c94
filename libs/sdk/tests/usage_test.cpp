// Reading usage objects of the vendor dialects.
#include <gtest/gtest.h>

#include "quorvane/sdk/usage.hpp"

namespace quorvane::sdk {
namespace {

// Each case goes from JSON text through usage_from_json and back out through to_json, so an
// optional member that was not read shows up as a missing key, while the three token counts are
// written even when zero.
TEST(UsageFromJson, Dialects) {
    struct Case {
        std::string usage;
        std::string expected;  // the JSON form, field order
    };
    // A single count wraps at 32 bits (4294967297 is 2^32 + 1 and reads as 1), but a computed
    // total stops at the maximum: 4000000000 twice gives 4294967295. A given total is kept as it
    // stands. Floats, negatives and strings count as 0 tokens. For cache reads the top-level hit
    // count 5 wins over the nested 9. A cost may be a number or a padded numeric string; a
    // negative one falls back to the upstream cost, "nan", "inf" and trailing characters are
    // refused, and 0 is a real cost, distinct from none.
    const Case cases[] = {
        {R"({"prompt_tokens":100,"completion_tokens":20})",
         R"({"input_tokens":100,"output_tokens":20,"total_tokens":120})"},
        {R"({"total_tokens":7})", R"({"input_tokens":0,"output_tokens":0,"total_tokens":7})"},
        {R"({"prompt_tokens":4000000000,"completion_tokens":4000000000})",
         R"({"input_tokens":4000000000,"output_tokens":4000000000,"total_tokens":4294967295})"},
        {R"({"prompt_tokens":4294967297})", R"({"input_tokens":1,"output_tokens":0,"total_tokens":1})"},
        {R"({"prompt_cache_hit_tokens":5,"prompt_tokens_details":{"cached_tokens":9}})",
         R"({"input_tokens":0,"output_tokens":0,"total_tokens":0,"cache_read_input_tokens":5})"},
        {R"({"prompt_tokens_details":{"cached_tokens":9,"cache_write_tokens":3}})",
         R"({"input_tokens":0,"output_tokens":0,"total_tokens":0,"cache_read_input_tokens":9,"cache_creation_input_tokens":3})"},
        {R"({"prompt_cache_miss_tokens":12})",
         R"({"input_tokens":0,"output_tokens":0,"total_tokens":0,"cache_creation_input_tokens":12})"},
        {R"({"completion_tokens_details":{"reasoning_tokens":4}})",
         R"({"input_tokens":0,"output_tokens":0,"total_tokens":0,"reasoning_tokens":4})"},
        {R"({"prompt_tokens":3.0,"completion_tokens":-2,"total_tokens":"5"})",
         R"({"input_tokens":0,"output_tokens":0,"total_tokens":0})"},
        {R"({"cost":" 0.0123 "})", R"({"input_tokens":0,"output_tokens":0,"total_tokens":0,"total_cost_usd":0.0123})"},
        {R"({"cost":-1,"cost_details":{"upstream_inference_cost":0.5}})",
         R"({"input_tokens":0,"output_tokens":0,"total_tokens":0,"total_cost_usd":0.5})"},
        {R"({"cost":null})", R"({"input_tokens":0,"output_tokens":0,"total_tokens":0})"},
        {R"({"cost":"nan","cost_details":{"upstream_inference_cost":"inf"}})",
         R"({"input_tokens":0,"output_tokens":0,"total_tokens":0})"},
        {R"({"cost":0})", R"({"input_tokens":0,"output_tokens":0,"total_tokens":0,"total_cost_usd":0.0})"},
        {R"({"cost":"1e-3x"})", R"({"input_tokens":0,"output_tokens":0,"total_tokens":0})"},
        {R"(null)", R"({"input_tokens":0,"output_tokens":0,"total_tokens":0})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(llm_core::to_json(usage_from_json(nlohmann::json::parse(c.usage))).dump(), c.expected) << c.usage;
    }
}

// An array takes the same path as null above, but here the members are checked directly, so the
// absent cost is seen as nullopt and not just as a key left out by the writer.
TEST(UsageFromJson, NonObjectHasNoOptionalFields) {
    TokenUsage u = usage_from_json(nlohmann::json::array());
    EXPECT_EQ(u.input_tokens, 0u);
    EXPECT_EQ(u.total_tokens, 0u);
    EXPECT_EQ(u.total_cost_usd, std::nullopt);
}

}  // namespace
}  // namespace quorvane::sdk
