#pragma once
// What the studio knows of imported transcripts (import_sources) and the
// cached summaries of transcripts (transcript_scans), both in
// conversations.db, and the session listing of one transcript folder.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quorvane/server/claude_import/transcript.hpp"
#include "quorvane/server/conversations/conversation_error.hpp"

namespace quorvane::server {

struct ImportRecord {
    std::string session_id;
    std::string project_id;
    std::string conversation_id;
    std::string source_path;
    std::int64_t mtime_ns = 0;
    std::int64_t size = 0;
    std::int64_t prompts = 0;
    std::int64_t rows = 0;
    std::string imported_at;
    std::int64_t converter = 1;
};

// The import records by session id, and the command-line session ids of the
// project's own (not imported) conversations.
struct ImportIndex {
    std::map<std::string, ImportRecord, std::less<>> records;
    std::set<std::string, std::less<>> studio_sessions;
};

struct TranscriptScan {
    std::string path;
    std::int64_t mtime_ns = 0;
    std::int64_t size = 0;
    std::string session_id;
    std::string title;
    std::int64_t prompts = 0;
    std::int64_t first_ts_ms = 0;
    std::int64_t last_ts_ms = 0;
    std::optional<std::string> cwd;
    std::int64_t converter = kConverterVersion;
};

enum class SessionImportStatus { New, Imported, Changed, AlreadyInStudio, Elsewhere };
std::string_view to_string(SessionImportStatus status);

struct TranscriptSession {
    std::string session_id;
    std::string path;
    std::string title;
    std::int64_t prompts = 0;
    std::int64_t first_ts_ms = 0;
    std::int64_t last_ts_ms = 0;
    std::uint64_t bytes = 0;
    std::int64_t mtime_ns = 0;
    SessionImportStatus status = SessionImportStatus::New;
    std::optional<std::string> conversation_id;
    std::optional<std::string> project_id;
};
void to_json(base::OrderedJson& out, const TranscriptSession& session);

// Empty without conversation data (nothing is created).
Result<ImportIndex> load_import_index(const std::filesystem::path& root);
// The cached scans whose path begins with `folder_prefix`, by path.
Result<std::map<std::string, TranscriptScan, std::less<>>> load_transcript_scans(const std::filesystem::path& root,
                                                                                 const std::string& folder_prefix);
// Upserts the scans in one transaction.
Status save_transcript_scans(const std::filesystem::path& root, const std::vector<TranscriptScan>& scans);

struct SessionsDescription {
    std::vector<TranscriptSession> sessions;  // newest last entry first
    std::vector<TranscriptScan> fresh_scans;  // what was read anew (to be saved)
};
// Every transcript of the folder with at least one prompt, its summary taken
// from the cache while the file is unchanged and read afresh otherwise.
Result<SessionsDescription> describe_transcript_sessions(
    const std::filesystem::path& folder, const ImportIndex& index, std::string_view project_id,
    const std::map<std::string, TranscriptScan, std::less<>>& cached);

}  // namespace quorvane::server
