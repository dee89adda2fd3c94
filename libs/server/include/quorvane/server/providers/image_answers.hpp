#pragma once
// Readers of image-provider answers: one entry of ModelsLab's model list as
// a LoRA record, and one validation issue of an error answer as a sentence.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quorvane::server {

struct LoraEntry {
    std::string model_id;
    std::string model_name;  // the model id when the entry names none
    std::string model_category;
    std::uint64_t api_calls = 0;
    bool is_nsfw = false;

    bool operator==(const LoraEntry&) const = default;
};

// None without a non-empty string `model_id` and `model_category`.
// `api_calls` is decimal text ("+42" reads 42; anything else 0); `is_nsfw`
// is true only for the texts "1", "true" and "yes".
std::optional<LoraEntry> modelslab_lora_entry(const nlohmann::json& entry);

// "prompt.0: message" from {"message":..,"path":["prompt",0]}; the message
// alone without a usable path; none for a blank or missing message.
std::optional<std::string> issue_text(const nlohmann::json& issue);

}  // namespace quorvane::server
