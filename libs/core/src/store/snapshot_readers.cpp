/*
 * Keeps a set of read-only stores on the writer's index file and opens a read transaction on as
 * many as asked; those transactions stay open until the caller ends them, as RelinksAhead does
 * with COMMIT.
 */
#include "store/snapshot_readers.hpp"

#include <filesystem>

namespace quorvane::core {

bool SnapshotReaders::open_beside(Store& store) {
    const std::string database = store.connection().path();
    if (database.empty()) return false;  // an index in memory has no readers
    // A store put in place since (a reindex) is another file under the same name.
    if (!readers_.empty() && database_ == database && opened_for_ == store.connection().raw()) return true;
    readers_.clear();
    for (std::size_t i = 0; i < kReaders; ++i) {
        auto opened = Store::open_reader(std::filesystem::path(database), nullptr);
        if (!opened) {
            readers_.clear();
            return false;
        }
        readers_.push_back(std::move(*opened));
    }
    database_ = database;
    opened_for_ = store.connection().raw();
    return true;
}

// `count` must not exceed size(); RelinksAhead::start clamps its shares to it.
bool SnapshotReaders::begin(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        auto& conn = readers_[i].connection();
        bool begun = static_cast<bool>(conn.exec("BEGIN"));
        if (begun) {
            // A plain BEGIN is deferred in SQLite, so this read fixes the snapshot; an empty table
            // serves too, since only an error fails it.
            auto first = conn.prepare("SELECT 1 FROM files LIMIT 1");
            begun = first && first->step();
        }
        if (!begun) {
            // Includes reader i, whose BEGIN may have succeeded before its read failed.
            for (std::size_t j = 0; j <= i; ++j) (void)readers_[j].connection().exec("ROLLBACK");
            return false;
        }
    }
    return true;
}

}  // namespace quorvane::core
