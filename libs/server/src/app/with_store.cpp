#include "quorvane/server/app/with_store.hpp"

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <future>

#include "quorvane/net/blocking_pool.hpp"
#include "quorvane/server/app/panics.hpp"

namespace quorvane::server::detail {

namespace {
// How long a waiting route gives the pool to start its work before it runs the
// work itself. Handlers run on the same pool: were every pool thread a route
// waiting for its store work, no thread would be left to run any of it.
constexpr auto kPoolStartGrace = std::chrono::milliseconds(100);
}  // namespace

void run_blocking_and_wait(std::move_only_function<void()> job) {
    struct Handover {
        std::move_only_function<void()> job;
        std::atomic<bool> claimed{false};
        std::promise<void> done;
    };
    auto handover = std::make_shared<Handover>();
    handover->job = std::move(job);
    std::future<void> finished = handover->done.get_future();
    net::spawn_blocking([handover] {
        if (handover->claimed.exchange(true)) return;
        handover->job();
        handover->job = nullptr;  // the work's captures go before the waiter goes on
        handover->done.set_value();
    });
    if (finished.wait_for(kPoolStartGrace) == std::future_status::ready) return;
    if (!handover->claimed.exchange(true)) {
        handover->job();
        handover->job = nullptr;
        return;
    }
    finished.wait();
}

std::optional<std::string> run_catching_panic(const std::function<void()>& body, const std::source_location& caller) {
    try {
        body();
        return std::nullopt;
    } catch (...) {
        std::string message = panic_message_text(std::current_exception());
        log_panic(panic_location_text(caller.file_name(), caller.line()), message);
        return message;
    }
}

ApiError join_error(const std::string& panic_message) {
    return ApiError::internal("Task join error: task panicked with message \"" + panic_message + "\"");
}

}  // namespace quorvane::server::detail
