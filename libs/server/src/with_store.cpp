/*
 * One helper hands a job to the blocking pool and holds the caller until it ends; the others turn
 * an exception into a logged message, and that message into an internal error.
 */
#include "quorvane/server/with_store.hpp"

#include <exception>
#include <future>

#include "quorvane/net/blocking_pool.hpp"
#include "quorvane/server/panics.hpp"

namespace quorvane::server::detail {

void run_blocking_and_wait(std::move_only_function<void()> job) {
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    net::spawn_blocking([job = std::move(job), done = std::move(done)]() mutable {
        job();
        job = nullptr;  // the work's captures go before the waiter goes on
        done.set_value();
    });
    // The caller's frame outlives the job because of this wait, so the job may refer to its
    // locals.
    finished.wait();
}

// Nullopt means the body finished; a string, even an empty one, means it threw.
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
