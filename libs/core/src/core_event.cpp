/*
 * Turns a core event into a JSON object with its type name and a payload of its fields.
 * CoreEvent::to_json() takes the name from a table by the variant's index and the payload from the
 * overload for the type the variant holds. A new event type therefore needs both an overload and a
 * table entry at the matching place. The objects keep the order in which their keys are written
 * here.
 */
#include "quorvane/core/core_event.hpp"

#include <array>

namespace quorvane::core {

using nlohmann::ordered_json;

// These words go into the payloads of FileChanged and WatchFileReindexed, so changing one changes
// what readers of the JSON see.
std::string_view file_change_kind_word(FileChangeKind kind) {
    switch (kind) {
        case FileChangeKind::Created: return "created";
        case FileChangeKind::Modified: return "modified";
        case FileChangeKind::Deleted: return "deleted";
    }
    // Reached only by a value outside the enum; it is reported as a plain modification.
    return "modified";
}

namespace {

// A missing text becomes JSON null, so the key is present either way. An empty text stays an empty
// string.
ordered_json optional_text(const std::optional<std::string>& text) {
    return text ? ordered_json(*text) : ordered_json(nullptr);
}

using namespace events;

// The double braces matter even for one field: the inner pair is a key with its value, and a list
// made only of such pairs becomes an object. With single braces the result would be an array of
// two strings.
ordered_json payload(const IndexScanStarted& e) { return {{"root", e.root}}; }
ordered_json payload(const IndexStarted& e) { return {{"root", e.root}, {"files_found", e.files_found}}; }
// Carries files_found along with file_index, so a reader can show progress from this event alone,
// without having kept the IndexStarted one.
ordered_json payload(const IndexFileProcessed& e) {
    return {{"path", e.path},
            {"language", e.language},
            {"symbols_count", e.symbols_count},
            {"relations_count", e.relations_count},
            {"skipped", e.skipped},
            {"file_index", e.file_index},
            {"files_found", e.files_found}};
}
ordered_json payload(const IndexRelationsResolved& e) { return {{"file_imports_resolved", e.file_imports_resolved}}; }
ordered_json payload(const IndexCompleted& e) {
    return {{"files_found", e.files_found},
            {"files_indexed", e.files_indexed},
            {"files_skipped", e.files_skipped},
            {"directories_indexed", e.directories_indexed},
            {"symbols_extracted", e.symbols_extracted},
            {"relations_extracted", e.relations_extracted},
            {"duration_ms", e.duration_ms}};
}
ordered_json payload(const IndexFailed& e) { return {{"root", e.root}, {"error", e.error}}; }
ordered_json payload(const FileChanged& e) { return {{"path", e.path}, {"kind", file_change_kind_word(e.kind)}}; }
// The language may be null here, unlike in IndexFileProcessed, which writes its language directly.
ordered_json payload(const StoreFileUpserted& e) {
    return {{"file_id", e.file_id},
            {"path", e.path},
            {"language", optional_text(e.language)},
            {"error_count", e.error_count}};
}
ordered_json payload(const StoreFileRemoved& e) { return {{"path", e.path}}; }
ordered_json payload(const StoreDirectoryCreated& e) { return {{"directory_id", e.directory_id}, {"path", e.path}}; }
ordered_json payload(const StoreDirectoryRemoved& e) { return {{"path", e.path}}; }
ordered_json payload(const WatchStarted& e) { return {{"root", e.root}}; }
// Uses the same kind words as FileChanged and adds the symbol count.
ordered_json payload(const WatchFileReindexed& e) {
    return {{"path", e.path}, {"kind", file_change_kind_word(e.kind)}, {"symbols_count", e.symbols_count}};
}
ordered_json payload(const ProjectOpened& e) { return {{"path", e.path}, {"label", e.label}, {"indexed", e.indexed}}; }
ordered_json payload(const ProjectAdded& e) { return {{"path", e.path}, {"label", e.label}}; }
ordered_json payload(const ProjectRemoved& e) { return {{"path", e.path}}; }
// The running counts of one job. The completed event below repeats the job_id, drops done and
// title, and adds cancelled and duration_ms.
ordered_json payload(const ClaudeImportProgress& e) {
    return {{"job_id", e.job_id},     {"done", e.done},       {"total", e.total},   {"title", e.title},
            {"imported", e.imported}, {"skipped", e.skipped}, {"failed", e.failed}, {"rows_added", e.rows_added}};
}
ordered_json payload(const ClaudeImportCompleted& e) {
    return {
        {"job_id", e.job_id}, {"total", e.total},           {"imported", e.imported},   {"skipped", e.skipped},
        {"failed", e.failed}, {"rows_added", e.rows_added}, {"cancelled", e.cancelled}, {"duration_ms", e.duration_ms}};
}
ordered_json payload(const MemoryIngestProgress& e) { return {{"job_id", e.job_id}, {"snapshot", e.snapshot}}; }
// Shares job_id with the progress events, but spells its counts out as separate keys where those
// carry a single snapshot value.
ordered_json payload(const MemoryIngestCompleted& e) {
    return {{"job_id", e.job_id},   {"status", e.status},   {"total", e.total},
            {"slept", e.slept},     {"skipped", e.skipped}, {"failed", e.failed},
            {"created", e.created}, {"updated", e.updated}, {"duration_ms", e.duration_ms}};
}
ordered_json payload(const PreferenceChanged& e) {
    return {{"key", e.key}, {"value", e.value}, {"origin", optional_text(e.origin)}};
}
ordered_json payload(const BrowserSignInFinished& e) { return {{"ok", e.ok}, {"message", optional_text(e.message)}}; }
// Both ids are optional and come out as null when absent, so a reader must not take them for
// strings unchecked.
ordered_json payload(const StudioToolRequested& e) {
    return {{"id", e.id},
            {"name", e.name},
            {"input", e.input},
            {"conversation_id", optional_text(e.conversation_id)},
            {"agent_id", optional_text(e.agent_id)}};
}
ordered_json payload(const AgentTurnStarted& e) { return {{"conversation_id", e.conversation_id}, {"lane", e.lane}}; }
ordered_json payload(const ScriptRunChanged& e) { return {{"run", e.run}}; }
ordered_json payload(const SavedScriptsChanged& e) { return {{"project", e.project}}; }
ordered_json payload(const ProjectApiChanged& e) { return {{"project", e.project}}; }
ordered_json payload(const PluginsChanged& e) { return {{"plugin", e.plugin}}; }
ordered_json payload(const ConversationDeleted& e) { return {{"conversation", e.conversation}}; }
// Unlike ConversationDeleted, this carries a revision beside the conversation.
ordered_json payload(const ConversationSaved& e) {
    return {{"conversation", e.conversation}, {"revision", e.revision}};
}
ordered_json payload(const ProjectRenamed& e) { return {{"path", e.path}, {"label", e.label}}; }
ordered_json payload(const ProjectFolderGone& e) { return {{"path", e.path}}; }
ordered_json payload(const ProjectFolderBack& e) { return {{"path", e.path}}; }

// Must follow the order of the alternatives in CoreEventData, because the lookup is by index. The
// array's size comes from the variant, so a surplus name fails to compile, but a missing one
// leaves an empty name at the end and swapped names go unnoticed.
constexpr std::array<std::string_view, std::variant_size_v<CoreEventData>> kTypeNames = {
    "IndexScanStarted",     "IndexStarted",          "IndexFileProcessed",    "IndexRelationsResolved",
    "IndexCompleted",       "IndexFailed",           "FileChanged",           "StoreFileUpserted",
    "StoreFileRemoved",     "StoreDirectoryCreated", "StoreDirectoryRemoved", "WatchStarted",
    "WatchFileReindexed",   "ProjectOpened",         "ProjectAdded",          "ProjectRemoved",
    "ClaudeImportProgress", "ClaudeImportCompleted", "MemoryIngestProgress",  "MemoryIngestCompleted",
    "PreferenceChanged",    "BrowserSignInFinished", "StudioToolRequested",   "AgentTurnStarted",
    "ScriptRunChanged",     "SavedScriptsChanged",   "ProjectApiChanged",     "PluginsChanged",
    "ConversationDeleted",  "ConversationSaved",     "ProjectRenamed",        "ProjectFolderGone",
    "ProjectFolderBack",
};

}  // namespace

std::string_view CoreEvent::type_name() const { return kTypeNames[data.index()]; }

// A FileChanged for "/p/a.rs" with kind Modified gives
// {"type":"FileChanged","payload":{"path":"/p/a.rs","kind":"modified"}}.
ordered_json CoreEvent::to_json() const {
    ordered_json json = ordered_json::object();
    json["type"] = type_name();
    // The overload is chosen at compile time for each alternative, so an event type without a
    // payload() declared above this point does not build.
    json["payload"] = std::visit([](const auto& kind) { return payload(kind); }, data);
    return json;
}

// The indent of -1 puts everything on one line, and non-ASCII characters are written as they are,
// not as escapes. An invalid byte comes out as the replacement character U+FFFD; the library's
// default handler would throw instead.
std::string CoreEvent::to_json_text() const {
    // Texts from the file system may hold invalid UTF-8: replace, never throw.
    return to_json().dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace quorvane::core
