#pragma once
// A plugin's manifest (plugin.json at the top of its folder): its id and
// name, its page, and what it contributes (background pages, tabs, a
// knowledge folder, a chat, an agent), with the rules a manifest passes
// before a plugin is loaded or installed.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"
#include "quorvane/server/plugins/plugin_id.hpp"

namespace quorvane::server {

struct BackgroundContribution {
    std::string id;
    std::string name;
    std::string entry;
    std::string description;
    std::vector<std::string> sections{"main"};
};

struct SurfaceContribution {
    std::string id;
    std::string name;
    std::string icon;
    std::string description;
};

struct ChatContribution {
    std::string title;
    std::optional<std::string> instructions;
};

struct AgentContribution {
    std::string name;
    std::optional<std::string> identity;
    std::optional<std::string> instructions;
};

struct Contributes {
    std::vector<BackgroundContribution> backgrounds;
    std::vector<SurfaceContribution> surfaces;
    std::optional<std::string> knowledge;
    std::optional<ChatContribution> chat;
    std::optional<AgentContribution> agent;
};

struct PluginManifest {
    std::string id;
    std::string name;
    std::string version;
    std::string description;
    std::string icon;
    std::string author;
    std::optional<std::string> entry;
    std::vector<std::string> permissions;
    Contributes contributes;
    std::vector<std::string> activation_events;
    // "user" or "builtin": set by the loader, never read from the file.
    std::string source;

    // The strict reader: text that is not JSON, a repeated key, a missing
    // required key or a wrong type fails; unknown keys are ignored.
    static Result<PluginManifest> read(std::string_view text);
};

// The written form: every object's keys in byte order, defaults as values.
nlohmann::json plugin_manifest_json(const PluginManifest& manifest);

// Each gives none when the rule holds, else its sentence (the id rule,
// validate_plugin_id, lives in plugins/plugin_id.hpp).
std::optional<std::string> validate_plugin_path(std::string_view label, std::string_view path);
std::optional<std::string> validate_plugin_manifest(const PluginManifest& manifest);
// The first path the manifest names (entry, wallpaper entries, knowledge,
// texts) that lies under a dot name, with why it is never served and what to
// do, for the install's refusal and the listing of a plugin.json edited since.
std::optional<std::string> unserved_plugin_path(const PluginManifest& manifest);

}  // namespace quorvane::server
