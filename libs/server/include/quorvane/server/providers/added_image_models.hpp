#pragma once
// Image models the user added by their ModelsLab model id, stored in the user
// file `image-models.json`, and the registry entries made from them.
//
// The operations take the file's path (the image generation area owns where it
// lives: USER/image-models.json in the user folder) so that they can be used
// and tested without the home folder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/base/error.hpp"
#include "quorvane/base/json_members.hpp"

namespace quorvane::server {

// One added model as stored in `image-models.json` (a JSON array of these).
struct Added {
    std::string vendor_model_id;  // the model's id at ModelsLab
    std::string label;            // the name the user chose
    std::string base;             // the base family's name, kept as given
    std::uint64_t added_at = 0;   // when it was added; kept when the record is updated
    static Result<Added> from_json(const base::OrderedJson& value);
    bool operator==(const Added&) const = default;
};
void to_json(base::OrderedJson& out, const Added& record);

// A request parameter a ModelsLab request receives when it does not set it itself.
struct DefaultRequestParam {
    std::string name;
    std::string value;
    bool operator==(const DefaultRequestParam&) const = default;
};

// The image-registry fields of an added model's entry. Added models take no
// extras and no video settings, so those are absent here; the image registry
// turns this into its own entry type.
struct AddedModelEntry {
    std::string id;
    std::string label;
    std::string family;
    std::string flavor;
    std::string vendor_model_id;
    std::string mode;  // "text_to_image"
    std::vector<std::string> ratios;
    std::vector<std::string> resolutions;
    std::uint32_t max_images = 0;
    std::uint32_t max_prompt = 0;
    bool negative = false;
    bool seed = false;
    bool nsfw_toggle = false;
    bool unscreened = false;
    std::optional<std::string> lora_base;
    std::uint32_t steps = 0;  // inference steps sent with each ModelsLab request
    std::vector<DefaultRequestParam> default_params;
    bool operator==(const AddedModelEntry&) const = default;
};

// The fixed settings of one base family; its entry has empty id, label,
// family and vendor model id, which an added model's entry fills.
struct BaseSettings {
    std::string_view name;        // "stable_diffusion", "stable_diffusion_xl"
    std::string_view base_label;  // "SD 1.5", "SDXL"
    AddedModelEntry entry;
};

// The two base families, SD 1.5 first.
std::span<const BaseSettings> image_model_bases();

// 1 to 200 bytes, each an ASCII letter, digit, '-', '_' or '.'.
bool is_model_id(std::string_view text);

// The registry id of an added model: "modelslab/{vendor_model_id}".
std::string added_model_registry_id(std::string_view vendor_model_id);

// The registry entry of an added model, or null when the base is not one of
// the two (exact match) or the vendor model id fails is_model_id. Entries are
// made once per (vendor model id, label, base) and live for the whole process.
const AddedModelEntry* added_model_entry(const Added& record);

// Reads the list: a missing file or one holding only white space is empty;
// anything but a JSON array of records is "Parse image-models.json: {}".
Result<std::vector<Added>> load_added_image_models(const std::filesystem::path& file);

// Writes the list with two-space indentation through `image-models.json.tmp`
// and a rename, creating the folder first.
Status save_added_image_models(const std::filesystem::path& file, const std::vector<Added>& models);

// Adds the record, or updates label and base of the record with the same
// vendor model id (its added_at stays). Errors: "not a model id: {}",
// "no settings for base {}" (both InvalidInput, file untouched), or the read
// or write error.
Result<const AddedModelEntry*> add_image_model(const std::filesystem::path& file, const Added& record);

// Drops every record whose registry id equals `registry_id`; false (and no
// write) when none did.
Result<bool> remove_image_model(const std::filesystem::path& file, std::string_view registry_id);

}  // namespace quorvane::server
