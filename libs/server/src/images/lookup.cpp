/*
 * Finds an image model by its id and describes a model as a JSON catalog entry. The search goes
 * through the built-in models, then the vendor catalog that the id's prefix selects, then the
 * user's added models, and the first match wins. The JSON entry copies the model's own fields and
 * adds values derived from its mode and vendor, with the price filled in last.
 */
#include "quorvane/server/images/lookup.hpp"

#include "quorvane/server/images/added_models.hpp"
#include "quorvane/server/images/modelslab_prices.hpp"
#include "quorvane/server/images/openrouter_catalog.hpp"
#include "quorvane/server/images/siray_catalog.hpp"

namespace quorvane::server {

namespace {

const ImageModel* find_in(const std::vector<const ImageModel*>& models, std::string_view id) {
    for (const auto* model : models)
        if (model->id == id) return model;
    return nullptr;
}

nlohmann::json optional_price(std::optional<double> usd) { return usd ? nlohmann::json(*usd) : nlohmann::json(); }

}  // namespace

// There are three outcomes: a model, an error when the added models cannot be read, or a
// successful result holding a null pointer when no model has this id. A caller has to test the
// pointer as well as the result.
Result<const ImageModel*> find_image_model(std::string_view id) {
    for (const auto& model : builtin_image_models())
        if (model.id == id) return &model;
    // The prefix only decides which vendor catalog is loaded. A prefixed id that is absent from
    // that catalog still goes on to the added models.
    if (id.starts_with("siray/")) {
        if (const auto* model = find_in(load_siray_catalog()->models, id)) return model;
    } else if (id.starts_with("openrouter/")) {
        if (const auto* model = find_in(load_openrouter_catalog()->models, id)) return model;
    }
    // The added models are read last, so a failure to read them does not affect an id that was
    // already found above.
    auto added = added_image_models();
    if (!added)
        return std::unexpected(Error{Error::Kind::Internal, "Read your added models: " + added.error().message});
    return find_in(*added, id);
}

nlohmann::json catalog_entry_of(const ImageModel& model, bool added) {
    nlohmann::json out = nlohmann::json::object();
    out["id"] = model.id;
    out["label"] = model.label;
    out["family"] = model.family;
    out["flavor"] = model.flavor;
    out["mode"] = image_mode_json(model.mode);
    out["max_images"] = model.max_images;
    out["max_prompt"] = model.max_prompt;
    out["ratios"] = model.ratios;
    out["resolutions"] = model.resolutions;
    out["negative"] = model.negative;
    out["seed"] = model.seed;
    out["nsfw_toggle"] = model.nsfw_toggle;
    out["unscreened"] = model.unscreened;
    out["lora_base"] = model.lora_base ? nlohmann::json(*model.lora_base) : nlohmann::json();
    nlohmann::json extras = nlohmann::json::array();
    for (const auto& setting : model.extras) extras.push_back(to_json(setting));
    out["extras"] = std::move(extras);
    out["video"] = model.video ? to_json(*model.video) : nlohmann::json();
    out["backend"] = std::string(image_vendor_kind(model.backend.vendor));
    out["media"] = is_video_mode(model.mode) ? "video" : "image";
    out["min_images"] = image_mode_min_images(model.mode);
    out["min_videos"] = model.mode == ImageMode::VideoToVideo ? 1 : 0;
    out["variant"] = variant_label(model);
    out["added"] = added;
    // The key is present in each entry, and null means that no price is known. It stays null for
    // models with video settings, for Venice, and for a ModelsLab model without price rules.
    out["usd_per_picture_from"] = nullptr;
    // The mask key exists for inpainting models only, so readers must expect it to be absent
    // elsewhere.
    if (model.mode == ImageMode::Inpaint) out["mask"] = model.backend.vendor == ImageVendor::Siray ? "alpha" : "white";
    if (!model.video) {
        switch (model.backend.vendor) {
            case ImageVendor::ModelsLab:
                if (auto price = modelslab_price_rules(model)) {
                    out["usd_per_picture_from"] = price->usd;
                    // Null rules become an empty object, so whoever finds price_rules can treat it
                    // as an object.
                    out["price_rules"] = price->rules.is_null() ? nlohmann::json::object() : price->rules;
                }
                break;
            case ImageVendor::Siray:
                out["usd_per_picture_from"] = optional_price(siray_catalog_entry(model.vendor_model_id));
                break;
            case ImageVendor::OpenRouter:
                out["usd_per_picture_from"] = optional_price(openrouter_catalog_entry(model.vendor_model_id));
                break;
            case ImageVendor::Venice: break;
        }
    }
    return out;
}

}  // namespace quorvane::server
