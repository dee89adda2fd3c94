#pragma once
// Store work of a route: one unit of work against the open project's Store,
// run on the route's own blocking-pool thread, either under the process-wide
// store lock (`with_store`) or on a read-only snapshot of its own
// (`with_store_read`).
//
//   auto value = QV_TRY(state.with_store_read([key = std::string(key)](core::Store& store) {
//       return store.get_ui_state(key);          // quorvane::Result<std::optional<std::string>>
//   }));                                          // -> ApiResult<std::optional<std::string>>
//
// The work is called once with the Store. It may return
//   - quorvane::Result<T> (quorvane::Status for nothing): a store error becomes an
//     ApiError by the one table (404 / 400 / 409 / 500);
//   - ApiResult<T>: passed through;
//   - any other T, or void: always a success.
// The result is ApiResult<T> (ApiResult<void> for nothing).
//
// `with_store` is for writes, and for work that must see one moment across
// several calls together with the writers: it holds the store lock from the
// start to the end of the work. The call site of `with_store` becomes the
// lock's caller, so the store lock's wait and hold logs and the slow-request
// log name the route.
//
// `with_store_read` is for work that only reads: it runs on a read-only
// connection of its own inside one read transaction (core::read_store), so
// reads never queue behind each other or behind the lock's holder, and a
// project switch waits for it to end. Its Store rejects every write. The work
// must not take the store lock or start another store read.
//
// Both run the work on the calling thread: route handlers already run on the
// blocking pool, so a second hand-over would only add a scheduler round trip.
// The work's captured inputs are destroyed as soon as it has returned, before
// the lock or the snapshot is released. An exception escaping the work is
// logged as a panic (under the lock it leaves the lock marked; the next
// lock_store clears it) and is answered as ApiError Internal "Task join
// error: task panicked with message \"...\"".
#include <concepts>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <type_traits>
#include <utility>

#include "quorvane/core/core_error.hpp"
#include "quorvane/core/store/store_lock.hpp"
#include "quorvane/server/common/api_error.hpp"
#include "quorvane/server/common/app_state.hpp"

namespace quorvane::server {

namespace detail {

// How a work's return type maps onto ApiResult.
template <typename R>
struct StoreWorkTraits {
    using Value = R;
    static ApiResult<R> wrap(R&& value) { return ApiResult<R>(std::move(value)); }
};

template <>
struct StoreWorkTraits<void> {
    using Value = void;
};

template <typename T>
struct StoreWorkTraits<std::expected<T, quorvane::Error>> {
    using Value = T;
    static ApiResult<T> wrap(std::expected<T, quorvane::Error>&& result) {
        if (!result) return std::unexpected(ApiError(result.error()));
        if constexpr (std::is_void_v<T>) {
            return {};
        } else {
            return ApiResult<T>(std::move(*result));
        }
    }
};

template <typename T>
struct StoreWorkTraits<std::expected<T, ApiError>> {
    using Value = T;
    static ApiResult<T> wrap(std::expected<T, ApiError>&& result) { return std::move(result); }
};

template <typename T, typename E>
struct StoreWorkTraits<quorvane::Result<T, E>> : StoreWorkTraits<std::expected<T, E>> {};

// Runs `job` on the blocking pool and waits until it has finished.
void run_blocking_and_wait(std::move_only_function<void()> job);

// Runs `body`; returns none when it returned normally, else the escaped
// exception's message after logging it as a panic at `caller`.
std::optional<std::string> run_catching_panic(const std::function<void()>& body, const std::source_location& caller);

// Logs the exception in flight as a panic at `caller` and returns its message.
std::string panic_from_current_exception(const std::source_location& caller);

// The failure of work that threw (or never ran): Internal, labelled "Task
// join error: ", so the table answers 500 "Task join error: task panicked
// with message \"<message>\"".
inline constexpr std::string_view kTaskJoinLabel = "Task join error: ";
Error panicked_work(std::string_view panic_message);

// Runs `work` with the Store of the guard that `take` gives; see above.
template <typename Take, typename Work>
auto run_unit(Take&& take, Work&& work, const std::source_location& caller) {
    using W = std::decay_t<Work>;
    using R = std::remove_cvref_t<std::invoke_result_t<W&, core::Store&>>;
    using Traits = StoreWorkTraits<R>;
    using Out = ApiResult<typename Traits::Value>;

    std::optional<W> held(std::forward<Work>(work));
    std::optional<Out> out;
    std::optional<std::string> fault;
    try {
        auto guard = take();
        if constexpr (std::is_void_v<R>) {
            std::invoke(*held, guard.store());
            held.reset();
            out.emplace();
        } else {
            R result = std::invoke(*held, guard.store());
            held.reset();
            out.emplace(Traits::wrap(std::move(result)));
        }
    } catch (...) {
        fault = panic_from_current_exception(caller);
    }
    held.reset();
    if (fault || !out) return Out(std::unexpected(ApiError(panicked_work(fault.value_or("the work did not run")))));
    return std::move(*out);
}

}  // namespace detail

// The value type of a unit of store work.
template <typename Work>
using StoreWorkValue = typename detail::StoreWorkTraits<
    std::remove_cvref_t<std::invoke_result_t<std::decay_t<Work>&, core::Store&>>>::Value;

// The shared operations behind AppState::with_store and with_store_read, for
// code that holds the store lock's handle without the whole state.
template <typename Work>
ApiResult<StoreWorkValue<Work>> run_store_work(const std::shared_ptr<core::StoreLock>& lock, Work&& work,
                                               std::source_location caller) {
    return detail::run_unit([&] { return core::lock_store(*lock, caller); }, std::forward<Work>(work), caller);
}

template <typename Work>
ApiResult<StoreWorkValue<Work>> run_store_read(const std::shared_ptr<core::StoreLock>& lock, Work&& work,
                                               std::source_location caller) {
    return detail::run_unit([&] { return core::read_store(*lock, caller); }, std::forward<Work>(work), caller);
}

// The project root recorded in the open project's store, for a route that
// needs nothing else of it: kept between writes (core::read_project_root), so
// most calls read nothing. A store error maps as in with_store.
ApiResult<std::filesystem::path> recorded_project_root(AppState& state,
                                                       std::source_location caller = std::source_location::current());

template <typename Work>
auto AppState::with_store(Work&& work, std::source_location caller) {
    return run_store_work(store, std::forward<Work>(work), caller);
}

template <typename Work>
auto AppState::with_store_read(Work&& work, std::source_location caller) {
    return run_store_read(store, std::forward<Work>(work), caller);
}

}  // namespace quorvane::server
