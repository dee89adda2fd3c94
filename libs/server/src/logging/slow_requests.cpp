#include "quorvane/server/logging/slow_requests.hpp"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "quorvane/base/log.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/core/store/store_lock.hpp"
#include "quorvane/server/app/api_error.hpp"

namespace quorvane::server {

namespace {

using Clock = std::chrono::steady_clock;

auto log() { return base::logger("quorvane_server::slow_requests"); }

long long whole_ms(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

// One thread for every request's "still running" mark, so that a handler
// running on a blocking thread needs no timer of its own.
class StillRunningWatch {
public:
    std::uint64_t add(Clock::time_point due, std::string label, std::chrono::milliseconds mark) {
        std::lock_guard lock(mutex_);
        if (!thread_started_) {
            std::thread([this] { run(); }).detach();
            thread_started_ = true;
        }
        auto id = ++next_id_;
        entries_.emplace(id, Entry{due, std::move(label), mark});
        // The watch thread sleeps until its earliest mark; a later one (the
        // usual case: every mark is the same time after its start) needs no
        // wake-up.
        if (due < sleeping_until_) wake_.notify_one();
        return id;
    }

    void remove(std::uint64_t id) {
        std::lock_guard lock(mutex_);
        entries_.erase(id);
    }

private:
    struct Entry {
        Clock::time_point due;
        std::string label;
        std::chrono::milliseconds mark;
    };

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            std::vector<Entry> due_now;
            auto now = Clock::now();
            std::optional<Clock::time_point> next;
            for (auto it = entries_.begin(); it != entries_.end();) {
                if (it->second.due <= now) {
                    due_now.push_back(std::move(it->second));
                    it = entries_.erase(it);
                } else {
                    if (!next || it->second.due < *next) next = it->second.due;
                    ++it;
                }
            }
            if (!due_now.empty()) {
                lock.unlock();
                for (const auto& e : due_now) {
                    log()->info("request still running after {}ms: {}{}", e.mark.count(), e.label,
                                store_lock_note());
                }
                lock.lock();
                continue;
            }
            sleeping_until_ = next.value_or(Clock::time_point::max());
            if (next) wake_.wait_until(lock, *next);
            else wake_.wait(lock);
            sleeping_until_ = Clock::time_point::min();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<std::uint64_t, Entry> entries_;
    std::uint64_t next_id_ = 0;
    bool thread_started_ = false;
    // When the watch thread wakes next by itself; min while it is awake.
    Clock::time_point sleeping_until_ = Clock::time_point::min();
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
        if (!(request.connection && request.connection->client_gone)) watch.answered(response);
        return response;
    };
}

}  // namespace quorvane::server
