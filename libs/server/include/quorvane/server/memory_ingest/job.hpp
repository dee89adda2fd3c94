#pragma once
// The memory-ingest job: its record (what the page sees), the process-wide
// slot that holds the current or last job, and the start of a new one.
//
// At most one job runs per process. The slot's lock is held only to copy or
// change the record, never across a wait, a request or an announcement.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/server/common/app_state.hpp"
#include "quorvane/server/conversations/rows.hpp"
#include "quorvane/server/memory_sleep/ledger.hpp"
#include "quorvane/server/memory_ingest/records.hpp"
#include "quorvane/server/memory_ingest/seat_model.hpp"

namespace quorvane::server {

// Prices of the seat model in US dollars per million tokens.
struct SeatRate {
    std::optional<double> input_per_mtok;
    std::optional<double> output_per_mtok;
};

struct LiveBill {
    std::uint64_t input_tokens = 0;
    std::uint64_t output_tokens = 0;
    std::optional<double> cost_usd;
    bool estimated = false;
    bool calibrated = false;
};

// The step of the conversation in hand.
enum class IngestPhase { Reading, Distilling, Carving, Stamping };
std::string_view to_string(IngestPhase phase);

// The conversation in hand; to_json writes every member, in this order.
struct CurrentConversation {
    std::string conversation_id;
    std::string title;
    IngestPhase phase = IngestPhase::Reading;
    std::int64_t since_ms = 0;
    std::uint64_t turns = 0;
    std::uint64_t answer_chars = 0;
    std::uint64_t thought_chars = 0;
    std::uint8_t attempt = 1;
    std::optional<std::string> retry_reason;
    std::optional<std::int64_t> last_output_ms;
    std::uint64_t carved_done = 0;
    std::uint64_t carved_total = 0;
    std::optional<std::string> last_memory;
    std::uint64_t input_tokens = 0;
    std::uint64_t output_tokens = 0;
    std::uint64_t prompt_chars = 0;
    std::uint8_t restarts = 0;
    std::uint64_t prompt_tokens_est = 0;
    std::uint64_t typed_tokens_est = 0;
};
void to_json(base::OrderedJson& out, const CurrentConversation& current);

// The job record; to_json writes every member, in this order, absent ones null.
struct IngestJob {
    std::string id;  // "memory-ingest-{start ms}"
    std::string project_id;
    std::string project_path;
    AgentRef agent;
    std::string seat_model;
    std::uint64_t delay_seconds = 0;
    IngestOrder order = IngestOrder::Oldest;
    std::string status = "running";  // running, paused, stopping, stopped, done, failed
    std::uint64_t total = 0;
    std::uint64_t done = 0;
    std::uint64_t slept = 0;
    std::uint64_t skipped = 0;
    std::uint64_t failed = 0;
    std::uint64_t created = 0;
    std::uint64_t updated = 0;
    std::uint64_t protected_count = 0;
    std::optional<CurrentConversation> current;
    std::optional<std::int64_t> paused_until_ms;
    bool pause_requested = false;
    std::uint64_t held_ms = 0;
    std::vector<base::OrderedJson> recent;  // RecentConversation forms, oldest first
    std::vector<std::string> errors;
    std::optional<std::string> error;
    std::int64_t started_at_ms = 0;
    std::optional<std::int64_t> finished_at_ms;
    std::uint64_t distill_ms = 0;
    std::uint64_t input_tokens = 0;
    std::uint64_t output_tokens = 0;
    std::uint64_t reasoning_tokens = 0;
    std::optional<double> cost_usd;
    std::optional<SeatRate> rate;
    LiveBill live;

    // Never written: what the live estimate learns from slept conversations.
    std::uint64_t prompt_tokens_est_sum = 0;
    std::uint64_t typed_tokens_est_sum = 0;
    std::uint64_t prompt_chars_sum = 0;
    std::uint64_t reply_chars_sum = 0;

