/*
 * Keeps the record of one import job at a time and runs the job on its own detached thread. A
 * start is refused while the record is marked running; otherwise it replaces the old record, and a
 * finished job stays readable until then. The request threads and the worker share the record
 * under the slot's mutex and get copies of it, while a cancel reaches the worker through a shared
 * atomic flag. Whatever way the runner ends, the thread makes sure the record is closed, since a
 * record left running would block later starts.
 */
#include "quorvane/server/claude_import/job.hpp"
#include "quorvane/server/common/clock.hpp"

#include <pthread.h>

#include <algorithm>
#include <thread>

#include "quorvane/base/log.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/base/time.hpp"

namespace quorvane::server {

namespace {

constexpr const char* kLogTarget = "quorvane_server::claude_import";

}  // namespace

// The two optional members are written as null when unset, so a reader finds the same keys in a
// running and a finished job.
void to_json(base::OrderedJson& out, const ImportJob& job) {
    out = base::OrderedJson::object();
    out["id"] = job.id;
    out["project_path"] = job.project_path;
    out["dir"] = job.dir;
    out["total"] = job.total;
    out["done"] = job.done;
    out["imported"] = job.imported;
    out["skipped"] = job.skipped;
    out["failed"] = job.failed;
    out["rows_added"] = job.rows_added;
    out["running"] = job.running;
    out["cancelled"] = job.cancelled;
    out["current"] = job.current ? base::OrderedJson(*job.current) : base::OrderedJson(nullptr);
    out["started_at_ms"] = job.started_at_ms;
    out["finished_at_ms"] = job.finished_at_ms ? base::OrderedJson(*job.finished_at_ms) : base::OrderedJson(nullptr);
    out["errors"] = job.errors;
}

std::optional<ImportJob> ImportJobSlot::snapshot() const {
    std::lock_guard lock(mutex_);
    return job_;
}

// The id check keeps a late writer from changing the record of a newer job. The change runs with
// the mutex held, so it should stay short and not call back into the slot. The returned copy shows
// the record right after the change.
std::optional<ImportJob> ImportJobSlot::update(const std::string& job_id,
                                               const std::function<void(ImportJob&)>& change) {
    std::lock_guard lock(mutex_);
    if (!job_ || job_->id != job_id) return std::nullopt;
    change(*job_);
    return job_;
}

void ImportJobSlot::set_runner(ImportRunner runner) {
    std::lock_guard lock(mutex_);
    runner_ = std::move(runner);
}

// Only raises the flag; the record stays running until the worker notices and closes it. Calling
// it again in that time is harmless and returns true again.
bool ImportJobSlot::cancel() {
    std::lock_guard lock(mutex_);
    if (!job_ || !job_->running || !cancel_) return false;
    cancel_->store(true);
    return true;
}

std::optional<ImportJob> ImportJobSlot::start(ImportRequest request) {
    ImportJob job;
    ImportRunner runner;
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard lock(mutex_);
        // Check and replacement happen under the same lock, so of two simultaneous starts just one
        // wins.
        if (job_ && job_->running) return std::nullopt;
        job.started_at_ms = now_ms();
        job.id = "claude-import-" + std::to_string(job.started_at_ms);
        job.project_path = base::utf8_lossy(request.root.string());
        job.dir = base::utf8_lossy(request.dir.string());
        job.total = request.files.size();
        job_ = job;
        cancel_ = cancel;
        // Copied under the lock: a runner set later applies from the next job on.
        runner = runner_;
    }
    // The thread owns copies of everything it uses, and the shared pointer keeps the slot alive
    // until the detached thread ends. This needs a slot that is itself held by a shared_ptr, as
    // make_import_job_slot creates it.
    std::thread([slot = shared_from_this(), runner = std::move(runner), request = std::move(request), cancel,
                 id = job.id] {
        // Linux allows 15 characters for a thread name; this one has 13.
        pthread_setname_np(pthread_self(), "claude-import");
        // An exception leaving a thread function would terminate the process, so everything is
        // caught and logged here.
        try {
            if (runner) runner(*slot, request, id, *cancel);
        } catch (const std::exception& e) {
            base::logger(kLogTarget)->error("import job {} failed: {}", id, base::escape_control_chars(e.what()));
        } catch (...) {
            base::logger(kLogTarget)->error("import job {} failed with an unknown fault", id);
        }
        // A run that ended without closing its record stopped on a fault.
        (void)slot->update(id, [](ImportJob& record) {
            // A normal run has closed its record already and is left untouched. With no runner
            // set, the record is still open here and gets the error message too.
            if (!record.running) return;
            record.running = false;
            record.current.reset();
            record.finished_at_ms = now_ms();
            record.errors.push_back(
                "The import stopped on an internal error. The sessions already imported are kept; start it again for "
                "the rest.");
        });
    }).detach();
    return job;
}

// The runner holds its own reference to the event bus, so the bus lives at least as long as the
// runner does.
std::shared_ptr<ImportJobSlot> make_import_job_slot(std::shared_ptr<core::EventBus> events) {
    return std::make_shared<ImportJobSlot>(
        [events](ImportJobSlot& slot, const ImportRequest& request, const std::string& id,
                 const std::atomic<bool>& cancel) { run_import_job(slot, events, request, id, cancel); });
}

std::optional<ImportJob> import_job_snapshot(const ImportJobSlot& slot) { return slot.snapshot(); }

std::optional<ImportJob> start_import_job(ImportJobSlot& slot, const AppState&, ImportRequest request) {
    return slot.start(std::move(request));
}

}  // namespace quorvane::server
