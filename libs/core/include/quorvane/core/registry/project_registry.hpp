#pragma once
// The project registry: the user-wide list of project folders the studio
// knows, kept in ~/.quorvane/projects.json.
//
// Every operation takes the registry file's path, reads the whole file,
// changes the list in memory and, when something changed, writes the whole
// file back (crash-safe replacement). Operations of this process take turns
// on one lock, so two overlapping read-modify-write cycles never lose an
// update. There is no cached copy.
//
// Reading: a missing file is an empty list. A file that exists but cannot be
// read or parsed is renamed to projects.json.damaged (replacing an older
// one), an error line is logged and the list starts empty; if it cannot be
// set aside the operation fails, so an unreadable registry is never replaced
// by an empty one. `versioned` and `git_remote` are recomputed from the
// folder on every read and never taken from the file.
//
//   auto registry = QV_TRY(project_registry_path());
//   auto entry = QV_TRY(add_project(registry, "/home/me/shop", std::nullopt));
//   auto opened = QV_TRY(registry_set_active(registry, entry.path));
//   // opened.entry.active == true; opened.index_db is the project's quorvane.db
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/core/core_error.hpp"
#include "quorvane/core/registry/registry_top.hpp"

namespace quorvane::core {

// One known project. Members in the order they are written.
struct ProjectEntry {
    std::string path;  // canonical absolute folder; the key, compared byte for byte
    std::string label;
    bool active = false;
    std::string added_at;        // RFC 3339, UTC, "+00:00"
    std::string last_opened_at;  // RFC 3339, UTC, "+00:00"
    bool indexed = false;
    bool plugin = false;
    bool house = false;
    bool versioned = false;                 // computed: <path>/.quorvane-version.json is a file
    std::optional<std::string> git_remote;  // computed: read_git_remote(path)

    bool operator==(const ProjectEntry&) const = default;

    // All ten members in the order above; git_remote null when absent.
    nlohmann::ordered_json to_json() const;
};

using ProjectRegistry = ProjectRegistryOf<ProjectEntry>;

// The reader of one element of "projects": path, label, active, added_at,
// last_opened_at and indexed are required; plugin and house default to
// false; versioned, git_remote and other members are ignored. An element may
// also be an array of the members in the order above (six to eight of them).
Result<ProjectEntry> read_project_entry(const nlohmann::json& element);

// The registry text to entries (Parse error with the reader's place).
Result<std::vector<ProjectEntry>> parse_project_registry_text(std::string_view text);

// {"projects": [...]} with two-space indentation and no final line break.
std::string project_registry_text(const std::vector<ProjectEntry>& entries);

// RFC 3339 in UTC with "+00:00": the fraction has 3, 6 or 9 digits (as few as
// show it exactly) and is left out when zero, e.g. "2026-01-15T12:00:00.250+00:00".
std::string registry_timestamp(std::chrono::system_clock::time_point time);

// ~/.quorvane/projects.json; creates ~/.quorvane (Io on failure).
Result<std::filesystem::path> project_registry_path();

// The entries in file order, with versioned and git_remote filled in.
Result<std::vector<ProjectEntry>> load_project_registry(const std::filesystem::path& registry);
Status save_project_registry(const std::filesystem::path& registry, const std::vector<ProjectEntry>& entries);

// The entries, most recently opened first (stable on equal times). Never writes.
Result<std::vector<ProjectEntry>> list_projects(const std::filesystem::path& registry);

// The entry of `folder` (resolved to its canonical path; Other "Cannot
// resolve path: {}" when that fails): the stored one unchanged when present,
// else a new one appended with the trimmed label, or the folder's name.
Result<ProjectEntry> add_project(const std::filesystem::path& registry, const std::filesystem::path& folder,
                                 const std::optional<std::string>& label);

struct ActivatedProject {
    ProjectEntry entry;
    std::filesystem::path index_db;  // index_db_path(entry.path)
};

// Makes `project` the only active entry and stamps its last_opened_at;
// NotFound "Project not in registry: {}" (nothing written) when unknown.
Result<ActivatedProject> registry_set_active(const std::filesystem::path& registry, std::string_view project);
// Clears every active mark; writes only when one was set.
Status registry_clear_active(const std::filesystem::path& registry);
// The first active entry, or none. Never writes.
Result<std::optional<ProjectEntry>> registry_active_project(const std::filesystem::path& registry);

// Set the flag (also when unchanged) and return the entry; NotFound when unknown.
Result<ProjectEntry> set_project_plugin(const std::filesystem::path& registry, std::string_view project, bool flag);
Result<ProjectEntry> set_project_house(const std::filesystem::path& registry, std::string_view project, bool flag);

// Other "Project name cannot be empty" for a blank label (before reading);
// NotFound when unknown.
Result<ProjectEntry> rename_project(const std::filesystem::path& registry, std::string_view project,
                                    std::string_view label);

// Unknown projects are no error; nothing is written when nothing changes.
Status mark_project_indexed(const std::filesystem::path& registry, std::string_view project);
Status clear_project_indexed(const std::filesystem::path& registry, std::string_view project);

// Whether the entry of `folder` (canonical when it resolves, else as given)
// is marked house.
Result<bool> is_house_project(const std::filesystem::path& registry, const std::filesystem::path& folder);

// Removes every entry with that path; NotFound when there is none.
Status remove_project(const std::filesystem::path& registry, std::string_view project);

}  // namespace quorvane::core
