#pragma once
// What plugins get from the server besides their pages: a small key-value
// store per plugin (USER/plugin-data/<id>/<key>.json, compact JSON up to
// 1 MiB, null deletes) and their knowledge (Markdown notes, the chat's and the
// agent's texts), read from files inside the plugin folder under size caps.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"

namespace quorvane::server {

inline constexpr std::size_t kMaxPluginValueBytes = 1048576;

std::filesystem::path plugin_data_root();
// After the id rule and the key rule (1-64 of letters, digits, '-', '_').
Result<std::filesystem::path> plugin_data_path(std::string_view id, std::string_view key);
Result<std::optional<nlohmann::json>> read_plugin_value(std::string_view id, std::string_view key);
Status write_plugin_value(std::string_view id, std::string_view key, const nlohmann::json& value);
Result<bool> delete_plugin_value(std::string_view id, std::string_view key);

// The canonical path of a file or folder inside the plugin folder:
// InvalidInput "illegal path" for anything but plain names, PermissionDenied
// "path escapes plugin" when links lead out, and NotFound, as for a file
// that is not there, for a dot entry (by the name asked for or by where it
// really lies).
// A relative path of plain names ("/" and "\\" separate, repeats and inner
// "." dropped); none for a leading "." or "/", any "..", or a drive.
std::optional<std::filesystem::path> plain_relative_path(std::string_view text);
Result<std::filesystem::path> resolve_in_plugin(const std::filesystem::path& folder, std::string_view relative);

// {"agent","chatTitle","instructions","notes","skipped"} of an installed plugin.
Result<nlohmann::json> load_plugin_knowledge(std::string_view id);

}  // namespace quorvane::server
