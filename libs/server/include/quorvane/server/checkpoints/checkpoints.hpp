#pragma once
// Checkpoints: snapshots of a project's whole tree, each a commit in a git
// repository of its own.
//
// The repository is the bare repository `checkpoints` in the project's
// workspace folder (~/.quorvane/WORKSPACE/<project id>/checkpoints), never
// inside the project: the project's own `.git`, if any, is not touched. Each
// operation opens it with the project root as its work tree for that handle
// only (no link file in the project, no configuration change), and creates it
// with its ignore defaults (info/exclude) on first use.
//
//   auto made = QV_TRY(checkpoints_create(root, {.label = "before refactor", .kind = "manual"}));
//   auto changes = QV_TRY(checkpoints_diff(root, made.checkpoint.id));   // what a restore would do
//   auto restored = QV_TRY(checkpoints_restore(root, made.checkpoint.id));
//
// Every operation blocks on disk work (run it on the blocking pool) and holds
// the module's one process-wide lock for its whole run, so checkpoint work of
// all kinds runs one at a time. History is linear and never rewritten: a
// restore adds up to two commits (a "pre-restore" safety snapshot and the
// restored state) on top of HEAD.
//
// Checkpoint ids are 40 hexadecimal digits; any other text is refused before
// it reaches libgit2 (no revision expressions, no abbreviations).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"
#include "quorvane/server/common/api_error.hpp"

namespace quorvane::server {

// The metadata stored in each checkpoint's commit message.
struct CheckpointMeta {
    std::string label{};
    std::string kind{};
    std::optional<std::string> conversation_id{};
    std::optional<std::string> turn_id{};
    std::optional<std::string> restored_from{};

    bool operator==(const CheckpointMeta&) const = default;
};

// One checkpoint as reported.
struct CheckpointSummary {
    std::string id;  // 40 lower-case hexadecimal digits
    std::string label{};
    std::string kind{};
    std::optional<std::string> conversation_id{};
    std::optional<std::string> turn_id{};
    std::optional<std::string> restored_from{};
    std::int64_t created_at = 0;      // commit time in seconds * 1000
    std::uint64_t files_changed = 0;  // deltas against the first parent (all files for the first)

    bool operator==(const CheckpointSummary&) const = default;
};

// What restoring a checkpoint would do to one file.
enum class CheckpointAction : std::uint8_t { Create, Delete, Overwrite };
std::string_view checkpoint_action_name(CheckpointAction action);  // "create", "delete", "overwrite"

struct CheckpointChange {
    std::string path;  // relative to the project root, '/'-separated, invalid UTF-8 replaced
    CheckpointAction action = CheckpointAction::Overwrite;

    bool operator==(const CheckpointChange&) const = default;
};

// An entry of the work tree a snapshot left out, and why.
struct CheckpointSkipped {
    std::string path;  // relative to the project root, '/'-separated, invalid UTF-8 replaced
    std::string why;

    bool operator==(const CheckpointSkipped&) const = default;
};

// The reasons a snapshot leaves an entry out.
inline constexpr std::string_view kSkippedVanished = "vanished while the checkpoint was taken";
inline constexpr std::string_view kSkippedTooDeep = "nested more than 99 folders deep";
inline constexpr std::string_view kSkippedUnstorable = "a name git refuses to store";

struct CheckpointCreated {
    CheckpointSummary checkpoint;
    bool unchanged = false;  // the tree equals HEAD's: `checkpoint` is that existing one
    // A file that vanished between the listing and its reading, a folder
    // deeper than the walk goes: left out, the checkpoint made without them.
    std::vector<CheckpointSkipped> skipped{};
};

// A restore that began and never finished (the server was killed, or the
// checkout failed part-way): the tree may hold files of both states.
struct RestoreCutShort {
    std::string restoring;        // the checkpoint being restored
    std::string pre_restore;      // the safety checkpoint of the tree before it
    std::int64_t started_at = 0;  // ms since the epoch

