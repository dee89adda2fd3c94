// The run loop of a memory-ingest job: walks the job's conversations one at a
// time, sends each one's owed turns to the memory server, stamps them and
// keeps the job record, the run row, the log and the event bus up to date.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include <fmt/format.h>

#include "quorvane/base/log.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/base/time.hpp"
#include "quorvane/server/memory_ingest/runs.hpp"
#include "quorvane/server/memory_ingest/carve.hpp"
#include "quorvane/server/memory_ingest/job.hpp"
#include "quorvane/server/memory_ingest/organ.hpp"
#include "quorvane/server/common/clock.hpp"
#include "quorvane/server/conversations/secret_mask.hpp"

namespace quorvane::server {

namespace {

constexpr const char* kLogTarget = "quorvane_server::memory_ingest";
constexpr const char* kCrashed =
    "The run stopped on an internal error. What was already written to memory is kept; start it again to go on "
    "from there.";
// The recent list keeps the latest 30 outcomes, whereas the error list keeps the first 20 and then
// stops growing.
constexpr std::size_t kMostRecent = 30;
constexpr std::size_t kMostErrors = 20;
// How many conversations one fetched memory list may serve, counting the one it was fetched for.
constexpr std::uint64_t kMemoryListUses = 10;
// Failures in a row with the same message before the run gives up, provided that nothing but
// failures has happened so far.
constexpr std::uint64_t kGiveUpStreak = 3;

// Durations use the steady clock, so a change of the system time cannot distort them; now_ms is
// kept for points in time.
std::uint64_t ms_since(std::chrono::steady_clock::time_point start) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// Control characters are escaped so that a title with a line break cannot split a log line.
std::string title_in_quotes(std::string_view title) { return "\"" + base::escape_control_chars(title) + "\""; }

// What one finished exchange adds to the job's totals. The sizes and estimates are copied here
// because the job's current conversation, where they are gathered, is cleared before the totals
// are made.
struct Slept {
    SleepOutcome outcome;
    std::uint64_t distill_ms = 0;
    std::uint64_t prompt_chars = 0;
    std::uint64_t reply_chars = 0;
    std::uint64_t prompt_tokens_est = 0;
    std::uint64_t typed_tokens_est = 0;
};
struct Skipped {
    std::string reason;
};
struct Failed {
    std::string message;
    // When true, this one failure ends the whole run once it has been recorded; attempt sets it
    // for a plan limit.
    bool ends_run = false;
};
// Never leaves handle: it either leads to another attempt or, when the run is stopping, becomes a
// Skipped.
struct Restart {};
using Outcome = std::variant<Slept, Skipped, Failed, Restart>;

// Prices are per million tokens. 200,000 tokens in at 3 and 10,000 out at 15 give (600,000 +
// 150,000) / 1,000,000 = 0.75. One missing price counts as 0; with both missing, or no rate, there
// is no cost rather than a cost of zero.
std::optional<double> priced(const std::optional<SeatRate>& rate, std::uint64_t in, std::uint64_t out) {
    if (!rate || (!rate->input_per_mtok && !rate->output_per_mtok)) return std::nullopt;
    return (static_cast<double>(in) * rate->input_per_mtok.value_or(0) +
            static_cast<double>(out) * rate->output_per_mtok.value_or(0)) /
           1'000'000.0;
}

base::OrderedJson recent_entry(const std::string& id, const std::string& title, const char* outcome) {
    base::OrderedJson entry = base::OrderedJson::object();
    entry["conversation_id"] = id;
    entry["title"] = title;
    entry["outcome"] = outcome;
    return entry;
}

// Folds one finished conversation into the job record: counters first, then an entry for the
// recent list. Runs inside a slot update, so readers see the totals and the entry change together.
// It has no branch for Restart, which callers must resolve beforehand.
void record_conversation_outcome(IngestJob& job, const Outcome& outcome, const std::string& id,
                                 const std::string& title, std::uint64_t took_ms, std::int64_t at_ms) {
    ++job.done;
    job.current.reset();
    // Enough for a skip or a failure; a slept conversation is estimated again below, once its sums
    // are in.
    recompute_live_estimate(job);
    base::OrderedJson entry;
    std::uint64_t created = 0, updated = 0, dropped = 0, in = 0, out = 0;
    std::vector<std::string> memories, protected_names;
    std::optional<std::string> reason;
    std::optional<double> cost;
    if (const auto* slept = std::get_if<Slept>(&outcome)) {
        const auto& o = slept->outcome;
        // An exchange that reported no usage adds zero tokens but still counts as slept.
        const SleepUsage usage = o.usage.value_or(SleepUsage{});
        ++job.slept;
        job.created += o.created;
        job.updated += o.updated;
        job.protected_count += o.protected_names.size();
        job.distill_ms += slept->distill_ms;
        job.input_tokens += usage.input_tokens;
        job.output_tokens += usage.output_tokens;
        job.reasoning_tokens += usage.reasoning_tokens;
        // Priced from the running totals, not added up entry by entry; the entry's own cost
        // further down covers this conversation alone.
        job.cost_usd = priced(job.rate, job.input_tokens, job.output_tokens);
        // Sizes are added only when tokens were reported, so the character and token sums cover
        // the same conversations. The reply side below is tested separately.
        if (usage.input_tokens != 0) {
            job.prompt_chars_sum += slept->prompt_chars;
            job.prompt_tokens_est_sum += slept->prompt_tokens_est;
        }
        if (usage.output_tokens != 0) {
            job.reply_chars_sum += slept->reply_chars;
            job.typed_tokens_est_sum += slept->typed_tokens_est;
        }
        recompute_live_estimate(job);
        entry = recent_entry(id, title, "slept");
        created = o.created;
        updated = o.updated;
        dropped = o.dropped;
        memories = o.memories;
        protected_names = o.protected_names;
        in = usage.input_tokens;
        out = usage.output_tokens;
        cost = priced(job.rate, in, out);
    } else if (const auto* skipped = std::get_if<Skipped>(&outcome)) {
        ++job.skipped;
        entry = recent_entry(id, title, "skipped");
        reason = skipped->reason;
    } else if (const auto* failed = std::get_if<Failed>(&outcome)) {
        ++job.failed;
        // Past the limit a failure is still counted in failed and still gets its recent entry.
        if (job.errors.size() < kMostErrors) job.errors.push_back(title + ": " + failed->message);
        entry = recent_entry(id, title, "failed");
        reason = failed->message;
    }
    entry["created"] = created;
    entry["updated"] = updated;
    entry["dropped"] = dropped;
    entry["memories"] = memories;
    // Protected names, reason and cost are left out when there are none, while the counts above
    // and below are written even as 0.
    if (!protected_names.empty()) entry["protected"] = protected_names;
    entry["took_ms"] = took_ms;
    if (reason) entry["reason"] = *reason;
    entry["at_ms"] = at_ms;
    entry["input_tokens"] = in;
    entry["output_tokens"] = out;
    if (cost) entry["cost_usd"] = *cost;
    job.recent.push_back(std::move(entry));
    // Drops from the front, where the oldest entries are: with 31 entries, the first goes.
    if (job.recent.size() > kMostRecent)
        job.recent.erase(job.recent.begin(), job.recent.begin() + static_cast<long>(job.recent.size() - kMostRecent));
}

// Copies the totals that go into the run row. Without a job the counters keep their initial
// values.
RunCounters counters_of(const std::optional<IngestJob>& job) {
    RunCounters c;
    if (!job) return c;
    c.done = job->done;
    c.slept = job->slept;
    c.skipped = job->skipped;
    c.failed = job->failed;
    c.created = job->created;
    c.updated = job->updated;
    c.protected_count = job->protected_count;
    c.input_tokens = job->input_tokens;
    c.output_tokens = job->output_tokens;
    c.cost_usd = job->cost_usd;
    return c;
}

// Trouble with the run row is logged and goes no further: memory work continues without it.
void log_row_failure(const Status& status) {
    if (!status)
        base::logger(kLogTarget)
            ->warn("memory ingest: run record: {}", base::escape_control_chars(status.error().message));
}

struct MemoriesCacheEntry {
    std::string agent_id;
    std::vector<ExistingMemory> memories;
    std::uint64_t uses = 0;
};

// Carries one job from first conversation to last on the calling thread. It keeps references to
// the slot, request, job id and controls, so these must outlive it. The watcher thread in attempt
// touches only the controls and that attempt's locals, which is why the members at the bottom need
// no lock.
class RunLoop {
public:
    RunLoop(IngestJobSlot& slot, const IngestRequest& request, const std::string& job_id, IngestControls& controls)
        : slot_(slot),
          request_(request),
          job_id_(job_id),
          controls_(controls),
          address_(guarded_address(request.api_base, request.token)),
          binding_(custom_model_binding(request.seat)) {}

