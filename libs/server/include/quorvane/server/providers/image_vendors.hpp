#pragma once
// What image generation asks of the provider connections: the key of a
// connected image vendor, the connection state of every vendor, and the
// start-up move of old image keys into providers.json.
//
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"
#include "quorvane/server/providers/connections.hpp"

namespace quorvane::server {

// The four image vendors, in this order.
enum class ImageVendor : std::uint8_t { ModelsLab, Venice, Siray, OpenRouter };
inline constexpr std::array<ImageVendor, 4> kImageVendors{ImageVendor::ModelsLab, ImageVendor::Venice,
                                                          ImageVendor::Siray, ImageVendor::OpenRouter};

// "modelslab", "venice", "siray", "openrouter".
std::string_view image_vendor_kind(ImageVendor vendor);
// "ModelsLab", "Venice", "Siray", "OpenRouter".
std::string_view image_vendor_display_name(ImageVendor vendor);

// Image generation fails with quorvane::Error of kind InvalidInput (answered
// 400), Precondition (409) or Internal (500, the sentence alone).

// The trimmed key of the vendor's first connection. Internal "Read providers:
// {}" when providers.json cannot be read; Precondition "{Display} is not
// connected — connect it in Settings → Models → Providers." when there is no
// connection or its key is blank.
Result<std::string> connected_provider_key(ImageVendor vendor);

struct ImageVendorState {
    std::string id;  // the vendor's provider kind
    std::string display_name;
    bool configured = false;  // a connection with a key that is not blank
    std::optional<std::string> key_hint;

    bool operator==(const ImageVendorState&) const = default;
};

// id, display_name, configured, key_hint (left out when none).
nlohmann::ordered_json to_json(const ImageVendorState& state);

// One state per vendor, in the vendors' order: the first connection of the
// vendor's kind whose key is not blank counts (blank ones are passed over).
std::vector<ImageVendorState> image_vendor_states(const std::vector<ProviderConnection>& connections);

// Moves the keys of the old USER/image-keys.json into provider connections,
// once: a kind already connected keeps its connection, and the marker
// image-keys.json.moved-to-providers stops later starts from reading the old
// file (which is never changed). Answers the provider kinds moved, in file
// order.
Result<std::vector<std::string>> migrate_image_keys();

// The start-up step: migrate_image_keys, then one background refresh of the
// model catalog of each moved kind. Failures are logged; nothing waits.
void move_image_keys_and_refresh();

}  // namespace quorvane::server
