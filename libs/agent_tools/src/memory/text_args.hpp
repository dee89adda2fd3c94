#pragma once
// Argument and answer helpers shared by the memory library's tools.
#include <quorvane/agent_tools/executor/tool.hpp>

#include <quorvane/base/text.hpp>

#include <string>
#include <string_view>

namespace quorvane::agent_tools::memory_detail {

// The member as trimmed text when it is a string that is not blank;
// otherwise InvalidArgument "a non-empty \"{name}\" argument is required".
inline Result<std::string> required_text(const nlohmann::json& args, std::string_view name) {
    if (args.is_object()) {
        const auto it = args.find(name);
        if (it != args.end() && it->is_string()) {
            const std::string_view text = base::trim_unicode_whitespace(it->get_ref<const std::string&>());
            if (!text.empty()) return std::string(text);
        }
    }
    return std::unexpected(invalid_argument("a non-empty \"" + std::string(name) + "\" argument is required"));
}

// The member when present and not null.
inline const nlohmann::json* given(const nlohmann::json& args, std::string_view name) {
    if (!args.is_object()) return nullptr;
    const auto it = args.find(name);
    return it == args.end() || it->is_null() ? nullptr : &*it;
}

// A member as text: empty when missing or not a string.
inline std::string text_member(const nlohmann::json& object, std::string_view name) {
    if (!object.is_object()) return {};
    const auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

inline nlohmann::json text_answer(std::string text) { return nlohmann::json{{"text", std::move(text)}}; }

}  // namespace quorvane::agent_tools::memory_detail
