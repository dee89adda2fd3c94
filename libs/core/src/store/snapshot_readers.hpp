#pragma once
// Read connections opened beside the writer's, for work the pool does over
// snapshots of the index while the writer goes on: each begins its snapshot
// at its first read, so snapshots begun before the writer's next write all
// see the same moment.
#include "quorvane/core/store/store.hpp"

#include <cstddef>
#include <string>
#include <vector>

struct sqlite3;

namespace quorvane::core {

class SnapshotReaders {
public:
    static constexpr std::size_t kReaders = 4;

    // Opens kReaders readers of `store`'s index file unless they are open
    // beside its connection already; false (none open) for an index in
    // memory or a reader that does not open.
    bool open_beside(Store& store);
    // Begins a snapshot on each of the first `count` readers; false, with
    // none begun, when one cannot begin.
    bool begin(std::size_t count);

    bool empty() const { return readers_.empty(); }
    std::size_t size() const { return readers_.size(); }
    Store& operator[](std::size_t i) { return readers_[i]; }

private:
    std::vector<Store> readers_;
    std::string database_;           // the index file the readers read
    sqlite3* opened_for_ = nullptr;  // the writer's connection they were opened beside
};

}  // namespace quorvane::core
