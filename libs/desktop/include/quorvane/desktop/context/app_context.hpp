#pragma once
// The desktop's fixed settings, assembled once at start into the context the
// window, the asset protocol, the request check and the update check read.
// Every value is compiled in; nothing is read from disk.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/desktop/commands/native_call.hpp"
#include "quorvane/desktop/context/assets.hpp"
#include "quorvane/desktop/context/permissions.hpp"

namespace quorvane::desktop {

// The page's origin: a scheme of our own, registered secure and CORS-enabled.
inline constexpr std::string_view kAppOrigin = "quorvane://localhost";
inline constexpr std::string_view kAppScheme = "quorvane";

struct SemanticVersion {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre_release;  // empty when none
    std::string build;
    auto operator<=>(const SemanticVersion&) const = default;
    std::string text() const;
};
// "MAJOR.MINOR.PATCH[-pre][+build]"; "0.43" is refused.
Result<SemanticVersion> parse_semantic_version(std::string_view text);

struct PackageIdentity {
    std::string name;
    SemanticVersion version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct UpdaterSettings {
    std::vector<std::string> endpoints;  // templates with {{target}} and {{arch}}
    std::string pubkey;                  // Base64 of a minisign public-key file (152 characters)
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string dev_url;  // loaded instead of the embedded page with QUORVANE_DESKTOP_DEV=1
    std::string frontend_dist;
    std::vector<std::string> bundle_icons;
    std::vector<std::string> external_bins;  // shipped beside the program under their base names
    bool global_script_api = true;
    UpdaterSettings updater;
    Json plugins;  // {"updater": {"endpoints": [...], "pubkey": "..."}}
};

struct AppContext {
    AppConfig config;
    const AssetMap* assets = nullptr;
    Bytes default_window_icon;  // 32 x 32 RGBA, rows from the top: 4,096 bytes
    PackageIdentity package;
    const GrantTable* grants = nullptr;
    const PermissionCatalogue* catalogue = nullptr;
    std::vector<std::string> global_scripts;  // the bridge, then the updater's addition
};

// Assembles the context around `assets`. Fails only when a built-in value
// does not parse (a fault of the build).
Result<AppContext> build_app_context(const AssetMap& assets);

// The same on a thread of its own with an 8 MiB stack, as start-up runs it:
// "unable to create thread with 8MiB stack" when the thread cannot start.
Result<AppContext> build_app_context_on_thread(const AssetMap& assets);

// The update endpoint with {{target}} and {{arch}} filled in.
std::string fill_endpoint(std::string_view templ, std::string_view target, std::string_view arch);
// This build's architecture as the updater names it ("x86_64", "aarch64").
std::string_view build_arch();

// The context's values as `quorvane_desktop_call {"context":true}` shows them.
Json describe_context(const AppContext& context);

}  // namespace quorvane::desktop