    // Opens the run row, then takes each conversation through pause, handling and rest, and closes
    // with finish however the loop ended. An exception skips finish and is dealt with in
    // run_ingest_task.
    void run() {
        const auto run_start = std::chrono::steady_clock::now();
        log_row_failure(begin_ingest_run(request_.root, job_id_, request_.conversations.size(), now_ms()));
        publish();
        const auto& list = request_.conversations;
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (controls_.stop.load()) break;
            pause_point();
            // Tested again because a pause can last long, and a stop may be what ended it.
            if (controls_.stop.load()) break;
            handle(list[i]);
            // Checked before resting, so a run that is giving up does not sit out the delay first.
            if (run_error_) break;
            rest(i + 1 == list.size());
        }
        finish(run_start);
    }

private:
    template <typename F>
    std::optional<IngestJob> update(F&& change) {
        // The record is shared with the routes, so changes go through the slot under this job's id
        // instead of through a pointer kept here.
        return slot_.update(job_id_, std::forward<F>(change));
    }
    void publish() { publish_ingest_progress(slot_, request_.events); }

    void pause_point() {
        // A stop outranks a pause: with both set, the run goes straight on to its end.
        if (!controls_.pause.load() || controls_.stop.load()) return;
        update([](IngestJob& job) {
            job.status = "paused";
            job.paused_until_ms.reset();
            job.current.reset();
            recompute_live_estimate(job);
        });
        publish();
        // The wait below looks at the flags again at least once a second, so it does not depend on
        // every wake arriving.
        const auto since = std::chrono::steady_clock::now();
        while (controls_.pause.load() && !controls_.stop.load()) controls_.wake.wait_for(std::chrono::seconds(1));
        const auto waited = ms_since(since);
        const bool stopping = controls_.stop.load();
        // Time spent paused is added to held_ms, apart from the work. The status moves on only if
        // it is still "paused", so one set by someone else in the meantime stays.
        update([&](IngestJob& job) {
            job.held_ms += waited;
            if (job.status == "paused") job.status = stopping ? "stopping" : "running";
        });
        publish();
    }

