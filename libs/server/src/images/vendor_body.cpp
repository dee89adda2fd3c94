/*
 * Builds the pieces of an image request that do not depend on one vendor: prompt texts, size
 * names, pixel sizes and a model's fixed fields. The functions share no state; a client calls
 * those it needs while filling its JSON body and applies the fixed fields last.
 */
#include "quorvane/server/images/vendor_body.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "quorvane/base/text.hpp"

namespace quorvane::server {

std::string prompt_with_roles(const GenerateRequest& request) {
    const std::string prompt(base::trim_unicode_whitespace(request.prompt));
    if (auto roles = describe_picture_roles(request.roles)) return *roles + "\n\n" + prompt;
    return prompt;
}

std::optional<std::string> negative_prompt_with_guard(const ImageModel& model, const GenerateRequest& request) {
    const std::string negative(request.negative_prompt ? base::trim_unicode_whitespace(*request.negative_prompt) : "");
    // The guard text is wanted when the model is unscreened, or when it has a toggle and the
    // request turned the checker off. It is added only if model.negative is set: "blurry" then
    // becomes "blurry, " plus the guard, and an empty text becomes the guard alone.
    const bool guard = model.unscreened || (model.nsfw_toggle && !request.safety_checker);
    if (guard) {
        if (!model.negative) return negative.empty() ? std::nullopt : std::optional<std::string>(negative);
        if (negative.empty()) return std::string(kMinorGuard);
        return negative + ", " + std::string(kMinorGuard);
    }
    if (negative.empty()) return std::nullopt;
    return negative;
}

Result<std::string> vendor_size_name(const ImageModel& model, std::string_view resolution) {
    for (const auto& [name, sent] : model.vendor_sizes)
        if (name == resolution) return sent;
    return fail(Error::Kind::InvalidInput, "no vendor name for resolution " + std::string(resolution));
}

Result<std::pair<std::uint32_t, std::uint32_t>> pixel_size_for_ratio(std::string_view ratio, std::uint32_t long_side) {
    const auto bad = fail(Error::Kind::InvalidInput, "bad ratio " + std::string(ratio));
    const auto colon = ratio.find(':');
    if (colon == std::string_view::npos) return bad;
    auto part = [](std::string_view text) -> std::optional<std::uint32_t> {
        text = base::trim_unicode_whitespace(text);
        // from_chars does not accept a leading plus, so one is removed first. The digit test then
        // refuses signs, decimals and a second colon, and from_chars catches values too large for
        // 32 bits.
        if (!text.empty() && text.front() == '+') text.remove_prefix(1);
        if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        std::uint32_t value = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
        return value;
    };
    auto w = part(ratio.substr(0, colon));
    auto h = part(ratio.substr(colon + 1));
    if (!w || !h || *w == 0 || *h == 0) return bad;
    // Rounds the short side to a multiple of 16 and raises it to at least 512; the long side is
    // used as given. With 1024, 16:9 gives 36 * 16 = 576, while 21:9 gives 432 and so 512.
    const double scaled = static_cast<double>(long_side) * std::min(*w, *h) / std::max(*w, *h) / 16.0;
    auto short_side = static_cast<std::uint32_t>(16 * std::round(scaled));
    if (short_side < 528) short_side = 512;
    if (*w < *h) return std::pair(short_side, long_side);
    return std::pair(long_side, short_side);
}

void apply_fixed_fields(const ImageModel& model, nlohmann::json& body) {
    // Keys already in the body win, so this must run after the request's own values are set.
    for (const auto& [key, value] : model.fixed_fields)
        if (!body.contains(key)) body[key] = value;
}

}  // namespace quorvane::server
