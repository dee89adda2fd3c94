#pragma once
// Cutting a release: the new version goes into every configured manifest,
// tracked Cargo lock files are refreshed, a changelog entry is written from
// the commits since the last release, exactly these files are committed with
// "chore(release): <tag>", an annotated tag marks the commit, and a push
// follows when asked. Until the commit is made, any failure puts every file
// back as it was and unstages it.
//
//   ReleaseRequest request;
//   request.bump = BumpKind::Minor;
//   auto outcome = QV_TRY(release_version(root, request));   // outcome.tag == "v1.3.0"
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/core/core_error.hpp"
#include "quorvane/core/services/version/version_status.hpp"

namespace quorvane::core {

struct ReleaseRequest {
    std::optional<std::string> version;  // as the user typed it
    std::optional<BumpKind> bump;
    bool push = false;
    // Settings for a project that has none yet; ignored otherwise.
    std::optional<VersionConfig> config;
};

struct ReleaseOutcome {
    std::string version;  // no prefix
    std::string tag;
    std::string commit;  // abbreviated hash of the release commit
    std::optional<std::string> changelog;
    bool pushed = false;
    std::optional<std::string> push_error;
    VersionStatus status;  // after the release
};

// Members in their fixed order; absent values as null.
nlohmann::ordered_json release_outcome_json(const ReleaseOutcome& outcome);

Result<ReleaseOutcome> release_version(const std::filesystem::path& project_root, const ReleaseRequest& request);

// "## <tag> — <date>" and the Breaking, Features, Fixes and Performance
// sections of the commits (or "No user-facing changes.").
std::string render_changelog_entry(std::string_view tag, std::string_view date,
                                   const std::vector<CommitRecord>& commits);

// The changelog with `entry` put before the newest release heading ("## "),
// one blank line on each side; a fresh file gets the standard header.
std::string prepend_changelog_entry(const std::optional<std::string>& current, std::string_view entry);

// A subject of at most 160 characters as it is; a longer one cut at a word
// (when a space lies at byte 81 or later) or at 160 characters, trailing
// " ,-:;" removed, and "…" appended.
std::string shorten_subject(std::string_view subject);

// One file's bytes before the release, or the mark that it did not exist.
struct FileSnapshot {
    std::string path;
    std::optional<std::string> bytes;
};

// Puts every file back (or removes one that did not exist); failures are ignored.
void restore_snapshot(const std::filesystem::path& project_root, const std::vector<FileSnapshot>& snapshot);

}  // namespace quorvane::core
