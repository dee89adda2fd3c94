/*
 * Ties the image vendors to the stored provider connections. Keys are looked up by vendor kind,
 * and a connection whose key is blank counts as not connected. The rest is a move of keys from
 * image-keys.json into the connections: move_image_keys_and_refresh runs migrate_image_keys, logs
 * the outcome and starts a catalog refresh for the kinds that were moved. A marker file beside the
 * old one records that the move is done.
 */
#include "quorvane/server/providers/image_vendors.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <thread>

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/json_members.hpp"
#include "quorvane/base/log.hpp"
#include "quorvane/base/record_form.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/server/common/user_folders.hpp"
#include "quorvane/server/providers/catalogs.hpp"

namespace quorvane::server {
namespace {

// One key of the old image-keys.json.
struct OldKey {
    std::string backend;
    std::string api_key;
};

}  // namespace
}  // namespace quorvane::server

namespace quorvane::base::form {

template <>
struct RecordForm<server::ImageVendorState> {
    using M = server::ImageVendorState;
    static constexpr std::string_view expecting = "struct ImageVendorState";
    static constexpr std::array fields{
        field<&M::id>("id", Req),
        field<&M::display_name>("display_name", Req),
        field<&M::configured>("configured", Req),
        field<&M::key_hint>("key_hint", Opt, Omit),
    };
};

template <>
struct RecordForm<server::OldKey> {
    using M = server::OldKey;
    static constexpr std::string_view expecting = "struct OldKey";
    static constexpr std::array fields{
        field<&M::backend>("backend", Req),
        field<&M::api_key>("api_key", Req),
    };
};

}  // namespace quorvane::base::form

namespace quorvane::server {

namespace {

auto log() { return base::logger("quorvane_server::providers"); }

bool blank(std::string_view key) { return base::trim_unicode_whitespace(key).empty(); }

}  // namespace

// The returned text is also the lookup key: it is compared with the kind of a stored connection,
// so changing a string here cuts the vendor off from its saved key. The empty string after the
// switch covers a value outside the listed enumerators.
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

// Separates two failures: an Internal error when the connections cannot be read, and a
// Precondition error with advice for the user when there is no connection or its key is blank. On
// success the key comes back trimmed.
Result<std::string> connected_provider_key(ImageVendor vendor) {
    auto connection = find_provider_connection(image_vendor_kind(vendor));
    if (!connection)
        return std::unexpected(Error{Error::Kind::Internal, "Read providers: " + connection.error().message});
    if (*connection && !blank((*connection)->api_key))
        return std::string(base::trim_unicode_whitespace((*connection)->api_key));
    return std::unexpected(
        Error{Error::Kind::Precondition,
              std::string(image_vendor_display_name(vendor)) +
                  " is not connected \u2014 connect it in Settings \u2192 Models \u2192 Providers."});
}

nlohmann::ordered_json to_json(const ImageVendorState& state) { return base::form::to_ordered_json(state); }

// Gives one state for each entry of kImageVendors, in that order, whether or not the vendor is
// connected.
std::vector<ImageVendorState> image_vendor_states(const std::vector<ProviderConnection>& connections) {
    std::vector<ImageVendorState> states;
    states.reserve(kImageVendors.size());
    for (ImageVendor vendor : kImageVendors) {
        ImageVendorState state{std::string(image_vendor_kind(vendor)), std::string(image_vendor_display_name(vendor)),
                               false, std::nullopt};
        for (const auto& connection : connections) {
            // A matching connection with a blank key is passed over and the search goes on, so the
            // hint comes from the first match that has a key.
            if (connection.kind != state.id || blank(connection.api_key)) continue;
            state.configured = true;
            state.key_hint = provider_key_hint(connection);
            break;
        }
        states.push_back(std::move(state));
    }
    return states;
}

namespace {

// One malformed entry fails the whole parse, so migrate_image_keys stops before it has changed a
// connection or written the marker.
Result<std::vector<OldKey>> parse_old_keys(std::string_view text) {
    auto parse_failure = [](const Error& error) {
        return std::unexpected(Error(Error::Kind::Parse, "Parse image-keys.json: " + error.message));
    };
    auto value = base::parse_json_checked(text);
    if (!value) return parse_failure(value.error());
    if (!value->is_array()) return parse_failure(base::invalid_type(*value, "a sequence"));
    std::vector<OldKey> keys;
    for (const auto& item : *value) {
        auto key = base::form::read_record_object<OldKey>(item);
        if (!key) return parse_failure(key.error());
        keys.push_back(std::move(*key));
    }
    return keys;
}

}  // namespace

// Returns the backends it connected; an empty list means there was nothing to move. The old file
// is only read and stays where it is.
Result<std::vector<std::string>> migrate_image_keys() {
    const std::filesystem::path file = image_keys_path();
    std::filesystem::path marker = file;
    // The last extension is replaced, so image-keys.json gives image-keys.json.moved-to-providers
    // in the same folder.
    marker.replace_extension("json.moved-to-providers");
    std::error_code ec;
    if (std::filesystem::exists(marker, ec)) return std::vector<std::string>{};
    auto text = base::read_file(file);
    // With no old file there is also no marker, so a later call looks again.
    if (!text && text.error().kind == Error::Kind::NotFound) return std::vector<std::string>{};
    if (!text) return std::unexpected(text.error());
    std::vector<OldKey> old_keys;
    // A blank file holds no keys but is not an error; the marker is still written for it.
    if (!blank(*text)) old_keys = QV_TRY(parse_old_keys(*text));

    const auto connections = QV_TRY(read_provider_connections());
    auto connected = [&](std::string_view kind) {
        return std::any_of(connections.begin(), connections.end(), [&](const auto& c) { return c.kind == kind; });
    };
    std::vector<std::string> moved;
    for (const auto& old : old_keys) {
        const std::string key(base::trim_unicode_whitespace(old.api_key));
        const ModelProvider* provider = builtin_provider(old.backend);
        // A kind that already has a connection keeps it, even if the old file holds another key.
        // Entries with a blank key or an unknown backend are skipped without failing the rest.
        if (key.empty() || provider == nullptr || connected(old.backend)) continue;
        QV_TRY(upsert_provider_connection(old.backend, key, provider->base_url(), non_default_protocol(*provider)));
        moved.push_back(old.backend);
    }
    std::string list;
    for (const auto& kind : moved) list += (list.empty() ? "" : ", ") + kind;
    // The marker must come last. If an upsert fails, the function returns before this step and the
    // next call tries again; entries moved by then are found connected and skipped.
    QV_TRY(base::write_file_atomic(
        marker,
        "image-keys.json was moved into providers.json (s912). Connected from it: " + (list.empty() ? "none" : list) +
            ". Nothing reads image-keys.json any more; delete both files once no older build runs.\n"));
    return moved;
}

void move_image_keys_and_refresh() {
    auto moved = migrate_image_keys();
    if (!moved) {
        // A failed move is only logged, so the caller carries on with the connections as they are.
        log()->warn("Could not move image-keys.json into the provider connections: {}",
                    base::escape_control_chars(moved.error().message));
        return;
    }
    if (!moved->empty()) {
        std::string kinds;
        for (const auto& kind : *moved) kinds += (kinds.empty() ? "" : ", ") + kind;
        log()->info("Moved image keys into the provider connections: {}", kinds);
    }
    for (const auto& kind : *moved) {
        // Each thread holds its own copy of kind, because it is detached and can outlive both the
        // loop and the moved list.
        std::thread([kind] { refresh_catalog_after_key_move(kind); }).detach();
    }
}

}  // namespace quorvane::server
