// The kept import paths of a store and what makes them stale.
#include "quorvane/core/store/store.hpp"

#include "store/store_sql.hpp"
#include "store/store_symbols_bulk.hpp"
#include "store/stored_candidates.hpp"

#include <sqlite3.h>

#include <atomic>
#include <cstring>

namespace quorvane::core {

namespace {

// More symbol rows than this between two looks of the candidate cache count
// as a change of every symbol.
constexpr std::size_t kMaxSymbolChanges = 1'000'000;

void on_row_change(void* data, int op, const char* database, const char* table, sqlite3_int64 rowid) {
    auto* changes = static_cast<detail::RowChanges*>(data);
    if (std::strcmp(database, "main") != 0) return;
    if (std::strcmp(table, "files") == 0) {
        // Upserts keep their path (it is the conflict key), and nothing renames a row.
        if (op == SQLITE_UPDATE) return;
        changes->files_epoch.fetch_add(1, std::memory_order_relaxed);
        if (op == SQLITE_DELETE) ++changes->resets;  // the file's symbols go with it
        return;
    }
    if (!changes->track_symbols || std::strcmp(table, "symbols") != 0) return;
    if (changes->symbol_changes.size() >= kMaxSymbolChanges) {
        changes->symbol_changes.clear();
        ++changes->resets;
        return;
    }
    changes->symbol_changes.emplace_back(op, static_cast<std::int64_t>(rowid));
}

void on_rollback(void* data) {
    auto* changes = static_cast<detail::RowChanges*>(data);
    changes->files_epoch.fetch_add(1, std::memory_order_relaxed);
    changes->symbol_changes.clear();
    ++changes->resets;
}

}  // namespace

detail::RowChanges& Store::row_changes() {
    if (!row_changes_) {
        row_changes_ = std::make_shared<detail::RowChanges>();
        sqlite3_update_hook(conn_.raw(), on_row_change, row_changes_.get());
        sqlite3_rollback_hook(conn_.raw(), on_rollback, row_changes_.get());
    }
    return *row_changes_;
}

detail::CandidateCache& Store::candidate_cache() {
    if (!candidates_) candidates_ = std::make_shared<detail::CandidateCache>();
    return *candidates_;
}

Result<std::shared_ptr<const detail::ImportPaths>> Store::import_paths() {
    const std::uint64_t epoch = row_changes().files_epoch.load(std::memory_order_relaxed);
    if (import_paths_ && import_paths_epoch_ == epoch) return import_paths_;
    std::vector<std::pair<std::string, std::int64_t>> files;
    auto stmt = QV_DB(conn_.prepare("SELECT path, id FROM files ORDER BY path"));
    while (QV_DB(stmt.step())) files.emplace_back(stmt.column<std::string>(0), stmt.column<std::int64_t>(1));
    import_paths_ = std::make_shared<const detail::ImportPaths>(files);
    import_paths_epoch_ = epoch;
    return import_paths_;
}

}  // namespace quorvane::core
