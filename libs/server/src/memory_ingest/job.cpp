/*
 * Keeps the record of one memory ingest job at a time, runs it on a detached thread and reports
 * its progress. spawn fills the slot and starts the runner; pause, resume, stop and interrupt set
 * flags in the controls shared with that runner and wake it. The slot's mutex guards the record
 * and the controls pointer, and readers work on copies from snapshot. recompute_live_estimate
 * derives the running token and cost figures, which are written out with the rest of the record
 * when publish_ingest_progress announces it.
 */
#include "quorvane/server/memory_ingest/job.hpp"
#include "quorvane/server/common/clock.hpp"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <limits>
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

// An unset value is written as null, so the member is still present in the output.
base::OrderedJson optional_number(const std::optional<double>& value) {
    return value ? base::OrderedJson(*value) : base::OrderedJson(nullptr);
}

template <typename T>
base::OrderedJson optional_value(const std::optional<T>& value) {
    return value ? base::OrderedJson(*value) : base::OrderedJson(nullptr);
}

// Ends a job that its runner left active, so no record shows a job running forever.
void end_abandoned(IngestJobSlot& slot, const std::string& job_id) {
    (void)slot.update(job_id, [](IngestJob& job) {
        // A job that its runner has already ended keeps its own status and error.
        if (!job.is_active()) return;
        job.status = "failed";
        job.error = kInternalFailure;
        job.current.reset();
        job.paused_until_ms.reset();
        job.finished_at_ms = now_ms();
    });
}

}  // namespace

std::string_view to_string(IngestPhase phase) {
    switch (phase) {
        case IngestPhase::Reading: return "reading";
        case IngestPhase::Distilling: return "distilling";
        case IngestPhase::Carving: return "carving";
        case IngestPhase::Stamping: return "stamping";
    }
    return "reading";
}

void to_json(base::OrderedJson& out, const CurrentConversation& current) {
    out = base::OrderedJson::object();
    out["conversation_id"] = current.conversation_id;
    out["title"] = current.title;
    out["phase"] = to_string(current.phase);
    out["since_ms"] = current.since_ms;
    out["turns"] = current.turns;
    out["answer_chars"] = current.answer_chars;
    out["thought_chars"] = current.thought_chars;
    out["attempt"] = current.attempt;
    out["retry_reason"] = optional_value(current.retry_reason);
    out["last_output_ms"] = optional_value(current.last_output_ms);
    out["carved_done"] = current.carved_done;
    out["carved_total"] = current.carved_total;
    out["last_memory"] = optional_value(current.last_memory);
    out["input_tokens"] = current.input_tokens;
    out["output_tokens"] = current.output_tokens;
    out["prompt_chars"] = current.prompt_chars;
    out["restarts"] = current.restarts;
    out["prompt_tokens_est"] = current.prompt_tokens_est;
    out["typed_tokens_est"] = current.typed_tokens_est;
}

