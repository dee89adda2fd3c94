// The kept import paths of a store and what makes them stale.
#include "quorvane/core/store/store.hpp"

#include "store/store_sql.hpp"
#include "store/store_symbols_bulk.hpp"
#include "store/stored_candidates.hpp"
#include "store/waiting_relations.hpp"

#include <nlohmann/json.hpp>

#include <sqlite3.h>

#include <atomic>
#include <cstring>

namespace quorvane::core {

namespace {

// More symbol rows than this between two looks of the candidate cache count
// as a change of every symbol.
constexpr std::size_t kMaxSymbolChanges = 1'000'000;
// The same for relation rows (a build writes millions) and for files added
// and removed (past this many the paths are read again anyway).
constexpr std::size_t kMaxRelationChanges = 1'000'000;
constexpr std::size_t kMaxFilesChanged = 4096;
// Symbol or file rows written while namesake lists are read ahead, past
// which the lists read are dropped (lists_ahead.hpp).
constexpr std::size_t kMaxAheadChanges = 200'000;

void on_row_change(void* data, int op, const char* database, const char* table, sqlite3_int64 rowid) {
    auto* changes = static_cast<detail::RowChanges*>(data);
    if (std::strcmp(database, "main") != 0) return;
    if (op != SQLITE_DELETE) {
        // A relation's target moving (a removal's unlinking, a choice)
        // changes no other relation's choice; its rows coming do (a class's
        // bases).
        const bool relations = std::strcmp(table, "relations") == 0;
        if ((relations && op == SQLITE_INSERT) || std::strcmp(table, "symbols") == 0 ||
            std::strcmp(table, "files") == 0) {
            ++changes->additive_writes;
        }
    }
    if (changes->track_ahead && !changes->ahead_overflowed) {
        const bool files = std::strcmp(table, "files") == 0;
        if (files || std::strcmp(table, "symbols") == 0) {
            auto& noted = files ? changes->files_ahead : changes->symbols_ahead;
            if (noted.size() >= kMaxAheadChanges) {
                changes->ahead_overflowed = true;
            } else {
                noted.push_back(static_cast<std::int64_t>(rowid));
            }
        }
    }
    if (std::strcmp(table, "files") == 0) {
        if (changes->track_file_rows) {
            if (changes->file_rows_written.size() >= kMaxFilesChanged) {
                changes->file_rows_written.clear();
                ++changes->file_row_resets;
            } else {
                changes->file_rows_written.push_back(static_cast<std::int64_t>(rowid));
            }
        }
        // Upserts keep their path (it is the conflict key), and nothing renames a row.
        if (op == SQLITE_UPDATE) return;
        const std::uint64_t epoch = changes->files_epoch.fetch_add(1, std::memory_order_relaxed) + 1;
        if (changes->files_added.size() + changes->files_removed.size() < kMaxFilesChanged) {
            (op == SQLITE_INSERT ? changes->files_added : changes->files_removed)
                .emplace_back(epoch, static_cast<std::int64_t>(rowid));
        } else {
            changes->files_added.clear();
            changes->files_removed.clear();
            changes->files_reset_epoch = epoch;
        }
        // A removed file's symbols (and their children) go by the cascade,
        // which reports each row here as its own delete: the kept candidate
        // lists take them out one by one rather than all being dropped.
        return;
    }
    if (std::strcmp(table, "relations") == 0) {
        // Every row written is read again: a deleted one's id may come back.
        if (!changes->track_relations) return;
        if (changes->relation_changes.size() >= kMaxRelationChanges) {
            changes->relation_changes.clear();
            changes->track_relations = false;
            ++changes->relation_resets;
            return;
        }
        changes->relation_changes.push_back(static_cast<std::int64_t>(rowid));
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
    ++changes->additive_writes;
    changes->files_reset_epoch = changes->files_epoch.fetch_add(1, std::memory_order_relaxed) + 1;
    changes->files_added.clear();
    changes->files_removed.clear();
    changes->symbol_changes.clear();
    ++changes->resets;
    changes->relation_changes.clear();
    ++changes->relation_resets;
    changes->file_rows_written.clear();
    ++changes->file_row_resets;
    changes->ahead_overflowed = true;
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

void Store::release_kept_memory() {
    if (candidates_) candidates_->drop();
    if (row_changes_ && row_changes_->waiting) row_changes_->waiting->drop();
    sqlite3_db_release_memory(conn_.raw());
}

detail::CandidateCache& Store::candidate_cache() {
    if (!candidates_) candidates_ = std::make_shared<detail::CandidateCache>();
    return *candidates_;
}

Result<std::shared_ptr<const detail::ImportPaths>> Store::import_paths() {
    detail::RowChanges& changes = row_changes();
    const std::uint64_t epoch = changes.files_epoch.load(std::memory_order_relaxed);
    if (import_paths_ && import_paths_epoch_ == epoch) return import_paths_;
    const auto forget_to = [&](std::uint64_t now) {
        std::erase_if(changes.files_added, [&](const auto& entry) { return entry.first <= now; });
        std::erase_if(changes.files_removed, [&](const auto& entry) { return entry.first <= now; });
    };
    if (import_paths_ && changes.files_reset_epoch <= import_paths_epoch_) {
        // Only files came and went since the paths were read (a branch
        // switch, a copy, files deleted): the kept paths take them instead of
        // all being read again.
        std::vector<std::int64_t> ids, removed;
        for (const auto& [added_at, id] : changes.files_added) {
            if (added_at > import_paths_epoch_) ids.push_back(id);
        }
        for (const auto& [removed_at, id] : changes.files_removed) {
            if (removed_at > import_paths_epoch_) removed.push_back(id);
        }
        if (ids.size() + removed.size() == epoch - import_paths_epoch_) {
            // The rows as they are now: an id added and removed since is none.
            std::vector<std::pair<std::string, std::int64_t>> added;
            auto stmt = QV_DB(conn_.prepare(
                "SELECT path, id FROM files WHERE id IN (SELECT value FROM json_each(?1)) ORDER BY path"));
            QV_DB(stmt.bind(1, nlohmann::json(ids).dump()));
            while (QV_DB(stmt.step())) added.emplace_back(stmt.column<std::string>(0), stmt.column<std::int64_t>(1));
            if (auto layered = detail::ImportPaths::with_changes(import_paths_, added, removed)) {
                import_paths_ = std::move(layered);
                import_paths_epoch_ = epoch;
                forget_to(epoch);
                return import_paths_;
            }
        }
    }
    std::vector<std::pair<std::string, std::int64_t>> files;
    auto stmt = QV_DB(conn_.prepare("SELECT path, id FROM files ORDER BY path"));
    while (QV_DB(stmt.step())) files.emplace_back(stmt.column<std::string>(0), stmt.column<std::int64_t>(1));
    import_paths_ = std::make_shared<const detail::ImportPaths>(files);
    import_paths_epoch_ = epoch;
    forget_to(epoch);
    return import_paths_;
}

}  // namespace quorvane::core
