// The import job's run loop: one transcript after the other, oldest first.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "quorvane/base/log.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/base/time.hpp"
#include "quorvane/core/bus.hpp"
#include "quorvane/server/claude_import/job.hpp"
#include "quorvane/server/claude_import/conversation_import.hpp"
#include "quorvane/server/common/clock.hpp"

namespace quorvane::server {

namespace {

namespace stdfs = std::filesystem;

// Log target shared by the per-file warnings and the closing summary of a run.
constexpr const char* kLogTarget = "quorvane_server::claude_import";
// Counts repeats after the first attempt, so a file that stays busy is tried four times in all.
constexpr int kBusyRetries = 3;
// Caps only the list of messages in the job record. The failed counter goes on past it, so 50
// failures give failed = 50 with 20 messages.
constexpr std::size_t kMostErrors = 20;

// A file that cannot be read by stat gets 0, and times before 1970 are raised to 0. Such files
// stay in the run and sort to its front instead of being dropped.
std::int64_t mtime_ns_or_zero(const stdfs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return std::max<std::int64_t>(static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec, 0);
}

// The name goes into the job record and its messages, which are served as JSON, so a stem that is
// not valid UTF-8 is replaced by "?".
std::string file_name_of(const stdfs::path& path) {
    const std::string stem = path.has_filename() ? path.stem().string() : std::string();
    return stem.empty() || !base::is_valid_utf8(stem) ? std::string("?") : stem;
}

// A null bus is allowed: the run then works the same, without events.
void publish(const std::shared_ptr<core::EventBus>& events, core::CoreEvent event) {
    if (events) (void)events->publish(std::move(event));
}

}  // namespace

void run_import_job(ImportJobSlot& slot, const std::shared_ptr<core::EventBus>& events, const ImportRequest& request,
                    const std::string& job_id, const std::atomic<bool>& cancel) {
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::pair<std::int64_t, stdfs::path>> files;
    for (const auto& file : request.files) files.emplace_back(mtime_ns_or_zero(file.path), file.path);
    // Stable, so files with equal times, including those that fell back to 0, keep the order of
    // the request.
    std::ranges::stable_sort(files, [](const auto& a, const auto& b) { return a.first < b.first; });
    const bool link_session = request.cwd_matches || request.from_companion;

    for (const auto& [mtime, path] : files) {
        // The flag is read only between files. A cancel during an import or a retry wait takes
        // effect once that file is finished and counted.
        if (cancel.load()) {
            (void)slot.update(job_id, [](ImportJob& job) { job.cancelled = true; });
            break;
        }
        const std::string name = file_name_of(path);
        (void)slot.update(job_id, [&](ImportJob& job) { job.current = name; });
        auto result = import_transcript_file(request.root, path, link_session, request.from_companion);
        // Only a Busy error is tried again, after waits of 2, 4 and 6 seconds; any other error is
        // final at once. A file that stays busy therefore holds up the run for 12 seconds besides
        // the attempts.
        for (int retry = 0; !result && result.error().kind == Error::Kind::Busy && retry < kBusyRetries; ++retry) {
            std::this_thread::sleep_for(std::chrono::seconds(2 * (retry + 1)));
            result = import_transcript_file(request.root, path, link_session, request.from_companion);
        }
        const std::string title = result ? result->title : name;
        if (!result) {
            base::logger(kLogTarget)
                ->warn("claude import: {} failed: {}", base::escape_control_chars(name),
                       base::escape_control_chars(result.error().message));
        }
        // All counters for a file change in one update, so a snapshot always shows done equal to
        // imported + skipped + failed.
        auto after = slot.update(job_id, [&](ImportJob& job) {
            ++job.done;
            if (!result) {
                ++job.failed;
                if (job.errors.size() < kMostErrors) job.errors.push_back(name + ": " + result.error().message);
            } else if (result->imported) {
                ++job.imported;
                job.rows_added += static_cast<std::uint64_t>(result->added);
            } else {
                ++job.skipped;
            }
        });
        // Empty when the slot no longer holds this job id; no progress is sent then.
        if (after) {
            publish(events,
                    core::events::ClaudeImportProgress{job_id, after->done, after->total, title, after->imported,
                                                       after->skipped, after->failed, after->rows_added});
        }
    }
    // Reached after a cancel too. Clearing running is what lets the slot accept the next job, so
    // it comes after the last file.
    auto done = slot.update(job_id, [](ImportJob& job) {
        job.running = false;
        job.current.reset();
        job.finished_at_ms = now_ms();
    });
    if (!done) return;
    base::logger(kLogTarget)
        ->info("claude import done: {} imported, {} skipped, {} failed, {} rows, cancelled={}", done->imported,
               done->skipped, done->failed, done->rows_added, done->cancelled);
    const auto duration =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    publish(events, core::events::ClaudeImportCompleted{job_id, done->total, done->imported, done->skipped,
                                                        done->failed, done->rows_added, done->cancelled,
                                                        static_cast<std::uint64_t>(duration)});
}

}  // namespace quorvane::server
