#pragma once
// The version state of a project, recomputed from the settings file, the
// manifests and the repository on every call: which files carry the version
// and what they say, the repository's state, the recent releases, the
// commits since the last one, the proposed next version and the three
// candidates a user can pick.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/core/core_error.hpp"
#include "quorvane/core/services/version/git_runner.hpp"
#include "quorvane/core/services/version/manifests.hpp"
#include "quorvane/core/services/version/version_config.hpp"
#include "quorvane/core/services/version/version_number.hpp"

namespace quorvane::core {

struct VersionFileStatus {
    std::string path;
    std::optional<ManifestKind> kind;
    std::optional<std::string> version;
    // The file carries the project's version: configured, or (without
    // settings) in the default selection.
    bool tracked = false;
    std::optional<std::string> error;
};

struct GitState {
    bool repo = false;
    bool has_commits = false;
    std::uint64_t dirty = 0;
    std::vector<std::string> blocked;  // changed paths a release would write
    std::uint64_t total_commits = 0;
};

struct NextRelease {
    std::string version;
    std::optional<BumpKind> bump;
    std::string reason;
};

struct Bumps {
    std::string patch;
    std::string minor;
    std::string major;
};

struct VersionStatus {
    bool configured = false;
    VersionConfig config;
    std::vector<VersionFileStatus> files;
    std::optional<std::string> current;
    bool mismatch = false;
    GitState git;
    std::vector<ReleaseRecord> releases;  // at most 30, greatest first
    std::vector<CommitRecord> commits;    // since the last release, oldest first
    std::optional<NextRelease> next;
    Bumps bumps;
};

// The answered forms, members in their fixed order, absent values as null.
nlohmann::ordered_json release_record_json(const ReleaseRecord& release);
nlohmann::ordered_json commit_record_json(const CommitRecord& commit);
nlohmann::ordered_json version_status_json(const VersionStatus& status);

// Errors end the call only for an unreadable settings file and a failing
// `git tag` or `git log`; everything else degrades (see the members).
Result<VersionStatus> version_status(const std::filesystem::path& project_root);

// Checks, writes the settings file, and answers the new status; a failed
// check writes nothing.
Result<VersionStatus> save_version_settings(const std::filesystem::path& project_root, const VersionConfig& config);

// What a release writes: the configured files, CHANGELOG.md when the
// changelog is on, then the tracked Cargo lock files beside them.
std::vector<std::string> release_paths(const std::filesystem::path& project_root, const VersionConfig& config);

// The bump the commits since the last release call for, with its reason
// ("2 fixes", "1 new feature", "3 breaking changes"; below 1.0 a breaking
// change is a minor step).
std::optional<std::pair<BumpKind, std::string>> suggest_bump(const VersionNumber& last_release,
                                                             const std::vector<CommitRecord>& commits);

}  // namespace quorvane::core
