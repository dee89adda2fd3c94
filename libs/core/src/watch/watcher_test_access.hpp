#pragma once
// What the watcher's tests may do that nothing else does.
#include "quorvane/core/watch/watcher.hpp"

namespace quorvane::core {

struct FileWatcherTestAccess {
    // Makes the watcher thread act as if the kernel's event queue had
    // overflowed (a full queue cannot be produced on demand).
    static void simulate_overflow(FileWatcher& watcher);
};

}  // namespace quorvane::core
