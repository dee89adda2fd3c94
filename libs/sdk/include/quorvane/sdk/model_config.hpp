#pragma once
// One model configuration, as the built-in model files write it. Only the
// provider key and the model id ever leave the registry; the other fields are
// read and checked when the files load.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"
#include "quorvane/llm_core/reasoning_format.hpp"

namespace quorvane::sdk {

using llm_core::ReasoningFormat;

enum class ModelType { Chat, ImageGen };

struct ReasoningCapability {
    bool enabled = false;
    bool operator==(const ReasoningCapability&) const = default;
};

struct ModelParameters {
    std::optional<std::uint32_t> max_tokens;
    std::optional<float> temperature;
    std::optional<float> top_p;
    std::optional<std::uint32_t> top_k;
    bool operator==(const ModelParameters&) const = default;
};

struct ModelConfig {
    std::string model_id;    // what the endpoint knows; the registry's key
    std::string model_name;  // display name
    std::string provider;    // key of the provider in the provider registry
    std::string alias;       // short name in the unified model ID (may be empty)
    ModelType model_type = ModelType::Chat;
    ReasoningFormat reasoning_format = ReasoningFormat::None;
    std::vector<std::string> capabilities;
    std::optional<std::uint32_t> context_window;
    std::optional<std::uint32_t> max_output;
    std::optional<ReasoningCapability> reasoning;
    std::optional<ModelParameters> parameters;

    bool operator==(const ModelConfig&) const = default;
};

// "provider:alias", or "provider:model_id" when the alias is empty.
std::string unified_model_id(const ModelConfig& config);

// Reads one configuration from a JSON document: unknown keys are ignored at
// every level, a repeated key, a missing required field, a value of the wrong
// type, an integer outside 0..4294967295 or an unknown enumeration word is an
// error (Error::Kind::Parse), and only white space may follow the object.
Result<ModelConfig> parse_model_config(std::string_view text);
Result<ModelConfig> model_config_from_json(const nlohmann::json& value);

}  // namespace quorvane::sdk
