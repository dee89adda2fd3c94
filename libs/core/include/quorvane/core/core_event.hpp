#pragma once
// The studio's live events. Each event reaches the page's event stream as
// {"type": "<kind name>", "payload": {<the kind's fields in order>}}; an
// absent optional text is written as null and every field is always written.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quorvane::core {

// What happened to a file on disk: "created", "modified" or "deleted".
enum class FileChangeKind { Created, Modified, Deleted };
std::string_view file_change_kind_word(FileChangeKind kind);

namespace events {

struct IndexScanStarted {
    std::string root;
};
struct IndexStarted {
    std::string root;
    std::uint64_t files_found = 0;
};
struct IndexFileProcessed {
    std::string path;
    std::string language;
    std::uint64_t symbols_count = 0;
    std::uint64_t relations_count = 0;
    bool skipped = false;
    std::uint64_t file_index = 0;
    std::uint64_t files_found = 0;
};
struct IndexRelationsResolved {
    std::uint64_t file_imports_resolved = 0;
};
struct IndexCompleted {
    std::uint64_t files_found = 0;
    std::uint64_t files_indexed = 0;
    std::uint64_t files_skipped = 0;
    std::uint64_t directories_indexed = 0;
    std::uint64_t symbols_extracted = 0;
    std::uint64_t relations_extracted = 0;
    std::uint64_t duration_ms = 0;
};
struct IndexFailed {
    std::string root;
    std::string error;
};
struct FileChanged {
    std::string path;
    FileChangeKind kind = FileChangeKind::Modified;
};
struct StoreFileUpserted {
    std::int64_t file_id = 0;
    std::string path;
    std::optional<std::string> language;
    std::uint64_t error_count = 0;
};
struct StoreFileRemoved {
    std::string path;
};
struct StoreDirectoryCreated {
    std::int64_t directory_id = 0;
    std::string path;
};
struct StoreDirectoryRemoved {
    std::string path;
};
struct WatchStarted {
    std::string root;
};
struct WatchFileReindexed {
    std::string path;
    FileChangeKind kind = FileChangeKind::Modified;
    std::uint64_t symbols_count = 0;
};
struct ProjectOpened {
    std::string path;
    std::string label;
    bool indexed = false;
};
struct ProjectAdded {
    std::string path;
    std::string label;
};
struct ProjectRemoved {
    std::string path;
};
struct ClaudeImportProgress {
    std::string job_id;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::string title;
    std::uint64_t imported = 0;
    std::uint64_t skipped = 0;
    std::uint64_t failed = 0;
    std::uint64_t rows_added = 0;
};
struct ClaudeImportCompleted {
    std::string job_id;
    std::uint64_t total = 0;
    std::uint64_t imported = 0;
    std::uint64_t skipped = 0;
    std::uint64_t failed = 0;
    std::uint64_t rows_added = 0;
    bool cancelled = false;
    std::uint64_t duration_ms = 0;
};
struct MemoryIngestProgress {
    std::string job_id;
    nlohmann::ordered_json snapshot;
};
struct MemoryIngestCompleted {
    std::string job_id;
    std::string status;
    std::uint64_t total = 0;
    std::uint64_t slept = 0;
    std::uint64_t skipped = 0;
    std::uint64_t failed = 0;
    std::uint64_t created = 0;
    std::uint64_t updated = 0;
    std::uint64_t duration_ms = 0;
};
// `value` is null when the preference was removed.
struct PreferenceChanged {
    std::string key;
    nlohmann::ordered_json value;
    std::optional<std::string> origin;
};
struct BrowserSignInFinished {
    bool ok = false;
    std::optional<std::string> message;
};
struct StudioToolRequested {
    std::string id;
    std::string name;
    nlohmann::ordered_json input;
    std::optional<std::string> conversation_id;
    std::optional<std::string> agent_id;
};
struct AgentTurnStarted {
    std::string conversation_id;
    std::string lane;
};
struct ScriptRunChanged {
    nlohmann::ordered_json run;
};
struct SavedScriptsChanged {
    std::string project;
};
struct ProjectApiChanged {
    std::string project;
};
// A plugin was installed or uninstalled: every window reads the list again.
struct PluginsChanged {
    std::string plugin;
};
// A conversation (or a plugin's chat) was deleted: every window with it
// open closes its tab and saves nothing more of it.
struct ConversationDeleted {
    std::string conversation;
};
// A conversation (or a plugin's chat) was saved at `revision`: a window with
// it open that has not read that revision reads it and merges it in.
struct ConversationSaved {
    std::string conversation;
    std::int64_t revision = 0;
};
// A registered project was given another label: every window showing it
// (its menu, its root tab, the project list) takes the new one.
struct ProjectRenamed {
    std::string path;
    std::string label;
};
// The open project's folder is no longer there as itself (renamed, moved or
// deleted, or a link put in its place) while the project is open: every
// window says so and saves nothing into it.
struct ProjectFolderGone {
    std::string path;
};
// That folder is back where it was: every window takes the project up again.
struct ProjectFolderBack {
    std::string path;
};

}  // namespace events

// One event: a tagged union of the 33 kinds, in this order.
using CoreEventData = std::variant<
    events::IndexScanStarted, events::IndexStarted, events::IndexFileProcessed, events::IndexRelationsResolved,
    events::IndexCompleted, events::IndexFailed, events::FileChanged, events::StoreFileUpserted,
    events::StoreFileRemoved, events::StoreDirectoryCreated, events::StoreDirectoryRemoved, events::WatchStarted,
    events::WatchFileReindexed, events::ProjectOpened, events::ProjectAdded, events::ProjectRemoved,
    events::ClaudeImportProgress, events::ClaudeImportCompleted, events::MemoryIngestProgress,
    events::MemoryIngestCompleted, events::PreferenceChanged, events::BrowserSignInFinished,
    events::StudioToolRequested, events::AgentTurnStarted, events::ScriptRunChanged, events::SavedScriptsChanged,
    events::ProjectApiChanged, events::PluginsChanged, events::ConversationDeleted, events::ConversationSaved,
    events::ProjectRenamed, events::ProjectFolderGone, events::ProjectFolderBack>;

struct CoreEvent {
    CoreEventData data;

    CoreEvent() = default;
    template <typename Kind>
    requires std::is_constructible_v<CoreEventData, Kind&&> &&(!std::is_same_v<std::remove_cvref_t<Kind>, CoreEvent>)
        CoreEvent(Kind&& kind)  // NOLINT(google-explicit-constructor)
        : data(std::forward<Kind>(kind)) {}

    // The kind's name: "IndexScanStarted", "FileChanged", ...
    std::string_view type_name() const;
    // {"type": ..., "payload": {...}} with the payload's fields in order.
    nlohmann::ordered_json to_json() const;
    // The compact JSON text of to_json().
    std::string to_json_text() const;

    template <typename Kind>
    const Kind* get_if() const {
        return std::get_if<Kind>(&data);
    }
};

}  // namespace quorvane::core