namespace {

// defaulted is set here but never cleared, so one flag can collect the outcome of two calls. A
// zero on either side gives the fallback: a zero denominator cannot divide, and a zero ratio would
// itself become a divisor in the character branch of recompute_live_estimate.
double ratio_or(std::uint64_t numerator, std::uint64_t denominator, double fallback, bool& defaulted) {
    if (numerator == 0 || denominator == 0) {
        defaulted = true;
        return fallback;
    }
    return static_cast<double>(numerator) / static_cast<double>(denominator);
}

// Rounds to the nearest count, so 2.5 gives 3. The negated test also sends NaN to 0, and values
// from 2 to the 64th up become the largest count, because casting them would be undefined.
std::uint64_t rounded_tokens(double value) {
    if (!(value > 0)) return 0;
    const double r = std::round(value);
    if (r >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(r);
}

// Tests before adding, so a sum too large for 64 bits stays at the maximum instead of wrapping to
// a small number.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

// Adds a share for the current conversation to the job's totals. It takes no lock itself;
// apply_sleep_progress calls it inside update, where the slot's mutex is held.
void recompute_live_estimate(IngestJob& job) {
    // Chooses the kind of ratio. With a prompt token estimate the ratio is counted tokens per
    // estimated token and is multiplied later; otherwise it is characters per token and is divided
    // by. The test in the Distilling case has to agree with this one, or a ratio would be applied
    // the wrong way round.
    const bool token_ratios = job.current && job.current->prompt_tokens_est != 0;
    bool defaulted = false;
    double input_ratio = 0;
    double output_ratio = 0;
    if (token_ratios) {
        input_ratio = ratio_or(job.input_tokens, job.prompt_tokens_est_sum, 1.0, defaulted);
        output_ratio = ratio_or(job.output_tokens, job.typed_tokens_est_sum, 1.0, defaulted);
    } else {
        input_ratio = ratio_or(job.prompt_chars_sum, job.input_tokens, 4.0, defaulted);
        output_ratio = ratio_or(job.reply_chars_sum, job.output_tokens, 4.0, defaulted);
    }
    std::uint64_t add_in = 0;
    std::uint64_t add_out = 0;
    bool estimated = false;
    if (job.current) {
        const auto& c = *job.current;
        switch (c.phase) {
            case IngestPhase::Reading: break;
            case IngestPhase::Carving:
            case IngestPhase::Stamping:
                // These counts come from the usage in the carving event, so they are added
                // unscaled and the result is not marked as estimated.
                add_in = c.input_tokens;
                add_out = c.output_tokens;
                break;
            case IngestPhase::Distilling:
                estimated = true;
                if (c.prompt_tokens_est != 0) {
                    // With 1200 tokens counted against 1000 estimated the ratio is 1.2, so a
                    // prompt estimated at 500 adds 600.
                    add_in = rounded_tokens(static_cast<double>(c.prompt_tokens_est) * input_ratio);
                    add_out = rounded_tokens(static_cast<double>(c.typed_tokens_est) * output_ratio);
                } else {
                    // With 8000 characters for 2000 tokens the ratio is 4, so a prompt of 1000
                    // characters adds 250 tokens.
                    add_in = rounded_tokens(static_cast<double>(c.prompt_chars) / input_ratio);
                    add_out = rounded_tokens(static_cast<double>(c.answer_chars + c.thought_chars) / output_ratio);
                }
                break;
        }
    }
    job.live.input_tokens = saturating_add(job.input_tokens, add_in);
    job.live.output_tokens = saturating_add(job.output_tokens, add_out);
    job.live.estimated = estimated;
    // One ratio on its fallback is enough to make this false.
    job.live.calibrated = !defaulted;
    job.live.cost_usd.reset();
    // With no price on either side the cost stays unset instead of showing 0; a single missing
    // price counts as 0. At 3 per million in and 15 per million out, 200000 and 10000 tokens give
    // 0.6 plus 0.15, so 0.75.
    if (job.rate && (job.rate->input_per_mtok || job.rate->output_per_mtok)) {
        job.live.cost_usd = (static_cast<double>(job.live.input_tokens) * job.rate->input_per_mtok.value_or(0) +
                             static_cast<double>(job.live.output_tokens) * job.rate->output_per_mtok.value_or(0)) /
                            1'000'000.0;
    }
}

void publish_ingest_progress(const IngestJobSlot& slot, const std::shared_ptr<core::EventBus>& events) {
    if (!events) return;
    // Works on a copy, so the slot's mutex is not held while the record is written out and
    // published.
    auto job = slot.snapshot();
    if (!job) return;
    try {
        base::OrderedJson snapshot(*job);
        (void)events->publish(core::events::MemoryIngestProgress{job->id, std::move(snapshot)});
    } catch (const std::exception&) {
        // A record that cannot be written is not announced; the job goes on.
    }
}

// spawn, resume, stop, end_abandoned and active_ingest_job all rest on this test. A new status
// word for unfinished work has to be added here, or spawn would replace a job that is still going.
bool IngestJob::is_active() const { return status == "running" || status == "paused" || status == "stopping"; }

void to_json(base::OrderedJson& out, const IngestJob& job) {
    out = base::OrderedJson::object();
    out["id"] = job.id;
    out["project_id"] = job.project_id;
    out["project_path"] = job.project_path;
    out["agent"] = base::OrderedJson(job.agent);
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
    // The field has a different name from the member because protected is a C++ keyword.
    out["protected"] = job.protected_count;
    std::optional<base::OrderedJson> current;
    if (job.current) current = base::OrderedJson(*job.current);
    put_ingest_current(out, current);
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
    std::optional<base::OrderedJson> rate;
    if (job.rate) {
        rate = base::OrderedJson::object();
        (*rate)["input_per_mtok"] = optional_number(job.rate->input_per_mtok);
        (*rate)["output_per_mtok"] = optional_number(job.rate->output_per_mtok);
    }
    put_ingest_rate(out, rate);
    base::OrderedJson live = base::OrderedJson::object();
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

// change runs with the mutex held, so it must not call back into the slot, which would lock mutex_
// again. The id test keeps a runner from writing into a job that has replaced its own; then, or
// with no job, change is not run and nullopt comes back.
std::optional<IngestJob> IngestJobSlot::update(const std::string& job_id,
                                               const std::function<void(IngestJob&)>& change) {
    std::lock_guard lock(mutex_);
    if (!job_ || job_->id != job_id) return std::nullopt;
    change(*job_);
    return job_;
}

// pending_ is set under the lock before the wake, so a notify that comes before the wait is not
// lost: the next wait_for finds it set and returns at once.
void IngestSignal::notify() {
    {
        std::lock_guard lock(mutex_);
        pending_ = true;
    }
    changed_.notify_all();
}

// True means notified, false means the limit passed. Clearing pending_ uses the signal up, so
// several notify calls before one wait count as one.
bool IngestSignal::wait_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    const bool woken = changed_.wait_for(lock, limit, [&] { return pending_; });
    pending_ = false;
    return woken;
}

// Records the request but leaves the status for the runner to change. A job that is already paused
// is accepted too, and then loses its paused_until_ms.
bool IngestJobSlot::pause() {
    std::shared_ptr<IngestControls> controls;
    {
        std::lock_guard lock(mutex_);
        if (!job_ || (job_->status != "running" && job_->status != "paused") || !controls_) return false;
        controls_->pause.store(true);
        job_->pause_requested = true;
        job_->paused_until_ms.reset();
        // The copy lets notify run after the mutex is released and keeps the controls alive even
        // if spawn replaces controls_ in between.
        controls = controls_;
    }
    controls->wake.notify();
    return true;
}

// Undoes only a pause that was asked for: a job paused without pause_requested gets false. stop
// clears that flag, so a stopping job cannot be turned back to running.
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

// Clears the pause as well, so the runner does not see both flags set, and notifies both signals,
// the one used by pause and resume and the one used by interrupt. stopping still counts as active,
// so spawn refuses a new job until this one has ended.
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

// Needs a running job with a current conversation. request is passed on without being examined,
// and a second call overwrites a value the runner has not yet taken.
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

// Returns nullopt if a job is still active. That test and the filling of the slot share one lock,
// so of two calls at the same moment only one starts a job.
std::optional<IngestJob> IngestJobSlot::spawn(IngestRequest request, std::shared_ptr<core::EventBus> events) {
    if (!request.events) request.events = std::move(events);
    IngestJob job;
    IngestRunner runner;
    // Each job gets fresh controls, so a stop or pause flag from the last job cannot reach this
    // one.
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
        // Copied under the lock; a later set_runner affects later jobs only.
        runner = runner_;
    }
    // The thread is detached, so it must own what it uses. shared_from_this keeps the slot alive
    // and needs a slot held by a shared_ptr, as make_ingest_job_slot creates it.
    std::thread([slot = shared_from_this(), runner = std::move(runner), request = std::move(request), controls,
                 id = job.id] {
        // Linux allows 15 characters in a thread name and refuses longer ones. The prefix takes 7,
        // which leaves 8 for the end of the id: memory-ingest-1700000012345 gives ingest-00012345.
        const std::string name = ("ingest-" + id.substr(id.size() > 8 ? id.size() - 8 : 0)).substr(0, 15);
        pthread_setname_np(pthread_self(), name.c_str());
        // An exception that left the thread function would end the whole process, so both handlers
        // log it and let the job be closed below.
        try {
            if (runner) runner(*slot, request, id, *controls);
        } catch (const std::exception& e) {
            base::logger(kLogTarget)->error("memory ingest {} failed: {}", id, base::escape_control_chars(e.what()));
        } catch (...) {
            base::logger(kLogTarget)->error("memory ingest {} failed with an unknown fault", id);
        }
        // Runs after a normal return, after an exception and when no runner is set.
        end_abandoned(*slot, id);
    }).detach();
    // This is the record as it was at the start; the thread may already have changed the slot's
    // own copy.
    return job;
}

std::shared_ptr<IngestJobSlot> make_ingest_job_slot() { return std::make_shared<IngestJobSlot>(run_ingest_task); }

std::optional<IngestJob> ingest_job_snapshot(const IngestJobSlot& slot) { return slot.snapshot(); }

std::optional<std::string> active_ingest_job(const IngestJobSlot& slot) {
    auto job = slot.snapshot();
    if (!job || !job->is_active()) return std::nullopt;
    return job->id;
}

// The server's event bus and tool memory replace whatever the request held.
std::optional<IngestJob> spawn_ingest_job(IngestJobSlot& slot, const AppState& state, IngestRequest request) {
    request.events = state.events;
    request.tool_memory = state.tool_memory;
    return slot.spawn(std::move(request), state.events);
}

// Only the word newest counts, in any letter case and with whitespace around it. An absent order
// or any other word means oldest first.
bool order_is_newest(const std::optional<std::string>& order) {
    if (!order) return false;
    std::string word(base::trim_unicode_whitespace(*order));
    // The unsigned char parameter matters, because tolower is undefined for a negative char.
    std::ranges::transform(word, word.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return word == "newest";
}

}  // namespace quorvane::server