    void rest(bool last) {
        // There is no rest after the last conversation, and none when a pause is pending, since
        // pause_point does that waiting on the next turn.
        if (last || controls_.stop.load() || controls_.pause.load() || request_.delay_seconds == 0) return;
        const auto seconds = request_.delay_seconds;
        // A point in time rather than a length, so a reader can count down to it: a delay of 60
        // puts it 60,000 ms ahead. handle clears it when the next conversation begins.
        update([&](IngestJob& job) { job.paused_until_ms = now_ms() + static_cast<std::int64_t>(seconds) * 1000; });
        publish();
        (void)controls_.wake.wait_for(std::chrono::seconds(seconds));
    }

    void handle(const PendingSleepPass& entry) {
        // A conversation tied to its own agent is written there, not to the project's agent.
        const AgentRef agent =
            entry.memory_agent ? AgentRef{entry.memory_agent->id, entry.memory_agent->name} : request_.agent;
        const auto started = std::chrono::steady_clock::now();
        std::uint8_t restarts = 0;
        Outcome outcome;
        for (;;) {
            // Clears a skip or restart left from before, which would otherwise hit this attempt as
            // soon as its watcher starts.
            controls_.interrupt.store(0);
            // Each attempt installs a fresh CurrentConversation, so phase, sizes and start time
            // begin again; only the restart count carries over.
            update([&](IngestJob& job) {
                job.paused_until_ms.reset();
                CurrentConversation current;
                current.conversation_id = entry.id;
                current.title = entry.title;
                current.since_ms = now_ms();
                current.restarts = restarts;
                job.current = std::move(current);
                recompute_live_estimate(job);
            });
            publish();
            outcome = attempt(entry, agent);
            // Cleared again so that a request arriving as the exchange ended does not carry over
            // to the next conversation.
            controls_.interrupt.store(0);
            if (!std::holds_alternative<Restart>(outcome)) break;
            // A restart asked for while the run is stopping would hold up the end, so it is
            // recorded as a skip.
            if (controls_.stop.load()) {
                outcome = Skipped{"stopped before it could begin again"};
                break;
            }
            // The count is one byte wide and stays at 255 instead of wrapping to 0.
            if (restarts < 255) ++restarts;
            base::logger(kLogTarget)
                ->info("memory ingest: {} restarted by hand ({})", title_in_quotes(entry.title), restarts);
        }
        // Covers every attempt, restarts included, while distill_ms measures only the exchange
        // that succeeded.
        const auto took = ms_since(started);
        const auto at = now_ms();
        // Must come before the give-up test below, which compares counters that have to include
        // this conversation.
        update([&](IngestJob& job) { record_conversation_outcome(job, outcome, entry.id, entry.title, took, at); });

        if (const auto* failed = std::get_if<Failed>(&outcome)) {
            base::logger(kLogTarget)
                ->warn("memory ingest: {} failed: {}", title_in_quotes(entry.title),
                       base::escape_control_chars(failed->message));
            if (failed->ends_run) {
                run_error_ = failed->message;
            } else {
                // The messages A, A, B, B, B give streaks of 1, 2, 1, 2, 3, so the run gives up at
                // the fifth conversation and names B.
                if (last_failure_ == failed->message) {
                    ++streak_;
                } else {
                    streak_ = 1;
                    last_failure_ = failed->message;
                }
                auto job = slot_.snapshot();
                // done equals failed only while every conversation so far has failed. One slept or
                // skipped conversation therefore rules out giving up for the rest of the run.
                if (job && job->done == job->failed && streak_ >= kGiveUpStreak)
                    run_error_ =
                        fmt::format("Gave up after {} conversations failed the same way: {}", streak_, failed->message);
            }
        } else {
            // A skip breaks the streak just as a success does.
            streak_ = 0;
            last_failure_.reset();
        }
        log_row_failure(record_ingest_progress(request_.root, job_id_, counters_of(slot_.snapshot()), entry.title));
        publish();
    }

