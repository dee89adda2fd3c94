// The lines a runner prints while it streams, read as events.
#include <gtest/gtest.h>

#include "quorvane/sdk/runner_event.hpp"

namespace quorvane::sdk {
namespace {

namespace ev = runner_event;

TEST(ParseRunnerLine, TheFourKindsAndEverythingElse) {
    struct Case {
        const char* line;
        std::optional<RunnerEvent> event;
    } cases[] = {
        {R"(data: {"event":"delta","content":"hi"})", ev::Text{"hi"}},
        {R"(data:{"event":"delta","content":"hi"})", ev::Text{"hi"}},
        {"  data: \t{\"event\":\"delta\",\"content\":\"hi\"}  \r", ev::Text{"hi"}},
        {R"(data: {"event":"delta","content":"why","stream_type":"reasoning"})", ev::Reasoning{"why"}},
        {R"(data: {"event":"delta","content":"x","stream_type":"Reasoning"})", ev::Text{"x"}},
        {R"(data: {"event":"delta","content":7})", std::nullopt},
        {R"(data: {"event":"delta"})", std::nullopt},
        {R"(data: {"event":"usage","input_tokens":10,"cache_read_input_tokens":5})", ev::Usage{15, 0, 15}},
        {R"(data: {"event":"usage","input_tokens":1,"cache_read_input_tokens":2,"cache_creation_input_tokens":3,"output_tokens":4})",
         ev::Usage{6, 4, 10}},
        {R"(data: {"event":"usage","input_tokens":-3,"output_tokens":2.5,"cache_read_input_tokens":"7"})",
         ev::Usage{0, 0, 0}},
        {R"(data: {"event":"usage","input_tokens":18446744073709551615,"output_tokens":1})",
         ev::Usage{18446744073709551615ull, 1, 18446744073709551615ull}},
        {R"(data: {"event":"error","message":"boom"})", ev::Failed{"boom"}},
        {R"(data: {"event":"error"})", ev::Failed{"runner error"}},
        {R"(data: {"event":"error","message":{"text":"boom"}})", ev::Failed{"runner error"}},
        {R"(data: {"event":"run_complete","end_run":true})", ev::Complete{}},
        {R"(data: {"event":"tool_use","name":"x"})", std::nullopt},
        {R"(data: {"event":7})", std::nullopt},
        {R"(data: ["event"])", std::nullopt},
        {R"(data: {"event":"delta","content":"hi"} extra)", std::nullopt},
        {R"({"event":"delta","content":"hi"})", std::nullopt},
        {": home-turn-end", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_runner_line(c.line), c.event) << c.line;
}

}  // namespace
}  // namespace quorvane::sdk
