#pragma once
// The user-scope settings files of the provider and speech areas
// (providers.json, custom-models.json, favorite-models.json, speech-keys.json) and the kept catalogs: where
// they lie, how their text is read, and how they are replaced.
//
// Every file is replaced whole through base::write_file_atomic, created 0600
// (keys live in some of them), after its missing parent folders are made.
// Each file has one process-wide lock that its owner holds across every
// read-change-write, so two overlapping changes never lose one another.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"

namespace quorvane::server::settings {

// ~/.quorvane/USER/<name>; creates nothing.
Result<std::filesystem::path> user_scope_file(std::string_view name);

// The file's text; none when it is missing (or its metadata cannot be read)
// or holds only white space. Read failures pass up unchanged.
Result<std::optional<std::string>> read_text(const std::filesystem::path& path);

// Replaces the file with `bytes`: parent folders made when missing, a 0600
// temporary file renamed over the target.
Status replace(const std::filesystem::path& path, std::string_view bytes);

// The value as pretty JSON with a two-space indent and no final line break;
// Error::Kind::InvalidInput "<label>: <why>" when it cannot be written
// (text that is not UTF-8).
Result<std::string> pretty_json(const nlohmann::ordered_json& value, std::string_view label);

}  // namespace quorvane::server::settings
