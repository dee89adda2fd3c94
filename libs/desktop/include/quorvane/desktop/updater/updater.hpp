#pragma once
// In-place updates of the desktop application: the release check against the
// update endpoint, the download with progress events, the minisign signature
// check and the replacement of the running AppImage, behind the
// `update_check` and `update_install` commands.
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/base/error.hpp"

namespace quorvane::desktop {
struct CommandBodies;
class CommandHost;
}  // namespace quorvane::desktop

namespace quorvane::desktop::updater {

// One offered release, carried from the check to the install.
struct OfferedUpdate {
    std::string version;
    std::string current_version;
    std::optional<std::string> notes;
    std::optional<std::string> date;  // written for the page, e.g. "2025-06-01 9:30:00.0 +00:00:00"
    std::string url;
    std::string signature;  // Base64 of a minisign signature file
};

// The pending-update slot. The lock is held only to read or replace it.
class PendingUpdate {
public:
    void replace(std::optional<OfferedUpdate> update) {
        std::lock_guard lock(mutex_);
        slot_ = std::move(update);
    }
    std::optional<OfferedUpdate> take() {
        std::lock_guard lock(mutex_);
        auto out = std::move(slot_);
        slot_.reset();
        return out;
    }

private:
    std::mutex mutex_;
    std::optional<OfferedUpdate> slot_;
};

using Restart = std::function<Result<void>(const std::string& image, const std::function<void()>& started)>;

struct UpdaterSetup {
    std::string endpoint;         // template with {{target}} and {{arch}}
    std::string pubkey;           // Base64 of a minisign public-key file
    std::string current_version;  // the running version
    // After the new image is in place: start `image` in this process's place;
    // `started` runs once it has started, just before this process ends. A
    // failure says why it could not be started (the previous version is then
    // put back); a restart that returns without one did not end the process.
    Restart restart;
    // A release description or package that moves less than 1 KiB a second
    // for this long fails; nullopt: stall_limit_setting().
    std::optional<std::chrono::seconds> stall_limit{};
};

// The stall limit the environment sets (QUORVANE_UPDATE_STALL_SECONDS, 1 to
// 3600), else 30 s; a value that is no such number is said on standard error.
std::chrono::seconds stall_limit_setting();

// All four checks of a minisign signature over `data`, and that its trusted
// comment vouches for `version` (see signed_version); the failure says which
// failed.
Result<void> verify_minisign(std::string_view data, std::string_view pubkey_b64, std::string_view signature_b64,
                             std::string_view version);
// The version a trusted comment names: its tab-separated "version:" field, or,
// in one without that field (minisign's own "timestamp:…<tab>file:…"), the one
// "_"-separated part of the signed file name that is a version, as in
// "Quorvane_1.2.0_amd64.AppImage". nullopt when it names none or several.
std::optional<std::string> signed_version(std::string_view trusted_comment);
// "2025-06-01T09:30:00Z" -> "2025-06-01 9:30:00.0 +00:00:00"; nullopt when it is no RFC 3339 date-time.
std::optional<std::string> release_date_text(std::string_view rfc3339);
// Semantic versions, a leading "v" allowed: is `offered` strictly newer? False when either does not parse.
bool is_newer_version(std::string_view offered, std::string_view running);

// http is allowed only for loopback hosts; everything else must be https.
bool is_allowed_update_url(std::string_view url);

void plug_updater_commands(CommandBodies& bodies, UpdaterSetup setup);

// The restart of the real program: the studio ended as a closing window ends
// it (`host`'s exit handling: flows stopped, recordings given their names,
// the exit steps), then `before_exit`, then `image` started with this
// process's arguments, then exit 0; returns only when `image` could not be
// started.
Restart restart_into_image(CommandHost& host, std::function<void()> before_exit);

}  // namespace quorvane::desktop::updater
