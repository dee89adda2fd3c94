#pragma once
// Sending the index build's events to an optional callback.
#include "quorvane/core/index/indexer.hpp"

namespace quorvane::core {

inline void emit(const IndexCallback& callback, CoreEvent event) {
    if (callback) callback(event);
}

}  // namespace quorvane::core
