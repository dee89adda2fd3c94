#pragma once
// The transcript import job: its record, the process-wide slot that holds the
// current or last job with its cancel flag, and the start of a new one.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/server/common/app_state.hpp"
#include "quorvane/server/claude_import/transcript.hpp"

namespace quorvane::server {

struct ImportJob {
    std::string id;  // "claude-import-{start ms}"
    std::string project_path;
    std::string dir;
    std::uint64_t total = 0;
    std::uint64_t done = 0;
    std::uint64_t imported = 0;
    std::uint64_t skipped = 0;
    std::uint64_t failed = 0;
    std::uint64_t rows_added = 0;
    bool running = true;
    bool cancelled = false;
    std::optional<std::string> current;
    std::int64_t started_at_ms = 0;
    std::optional<std::int64_t> finished_at_ms;
    std::vector<std::string> errors;
};
// Every member in this order; absent ones null.
void to_json(base::OrderedJson& out, const ImportJob& job);

struct ImportRequest {
    std::filesystem::path root;
    std::filesystem::path dir;
    std::vector<TranscriptFile> files;  // in listing order
    bool cwd_matches = false;           // the folder's recorded working folder is the root
    bool from_companion = false;
};

class ImportJobSlot;

// What a started job runs on its own thread: it changes the record through
// ImportJobSlot::update, reads `cancel` between files and ends the record
// (running false, finished_at_ms) before it returns. A runner that throws or
// returns with the record still running has it ended by the slot.
using ImportRunner = std::function<void(ImportJobSlot& slot, const ImportRequest& request, const std::string& job_id,
                                        const std::atomic<bool>& cancel)>;

class ImportJobSlot : public std::enable_shared_from_this<ImportJobSlot> {
public:
    explicit ImportJobSlot(ImportRunner runner) : runner_(std::move(runner)) {}

    std::optional<ImportJob> snapshot() const;
    std::optional<ImportJob> update(const std::string& job_id, const std::function<void(ImportJob&)>& change);
    // Stores a new job and starts it unless one is running (none: busy).
    std::optional<ImportJob> start(ImportRequest request);
    // Sets the running job's cancel flag; false when no job runs.
    bool cancel();
    void set_runner(ImportRunner runner);

private:
    mutable std::mutex mutex_;
    std::optional<ImportJob> job_;
    std::shared_ptr<std::atomic<bool>> cancel_;
    ImportRunner runner_;
};

std::shared_ptr<ImportJobSlot> make_import_job_slot(std::shared_ptr<core::EventBus> events);
std::optional<ImportJob> import_job_snapshot(const ImportJobSlot& slot);
std::optional<ImportJob> start_import_job(ImportJobSlot& slot, const AppState& state, ImportRequest request);

// The import of the listed transcripts, one after the other (oldest first).
void run_import_job(ImportJobSlot& slot, const std::shared_ptr<core::EventBus>& events, const ImportRequest& request,
                    const std::string& job_id, const std::atomic<bool>& cancel);

}  // namespace quorvane::server
