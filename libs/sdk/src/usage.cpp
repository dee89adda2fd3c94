#include "quorvane/sdk/usage.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "quorvane/base/text.hpp"

namespace quorvane::sdk {

using nlohmann::json;

namespace {

const json* at(const json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const json* at(const json& object, std::string_view outer, std::string_view inner) {
    const json* o = at(object, outer);
    return o ? at(*o, inner) : nullptr;
}

// A non-negative JSON integer; only its low 32 bits count.
std::optional<std::uint32_t> count(const json* value) {
    if (!value) return std::nullopt;
    if (value->is_number_unsigned()) return static_cast<std::uint32_t>(value->get<std::uint64_t>());
    if (value->is_number_integer()) {
        auto n = value->get<std::int64_t>();
        if (n < 0) return std::nullopt;
        return static_cast<std::uint32_t>(static_cast<std::uint64_t>(n));
    }
    return std::nullopt;
}

std::optional<double> parse_decimal(std::string_view text) {
    text = base::trim_unicode_whitespace(text);
    // from_chars takes no leading '+'; a decimal number may carry one.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A number, or a string holding one; usable when finite and not below zero.
std::optional<double> cost(const json* value) {
    if (!value) return std::nullopt;
    std::optional<double> v;
    if (value->is_number())
        v = value->get<double>();
    else if (value->is_string())
        v = parse_decimal(value->get_ref<const std::string&>());
    if (!v || !std::isfinite(*v) || *v < 0) return std::nullopt;
    return v;
}

template <typename T>
std::optional<T> first_of(std::optional<T> a, std::optional<T> b) {
    return a ? a : b;
}

}  // namespace

TokenUsage usage_from_json(const json& u) {
    TokenUsage usage;
    usage.input_tokens = count(at(u, "prompt_tokens")).value_or(0);
    usage.output_tokens = count(at(u, "completion_tokens")).value_or(0);
    if (auto total = count(at(u, "total_tokens"))) {
        usage.total_tokens = total;
    } else {
        std::uint64_t sum = std::uint64_t{usage.input_tokens} + usage.output_tokens;
        usage.total_tokens =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, std::numeric_limits<std::uint32_t>::max()));
    }
    usage.cache_read_input_tokens =
        first_of(count(at(u, "prompt_cache_hit_tokens")), count(at(u, "prompt_tokens_details", "cached_tokens")));
    usage.cache_creation_input_tokens =
        first_of(count(at(u, "prompt_cache_miss_tokens")), count(at(u, "prompt_tokens_details", "cache_write_tokens")));
    usage.reasoning_tokens = count(at(u, "completion_tokens_details", "reasoning_tokens"));
    usage.total_cost_usd = first_of(cost(at(u, "cost")), cost(at(u, "cost_details", "upstream_inference_cost")));
    return usage;
}

}  // namespace quorvane::sdk
