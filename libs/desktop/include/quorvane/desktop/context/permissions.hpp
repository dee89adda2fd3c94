#pragma once
// The window permission table: which platform commands ("plugin:<plugin>|<command>")
// the page may call, from which window and origin, and the catalogue of
// permissions it is drawn from. Fixed at build time; never changed while the
// program runs, so it is read without locks.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::desktop {

struct PermissionDef {
    std::string id;  // "allow-set-title", "deny-set-title"
    std::vector<std::string> allow_commands;
    std::vector<std::string> deny_commands;
};

struct PermissionSetDef {
    std::string id;  // "default"
    std::string description;
    std::vector<std::string> members;  // permission ids; full "<plugin>:<id>" names in the "core" set
};

struct PluginPermissions {
    std::optional<PermissionSetDef> default_set;
    std::map<std::string, PermissionDef> permissions;
};

// Plugin key ("core", "core:app", ..., "updater") -> its permissions, in key order.
struct PermissionCatalogue {
    std::vector<std::pair<std::string, PluginPermissions>> plugins;
    const PluginPermissions* plugin(std::string_view key) const;
    std::size_t permission_count() const;
};

struct GrantOrigin {
    bool local = true;
    std::string url_pattern;  // remote grants only (none in this build)
};

struct CommandGrant {
    GrantOrigin origin;
    std::vector<std::string> window_patterns;   // globs over window labels
    std::vector<std::string> webview_patterns;  // globs over web view labels
    std::optional<std::uint64_t> scope_key;
};

// The label of the studio's own window, which may call every application
// command, and of the Testing Lab's window beside it, which may call only
// what its test pages need (lab_app_commands()).
inline constexpr std::string_view kStudioWindowLabel = "main";
inline constexpr std::string_view kLabWindowLabel = "testing-lab";

// Where a request comes from, as the request check sees it.
struct RequestSource {
    bool local = true;  // the page's origin is the application's own
    std::string url;    // the page's URL or origin (remote requests)
    std::string window = "main";
    std::string webview = "main";
};

struct GrantTable {
    std::map<std::string, std::vector<CommandGrant>> allowed;  // "plugin:window|minimize" -> grants
    std::map<std::string, std::vector<CommandGrant>> denied;
    bool checks_app_commands = false;
    // The application commands of a window other than the studio's, by its
    // label; a window not listed here calls none.
    std::map<std::string, std::vector<std::string>> app_commands;

    // The grants of `command` that fit `source`, in table order; empty when refused.
    std::vector<CommandGrant> lookup(std::string_view command, const RequestSource& source) const;
};

// Glob matching over a whole label ("*" any run, "?" one character).
bool glob_matches(std::string_view pattern, std::string_view text);

const PermissionCatalogue& permission_catalogue();
const GrantTable& grant_table();

// The request check of every IPC call: an application command (a bare name)
// from a local page of the studio's window, or one its window is granted,
// goes to the native command dispatcher; a platform command goes on when the
// table grants it; anything else is refused with not_allowed_message.
enum class RequestRoute { AppCommand, PlatformCommand, Refused };
RequestRoute check_request(std::string_view command, const RequestSource& source);
// "Command {} not allowed by ACL"; for a local page of a window other than the
// studio's, the window and what it may call are named as well.
std::string not_allowed_message(std::string_view command);
std::string not_allowed_message(std::string_view command, const RequestSource& source);

}  // namespace quorvane::desktop
