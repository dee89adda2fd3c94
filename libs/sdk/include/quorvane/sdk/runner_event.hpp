#pragma once
// Reading the lines a runner prints while it streams (a turn, a bridged
// chat): "data: " and one JSON object whose `event` names its kind. Only the
// kinds below mean something to the server; every other line means nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quorvane::sdk {

namespace runner_event {
struct Text {
    std::string content;
    bool operator==(const Text&) const = default;
};
struct Reasoning {
    std::string content;
    bool operator==(const Reasoning&) const = default;
};
// input = input_tokens + cache_read_input_tokens + cache_creation_input_tokens.
struct Usage {
    std::uint64_t input = 0;
    std::uint64_t output = 0;
    std::uint64_t total = 0;
    bool operator==(const Usage&) const = default;
};
// The runner reports a failure (its "error" line).
struct Failed {
    std::string message;
    bool operator==(const Failed&) const = default;
};
struct Complete {
    bool operator==(const Complete&) const = default;
};
}  // namespace runner_event

using RunnerEvent = std::variant<runner_event::Text, runner_event::Reasoning, runner_event::Usage, runner_event::Failed,
                                 runner_event::Complete>;

// One printed line read as an event:
//   "delta"        `content` (text, required) -> Reasoning when `stream_type`
//                  is exactly "reasoning", else Text
//   "usage"        the four token counts; one that is missing, negative,
//                  fractional or not a number counts 0 (sums saturate)
//   "error"        -> Failed: `message`, or "runner error" when it is not text
//   "run_complete" -> Complete
// The line and the text after "data:" may carry white space around them.
std::optional<RunnerEvent> parse_runner_line(std::string_view line);

}  // namespace quorvane::sdk