    // Running, paused or stopping.
    bool is_active() const;
};
void to_json(base::OrderedJson& out, const IngestJob& job);

// What the start route hands to the job.
struct IngestRequest {
    std::string project_id;  // trimmed
    std::filesystem::path root;
    AgentRef agent;
    SeatModel seat;
    std::optional<double> input_per_mtok;
    std::optional<double> output_per_mtok;
    std::string api_base;
    std::optional<std::string> token;
    std::vector<PendingSleepPass> conversations;  // in walking order
    std::uint64_t delay_seconds = 0;
    bool newest_first = false;
    // Set by spawn_ingest_job from the server's state.
    std::shared_ptr<core::EventBus> events;
    std::shared_ptr<const ToolMemorySources> tool_memory;
};

// A wake-up that is kept when nobody waits: the next wait then ends at once,
// so no control given between two waits is lost.
class IngestSignal {
public:
    void notify();
    // True when woken, false when `limit` passed first.
    bool wait_for(std::chrono::milliseconds limit);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool pending_ = false;
};

// The handles a running job reads; made anew for each job.
struct IngestControls {
    std::atomic<bool> stop{false};
    std::atomic<bool> pause{false};
    std::atomic<std::uint8_t> interrupt{0};  // 1 skip, 2 restart
    IngestSignal wake;
    IngestSignal interrupted;
};

class IngestJobSlot;

// What a started job runs on its own thread. The slot's record is the job's to
// change through IngestJobSlot::update; it must end the record (a final
// status and finished_at_ms) before it returns. A runner that throws or
// returns with the job still active has its job ended "failed".
using IngestRunner = std::function<void(IngestJobSlot& slot, const IngestRequest& request, const std::string& job_id,
                                        IngestControls& controls)>;

class IngestJobSlot : public std::enable_shared_from_this<IngestJobSlot> {
public:
    explicit IngestJobSlot(IngestRunner runner) : runner_(std::move(runner)) {}

    // A copy of the current or last job; none before the first start.
    std::optional<IngestJob> snapshot() const;
    // Runs `change` on the record of job `job_id` under the lock (nothing when
    // another job has taken the slot); answers the record after the change.
    std::optional<IngestJob> update(const std::string& job_id, const std::function<void(IngestJob&)>& change);
    // Stores a new job and starts `runner` on a thread of its own, unless a job
    // is active ("busy": none).
    std::optional<IngestJob> spawn(IngestRequest request, std::shared_ptr<core::EventBus> events);

    // The controls; each answers whether it was taken (the job's status
    // allowed it). Signals are given after the lock is released.
    bool pause();
    bool resume();
    bool stop();
    bool interrupt(std::uint8_t request);  // 1 skip, 2 restart

    // For tests: replaces what new jobs run.
    void set_runner(IngestRunner runner);

private:
    mutable std::mutex mutex_;
    std::optional<IngestJob> job_;
    std::shared_ptr<IngestControls> controls_;
    IngestRunner runner_;
};

// The slot of a new server; its jobs run the memory-ingest run loop.
std::shared_ptr<IngestJobSlot> make_ingest_job_slot();
// The run loop that a server's jobs run.
void run_ingest_task(IngestJobSlot& slot, const IngestRequest& request, const std::string& job_id,
                     IngestControls& controls);

std::optional<IngestJob> ingest_job_snapshot(const IngestJobSlot& slot);
// Announces the record as MemoryIngestProgress; nothing with an empty slot.
void publish_ingest_progress(const IngestJobSlot& slot, const std::shared_ptr<core::EventBus>& events);
// Rewrites `live` from the totals and the conversation in hand; under the slot's lock.
void recompute_live_estimate(IngestJob& job);
// The id of the job when it is running, paused or stopping.
std::optional<std::string> active_ingest_job(const IngestJobSlot& slot);
std::optional<IngestJob> spawn_ingest_job(IngestJobSlot& slot, const AppState& state, IngestRequest request);
// True when the order text, trimmed and lower-cased, is "newest".
bool order_is_newest(const std::optional<std::string>& order);

}  // namespace quorvane::server