    // Marks turns as dealt with in the ledger. A failed stamp is only logged, and the conversation
    // keeps the outcome it already had.
    void stamp(const std::string& id, const std::vector<std::string>& owed) {
        auto stamped = mark_turn_slept(request_.root, id, owed, now_ms());
        if (!stamped)
            base::logger(kLogTarget)
                ->warn("memory ingest: ledger stamp failed for {}: {}", base::escape_control_chars(id),
                       base::escape_control_chars(stamped.error().message));
    }

    // Tries one conversation once: reads its owed turns, plans the carve, runs the exchange with
    // the memory server and stamps the turns. The early returns come before any remote call, and
    // expected trouble comes back as an Outcome instead of an exception.
    Outcome attempt(const PendingSleepPass& entry, const AgentRef& agent) {
        const ToolNameSet remembered =
            request_.tool_memory ? remembered_tools(request_.root, *request_.tool_memory) : ToolNameSet{};
        auto turns = pending_sleep_turns(request_.root, entry.id, remembered);
        // Three different answers: an error from the ledger, no such conversation here, and a
        // conversation with no turns to offer. Only the first counts as a failure.
        if (!turns) return Failed{"ledger: " + turns.error().message};
        if (!*turns) return Skipped{"not in this project any more"};
        if ((*turns)->empty()) return Skipped{"nothing to sleep on yet"};
        const CarvePlan plan = plan_carve(**turns);
        if (plan.owed_ids.empty()) return Skipped{"already in memory"};
        // Turns are owed but hold nothing to send. They are stamped all the same, or each later
        // run would pick them up again.
        if (plan.new_items == 0) {
            stamp(entry.id, plan.owed_ids);
            return Skipped{"nothing to carve"};
        }
        const std::vector<ExistingMemory> existing = known_memories(agent.id);
        // An estimate of the prompt's size: a fixed 3800, plus 12 for each item and 4 for each
        // known memory on top of their text. Items of 500 and 300 with one memory of 10 + 90 give
        // 3800 + 512 + 312 + 104 = 4728.
        std::uint64_t prompt_chars = 3800;
        for (const auto& item : plan.items) prompt_chars += item.text.size() + 12;
        for (const auto& memory : existing) prompt_chars += memory.name.size() + memory.description.size() + 4;
        update([&](IngestJob& job) {
            // The slot may no longer hold a current conversation; then there is nothing to mark.
            if (!job.current) return;
            job.current->phase = IngestPhase::Distilling;
            job.current->since_ms = now_ms();
            job.current->turns = plan.new_items;
            job.current->prompt_chars = prompt_chars;
            recompute_live_estimate(job);
        });
        publish();
        const auto distill_start = std::chrono::steady_clock::now();
        auto last_announced = distill_start - std::chrono::milliseconds(400);

        // The exchange runs here; a watcher aborts its transfer on a skip or a
        // restart, so no thread stays blocked on a dropped stream.
        net::CancelToken cancel;
        std::atomic<bool> exchange_over{false};
        // Records which request the watcher acted on, since the shared interrupt flag can change
        // again before the outcome is decided.
        std::atomic<std::uint8_t> taken{0};
        // Uses this function's locals by reference, so it must be joined before they go. It wakes
        // at least every 250 ms and ends when the exchange is over or after it has cancelled once.
        std::thread watcher([&] {
            while (!exchange_over.load()) {
                const std::uint8_t request = controls_.interrupt.load();
                if (request == 1 || request == 2) {
                    taken.store(request);
                    cancel.cancel();
                    return;
                }
                (void)controls_.interrupted.wait_for(std::chrono::milliseconds(250));
            }
        });
        // Holds pointers to the plan's items, the memory list and the binding, all of which must
        // stay in place until the exchange returns.
        const SleepExchange exchange{&address_, agent.id, request_.project_id, entry.id, &plan.items,
                                     &existing, &binding_};
        Result<SleepOutcome> result = std::unexpected(sleep_failure("sleep failed"));
        // Destroying a thread that has not been joined ends the process, so an exception must also
        // stop and join the watcher before it travels on to run_ingest_task.
        try {
            result =
                organ_exchange(exchange, ExchangeProgress{&slot_, job_id_, request_.events, &last_announced}, &cancel);
        } catch (...) {
            exchange_over.store(true);
            controls_.interrupted.notify();
            watcher.join();
            throw;
        }
        // Set before the notify, so that a watcher woken by it sees the flag and leaves its loop.
        exchange_over.store(true);
        controls_.interrupted.notify();
        watcher.join();
        // Looked at before the result, so the error of a cancelled transfer is not counted as a
        // failure. Neither path stamps, so the turns stay owed.
        if (taken.load() == 1) return Skipped{"skipped by you \u2014 still owed"};
        if (taken.load() == 2) return Restart{};
        // The memory server calls the seat's model with its key: a refusal it hands back may quote it
        // (or another of the studio's secrets), and what fails is kept, shown and logged.
        if (!result)
            return Failed{without_studio_secrets(result.error().message), result.error().is(SleepReason::PlanLimit)};

        Slept slept;
        slept.outcome = std::move(*result);
        slept.distill_ms = ms_since(distill_start);
        slept.prompt_chars = prompt_chars;
        // Also collects the sizes gathered during the exchange, because recording the outcome
        // clears the current conversation. If it is already gone, they stay at 0.
        update([&](IngestJob& job) {
            if (!job.current) return;
            job.current->phase = IngestPhase::Stamping;
            job.current->since_ms = now_ms();
            slept.reply_chars = job.current->answer_chars + job.current->thought_chars;
            slept.prompt_tokens_est = job.current->prompt_tokens_est;
            slept.typed_tokens_est = job.current->typed_tokens_est;
            recompute_live_estimate(job);
        });
        publish();
        // Stamped only once the exchange has succeeded: if the process dies before this, the turns
        // are still owed and get sent again instead of being lost.
        stamp(entry.id, plan.owed_ids);
        return slept;
    }

