#pragma once
// Store work of a route: one unit of work against the open project's Store,
// run on the blocking pool while the process-wide store lock is held.
//
//   auto value = QV_TRY(state.with_store([key = std::string(key)](core::Store& store) {
//       return store.get_ui_state(key);          // CoreResult<std::optional<std::string>>
//   }));                                          // -> ApiResult<std::optional<std::string>>
//
// The work is called once with the locked Store. It may return
//   - core::CoreResult<T> (CoreStatus for nothing): a store error becomes an
//     ApiError through ApiError::from_store_error (404 / 400 / 409 / 500);
//   - ApiResult<T>: passed through;
//   - any other T, or void: always a success.
// The result is ApiResult<T> (ApiResult<void> for nothing).
//
// The call site of `with_store` becomes the lock's caller, so the store lock's
// wait and hold logs and the slow-request log name the route. The lock is held
// from the start to the end of the work and never while the route waits; the
// work's captured inputs are destroyed as soon as it has returned, before the
// lock is released. An exception escaping the work is logged as a panic, leaves
// the lock marked (the next lock_store clears it) and is answered as
// ApiError Internal "Task join error: task panicked with message \"...\"".
//
// Route handlers themselves run on the blocking pool. Should the pool be full
// of routes waiting for their store work (the pool has a cap), a route whose
// work has not started within 100 ms runs it on its own thread instead, so
// the pool can never wait for itself.
#include <concepts>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <type_traits>
#include <utility>

#include "quorvane/core/core_error.hpp"
#include "quorvane/core/store/store_lock.hpp"
#include "quorvane/server/app/api_error.hpp"
#include "quorvane/server/app/app_state.hpp"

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
struct StoreWorkTraits<std::expected<T, core::CoreError>> {
    using Value = T;
    static ApiResult<T> wrap(std::expected<T, core::CoreError>&& result) {
        if (!result) return std::unexpected(ApiError::from_store_error(result.error()));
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

// "Task join error: task panicked with message \"<message>\"".
ApiError join_error(const std::string& panic_message);

}  // namespace detail

// The value type of a unit of store work.
template <typename Work>
using StoreWorkValue = typename detail::StoreWorkTraits<
    std::remove_cvref_t<std::invoke_result_t<std::decay_t<Work>&, core::Store&>>>::Value;

// The shared operation behind AppState::with_store, for code that holds the
// store lock's handle without the whole state.
template <typename Work>
ApiResult<StoreWorkValue<Work>> run_store_work(std::shared_ptr<core::StoreLock> lock, Work&& work,
                                               std::source_location caller) {
    using W = std::decay_t<Work>;
    using R = std::remove_cvref_t<std::invoke_result_t<W&, core::Store&>>;
    using Traits = detail::StoreWorkTraits<R>;
    using Out = ApiResult<typename Traits::Value>;

    std::optional<Out> out;
    std::optional<std::string> fault;
    detail::run_blocking_and_wait(
        [&out, &fault, caller, lock = std::move(lock), work = std::optional<W>(std::forward<Work>(work))]() mutable {
            fault = detail::run_catching_panic(
                [&] {
                    core::StoreGuard guard = core::lock_store(*lock, caller);
                    if constexpr (std::is_void_v<R>) {
                        std::invoke(*work, guard.store());
                        work.reset();
                        out.emplace();
                    } else {
                        R result = std::invoke(*work, guard.store());
                        work.reset();
                        out.emplace(Traits::wrap(std::move(result)));
                    }
                },
                caller);
            work.reset();
            lock.reset();
        });
    if (fault || !out) return std::unexpected(detail::join_error(fault.value_or("the work did not run")));
    return std::move(*out);
}

template <typename Work>
auto AppState::with_store(Work&& work, std::source_location caller) {
    return run_store_work(store, std::forward<Work>(work), caller);
}

}  // namespace quorvane::server
