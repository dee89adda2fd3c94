// The turn stream's secret mask over whole lines: an event's value masked
// member by member, and a line whose value cannot be taken apart masked as
// its text.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "quorvane/server/conversations/secret_mask.hpp"

namespace quorvane::server {
namespace {

constexpr std::string_view kSecret = "sk-test-0123456789abcdef";

TEST(StreamSecretMask, LinesLoseTheirSecretsWhateverTheirShape) {
    const std::string secret(kSecret);
    const std::size_t deep = 200000;
    struct Case {
        const char* name;
        std::string line;
    };
    const Case cases[] = {
        {"an event", "data: {\"event\":\"tool\",\"z\":1,\"input\":{\"key\":\"" + secret + "\"}}\n"},
        {"an event nested past any reader's depth", "data: {\"event\":\"tool\",\"input\":" + std::string(deep, '[') +
                                                        "\"" + secret + "\"" + std::string(deep, ']') + "}\n"},
        {"a line that is no event", "plain " + secret + " text\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StreamSecretMask mask({secret});
        const std::string out = mask.line(c.line);
        EXPECT_EQ(out.find(secret), std::string::npos);
        EXPECT_TRUE(out.ends_with('\n'));
        if (out.starts_with("data: ") && out.size() < 1000) {
            // Its members in the order they came, the secret's place kept.
            const auto value = nlohmann::ordered_json::parse(out.substr(6));
            EXPECT_EQ(value.begin().key(), "event");
            EXPECT_TRUE(value["input"]["key"].is_string());
        }
    }
}

}  // namespace
}  // namespace quorvane::server
