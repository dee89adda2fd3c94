/*
 * Reads the recorded project root and turns exceptions thrown by a piece of work into text and
 * errors. run_catching_panic runs the body and hands a throw to panic_from_current_exception,
 * which logs it under the caller's location. panicked_work wraps such a text in an Internal error.
 */
#include "quorvane/server/common/with_store.hpp"

#include <exception>

#include "quorvane/server/common/panics.hpp"

namespace quorvane::server {

ApiResult<std::filesystem::path> recorded_project_root(AppState& state, std::source_location caller) {
    auto root = core::read_project_root(*state.store, caller);
    if (!root) return std::unexpected(ApiError(root.error()));
    return std::move(*root);
}

}  // namespace quorvane::server

namespace quorvane::server::detail {

// Must run inside a catch block, since std::current_exception is null elsewhere.
std::string panic_from_current_exception(const std::source_location& caller) {
    std::string message = panic_message_text(std::current_exception());
    log_panic(panic_location_text(caller.file_name(), caller.line()), message);
    return message;
}

// None means the body finished; a string, even an empty one, means it threw.
std::optional<std::string> run_catching_panic(const std::function<void()>& body, const std::source_location& caller) {
    try {
        body();
        return std::nullopt;
    } catch (...) {
        return panic_from_current_exception(caller);
    }
}

Error panicked_work(std::string_view panic_message) {
    return Error(Error::Kind::Internal, "task panicked with message \"" + std::string(panic_message) + "\"")
        .labelled(kTaskJoinLabel);
}

}  // namespace quorvane::server::detail
