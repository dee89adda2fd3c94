#pragma once
// One row per memory-ingest job in conversations.db (memory_ingest_runs), so
// the last run of a project can be shown after the job itself is gone.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/server/conversations/conversation_error.hpp"
#include "quorvane/server/conversations/records.hpp"

namespace quorvane::server {

// The job's counters as the progress and finish writes store them.
struct RunCounters {
    std::uint64_t done = 0;
    std::uint64_t slept = 0;
    std::uint64_t skipped = 0;
    std::uint64_t failed = 0;
    std::uint64_t created = 0;
    std::uint64_t updated = 0;
    std::uint64_t protected_count = 0;
    std::uint64_t input_tokens = 0;
    std::uint64_t output_tokens = 0;
    std::optional<double> cost_usd;
};

// Closes the project's runs still marked "running" as "interrupted" at
// `started_at_ms` and inserts the new "running" row; one transaction.
Status begin_ingest_run(const std::filesystem::path& root, std::string_view run_id, std::uint64_t total,
                        std::int64_t started_at_ms);
// Counters and, when given, the last title; nothing when the row is missing.
Status record_ingest_progress(const std::filesystem::path& root, std::string_view run_id, const RunCounters& counters,
                              const std::optional<std::string>& last_title);
Status finish_ingest_run(const std::filesystem::path& root, std::string_view run_id, std::string_view status,
                         const std::optional<std::string>& error, std::int64_t finished_at_ms,
                         const RunCounters& counters);

// The project's latest run. One still marked "running" that is not the live
// job's is stored and answered as "interrupted", ended `now_ms`. None without
// conversation data (nothing is created) or without a run.
Result<std::optional<IngestRun>> last_ingest_run(const std::filesystem::path& root,
                                                 const std::optional<std::string>& live_run_id, std::int64_t now_ms);

}  // namespace quorvane::server
