#pragma once
// Siray's media models describe themselves by a parameter schema; this turns
// the schemas of a whole catalog into registry rows (or a refusal with its
// reason) and the rows into long-lived model entries.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/server/images/registry.hpp"

namespace quorvane::server {

// One kept model of Siray's catalog, as the cache file stores it.
struct SirayEntry {
    std::string model_name;
    std::string name;
    std::string out_price;
    nlohmann::ordered_json schema;
    bool operator==(const SirayEntry&) const = default;
};

struct SirayClip {
    std::vector<std::uint32_t> seconds;
    std::uint64_t max_references = 0;
    double usd_per_second = 0;
    std::uint32_t min_seconds = 0;
    std::uint32_t max_seconds = 0;
    std::optional<bool> sound;
    bool operator==(const SirayClip&) const = default;
};

struct SirayRow {
    std::string id;
    std::string label;
    std::string family;
    std::string vendor_model_id;
    std::vector<std::string> ratios;
    std::vector<std::string> resolutions;
    std::vector<TextPair> vendor_sizes;
    std::vector<ExtraSetting> extras;
    std::optional<SirayClip> video;
    std::string flavor;
    std::uint64_t max_images = 0;
    bool single_image = false;
    bool sound_switch = false;
    bool negative = false;
    bool seed = false;
    bool unscreened = false;
    ImageSizing sizing = ImageSizing::VendorSized;
    ImageMode mode = ImageMode::TextToImage;
    bool operator==(const SirayRow&) const = default;
};

struct SirayTranslation {
    std::vector<SirayRow> rows;
    // (model name, reason), in the order they were made.
    std::vector<std::pair<std::string, std::string>> refusals;
};

// Never fails: a schema that asks for what the request builder cannot send,
// or whose name does not say what it does, becomes a refusal.
SirayTranslation parse_siray_model_schema(const std::vector<SirayEntry>& entries);

// The long-lived entry of a row; equal rows give the very same entry.
const ImageModel& intern_siray_model(const SirayRow& row);

// "1024x768" -> (1024, 768); only a lower-case "x".
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_frame_size(std::string_view text);
// "2K" -> 2000, "1080p" -> 1080, "512" -> 512; "auto" and "1.5k" have none.
std::optional<std::uint32_t> resolution_value(std::string_view text);
// A finite price above 0 from trimmed decimal text.
std::optional<double> parse_usd_price(std::string_view text);

}  // namespace quorvane::server
