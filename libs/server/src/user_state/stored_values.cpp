#include "quorvane/server/user_state/stored_values.hpp"

#include "quorvane/core/store/store.hpp"
#include "quorvane/base/text.hpp"

namespace quorvane::server {
nlohmann::json stored_value_json(std::string_view text) {
    nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return nlohmann::json(std::string(text));
    return value;
}

std::string compact_json_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::string> ui_state_text(core::Store& store, std::string_view key) {
    auto stored = store.get_ui_state(key);
    if (!stored || !*stored) return std::nullopt;
    nlohmann::json value = nlohmann::json::parse(**stored, nullptr, false);
    std::string text = value.is_string() ? value.get<std::string>() : **stored;
    std::string_view trimmed = base::trim_ascii_whitespace(text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

}  // namespace quorvane::server
