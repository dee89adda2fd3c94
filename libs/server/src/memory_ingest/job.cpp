#include "quorvane/server/memory_ingest/job.hpp"

#include <pthread.h>

#include <algorithm>
#include <thread>
#include <utility>

#include "quorvane/base/log.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/base/time.hpp"

namespace quorvane::server {

namespace {

constexpr const char* kLogTarget = "quorvane_server::memory_ingest";
constexpr const char* kInternalFailure =
    "The memory ingest hit an internal error and stopped. The details are in the server log.";

OrderedJson optional_number(const std::optional<double>& value) {
    return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

template <typename T>
OrderedJson optional_value(const std::optional<T>& value) {
    return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

std::int64_t now_ms() { return std::max<std::int64_t>(base::now_unix_millis(), 0); }

// Ends a job that its runner left active, so no record shows a job running forever.
void end_abandoned(IngestJobSlot& slot, const std::string& job_id) {
    (void)slot.update(job_id, [](IngestJob& job) {
        if (!job.is_active()) return;
        job.status = "failed";
        job.error = kInternalFailure;
        job.current.reset();
        job.paused_until_ms.reset();
        job.finished_at_ms = now_ms();
    });
}

}  // namespace

bool IngestJob::is_active() const { return status == "running" || status == "paused" || status == "stopping"; }

void to_json(OrderedJson& out, const IngestJob& job) {
    out = OrderedJson::object();
    out["id"] = job.id;
    out["project_id"] = job.project_id;
    out["project_path"] = job.project_path;
    out["agent"] = OrderedJson(job.agent);
    out["seat_model"] = job.seat_model;
    out["delay_seconds"] = job.delay_seconds;
    put_ingest_order(out, job.order);
    out["status"] = job.status;
    out["total"] = job.total;
    out["done"] = job.done;
    out["slept"] = job.slept;
    out["skipped"] = job.skipped;
    out["failed"] = job.failed;
    out["created"] = job.created;
    out["updated"] = job.updated;
    out["protected"] = job.protected_count;
    put_ingest_current(out, job.current);
    out["paused_until_ms"] = optional_value(job.paused_until_ms);
    out["pause_requested"] = job.pause_requested;
    out["held_ms"] = job.held_ms;
    put_ingest_recent(out, job.recent);
    out["errors"] = job.errors;
    out["error"] = optional_value(job.error);
    out["started_at_ms"] = job.started_at_ms;
    out["finished_at_ms"] = optional_value(job.finished_at_ms);
    out["distill_ms"] = job.distill_ms;
    out["input_tokens"] = job.input_tokens;
    out["output_tokens"] = job.output_tokens;
    out["reasoning_tokens"] = job.reasoning_tokens;
    out["cost_usd"] = optional_number(job.cost_usd);
    std::optional<OrderedJson> rate;
    if (job.rate) {
        rate = OrderedJson::object();
        (*rate)["input_per_mtok"] = optional_number(job.rate->input_per_mtok);
        (*rate)["output_per_mtok"] = optional_number(job.rate->output_per_mtok);
    }
    put_ingest_rate(out, rate);
    OrderedJson live = OrderedJson::object();
    live["input_tokens"] = job.live.input_tokens;
    live["output_tokens"] = job.live.output_tokens;
    live["cost_usd"] = optional_number(job.live.cost_usd);
    live["estimated"] = job.live.estimated;
    live["calibrated"] = job.live.calibrated;
    put_ingest_live(out, live);
}

std::optional<IngestJob> IngestJobSlot::snapshot() const {
    std::lock_guard lock(mutex_);
    return job_;
}

std::optional<IngestJob> IngestJobSlot::update(const std::string& job_id,
                                               const std::function<void(IngestJob&)>& change) {
    std::lock_guard lock(mutex_);
    if (!job_ || job_->id != job_id) return std::nullopt;
    change(*job_);
    return job_;
}

void IngestSignal::notify() {
    {
        std::lock_guard lock(mutex_);
        pending_ = true;
    }
    changed_.notify_all();
}

bool IngestSignal::wait_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    const bool woken = changed_.wait_for(lock, limit, [&] { return pending_; });
    pending_ = false;
    return woken;
}

bool IngestJobSlot::pause() {
    std::shared_ptr<IngestControls> controls;
    {
        std::lock_guard lock(mutex_);
        if (!job_ || (job_->status != "running" && job_->status != "paused") || !controls_) return false;
        controls_->pause.store(true);
        job_->pause_requested = true;
        job_->paused_until_ms.reset();
        controls = controls_;
    }
    controls->wake.notify();
    return true;
}

bool IngestJobSlot::resume() {
    std::shared_ptr<IngestControls> controls;
    {
        std::lock_guard lock(mutex_);
        if (!job_ || !job_->is_active() || !job_->pause_requested || !controls_) return false;
        controls_->pause.store(false);
        job_->pause_requested = false;
        if (job_->status == "paused") job_->status = "running";
        controls = controls_;
    }
    controls->wake.notify();
    return true;
}

bool IngestJobSlot::stop() {
    std::shared_ptr<IngestControls> controls;
    {
        std::lock_guard lock(mutex_);
        if (!job_ || !job_->is_active() || !controls_) return false;
        controls_->stop.store(true);
        controls_->pause.store(false);
        job_->status = "stopping";
        job_->paused_until_ms.reset();
        job_->pause_requested = false;
        controls = controls_;
    }
    controls->wake.notify();
    controls->interrupted.notify();
    return true;
}

bool IngestJobSlot::interrupt(std::uint8_t request) {
    std::shared_ptr<IngestControls> controls;
    {
        std::lock_guard lock(mutex_);
        if (!job_ || job_->status != "running" || !job_->current || !controls_) return false;
        controls_->interrupt.store(request);
        controls = controls_;
    }
    controls->interrupted.notify();
    return true;
}

void IngestJobSlot::set_runner(IngestRunner runner) {
    std::lock_guard lock(mutex_);
    runner_ = std::move(runner);
}

std::optional<IngestJob> IngestJobSlot::spawn(IngestRequest request, std::shared_ptr<core::EventBus> /*events*/) {
    IngestJob job;
    IngestRunner runner;
    auto controls = std::make_shared<IngestControls>();
    {
        std::lock_guard lock(mutex_);
        if (job_ && job_->is_active()) return std::nullopt;
        job.started_at_ms = now_ms();
        job.id = "memory-ingest-" + std::to_string(job.started_at_ms);
        job.project_id = request.project_id;
        job.project_path = base::utf8_lossy(request.root.string());
        job.agent = request.agent;
        job.seat_model = request.seat.selection;
        job.delay_seconds = request.delay_seconds;
        job.order = request.newest_first ? IngestOrder::Newest : IngestOrder::Oldest;
        job.total = request.conversations.size();
        if (request.input_per_mtok || request.output_per_mtok)
            job.rate = SeatRate{request.input_per_mtok, request.output_per_mtok};
        job_ = job;
        controls_ = controls;
        runner = runner_;
    }
    std::thread([slot = shared_from_this(), runner = std::move(runner), request = std::move(request), controls,
                 id = job.id] {
        const std::string name = ("ingest-" + id.substr(id.size() > 8 ? id.size() - 8 : 0)).substr(0, 15);
        pthread_setname_np(pthread_self(), name.c_str());
        try {
            if (runner) runner(*slot, request, id, *controls);
        } catch (const std::exception& e) {
            base::logger(kLogTarget)->error("memory ingest {} failed: {}", id, base::escape_control_chars(e.what()));
        } catch (...) {
            base::logger(kLogTarget)->error("memory ingest {} failed with an unknown fault", id);
        }
        end_abandoned(*slot, id);
    }).detach();
    return job;
}

std::shared_ptr<IngestJobSlot> make_ingest_job_slot() { return std::make_shared<IngestJobSlot>(run_ingest_task); }

std::optional<IngestJob> ingest_job_snapshot(const IngestJobSlot& slot) { return slot.snapshot(); }

std::optional<std::string> active_ingest_job(const IngestJobSlot& slot) {
    auto job = slot.snapshot();
    if (!job || !job->is_active()) return std::nullopt;
    return job->id;
}

std::optional<IngestJob> spawn_ingest_job(IngestJobSlot& slot, const AppState& state, IngestRequest request) {
    return slot.spawn(std::move(request), state.events);
}

bool order_is_newest(const std::optional<std::string>& order) {
    if (!order) return false;
    std::string word(base::trim_unicode_whitespace(*order));
    std::ranges::transform(word, word.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return word == "newest";
}

}  // namespace quorvane::server
