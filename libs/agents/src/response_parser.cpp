#include "quorvane/agents/response_parser.hpp"

#include <optional>

#include "quorvane/base/json.hpp"
#include "quorvane/base/text.hpp"

namespace quorvane::agents {

namespace {

constexpr std::string_view kFence = "```";

// Trims, drops an opening fence (with a lower-case "json" tag right after it)
// and a closing fence, and trims again.
std::string_view unfence(std::string_view text) {
    text = base::trim_unicode_whitespace(text);
    if (text.size() > 6 && text.starts_with("```json")) {
        text.remove_prefix(7);
    } else if (text.size() >= 3 && text.starts_with(kFence)) {
        text.remove_prefix(3);
    }
    if (text.size() >= 3 && text.ends_with(kFence)) text.remove_suffix(3);
    return base::trim_unicode_whitespace(text);
}

// The candidate as an answer object; a repeated member makes it unreadable,
// so the duplicate-refusing reader is used.
std::optional<ParsedResponse> read_answer(std::string_view candidate) {
    auto value = base::parse_json_strict(candidate);
    if (!value) return std::nullopt;
    const nlohmann::json* content = nullptr;
    const nlohmann::json* is_stop = nullptr;
    if (value->is_object()) {
        if (auto it = value->find("content"); it != value->end()) content = &*it;
        if (auto it = value->find("is_stop"); it != value->end()) is_stop = &*it;
    } else if (value->is_array() && !value->empty() && value->size() <= 2) {
        content = &(*value)[0];
        if (value->size() == 2) is_stop = &(*value)[1];
    }
    if (content == nullptr || !content->is_string()) return std::nullopt;
    if (is_stop != nullptr && !is_stop->is_boolean()) return std::nullopt;
    return ParsedResponse{content->get<std::string>(), is_stop == nullptr || is_stop->get<bool>()};
}

}  // namespace

ParsedResponse parse_agent_response(std::string_view text) {
    if (auto whole = read_answer(unfence(text))) return *whole;
    const auto open = text.find('{');
    const auto close = text.rfind('}');
    if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
        if (auto braced = read_answer(unfence(text.substr(open, close - open + 1)))) return *braced;
    }
    return ParsedResponse{std::string(text), false};
}

}  // namespace quorvane::agents
