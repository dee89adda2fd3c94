#include "quorvane/server/providers/image_vendors.hpp"

#include <thread>

#include "quorvane/base/log.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/server/providers/catalogs.hpp"

namespace quorvane::server {

namespace {

auto log() { return base::logger("quorvane_server::providers"); }

bool blank(std::string_view key) { return base::trim_unicode_whitespace(key).empty(); }

}  // namespace

std::string_view image_vendor_kind(ImageVendor vendor) {
    switch (vendor) {
        case ImageVendor::ModelsLab: return "modelslab";
        case ImageVendor::Venice: return "venice";
        case ImageVendor::Siray: return "siray";
        case ImageVendor::OpenRouter: return "openrouter";
    }
    return "";
}

std::string_view image_vendor_display_name(ImageVendor vendor) {
    switch (vendor) {
        case ImageVendor::ModelsLab: return "ModelsLab";
        case ImageVendor::Venice: return "Venice";
        case ImageVendor::Siray: return "Siray";
        case ImageVendor::OpenRouter: return "OpenRouter";
    }
    return "";
}

Result<std::string, ImageGenError> connected_provider_key(ImageVendor vendor) {
    auto connection = find_provider_connection(image_vendor_kind(vendor));
    if (!connection)
        return std::unexpected(ImageGenError{ImageGenError::Kind::Internal, "Read providers: " + connection.error().message});
    if (*connection && !blank((*connection)->api_key))
        return std::string(base::trim_unicode_whitespace((*connection)->api_key));
    return std::unexpected(ImageGenError{
        ImageGenError::Kind::Precondition,
        std::string(image_vendor_display_name(vendor)) + " is not connected \u2014 connect it in Settings \u2192 Models \u2192 Providers."});
}

nlohmann::ordered_json to_json(const ImageVendorState& state) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = state.id;
    out["display_name"] = state.display_name;
    out["configured"] = state.configured;
    if (state.key_hint) out["key_hint"] = *state.key_hint;
    return out;
}

std::vector<ImageVendorState> image_vendor_states(const std::vector<ProviderConnection>& connections) {
    std::vector<ImageVendorState> states;
    states.reserve(kImageVendors.size());
    for (ImageVendor vendor : kImageVendors) {
        ImageVendorState state{std::string(image_vendor_kind(vendor)), std::string(image_vendor_display_name(vendor)),
                               false, std::nullopt};
        for (const auto& connection : connections) {
            if (connection.kind != state.id || blank(connection.api_key)) continue;
            state.configured = true;
            state.key_hint = provider_key_hint(connection);
            break;
        }
        states.push_back(std::move(state));
    }
    return states;
}

Result<std::vector<std::string>> migrate_image_keys() { return std::vector<std::string>{}; }

void move_image_keys_and_refresh() {
    auto moved = migrate_image_keys();
    if (!moved) {
        log()->warn("the old image keys could not be moved: {}", base::escape_control_chars(moved.error().message));
        return;
    }
    for (const auto& kind : *moved) {
        std::thread([kind] { refresh_catalog_after_key_move(kind); }).detach();
    }
}

}  // namespace quorvane::server
