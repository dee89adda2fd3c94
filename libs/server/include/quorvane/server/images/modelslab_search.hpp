#pragma once
// ModelsLab's public model list: checkpoints the user can add as image
// models, and the LoRAs a model can take (kept for a day).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"
#include "quorvane/server/images/registry.hpp"
#include "quorvane/server/providers/image_answers.hpp"

namespace quorvane::server {

struct ModelslabModel {
    std::string id;
    std::string name;
    std::string base;  // "stable_diffusion" or "stable_diffusion_xl"
    std::uint64_t uses = 0;
    bool operator==(const ModelslabModel&) const = default;
};

// A plain text-to-image checkpoint of one of the two bases, or none.
std::optional<ModelslabModel> read_modelslab_model(const nlohmann::json& record);
Result<std::vector<ModelslabModel>> modelslab_model_search(const std::string& key, std::string_view base,
                                                           std::string_view text);
// The model when ModelsLab renders it on the text-to-image endpoint added
// models use; none when it cannot or ModelsLab does not know it.
Result<std::optional<ModelslabModel>> modelslab_model_detail(const std::string& key, std::string_view id);

// Every LoRA of ModelsLab's list, fetched at most once a day while requests
// succeed. `key` is asked for only when the kept list cannot serve.
Result<std::shared_ptr<const std::vector<LoraEntry>>> modelslab_loras(const std::function<Result<std::string>()>& key);

// The id of a ModelsLab model page address inside a search text, when it has one.
std::optional<std::string> modelslab_page_model_id(std::string_view text);

// ModelsLab vendor id -> registry id of every entry that already renders a
// ModelsLab checkpoint the way added models do (built-ins, then `added`).
std::vector<std::pair<std::string, std::string>> listed_modelslab_models(const std::vector<const ImageModel*>& added);

}  // namespace quorvane::server
