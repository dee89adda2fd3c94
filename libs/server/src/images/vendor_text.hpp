#pragma once
// Small readers and writers that several vendor clients and catalogs share.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quorvane/server/providers/image_vendors.hpp"

namespace quorvane::server::images {

// A refusal of the request as asked (answered 400).
inline std::unexpected<Error> refuse(std::string sentence) {
    return std::unexpected(Error{Error::Kind::InvalidInput, std::move(sentence)});
}

// A string as it is, a number in its plain decimal form; none otherwise.
template <class J>
std::optional<std::string> json_scalar_text(const J& value) {
    if (value.is_string()) return value.template get<std::string>();
    if (value.is_number()) return value.dump();
    return std::nullopt;
}

// "16:9", "1.5:1": both sides decimal numbers above 0.
bool is_numeric_ratio(std::string_view text);

// "prompt_extend" -> "Prompt extend".
std::string setting_label_from_key(std::string_view key);

}  // namespace quorvane::server::images
