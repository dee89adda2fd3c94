#pragma once
// The manifests that carry a project's version: package.json, Cargo.toml,
// pyproject.toml, tauri.conf.json and plugin.json. Reading finds the version
// a manifest declares; rewriting replaces exactly the bytes of that value and
// keeps every other byte of the file (order, comments, spacing); discovery
// lists the manifests near the project root.
//
// Paths are relative to the project root, with "/" as separator, and must be
// plain paths inside the project (no "..", no leading "/", no "\" or ":").
// Refusals meant for the user are Error::Kind::Other sentences.
//
//   auto v = QV_TRY(read_declared_version(root, "web/package.json"));   // "1.2.0"
//   QV_TRY(write_declared_version(root, "web/package.json", "1.3.0"));
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane/core/core_error.hpp"

namespace quorvane::core {

enum class ManifestKind : std::uint8_t { PackageJson = 0, CargoToml = 1, Pyproject = 2, TauriConf = 3, PluginJson = 4 };

// By the last "/"-component alone, exact case: "sub/package.json" is one,
// "Package.json" none.
std::optional<ManifestKind> manifest_kind(std::string_view relative_path);

// "package-json", "cargo-toml", "pyproject", "tauri-conf", "plugin-json".
std::string_view manifest_kind_word(ManifestKind kind);

// Not empty, not starting with "/", without "\" or ":", without empty or ".."
// components ("." is fine).
bool is_plain_relative_path(std::string_view path);

// The byte range [first, second) of the characters between the quotes of the
// top-level string member "version" of a JSON text, found by one pass over
// the text (nested members and string values that read "version" do not
// count). None when there is no such string member, or the member's value is
// not a string.
std::optional<std::pair<std::size_t, std::size_t>> find_json_version(std::string_view text);

// The version text the manifest declares, as written (JSON escapes are not
// decoded); none when it declares none. Errors: Other "{path}: not a known
// manifest" (or the plain-path sentence), Io when the file cannot be read,
// Parse "{path}: {reader's message}" when it is not JSON or TOML.
Result<std::optional<std::string>> read_declared_version(const std::filesystem::path& project_root,
                                                         std::string_view relative_path);

// Replaces the declared version with `version` and writes the file back
// through a temporary file and a rename (its permission bits kept). Errors as
// for reading, and Other "{path}: has no top-level \"version\"" (JSON kinds)
// or "{path}: declares no version of its own" (TOML kinds).
Status write_declared_version(const std::filesystem::path& project_root, std::string_view relative_path,
                              std::string_view version);

// The manifests that declare a version, found by the ignore-aware walk to
// depth 3 (the root's own files are depth 1) without entering dist, venv,
// build, .venv, target, vendor or node_modules: relative paths, shallow
// first, then by bytes.
std::vector<std::string> discover_version_files(const std::filesystem::path& project_root);

}  // namespace quorvane::core