    // Lists the memories an agent already has, from the cache while the copy is fresh enough. For
    // 25 conversations of one agent the list is fetched at the 1st, 11th and 21st, so memories
    // made along the way come in at the next fetch.
    std::vector<ExistingMemory> known_memories(const std::string& agent_id) {
        auto it = std::ranges::find(cache_, agent_id, &MemoriesCacheEntry::agent_id);
        if (it != cache_.end() && it->uses < kMemoryListUses) {
            ++it->uses;
            return it->memories;
        }
        auto memories = fetch_existing_memories(address_, agent_id);
        // The iterator is still valid, as nothing has changed the cache since the search. A
        // used-up entry is refreshed in place, so each agent has one entry.
        if (it != cache_.end()) {
            it->memories = memories;
            it->uses = 1;
        } else {
            cache_.push_back(MemoriesCacheEntry{agent_id, memories, 1});
        }
        return memories;
    }

    // The run row is closed before the record leaves the active statuses:
    // a last-run read in between would otherwise take the live run for one
    // an earlier server left behind and store it as "interrupted".
    void finish(std::chrono::steady_clock::time_point run_start) {
        const bool stopped = controls_.stop.load();
        const auto finished_at = now_ms();
        // Applied twice, to a copy that supplies the run row and then to the live record. The stop
        // flag and finish time are read once beforehand so that both agree.
        const auto end = [&](IngestJob& job) {
            // An error outranks a stop: a run that was giving up when it was stopped ends as
            // "failed".
            if (run_error_) {
                job.status = "failed";
                job.error = run_error_;
            } else if (job.status != "failed") {
                job.status = stopped ? "stopped" : "done";
            }
            job.current.reset();
            job.paused_until_ms.reset();
            job.pause_requested = false;
            job.finished_at_ms = finished_at;
            recompute_live_estimate(job);
        };
        auto job = slot_.snapshot();
        // If the slot is empty or holds another job, there is no record of this run to close.
        if (!job || job->id != job_id_) return;
        end(*job);
        log_row_failure(
            finish_ingest_run(request_.root, job_id_, job->status, job->error, finished_at, counters_of(job)));
        update(end);
        // Shown to four decimals, so 0.75 becomes ", $0.7500"; without a known price the line ends
        // after the tokens.
        const std::string cost = job->cost_usd ? fmt::format(", ${:.4f}", *job->cost_usd) : std::string();
        base::logger(kLogTarget)
            ->info(
                "memory ingest {}: {} slept, {} skipped, {} failed of {} \u2014 {} memories created, {} updated, {} "
                "protected \u2014 {} in / {} out tokens{}",
                job->status, job->slept, job->skipped, job->failed, job->total, job->created, job->updated,
                job->protected_count, job->input_tokens, job->output_tokens, cost);
        publish();
        // Sent after the final record is published. Its duration runs from the start of run and so
        // includes pauses and rests.
        if (request_.events) {
            (void)request_.events->publish(
                core::events::MemoryIngestCompleted{job->id, job->status, job->total, job->slept, job->skipped,
                                                    job->failed, job->created, job->updated, ms_since(run_start)});
        }
    }

