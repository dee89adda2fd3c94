/*
 * Turns one line of the runner's output into a typed event. A line must start with "data:" and
 * carry a JSON object with a text "event"; malformed lines and unknown events both give nullopt,
 * so a caller can't tell them apart.
 */
#include "quorvane/sdk/runner_event.hpp"

#include <limits>

#include "quorvane/base/json.hpp"
#include "quorvane/base/text.hpp"

namespace quorvane::sdk {

namespace {

// A missing, negative, fractional or non-numeric count reads as 0.
std::uint64_t count_of(const nlohmann::json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_number_unsigned()) return 0;
    return it->get<std::uint64_t>();
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    // Compares against max - b because a + b could wrap first: with a = max - 1 and b = 5 the
    // result is max, not 3.
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The pointer leads into `object` and is good only while that lives unchanged.
const std::string* text_member(const nlohmann::json& object, const char* name) {
    const auto it = object.find(name);
    return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

}  // namespace

std::optional<RunnerEvent> parse_runner_line(std::string_view line) {
    line = base::trim_unicode_whitespace(line);
    if (!line.starts_with("data:")) return std::nullopt;
    auto value = base::parse_json(base::trim_unicode_whitespace(line.substr(5)));
    if (!value || !value->is_object()) return std::nullopt;
    const std::string* event = text_member(*value, "event");
    if (event == nullptr) return std::nullopt;

    if (*event == "delta") {
        const std::string* content = text_member(*value, "content");
        if (content == nullptr) return std::nullopt;
        const std::string* stream_type = text_member(*value, "stream_type");
        // Any other stream_type, or none, counts as plain text.
        if (stream_type != nullptr && *stream_type == "reasoning") return runner_event::Reasoning{*content};
        return runner_event::Text{*content};
    }
    if (*event == "usage") {
        runner_event::Usage usage;
        // Cached tokens count as input: 10 fresh, 200 read and 30 created give 240, and with 5
        // output the total is 245.
        usage.input = saturating_add(
            saturating_add(count_of(*value, "input_tokens"), count_of(*value, "cache_read_input_tokens")),
            count_of(*value, "cache_creation_input_tokens"));
        usage.output = count_of(*value, "output_tokens");
        usage.total = saturating_add(usage.input, usage.output);
        return usage;
    }
    if (*event == "error") {
        const std::string* message = text_member(*value, "message");
        return runner_event::Failed{message != nullptr ? *message : std::string("runner error")};
    }
    if (*event == "run_complete") return runner_event::Complete{};
    return std::nullopt;
}

}  // namespace quorvane::sdk