    bool operator==(const RestoreCutShort&) const = default;
};

struct CheckpointRestored {
    std::string restored_to;       // the restored checkpoint's full id
    CheckpointSummary checkpoint;  // the checkpoint that records the restored state
    std::uint64_t files_changed = 0;
};

// A failed checkpoint operation is an ApiError whose sentence begins
// "Checkpoint error: ": BadRequest for an id that is not 40 lowercase
// hexadecimal digits, NotFound for one that names no checkpoint, Internal
// otherwise (libgit2's message followed by "; class=<Name> (<n>)" and, for its
// specific codes, "; code=<Name> (<n>)"; the operating system's message; or why
// the workspace folder is unknown).
// The error of a failed checkpoint operation, as described above: the one
// table answers it 500 with its label before the sentence.
inline Error checkpoint_error(std::string sentence) {
    return Error(Error::Kind::Internal, std::move(sentence)).labelled("Checkpoint error: ");
}

// The newest checkpoints, at most `limit`, newest first. Creates the
// repository when the project has none (and answers an empty list).
ApiResult<std::vector<CheckpointSummary>> checkpoints_list(const std::filesystem::path& root, std::size_t limit);
// Stages the whole work tree and commits it with `meta`; an unchanged tree
// makes no commit and answers the HEAD checkpoint with `unchanged` true.
ApiResult<CheckpointCreated> checkpoints_create(const std::filesystem::path& root, const CheckpointMeta& meta);
// What restoring checkpoint `id` would change in the current work tree.
ApiResult<std::vector<CheckpointChange>> checkpoints_diff(const std::filesystem::path& root, std::string_view id);
// Snapshot ("pre-restore"), check out checkpoint `id` (untracked files that
// are not ignored are removed), snapshot again ("restore <8 hex>"). From the
// safety snapshot until the restore is recorded, a marker in the repository
// folder names both checkpoints; a restore that completes removes it (any
// earlier one's too), so a marker found later means a restore cut short.
ApiResult<CheckpointRestored> checkpoints_restore(const std::filesystem::path& root, std::string_view id);
// The restore cut short that the marker names, if any (waits for a restore
// running in this process).
ApiResult<std::optional<RestoreCutShort>> checkpoints_restore_cut_short(const std::filesystem::path& root);
// Forgets a restore cut short (the user has seen it); false when none was marked.
ApiResult<bool> checkpoints_dismiss_restore_cut_short(const std::filesystem::path& root);

// ---- forms -------------------------------------------------------------------

// True for exactly 40 lowercase hexadecimal digits, the form a checkpoint's
// id is written in. Only such a text is looked up, so an id is never read as
// an abbreviation, a revision expression ("HEAD~1", ":/text", "@{1}") or an
// option ("-x").
bool is_checkpoint_id(std::string_view id);

// The repository folder of a project: project_workspace_dir(root)/checkpoints.
ApiResult<std::filesystem::path> checkpoint_repo_dir(const std::filesystem::path& root);

// The header with which GET /api/checkpoints names a restore cut short.
inline constexpr std::string_view kRestoreCutShortHeader = "X-Quorvane-Restore-Cut-Short";

// The marker of a running restore in the repository folder, its text and its reading
// (a marker that does not read still names a restore cut short, with empty ids).
std::filesystem::path restore_marker_path(const std::filesystem::path& repo_dir);
std::string restore_marker_text(const RestoreCutShort& restore);
RestoreCutShort read_restore_marker(std::string_view text);

// The text of a new repository's info/exclude; the anchored Unity lines
// only for a Unity project.
std::string checkpoint_ignore_defaults(bool unity_project);

// The commit message: the label, two line feeds, the meta as compact JSON
// (label, kind, then the optional ids that are set).
std::string checkpoint_message(const CheckpointMeta& meta);
// The meta read back from a commit message; a message without readable
// metadata gives its first line as label and nothing else.
CheckpointMeta read_checkpoint_message(std::string_view message);

// JSON forms of the replies, members in record order, optional ids left out
// when not set.
nlohmann::ordered_json checkpoint_summary_json(const CheckpointSummary& summary);
nlohmann::ordered_json checkpoint_change_json(const CheckpointChange& change);
nlohmann::ordered_json checkpoint_created_json(const CheckpointCreated& created);
nlohmann::ordered_json checkpoint_restored_json(const CheckpointRestored& restored);
nlohmann::ordered_json restore_cut_short_json(const RestoreCutShort& restore);

}  // namespace quorvane::server
