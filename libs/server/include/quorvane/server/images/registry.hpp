#pragma once
// The image model registry: what one picture or video model takes, and the
// built-in table of the models compiled into the server.
//
// Every ImageModel lives until the process ends (the built-in table is
// static; catalog and added-model entries are made once and kept), so
// entries are handed around as plain `const ImageModel&` / pointers and read
// from any thread without a lock.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/server/providers/image_vendors.hpp"

namespace quorvane::server {

struct AddedModelEntry;

enum class ImageMode : std::uint8_t {
    TextToImage,
    ImageToImage,
    TextToVideo,
    ImageToVideo,
    FramesToVideo,
    ReferenceToVideo,
    VideoToVideo,
    Inpaint,
    RemoveBackground,
    Outpaint,
    Upscale,
};

// "text_to_image", ...
std::string_view image_mode_name(ImageMode mode);
// "Text to image", ...
std::string_view image_mode_label(ImageMode mode);
bool is_video_mode(ImageMode mode);
// The fewest pictures a request of the mode carries.
std::uint32_t image_mode_min_images(ImageMode mode);

enum class ImageSizing : std::uint8_t {
    PixelsFromRatio,
    PixelsFromRatioTwoThirds,
    RatioAndVendorSize,
    SizeWithStar,
    SizeWithX,
    RatioOnly,
    KeepsEditedSize,
    VendorSizeOnly,
    VendorSized,
};

enum class ModelsLabApi : std::uint8_t { ImagesV6, ImagesV7, RealtimeV6, VideoV6, VideoFusionV7 };

struct ImageBackend {
    ImageVendor vendor = ImageVendor::ModelsLab;
    ModelsLabApi modelslab_api = ModelsLabApi::ImagesV6;  // ModelsLab only
    bool single_image = false;                            // Siray only: pictures as `image`
    bool sound_switch = false;                            // Siray only: may send `audio_enable`
    bool operator==(const ImageBackend&) const = default;
};

struct VideoLimits {
    std::vector<std::uint32_t> seconds;  // the only lengths allowed, when not empty
    std::uint32_t min_seconds = 0;
    std::uint32_t max_seconds = 0;
    std::uint32_t max_videos = 0;
    std::uint32_t max_audio = 0;
    std::uint64_t max_references = 0;
    std::uint32_t min_audio_seconds = 0;
    std::uint32_t max_audio_seconds = 0;
    bool audio_alone = false;
    std::optional<bool> sound;
    double usd_per_second_from = 0;
    bool operator==(const VideoLimits&) const = default;
};

struct ExtraSetting {
    enum class Kind : std::uint8_t { Switch, Choice, Number };
    std::string key;
    std::string label;
    std::string hint;
    Kind kind = Kind::Switch;
    bool switch_default = false;                // Switch
    std::vector<std::string> options;           // Choice
    bool numeric = false;                       // Choice
    std::optional<std::string> choice_default;  // Choice
    double min = 0;                             // Number
    double max = 0;                             // Number
    bool integer = false;                       // Number
    std::optional<double> number_default;       // Number
    bool operator==(const ExtraSetting&) const = default;
};

using TextPair = std::pair<std::string, std::string>;

struct ImageModel {
    std::string id;
    std::string label;
    std::string family;
    std::string flavor;
    std::string vendor_model_id;
    ImageMode mode = ImageMode::TextToImage;
    std::vector<std::string> ratios;
    std::vector<std::string> resolutions;
    std::vector<TextPair> vendor_sizes;  // resolution name -> the vendor's spelling
    std::vector<TextPair> fixed_fields;  // body key -> value every request carries
    std::vector<ExtraSetting> extras;
    std::uint64_t max_images = 0;
    std::uint32_t max_prompt = 0;
    bool negative = false;
    bool seed = false;
    bool nsfw_toggle = false;
    bool unscreened = false;
    std::optional<std::string> lora_base;
    std::optional<VideoLimits> video;
    std::uint32_t steps = 0;
    ImageBackend backend;
    ImageSizing sizing = ImageSizing::PixelsFromRatio;
    bool single_reference = false;
    bool operator==(const ImageModel&) const = default;
};

// The built-in models in catalog order.
std::span<const ImageModel> builtin_image_models();

// The mode's label, then " · " and the flavor when there is one.
std::string variant_label(const ImageModel& model);
// "{label} ({variant_label})", the name refusals use where the mode matters.
std::string full_model_name(const ImageModel& model);

// The registry entry of an added model's entry (the base template's
// settings with the model's names); made once per entry and kept.
const ImageModel& image_model_of(const AddedModelEntry& entry);

// The JSON forms the catalog serves (keys sorted).
nlohmann::json to_json(const VideoLimits& limits);
nlohmann::json to_json(const ExtraSetting& setting);
nlohmann::json image_mode_json(ImageMode mode);

}  // namespace quorvane::server
