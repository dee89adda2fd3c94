#pragma once
// The plugin and house marks of registered projects, and the plugin starter
// written into a project folder when it is marked as a plugin.
//
//   auto marked = QV_TRY(mark_plugin_project(registry, entry.path, entry.label));
//   // marked.entry.plugin == true; marked.scaffolded: this call wrote plugin.json
#include <filesystem>
#include <string>
#include <string_view>

#include "quorvane/base/error.hpp"
#include "quorvane/core/core_error.hpp"
#include "quorvane/core/registry/project_registry.hpp"
#include "quorvane/server/common/routes.hpp"

namespace quorvane::server {

// The starter's background page (always the same 2769 bytes, CRLF lines).
const std::string& plugin_background_page();

// The slug of a text: ASCII letters lower-cased, digits kept, any run of
// other characters one '-' (never leading), cut to 64, trailing '-' removed.
std::string plugin_slug(std::string_view text);
// The trimmed label, or "My plugin".
std::string plugin_name_for(std::string_view label);
// The first non-empty slug of the plugin name and the folder's last
// component, else "my-plugin".
std::string plugin_id_for(std::string_view label, const std::filesystem::path& folder);

// The first problem of a manifest text as a sentence (not JSON, a member
// missing, "name cannot be empty", an id that is empty, longer than 64 or
// holds other than a-z, 0-9, '-', '_', '.'), or none.
std::optional<std::string> check_plugin_manifest(std::string_view text);

// Writes "plugin.json" (and "background.html" when nothing is there) into
// the folder; false, writing nothing, when anything is at "plugin.json".
Result<bool> write_plugin_starter(const std::filesystem::path& folder, std::string_view label);

// Stores the author's description as the workspace instruction
// "quorvane-plugin"; false (nothing written) when it is blank.
Result<bool> write_plugin_brief(const std::filesystem::path& folder, std::string_view text);

struct MarkedPlugin {
    core::ProjectEntry entry;
    bool scaffolded = false;
};

// Sets the plugin mark, then writes the starter; a starter that cannot be
// written is logged ("Plugin starter not written in {}: {}") and reported as
// not scaffolded, the mark staying set.
quorvane::Result<MarkedPlugin> mark_plugin_project(const std::filesystem::path& registry, std::string_view project,
                                                   std::string_view label);

// The content type a plugin asset is served with (by its extension, case-sensitive).
std::string_view plugin_asset_content_type(const std::filesystem::path& file);

// POST /api/projects/plugin, POST /api/projects/house
void register_mark_routes(Routes& routes);

}  // namespace quorvane::server
