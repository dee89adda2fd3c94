#pragma once
// Stored UI-state values read back as JSON, and the compact text they are stored as.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorvane::core {
class Store;
}

namespace quorvane::server {

// A stored value text read back: the JSON value when the whole text is one
// (white space around it allowed), else the text itself as a JSON string.
nlohmann::json stored_value_json(std::string_view text);
// Compact JSON text, object members in ascending byte order of their names;
// invalid UTF-8 in strings becomes U+FFFD.
std::string compact_json_text(const nlohmann::json& value);
// The UI-state value of `key` as text: a stored JSON string without its
// quotes, any other stored text as it is; trimmed; none when the key is
// absent, blank or unreadable.
std::optional<std::string> ui_state_text(core::Store& store, std::string_view key);

}  // namespace quorvane::server
