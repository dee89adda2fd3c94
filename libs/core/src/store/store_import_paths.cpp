// The kept import paths of a store and what makes them stale.
#include "quorvane/core/store/store.hpp"

#include "store/store_sql.hpp"
#include "store/store_symbols_bulk.hpp"

#include <sqlite3.h>

#include <atomic>
#include <cstring>

namespace quorvane::core {
namespace detail {

// Counts the changes that can change the set of file paths: a row of `files`
// added or removed through the connection, and every rollback (which may take
// back rows added since the paths were read).
struct FilesEpoch {
    std::atomic<std::uint64_t> value{1};
};

}  // namespace detail

namespace {

void on_row_change(void* data, int op, const char* database, const char* table, sqlite3_int64) {
    // Upserts keep their path (it is the conflict key), and nothing renames a row.
    if (op == SQLITE_UPDATE || std::strcmp(database, "main") != 0 || std::strcmp(table, "files") != 0) return;
    static_cast<detail::FilesEpoch*>(data)->value.fetch_add(1, std::memory_order_relaxed);
}

void on_rollback(void* data) { static_cast<detail::FilesEpoch*>(data)->value.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

CoreResult<std::shared_ptr<const detail::ImportPaths>> Store::import_paths() {
    if (!files_epoch_) {
        files_epoch_ = std::make_shared<detail::FilesEpoch>();
        sqlite3_update_hook(conn_.raw(), on_row_change, files_epoch_.get());
        sqlite3_rollback_hook(conn_.raw(), on_rollback, files_epoch_.get());
    }
    const std::uint64_t epoch = files_epoch_->value.load(std::memory_order_relaxed);
    if (import_paths_ && import_paths_epoch_ == epoch) return import_paths_;
    std::vector<std::pair<std::string, std::int64_t>> files;
    auto stmt = QV_DB(conn_.prepare("SELECT path, id FROM files ORDER BY path"));
    while (QV_DB(stmt.step())) files.emplace_back(stmt.column<std::string>(0), stmt.column<std::int64_t>(1));
    import_paths_ = std::make_shared<const detail::ImportPaths>(files);
    import_paths_epoch_ = epoch;
    return import_paths_;
}

}  // namespace quorvane::core
