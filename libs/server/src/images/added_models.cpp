/*
 * Keeps the user's added models in a file of the user folder. The records are resolved to registry
 * entries and handed out as pointers, not copies.
 */
#include "quorvane/server/images/added_models.hpp"

#include "image_files.hpp"
#include "quorvane/server/images/http_client.hpp"

namespace quorvane::server {

Result<std::filesystem::path> image_models_file() { return images::user_file("image-models.json"); }

Result<std::vector<const ImageModel*>> added_image_models() {
    auto file = QV_TRY(image_models_file());
    auto records = QV_TRY(load_added_image_models(file));
    std::vector<const ImageModel*> models;
    // A record that resolves to no entry is skipped, so the result can be shorter than the file's
    // list.
    for (const auto& record : records)
        if (const AddedModelEntry* entry = added_model_entry(record)) models.push_back(&image_model_of(*entry));
    return models;
}

Added new_added_model(std::string vendor_model_id, std::string label, std::string base) {
    return Added{std::move(vendor_model_id), std::move(label), std::move(base), unix_seconds_now()};
}

}  // namespace quorvane::server
