#pragma once
// The companion's name: the agent id in a `.halvek-agent` file of the active
// project's root or a folder above it, looked up in the agent registry at
// {HALVEK_BASE}/registry/{id} (2 s limit); the registry's `name` with the
// "-raven" suffix, and its `title`.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace quorvane::server {

// The id of the nearest agent file from `folder` upward; the search stops at
// the first regular file, which must hold only ASCII letters, digits and "-"
// (trimmed). Folders named `.halvek-agent` are passed over.
std::optional<std::string> find_agent_id(const std::filesystem::path& folder);

// The registry answer's name (with "-raven") and optional title.
std::optional<std::pair<std::string, std::optional<std::string>>> registry_name(const nlohmann::json& answer);

// {"name":..,"title":..} for the project root, nulls on any failure.
nlohmann::ordered_json house_name_for(const std::optional<std::filesystem::path>& project_root);

}  // namespace quorvane::server
