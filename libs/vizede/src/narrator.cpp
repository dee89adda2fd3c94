#include "quorvane/vizede/narrator.hpp"

#include <cmath>

#include "quorvane/base/json.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/relay/clip.hpp"

namespace quorvane::vizede {
namespace {

constexpr std::size_t kPreviewBytes = 120;
constexpr std::size_t kStringBytes = 2000;
constexpr std::size_t kInputBytes = 16384;

// Tool outputs are not always UTF-8; an event must be.
std::string lossless(std::string_view text) { return base::utf8_lossy(text); }

}  // namespace

nlohmann::json clip_json_strings(nlohmann::json value, std::size_t limit) {
    if (value.is_string()) return relay::clip_text(value.get_ref<const std::string&>(), limit);
    if (value.is_array() || value.is_object())
        for (auto& item : value) item = clip_json_strings(std::move(item), limit);
    return value;
}

void Narrator::narrate_llm_delta(std::string_view stream_type, std::string_view content) const {
    if (stream_type != "message") return;
    emit({{"type", "LlmDelta"}, {"content", lossless(content)}});
}

void Narrator::narrate_leg_finished(const relay::LegRecord& leg) const {
    nlohmann::json event = {
        {"type", "leg_finished"},
        {"step", leg.step},
        {"model", leg.model ? nlohmann::json(*leg.model) : nlohmann::json()},
        {"input_tokens", leg.input_tokens},
        {"output_tokens", leg.output_tokens},
        {"cache_read_tokens",
         leg.cache_read_input_tokens ? nlohmann::json(*leg.cache_read_input_tokens) : nlohmann::json()},
        {"cost_usd", leg.total_cost_usd && std::isfinite(*leg.total_cost_usd) ? nlohmann::json(*leg.total_cost_usd)
                                                                              : nlohmann::json()},
        {"tool_count", leg.tool_count},
        {"duration_ms", leg.duration_ms}};
    emit(std::move(event));
}

void Narrator::narrate_tool_started(std::string_view tool_id, std::string_view name, std::string_view input) const {
    nlohmann::json shown;
    auto parsed = base::parse_json(input);
    if (parsed) {
        shown = clip_json_strings(std::move(*parsed), kStringBytes);
        if (shown.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size() > kInputBytes)
            shown = lossless(relay::clip_text(input, kInputBytes));
    } else {
        shown = lossless(relay::clip_text(input, kStringBytes));
    }
    emit({{"type", "tool_started"},
          {"tool_id", lossless(tool_id)},
          {"name", lossless(name)},
          {"input_preview", lossless(relay::clip_text(input, kPreviewBytes))},
          {"input", std::move(shown)}});
}

void Narrator::narrate_tool_finished(std::string_view tool_id, std::string_view name, std::string_view output,
                                     bool is_error, std::uint64_t duration_ms) const {
    emit({{"type", "tool_finished"},
          {"tool_id", lossless(tool_id)},
          {"name", lossless(name)},
          {"is_error", is_error},
          {"duration_ms", duration_ms},
          {"result_preview", lossless(relay::clip_text(output, kStringBytes))}});
}

}  // namespace quorvane::vizede
