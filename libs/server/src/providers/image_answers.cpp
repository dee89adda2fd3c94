/*
 * Picks usable values out of loosely shaped JSON answers about image models. Members that are
 * missing or of the wrong type become a default or an empty result, never an error.
 */
#include "quorvane/server/providers/image_answers.hpp"

#include <charconv>

#include "quorvane/base/text.hpp"

namespace quorvane::server {

namespace {

// The pointer refers into the given object, so it is valid only while that object lives unchanged.
const std::string* string_at(const nlohmann::json& object, const char* name) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(name);
    return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// Gives 0 for whatever is not a plain whole number that fits 64 bits: "+42" is 42, while "-3",
// "12a", "+" and an overflowing value are 0.
std::uint64_t count_of(const std::string* text) {
    if (!text) return 0;
    std::string_view digits = *text;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') return 0;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
    return value;
}

}  // namespace

std::optional<LoraEntry> modelslab_lora_entry(const nlohmann::json& entry) {
    const std::string* id = string_at(entry, "model_id");
    const std::string* category = string_at(entry, "model_category");
    if (!id || id->empty() || !category || category->empty()) return std::nullopt;
    LoraEntry out;
    out.model_id = *id;
    const std::string* name = string_at(entry, "model_name");
    // A name of blanks only falls back to the id; any other name is kept untrimmed.
    out.model_name = name && !base::trim_unicode_whitespace(*name).empty() ? *name : *id;
    out.model_category = *category;
    out.api_calls = count_of(string_at(entry, "api_calls"));
    const std::string* nsfw = string_at(entry, "is_nsfw");
    out.is_nsfw = nsfw && (*nsfw == "1" || *nsfw == "true" || *nsfw == "yes");
    return out;
}

std::optional<std::string> issue_text(const nlohmann::json& issue) {
    const std::string* raw = string_at(issue, "message");
    if (!raw) return std::nullopt;
    const std::string message(base::trim_unicode_whitespace(*raw));
    if (message.empty()) return std::nullopt;
    std::string path;
    if (auto it = issue.find("path"); it != issue.end() && it->is_array()) {
        // Joins strings and numbers with dots and skips other types, so ["loras", 0, "id"] puts
        // "loras.0.id: " before the message.
        for (const auto& piece : *it) {
            if (!piece.is_string() && !piece.is_number()) continue;
            if (!path.empty()) path += '.';
            path += piece.is_string() ? piece.get<std::string>() : piece.dump();
        }
    }
    return path.empty() ? message : path + ": " + message;
}

}  // namespace quorvane::server
