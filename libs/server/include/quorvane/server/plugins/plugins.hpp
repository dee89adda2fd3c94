#pragma once
// Plugin folders: the user plugins folder (~/.quorvane/plugins, one entry per
// installed plugin, a link to the folder it was installed from) and the
// built-in folder beside the program. Nothing is kept in memory: every
// listing and lookup reads the folders again.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/base/error.hpp"
#include "quorvane/server/common/api_error.hpp"
#include "quorvane/server/common/contained_folder.hpp"
#include "quorvane/server/plugins/plugin_manifest.hpp"

namespace quorvane::server {

class Routes;

std::filesystem::path user_plugins_dir();
// QUORVANE_BUILTIN_PLUGINS when set and not empty; else <program folder>/plugins
// or <program folder>/../lib/Quorvane Studio/plugins when one is a folder.
std::optional<std::filesystem::path> builtin_plugins_dir();
// A plugin's content root held open: the plugin folder by one handle (the
// install link on its own path followed), and <folder>/dist opened below
// that handle when it is a folder, else the folder itself. Whatever is read
// from the root is opened below its handle, so a dist or a folder on the way
// swapped for a link to elsewhere between two reads serves nothing of the
// elsewhere. A dist that leads outside the folder (a link elsewhere) is
// refused with InvalidInput "path escapes plugin"; a folder that cannot be
// opened is NotFound "plugin not installed".
struct PluginContent {
    std::shared_ptr<const ContainedFolder> folder;
    std::shared_ptr<const ContainedFolder> root;
};
Result<PluginContent> open_plugin_content(const std::filesystem::path& folder);
// The content root's path: <folder>/dist or the folder, as above.
Result<std::filesystem::path> plugin_content_root(const std::filesystem::path& folder);

// Whether a path below a plugin folder names a dot entry or lies under one
// (".env", ".git/config", "a/.ssh/id"): never served, whatever the folder.
bool is_hidden_plugin_path(const std::filesystem::path& relative);

// The manifest at the top of the folder, `source` set to `label`; NotFound
// when there is none, Parse "bad manifest: …" when it does not read.
Result<PluginManifest> read_plugin_manifest(const std::filesystem::path& folder, std::string_view label);
// A plugin folder whose plugin.json does not read or breaks a rule: its
// folder's name, where it lies ("user" or "builtin") and why. Its files stay
// as they are; the listing shows it so that the user can mend it.
struct BrokenPlugin {
    std::string id;
    std::string source;
    std::string error;
};
struct PluginListing {
    std::vector<PluginManifest> plugins;
    std::vector<BrokenPlugin> broken;
};
// The plugins of one folder, in listing order: the valid ones, and the broken
// ones (logged) apart.
Result<PluginListing> load_plugins_from(const std::filesystem::path& folder, std::string_view label);
// User plugins and the built-ins they do not shadow, each part sorted by id.
Result<PluginListing> list_plugins();

struct InstalledPlugin {
    std::filesystem::path folder;
    std::string label;
};
// By folder name: the user's copy first, then the built-in.
Result<InstalledPlugin> find_installed_plugin(std::string_view id);
// The manifest's `entry`, or "index.html".
Result<std::string> plugin_entry_name(std::string_view id);

// Links <home>/plugins/<id> to the folder's canonical path (made under a
// temporary name and renamed into place, so a failed step keeps the earlier
// install). Refuses a folder inside the plugins folder before touching anything.
Result<PluginManifest> install_plugin(const std::filesystem::path& folder);
// Removes the entry: a link alone (never its target), a hand-made folder with
// its contents. A built-in without a user copy is refused.
Status uninstall_plugin(std::string_view id);

// NotFound, InvalidInput and Parse: 400 with the text; else 500 "Plugin install error: …".
inline constexpr ReplyRule kPluginReplies[] = {
    ReplyRule::on(Error::Kind::NotFound, ApiErrorKind::BadRequest),
    ReplyRule::on(Error::Kind::InvalidInput, ApiErrorKind::BadRequest),
    ReplyRule::on(Error::Kind::Parse, ApiErrorKind::BadRequest),
    ReplyRule::any(ApiErrorKind::Internal, "Plugin install error: "),
};

// /api/plugins, /api/plugins/install, /api/plugins/uninstall, the plugin
// pages under /plugin/{id}, and /api/plugins/{id}/data/{key} and /knowledge.
void register_plugin_routes(Routes& routes);

}  // namespace quorvane::server
