/*
 * Converts JSON values to the compact text the store keeps and back, and reads one UI-state key as
 * trimmed plain text.
 */
#include "quorvane/server/user_state/stored_values.hpp"

#include "quorvane/base/json.hpp"
#include "quorvane/core/store/store.hpp"
#include "quorvane/base/text.hpp"

namespace quorvane::server {
nlohmann::json stored_value_json(std::string_view text) {
    // Stored values came from the page: read them with the same bounded reader.
    auto value = base::parse_json(text);
    // Text that does not parse comes back as a JSON string, not as an error.
    if (!value) return nlohmann::json(std::string(text));
    return std::move(*value);
}

std::string compact_json_text(const nlohmann::json& value) {
    // With the replace handler, invalid UTF-8 becomes U+FFFD; the default handler would throw.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::string> ui_state_text(core::Store& store, std::string_view key) {
    auto stored = store.get_ui_state(key);
    if (!stored || !*stored) return std::nullopt;
    auto value = base::parse_json(**stored);
    // A stored JSON string loses its quotes, so " main " ends as main; other text, such as 42, is
    // used as it stands.
    std::string text = value && value->is_string() ? value->get<std::string>() : **stored;
    std::string_view trimmed = base::trim_ascii_whitespace(text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

}  // namespace quorvane::server
