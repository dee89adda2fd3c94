#include "quorvane/server/logging/slow_requests.hpp"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <optional>
#include <unordered_map>
#include <mutex>
#include <thread>
#include <vector>

#include "quorvane/base/log.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/core/store/store_lock.hpp"
#include "quorvane/server/common/api_error.hpp"

namespace quorvane::server {

namespace {

using Clock = std::chrono::steady_clock;

auto log() { return base::logger("quorvane_server::slow_requests"); }

long long whole_ms(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

// One thread for every request's "still running" mark, so that a handler
// running on a blocking thread needs no timer of its own. Marks are kept in
// shards, one per group of threads, so that requests on different threads
// do not queue for one lock; the watch thread is woken only for a mark that
// falls before its next wake-up.
class StillRunningWatch {
public:
    StillRunningWatch() {
        std::thread([this] { run(); }).detach();
    }

    std::uint64_t add(Clock::time_point due, std::string label, std::chrono::milliseconds mark) {
        static std::atomic<unsigned> next_shard{0};
        static thread_local const unsigned shard_index = next_shard.fetch_add(1) % kShards;
        const std::uint64_t id = (next_id_.fetch_add(1, std::memory_order_relaxed) << kShardBits) | shard_index;
        Shard& shard = shards_[shard_index];
        {
            std::lock_guard lock(shard.mutex);
            shard.entries.emplace(id, Entry{due, std::move(label), mark});
        }
        // Usually every mark is the same time after its start, so a new one
        // falls after the one the watch thread sleeps for: no wake-up.
        if (due.time_since_epoch().count() < sleeping_until_.load()) {
            std::lock_guard lock(wake_mutex_);
            added_ = true;
            wake_.notify_one();
        }
        return id;
    }

    void remove(std::uint64_t id) {
        Shard& shard = shards_[id & (kShards - 1)];
        std::lock_guard lock(shard.mutex);
        shard.entries.erase(id);
    }

private:
    static constexpr unsigned kShardBits = 5;
    static constexpr unsigned kShards = 1u << kShardBits;
    static constexpr Clock::rep kAwake = std::numeric_limits<Clock::rep>::max();

    struct Entry {
        Clock::time_point due;
        std::string label;
        std::chrono::milliseconds mark;
    };
    struct alignas(64) Shard {
        std::mutex mutex;
        std::unordered_map<std::uint64_t, Entry> entries;
    };

    // Takes out the marks that are due; the earliest one left, if any.
    std::optional<Clock::time_point> collect_due(Clock::time_point now, std::vector<Entry>& due_now) {
        std::optional<Clock::time_point> next;
        for (Shard& shard : shards_) {
            std::lock_guard lock(shard.mutex);
            for (auto it = shard.entries.begin(); it != shard.entries.end();) {
                if (it->second.due <= now) {
                    due_now.push_back(std::move(it->second));
                    it = shard.entries.erase(it);
                } else {
                    if (!next || it->second.due < *next) next = it->second.due;
                    ++it;
                }
            }
        }
        return next;
    }

    void run() {
        for (;;) {
            {
                // While it looks, every new mark wakes it again.
                std::lock_guard lock(wake_mutex_);
                added_ = false;
                sleeping_until_ = kAwake;
            }
            std::vector<Entry> due_now;
            const auto next = collect_due(Clock::now(), due_now);
            for (const auto& e : due_now) {
                log()->info("request still running after {}ms: {}{}", e.mark.count(), e.label, store_lock_note());
            }
            if (!due_now.empty()) continue;
            std::unique_lock lock(wake_mutex_);
            if (added_) continue;
            sleeping_until_ = next ? next->time_since_epoch().count() : kAwake;
            if (next) {
                wake_.wait_until(lock, *next, [&] { return added_; });
            } else {
                wake_.wait(lock, [&] { return added_; });
            }
        }
    }

    std::array<Shard, kShards> shards_;
    std::atomic<std::uint64_t> next_id_{1};
    std::mutex wake_mutex_;
    std::condition_variable wake_;
    bool added_ = false;  // guarded by wake_mutex_
    // The watch thread's next wake-up; kAwake while it looks or has no mark.
    std::atomic<Clock::rep> sleeping_until_{kAwake};
};

// Never destroyed: its thread lives as long as the process.
StillRunningWatch& still_running_watch() {
    static auto* watch = new StillRunningWatch();
    return *watch;
}

// One request on its way through the inner layers.
class RequestWatch {
public:
    RequestWatch(std::string label, const SlowRequestTimes& times, Clock::time_point start)
        : label_(std::move(label)), times_(times), start_(start) {
        watch_id_ = still_running_watch().add(start_ + times_.still_running, label_, times_.still_running);
    }
    RequestWatch(const RequestWatch&) = delete;
    RequestWatch& operator=(const RequestWatch&) = delete;

    ~RequestWatch() {
        still_running_watch().remove(watch_id_);
        if (answered_) return;
        auto elapsed = Clock::now() - start_;
        if (elapsed >= times_.slow) {
            log()->info("request dropped unanswered after {}ms: {}{}", whole_ms(elapsed), label_, store_lock_note());
        }
    }

    // The request runs again on the blocking pool: that run is the one logged.
    void retried() {
        answered_ = true;
        still_running_watch().remove(watch_id_);
    }

    void answered(const net::Response& response) {
        answered_ = true;
        still_running_watch().remove(watch_id_);
        auto elapsed = Clock::now() - start_;
        if (elapsed >= times_.slow) {
            log()->info("slow request: {} -> {} in {}ms", label_, response.status, whole_ms(elapsed));
        }
        log_failed_request(label_, response, elapsed);
    }

private:
    std::string label_;
    SlowRequestTimes times_;
    Clock::time_point start_;
    std::uint64_t watch_id_ = 0;
    bool answered_ = false;
};

}  // namespace

std::string route_label(const net::Request& request) {
    return request.method + " " + (request.matched_pattern.empty() ? "(no route)" : request.matched_pattern);
}

std::string store_lock_note() {
    auto holder = core::store_lock_holder();
    if (!holder) return " (store lock: free)";
    return " (store lock: " + holder->caller + " for " + std::to_string(whole_ms(holder->held)) + "ms)";
}

void log_failed_request(std::string_view label, const net::Response& response, Clock::duration elapsed) {
    const int status = response.status;
    if (status < 400 || status > 599 || status == 404) return;
    const auto* note = error_note(response);
    const std::string message =
        note ? base::escape_control_chars(note->message) : std::string("(the handler gave no message)");
    if (status >= 500) {
        log()->error("request failed: {} -> {} in {}ms: {}", label, status, whole_ms(elapsed), message);
    } else {
        log()->info("request refused: {} -> {} in {}ms: {}", label, status, whole_ms(elapsed), message);
    }
}

net::Layer make_slow_requests_layer(SlowRequestTimes times) {
    return [times](net::Request& request, const net::Next& next) {
        // The request's time starts when the server read its head, so a slow
        // upload counts; a request made in process starts here.
        const auto start = request.received_at == Clock::time_point{} ? Clock::now() : request.received_at;
        RequestWatch watch(route_label(request), times, start);
        net::Response response = next(request);
        // A client that left (mid-body, or while the handler ran) never gets
        // this answer: the request was dropped unanswered.
        if (response.retry_on_pool)
            watch.retried();
        else if (!(request.connection && request.connection->client_gone))
            watch.answered(response);
        return response;
    };
}

}  // namespace quorvane::server
