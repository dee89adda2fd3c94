#pragma once
// What the index-reading tools share: a read of the store for the whole call
// (a snapshot of its own, beside the store lock) and the store's errors as
// tool errors.
#include "quorvane/agent_tools/executor/dispatcher.hpp"

#include <quorvane/core/store/store_lock.hpp>

#include <source_location>

namespace quorvane::agent_tools::detail {

// Begins a read of the store in the name of `caller`. With no index open (an
// empty handle) the call fails as it does before a project was indexed.
Result<core::StoreReadGuard> read_index(const StoreHandle& store,
                                        std::source_location caller = std::source_location::current());

// Internal, carrying the store error's sentence.
Error index_failure(const quorvane::Error& error);

}  // namespace quorvane::agent_tools::detail
