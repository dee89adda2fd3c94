#pragma once
// Usage statistics of Claude Code sessions: ~/.quorvane/analytics.db, kept up
// to date incrementally from the transcripts folder and every folder of
// ~/.quorvane/transcript-archives. Transcripts are only read.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include "quorvane/base/error.hpp"
#include "quorvane/base/sqlite.hpp"

namespace quorvane::server {

inline constexpr int kAnalyticsSchemaVersion = 3;

// WAL, synchronous NORMAL, foreign keys, 5 s busy wait; the schema at version
// 3 (versions 1 and 2 are rebuilt empty, later ones left as found).
Result<base::Connection> open_analytics_db();

struct UsageDayStats {
    std::int64_t day_first_ts = 0;
    std::int64_t day_last_ts = 0;
    std::int64_t msgs = 0;
    std::int64_t lines_added = 0;
    std::int64_t lines_removed = 0;
};

// What one transcript contributes to the statistics.
struct UsageSessionStats {
    std::string session_id, project, cwd, git_branch, title, slug, entrypoint, version;
    std::map<std::string, std::int64_t> tools;
    std::map<std::string, std::int64_t> models;
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> languages;
    std::map<std::string, UsageDayStats> days;
    std::map<std::pair<std::uint8_t, std::uint8_t>, std::int64_t> hours;
    std::int64_t first_ts = 0, last_ts = 0, active_seconds = 0, user_prompts = 0, user_chars = 0, images = 0,
                 assistant_msgs = 0, thinking_blocks = 0, text_blocks = 0, tool_calls = 0, lines_added = 0,
                 lines_removed = 0, files_touched = 0, in_tokens = 0, out_tokens = 0, cache_read_tokens = 0,
                 cache_create_tokens = 0, web_searches = 0, api_errors = 0;
};

Result<UsageSessionStats> parse_transcript_usage(const std::filesystem::path& file, const std::string& session_id);
std::string usage_language_for_path(std::string_view path);

struct UsageIngestReport {
    std::uint64_t files_scanned = 0;
    std::uint64_t files_ingested = 0;
    std::uint64_t files_removed = 0;
    std::int64_t sessions_total = 0;
    std::uint64_t elapsed_ms = 0;
};

// Reads every new or changed transcript into its session's rows (one
// transaction each) and, when every folder could be listed, takes out the
// files that are gone. A session's rows go only when no remaining file names
// that session, so an archived copy keeps a session whose original was removed.
Result<UsageIngestReport> stats_ingest_transcripts(base::Connection& conn);

}  // namespace quorvane::server
