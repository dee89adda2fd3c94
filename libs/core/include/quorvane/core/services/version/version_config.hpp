#pragma once
// A project's version settings, kept in `.quorvane-version.json` in the
// project root: which manifests carry the version, how the next version is
// proposed, the prefix of release tags and whether releases write a
// changelog. The same reader serves the settings file and the `config`
// members of the version requests.
//
//   {
//     "files": ["package.json"],
//     "mode": "suggest",
//     "tag_prefix": "v",
//     "changelog": true
//   }
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/core/core_error.hpp"

namespace quorvane::core {

inline constexpr std::string_view kVersionSettingsFile = ".quorvane-version.json";

enum class VersionMode : std::uint8_t { Manual = 0, Suggest = 1, Auto = 2 };

// "manual", "suggest", "auto".
std::string_view version_mode_word(VersionMode mode);
std::optional<VersionMode> version_mode_from_word(std::string_view word);

// "v".
std::string default_tag_prefix();

struct VersionConfig {
    std::vector<std::string> files;
    VersionMode mode = VersionMode::Suggest;
    std::string tag_prefix = default_tag_prefix();
    bool changelog = true;

    bool operator==(const VersionConfig&) const = default;
};

// The members in the order they are written.
inline constexpr std::string_view kVersionConfigMembers[] = {"files", "mode", "tag_prefix", "changelog"};

// The four members, in that order.
nlohmann::ordered_json version_config_json(const VersionConfig& config);

// Reads the JSON form: `files` required, the others defaulted when absent,
// unknown members ignored. The message names the problem the way the request
// readers do ("missing field `files`", "unknown variant `Suggest`, expected
// one of `manual`, `suggest`, `auto`", "invalid type: …"). Repeated members
// are the text reader's to refuse.
Result<VersionConfig> version_config_from_json(const nlohmann::ordered_json& value);

// None when the settings file's metadata cannot be read (no file). Errors:
// Io when it cannot be read, Parse ".quorvane-version.json: …" when it is not
// one VersionConfig (a repeated member included), Other when its tag prefix
// begins with "-" (git would read the tag names as options).
Result<std::optional<VersionConfig>> read_version_config(const std::filesystem::path& project_root);

// Two-space indented JSON and a line feed, through a temporary file and a
// rename (permission bits kept).
Status write_version_config(const std::filesystem::path& project_root, const VersionConfig& config);

// Checks before the settings are stored, stopping at the first problem (an
// Other sentence, or the manifest reader's error): at least one file; each a
// plain path inside the project whose manifest declares a version number;
// a tag prefix without white space, any of ~ ^ : ? * [ \, or a leading "-".
Status validate_version_config(const std::filesystem::path& project_root, const VersionConfig& config);

}  // namespace quorvane::core