    IngestJobSlot& slot_;
    const IngestRequest& request_;
    const std::string& job_id_;
    IngestControls& controls_;
    MemoryServiceAddress address_;
    CustomModelBinding binding_;
    std::vector<MemoriesCacheEntry> cache_;
    std::uint64_t streak_ = 0;
    std::optional<std::string> last_failure_;
    // Once set, ends the loop after the current conversation and becomes the job's error in
    // finish.
    std::optional<std::string> run_error_;
};

}  // namespace

// Runs a job to its end and lets no exception from the loop out. The RunLoop is built inside the
// try, so a fault while setting it up is handled like one during the run.
void run_ingest_task(IngestJobSlot& slot, const IngestRequest& request, const std::string& job_id,
                     IngestControls& controls) {
    try {
        RunLoop(slot, request, job_id, controls).run();
        return;
    } catch (const std::exception& e) {
        base::logger(kLogTarget)
            ->error("memory ingest: the run stopped on an internal error: {}", base::escape_control_chars(e.what()));
    } catch (...) {
        base::logger(kLogTarget)->error("memory ingest: the run stopped on an internal error: unknown fault");
    }
    (void)slot.update(job_id, [](IngestJob& job) {
        // Puts the record in a final state, since finish was not reached or not completed;
        // otherwise the job would go on looking active. The details go to the log only, and the
        // record gets the general sentence.
        job.status = "failed";
        job.error = kCrashed;
        job.current.reset();
        job.paused_until_ms.reset();
        job.pause_requested = false;
        job.finished_at_ms = now_ms();
    });
    // Comes after the update so that listeners receive the failed state. No completion event is
    // sent on this path.
    publish_ingest_progress(slot, request.events);
}

}  // namespace quorvane::server
