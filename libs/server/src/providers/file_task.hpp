#pragma once
// Runs the file work of a provider-area route on the calling thread (route
// handlers already run on the blocking pool) and turns a fault inside it
// into the answer of a task that could not be joined ("Task join error: ...").
// The work's own result comes back untouched for the route to word.
#include <optional>
#include <source_location>
#include <type_traits>
#include <utility>

#include "quorvane/server/common/api_error.hpp"
#include "quorvane/server/common/with_store.hpp"

namespace quorvane::server {

template <typename Work>
auto run_file_task(Work&& work, std::source_location caller = std::source_location::current())
    -> ApiResult<std::invoke_result_t<Work&>> {
    std::optional<std::invoke_result_t<Work&>> out;
    auto fault = detail::run_catching_panic([&] { out.emplace(work()); }, caller);
    if (fault || !out) return std::unexpected(detail::panicked_work(fault.value_or("the work did not run")));
    return std::move(*out);
}

}  // namespace quorvane::server
