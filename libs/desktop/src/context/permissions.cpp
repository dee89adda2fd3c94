/*
 * Decides whether a command sent by a window may run, and by which route. Static command lists are
 * expanded once into a catalogue of permissions, and its default sets plus some extra lists become
 * a table of grants under names like "plugin:window|close". check_request sends names that start
 * with "plugin:" through that table, where origin and label must both fit, and judges application
 * commands by window label. A plugin command without a fitting grant is refused, and
 * not_allowed_message words the refusal.
 */
#include "quorvane/desktop/context/permissions.hpp"

#include <algorithm>
#include <initializer_list>

namespace quorvane::desktop {
namespace {

// Every command of every plugin; the first `defaults` of each list form the
// plugin's default set, in set order. Each command has an "allow-" and a
// "deny-" permission and nothing else.
struct PluginCommands {
    std::string_view key;
    // The order of commands carries meaning: a name inserted before the cut pushes the last
    // default out of the set. With 4 for core:event, all four of its commands are defaults.
    std::size_t defaults;
    std::initializer_list<std::string_view> commands;
};

// A default set reaches the grants only if kCoreDefaultSets names its key as well; updater is not
// there, so its four commands have permissions but no grant.
const PluginCommands kPlugins[] = {
    {"core:app",
     8,
     {"version", "name", "platform_version", "identifier", "bundle_type", "register_listener", "remove_listener",
      "supports_multiple_windows", "app_hide", "app_show", "default_window_icon", "fetch_data_store_identifiers",
      "remove_data_store", "set_app_theme", "set_dock_visibility"}},
    {"core:event", 4, {"listen", "unlisten", "emit", "emit_to"}},
    {"core:image", 5, {"new", "from_bytes", "from_path", "rgba", "size"}},
    {"core:menu",
     22,
     {"new",
      "append",
      "prepend",
      "insert",
      "remove",
      "remove_at",
      "items",
      "get",
      "popup",
      "create_default",
      "set_as_app_menu",
      "set_as_window_menu",
      "text",
      "set_text",
      "is_enabled",
      "set_enabled",
      "set_accelerator",
      "set_as_windows_menu_for_nsapp",
      "set_as_help_menu_for_nsapp",
      "is_checked",
      "set_checked",
      "set_icon"}},
    {"core:path",
     8,
     {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}},
    {"core:resources", 1, {"close"}},
    {"core:tray",
     12,
     {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
      "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template", "set_show_menu_on_left_click"}},
    {"core:webview",
     4,
     {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools", "clear_all_browsing_data",
      "create_webview", "create_webview_window", "print", "reparent", "set_webview_auto_resize",
      "set_webview_background_color", "set_webview_focus", "set_webview_position", "set_webview_size",
      "set_webview_zoom", "webview_close", "webview_hide", "webview_show"}},
    {"core:window",
     28,
     {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
      "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable", "is_maximizable",
      "is_minimizable", "is_closable", "is_visible", "is_enabled", "title", "current_monitor", "primary_monitor",
      "monitor_from_point", "available_monitors", "cursor_position", "theme", "is_always_on_top", "activity_name",
      "scene_identifier", "internal_toggle_maximize",
      // Granted beyond the default set: the page draws its own window frame.
      "close", "maximize", "minimize", "set_fullscreen", "start_dragging", "start_resize_dragging", "toggle_maximize",
      // Known, never granted.
      "center", "create", "destroy", "hide", "request_user_attention", "set_always_on_bottom", "set_always_on_top",
      "set_background_color", "set_badge_count", "set_badge_label", "set_closable", "set_content_protected",
      "set_cursor_grab", "set_cursor_icon", "set_cursor_position", "set_cursor_visible", "set_decorations",
      "set_effects", "set_enabled", "set_focus", "set_focusable", "set_icon", "set_ignore_cursor_events",
      "set_max_size", "set_maximizable", "set_min_size", "set_minimizable", "set_overlay_icon", "set_position",
      "set_progress_bar", "set_resizable", "set_shadow", "set_simple_fullscreen", "set_size", "set_size_constraints",
      "set_skip_taskbar", "set_theme", "set_title", "set_title_bar_style", "set_visible_on_all_workspaces", "show",
      "unmaximize", "unminimize"}},
    {"updater", 4, {"check", "download", "install", "download_and_install"}},
};

// The default sets the "core" default set lists, in its order.
constexpr std::string_view kCoreDefaultSets[] = {"core:path",      "core:event", "core:window",
                                                 "core:webview",   "core:app",   "core:image",
                                                 "core:resources", "core:menu",  "core:tray"};

// Window commands granted beyond the default sets.
constexpr std::string_view kFrameCommands[] = {
    "close", "maximize", "minimize", "set_fullscreen", "start_dragging", "start_resize_dragging", "toggle_maximize"};
// Granted twice: once by the default set, once again for the page's frame.
constexpr std::string_view kGrantedTwice[] = {"is_fullscreen", "is_maximized"};

// The Testing Lab's window. Its test pages read through the server and the
// task daemon (their tokens) and the design editor's export saves a file;
// nothing else of the studio's native code is theirs (no flows, no files
// outside a project, no updates, no recorder, no browser). Of the platform
// commands it has its own window's and the app's identity; not the events,
// which would let it speak to and hear the studio's page.
constexpr std::string_view kLabAppCommands[] = {"local_token", "vizede_token", "save_download"};
constexpr std::string_view kLabWindowCommands[] = {"close",    "is_fullscreen",   "is_maximized",  "maximize",
                                                   "minimize", "toggle_maximize", "set_fullscreen"};
constexpr std::string_view kLabAppIdentity[] = {"name", "version", "identifier"};

// Permission names use dashes where commands use underscores: "emit_to" gives "allow-emit-to" and
// "deny-emit-to". The permission still lists the command in its own spelling, which is what the
// grants are built from.
std::string permission_name(std::string_view command) {
    std::string name(command);
    std::replace(name.begin(), name.end(), '_', '-');
    return name;
}

// "core:window" -> "window"; "updater" stays.
std::string_view command_plugin(std::string_view key) { return key.starts_with("core:") ? key.substr(5) : key; }

// Builds one entry for core and then one per row of kPlugins. The core entry holds only a list of
// set names such as "core:path:default" and no permissions of its own.
PermissionCatalogue build_catalogue() {
    PermissionCatalogue catalogue;
    PluginPermissions core;
    core.default_set = PermissionSetDef{"default", "", {}};
    for (auto set : kCoreDefaultSets) core.default_set->members.push_back(std::string(set) + ":default");
    catalogue.plugins.emplace_back("core", std::move(core));
    for (const auto& plugin : kPlugins) {
        PluginPermissions perms;
        perms.default_set = PermissionSetDef{"default", "", {}};
        std::size_t index = 0;
        for (auto command : plugin.commands) {
            const std::string name = permission_name(command);
            perms.permissions["allow-" + name] = PermissionDef{"allow-" + name, {std::string(command)}, {}};
            perms.permissions["deny-" + name] = PermissionDef{"deny-" + name, {}, {std::string(command)}};
            // index counts commands from 0, so with defaults at 8 the positions 0 to 7 join the
            // set.
            if (index++ < plugin.defaults) perms.default_set->members.push_back("allow-" + name);
        }
        catalogue.plugins.emplace_back(std::string(plugin.key), std::move(perms));
    }
    return catalogue;
}

// Expands the default sets into grants for the main window, then adds the frame commands and the
// Testing Lab's. Grants pile up in a list per command, so "plugin:window|is_maximized" ends with
// three: two for main and one for the lab window.
GrantTable build_grants(const PermissionCatalogue& catalogue) {
    GrantTable table;
    const CommandGrant main_window{GrantOrigin{true, ""}, {"main"}, {}, std::nullopt};
    auto grant = [&](std::string_view plugin_key, std::string_view command) {
        // The "core:" part is dropped here, so core:window and close become "plugin:window|close",
        // the form lookup searches for.
        table.allowed["plugin:" + std::string(command_plugin(plugin_key)) + "|" + std::string(command)].push_back(
            main_window);
    };
    for (auto set : kCoreDefaultSets) {
        // Neither this pointer nor at() below can miss: kPlugins has a row for each name in
        // kCoreDefaultSets, and each default member was stored as a permission under the same
        // name. A name added to kCoreDefaultSets needs its row in kPlugins.
        const PluginPermissions* perms = catalogue.plugin(set);
        for (const auto& member : perms->default_set->members)
            for (const auto& command : perms->permissions.at(member).allow_commands) grant(set, command);
    }
    for (auto command : kFrameCommands) grant("core:window", command);
    for (auto command : kGrantedTwice) grant("core:window", command);

    const CommandGrant lab_window{GrantOrigin{true, ""}, {std::string(kLabWindowLabel)}, {}, std::nullopt};
    for (auto command : kLabWindowCommands)
        table.allowed["plugin:window|" + std::string(command)].push_back(lab_window);
    for (auto command : kLabAppIdentity) table.allowed["plugin:app|" + std::string(command)].push_back(lab_window);
    auto& lab = table.app_commands[std::string(kLabWindowLabel)];
    for (auto command : kLabAppCommands) lab.emplace_back(command);
    return table;
}

// A local grant fits only local requests and a pattern grant only remote ones, so a URL pattern
// never opens a command to a local page.
bool origin_fits(const GrantOrigin& origin, const RequestSource& source) {
    if (origin.local) return source.local;
    return !source.local && glob_matches(origin.url_pattern, source.url);
}

// One fitting label is enough, of the webview or of the window. A grant with no patterns at all
// fits nothing.
bool labels_fit(const CommandGrant& grant, const RequestSource& source) {
    for (const auto& p : grant.webview_patterns)
        if (glob_matches(p, source.webview)) return true;
    for (const auto& p : grant.window_patterns)
        if (glob_matches(p, source.window)) return true;
    return false;
}

}  // namespace

// The pointer leads into this catalogue and must not outlive it; an unknown key gives null.
const PluginPermissions* PermissionCatalogue::plugin(std::string_view key) const {
    for (const auto& [name, perms] : plugins)
        if (name == key) return &perms;
    return nullptr;
}

std::size_t PermissionCatalogue::permission_count() const {
    std::size_t count = 0;
    for (const auto& entry : plugins) count += entry.second.permissions.size();
    return count;
}

bool glob_matches(std::string_view pattern, std::string_view text) {
    // Iterative matching with one backtrack point: linear in practice, never exponential.
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (star != std::string_view::npos) {
            // After a mismatch the last star takes one more character and matching resumes behind
            // it. With "a*c" on "abcc" the star first takes "b" and the first c matches, but text
            // is left over, so the star grows to "bc" and the last c ends both.
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Only leftover stars may remain once the text is used up: "ab*" fits "ab", "ab?" does not.
    return p == pattern.size();
}

std::vector<CommandGrant> GrantTable::lookup(std::string_view command, const RequestSource& source) const {
    // Denials come first and are tested by origin alone, without labels, so one fitting denial
    // empties the answer whatever allowed holds.
    if (auto it = denied.find(std::string(command)); it != denied.end())
        for (const auto& grant : it->second)
            if (origin_fits(grant.origin, source)) return {};
    auto it = allowed.find(std::string(command));
    if (it == allowed.end()) return {};
    std::vector<CommandGrant> out;
    // An empty result is what check_request takes as a refusal. Nothing is merged, so a command
    // granted twice comes back twice.
    for (const auto& grant : it->second)
        if (origin_fits(grant.origin, source) && labels_fit(grant, source)) out.push_back(grant);
    return out;
}

const PermissionCatalogue& permission_catalogue() {
    // Built on the first call and kept for the rest of the run; the language makes sure that
    // threads calling at once build it only once.
    static const PermissionCatalogue catalogue = build_catalogue();
    return catalogue;
}

const GrantTable& grant_table() {
    static const GrantTable table = build_grants(permission_catalogue());
    return table;
}

namespace {

// The application commands a window other than the studio's may call; none
// for a window the table does not list.
const std::vector<std::string>* granted_app_commands(const RequestSource& source) {
    const auto& windows = grant_table().app_commands;
    auto it = windows.find(source.window);
    return it == windows.end() ? nullptr : &it->second;
}

}  // namespace

RequestRoute check_request(std::string_view command, const RequestSource& source) {
    if (!command.starts_with("plugin:")) {
        // This comes before the label test, so a remote page is refused an application command
        // even inside the studio's window.
        if (!source.local || grant_table().checks_app_commands) return RequestRoute::Refused;
        // The studio's window passes with any name that lacks the prefix; whether such a command
        // exists is not checked here.
        if (source.window == kStudioWindowLabel) return RequestRoute::AppCommand;
        const auto* granted = granted_app_commands(source);
        if (granted != nullptr && std::find(granted->begin(), granted->end(), command) != granted->end())
            return RequestRoute::AppCommand;
        return RequestRoute::Refused;
    }
    // The lab window asking for "plugin:event|listen" ends here: that command has only the main
    // window's grant, so the lookup comes back empty.
    return grant_table().lookup(command, source).empty() ? RequestRoute::Refused : RequestRoute::PlatformCommand;
}

std::string not_allowed_message(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

std::string not_allowed_message(std::string_view command, const RequestSource& source) {
    // A list of permitted application commands would explain nothing in these three cases: remote
    // pages may call none, the studio's window is not held to the list, and plugin commands are
    // granted elsewhere.
    if (!source.local || source.window == kStudioWindowLabel || command.starts_with("plugin:"))
        return not_allowed_message(command);
    std::string message = not_allowed_message(command) + ": the window \"" + source.window + "\" may call ";
    const auto* granted = granted_app_commands(source);
    if (granted == nullptr || granted->empty()) return message + "no application command";
    for (std::size_t i = 0; i < granted->size(); ++i) message += (i == 0 ? "" : ", ") + (*granted)[i];
    return message + " only";
}

}  // namespace quorvane::desktop
