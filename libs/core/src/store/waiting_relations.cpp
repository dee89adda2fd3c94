#include "store/waiting_relations.hpp"

#include "quorvane/base/allocator.hpp"

#include "store/store_sql.hpp"
#include "store/store_symbols_bulk.hpp"
#include "store/stored_candidates.hpp"
#include "store/stored_targets.hpp"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <unordered_set>
#include <utility>

namespace quorvane::core::detail {
namespace {

// Read in the table's order: on a tree where half the relations wait (calls of
// the C library), the target index's NULL range and a seek for each row take
// twice the time of the scan.
constexpr const char* kAllWaiting =
    "SELECT id, target_name FROM relations NOT INDEXED WHERE target_id IS NULL AND target_name IS NOT NULL";
constexpr const char* kWaitingNamed = "SELECT id FROM relations WHERE target_name = ?1 AND target_id IS NULL";
constexpr const char* kAllImports =
    "SELECT id, target_name FROM relations WHERE target_file_id IS NULL AND kind = 'imports'";
// The rows of the ids given (a JSON array): whether each waits for a target,
// and whether it is an import without a file.
constexpr const char* kRowsOf =
    "SELECT id, target_name, target_id IS NULL, target_file_id IS NULL AND kind = 'imports' FROM relations\n"
    "WHERE id IN (SELECT value FROM json_each(?1))";
// Rows read again by id in statements of this many.
constexpr std::size_t kIdsAtOnce = 4096;

std::uint64_t next_epoch() {
    static std::atomic<std::uint64_t> epochs{0};
    return ++epochs;
}

}  // namespace

Status WaitingRelations::sync(Store& store) {
    RowChanges& changes = store.row_changes();
    auto version = QV_DB(store.connection().prepare("PRAGMA data_version"));
    QV_DB(version.step());
    const std::int64_t now = version.column<std::int64_t>(0);
    if (!tracking_ || data_version_ != now || resets_ != changes.relation_resets) {
        clear();
        // From here on every relation row written through the connection is
        // reported; the rows are read as they are then when first asked for.
        changes.track_relations = true;
        changes.relation_changes.clear();
        data_version_ = now;
        resets_ = changes.relation_resets;
        tracking_ = true;
        return {};
    }
    if (changes.relation_changes.empty()) return {};
    std::vector<std::int64_t> written = std::exchange(changes.relation_changes, {});
    if (!read_ || !imports_read_) {
        // A list not kept yet does not take these rows: a read ahead begun
        // before them would miss them. They are held for the read that the
        // ticket out waits for (read again once it is kept), or that read
        // is refused.
        if (ticket_out_ && held_.size() + written.size() <= kMostHeldRows) {
            held_.insert(held_.end(), written.begin(), written.end());
        } else {
            epoch_ = next_epoch();
            ticket_out_ = false;
            held_.clear();
        }
    }
    if (!read_ && !imports_read_) return {};  // nothing kept to bring in step
    // Every row written is read again, kept ones too: a deleted row's id is
    // given again to the next row inserted (the table has no AUTOINCREMENT),
    // which may wait for another name.
    std::sort(written.begin(), written.end());
    written.erase(std::unique(written.begin(), written.end()), written.end());
    for (const std::int64_t id : written) {
        waiting_.forget(id);
        imports_.forget(id);
    }
    for (std::size_t at = 0; at < written.size(); at += kIdsAtOnce) {
        const std::size_t end = std::min(written.size(), at + kIdsAtOnce);
        auto stmt = QV_DB(store.connection().prepare(kRowsOf));
        QV_DB(stmt.bind(1, nlohmann::json(std::vector<std::int64_t>(written.begin() + static_cast<std::ptrdiff_t>(at),
                                                                    written.begin() + static_cast<std::ptrdiff_t>(end)))
                               .dump()));
        while (QV_DB(stmt.step())) {
            const auto name = stmt.column<std::optional<std::string>>(1);
            if (!name) continue;  // NULL target text: never a target, never a file
            const std::int64_t id = stmt.column<std::int64_t>(0);
            if (read_ && stmt.column<std::int64_t>(2) != 0) waiting_.add(id, *name);
            if (imports_read_ && stmt.column<std::int64_t>(3) != 0) imports_.add(id, import_file_name(*name));
        }
    }
    return {};
}

Result<std::vector<std::int64_t>> WaitingRelations::named(Store& store, std::span<const std::string_view> names) {
    if (!read_ && asked_steps_ < read_after_steps_) {
        auto stmt = QV_DB(store.connection().prepare(kWaitingNamed));
        (void)sqlite3_stmt_status(stmt.raw(), SQLITE_STMTSTATUS_VM_STEP, 1);
        std::vector<std::int64_t> ids;
        std::unordered_set<std::string_view> seen;
        for (const std::string_view name : names) {
            if (!seen.insert(name).second) continue;
            stmt.reset();
            QV_DB(stmt.bind(1, name));
            while (QV_DB(stmt.step())) ids.push_back(stmt.column<std::int64_t>(0));
        }
        asked_steps_ += static_cast<std::uint64_t>(sqlite3_stmt_status(stmt.raw(), SQLITE_STMTSTATUS_VM_STEP, 1));
        return ids;
    }
    if (!read_) QV_TRY(read_waiting(store));
    return waiting_.take(names);
}

Result<std::optional<std::uint64_t>> WaitingRelations::ticket(Store& store) {
    QV_TRY(sync(store));
    if (read_ && imports_read_) return std::optional<std::uint64_t>();
    // One read ahead at a time: an earlier ticket no longer holds.
    epoch_ = next_epoch();
    ticket_out_ = true;
    held_.clear();
    return std::optional<std::uint64_t>(epoch_);
}

Status WaitingRelations::read_ahead(Store& reader) {
    QV_TRY(read_waiting(reader));
    return read_imports(reader);
}

bool WaitingRelations::take_read(std::uint64_t ticket, WaitingRelations&& read, RowChanges& changes) {
    if (!tracking_ || !ticket_out_ || epoch_ != ticket || !read.read_ || !read.imports_read_) return false;
    ticket_out_ = false;
    // The rows written since the ticket are read again at the next sync.
    changes.relation_changes.insert(changes.relation_changes.end(), held_.begin(), held_.end());
    base::free_all(held_);
    if (!read_) {
        waiting_ = std::move(read.waiting_);
        read_ = true;
    }
    if (!imports_read_) {
        imports_ = std::move(read.imports_);
        imports_read_ = true;
    }
    return true;
}

Status WaitingRelations::read_waiting(Store& store) {
    auto stmt = QV_DB(store.connection().prepare(kAllWaiting));
    while (QV_DB(stmt.step())) waiting_.read(stmt.column<std::int64_t>(0), stmt.column_text_view(1));
    waiting_.end_read();
    read_ = true;
    return {};
}

Result<std::vector<std::int64_t>> WaitingRelations::imports_named(Store& store,
                                                                  std::span<const std::string_view> names) {
    if (!imports_read_) QV_TRY(read_imports(store));
    return imports_.take(names);
}

Status WaitingRelations::read_imports(Store& store) {
    auto stmt = QV_DB(store.connection().prepare(kAllImports));
    while (QV_DB(stmt.step())) {
        if (!stmt.column_is_null(1))
            imports_.read(stmt.column<std::int64_t>(0), import_file_name(stmt.column_text_view(1)));
    }
    imports_.end_read();
    imports_read_ = true;
    return {};
}

std::uint32_t WaitingRelations::KeyedIds::key_index(std::string_view key) {
    const auto found = index_of_.find(key);
    if (found != index_of_.end()) return found->second;
    const auto index = static_cast<std::uint32_t>(lists_.size());
    index_of_.emplace(std::string(key), index);
    lists_.emplace_back();
    return index;
}

std::uint32_t WaitingRelations::KeyedIds::key_of(std::int64_t id) const {
    const auto changed = changed_.find(id);
    if (changed != changed_.end()) return changed->second;
    const auto at = std::lower_bound(read_.begin(), read_.end(), id,
                                     [](const auto& entry, std::int64_t wanted) { return entry.first < wanted; });
    return at != read_.end() && at->first == id ? at->second : kNoKey;
}

void WaitingRelations::KeyedIds::read(std::int64_t id, std::string_view key) {
    const std::uint32_t index = key_index(key);
    read_.emplace_back(id, index);
    lists_[index].push_back(id);
}

void WaitingRelations::KeyedIds::end_read() {
    // A scan of the table or of an index on a NULL column gives ids in order.
    if (!std::is_sorted(read_.begin(), read_.end())) std::sort(read_.begin(), read_.end());
}

void WaitingRelations::KeyedIds::add(std::int64_t id, std::string_view key) {
    const std::uint32_t index = key_index(key);
    if (key_of(id) == index) return;
    changed_[id] = index;
    lists_[index].push_back(id);
}

std::vector<std::int64_t> WaitingRelations::KeyedIds::take(std::span<const std::string_view> keys) {
    std::vector<std::int64_t> ids;
    std::unordered_set<std::string_view> seen;
    for (const std::string_view key : keys) {
        if (!seen.insert(key).second) continue;
        const auto it = index_of_.find(key);
        if (it == index_of_.end()) continue;
        const std::uint32_t index = it->second;
        std::vector<std::int64_t>& list = lists_[index];
        std::unordered_set<std::int64_t> listed;
        std::erase_if(list, [&](std::int64_t id) { return key_of(id) != index || !listed.insert(id).second; });
        ids.insert(ids.end(), list.begin(), list.end());
    }
    return ids;
}

void WaitingRelations::KeyedIds::clear() {
    // Their memory goes too: a large tree's read holds a million ids.
    base::free_all(index_of_);
    base::free_all(lists_);
    base::free_all(read_);
    base::free_all(changed_);
}

}  // namespace quorvane::core::detail

namespace quorvane::core {

Result<std::optional<std::uint64_t>> Store::waiting_relations_ticket() {
    // The other reads the first write after a build or an open makes whole,
    // made here while the index is quiet: the project's files as module
    // lookups see them (every file's path, sorted twice) and the files'
    // languages. Later writes bring both in step with what they change. A
    // failure leaves them to that write.
    (void)detail::project_files_of(*this);
    (void)candidate_cache().languages().sync(*this, true);
    return detail::waiting_relations(*this).ticket(*this);
}

Result<std::shared_ptr<detail::WaitingRelations>> Store::read_waiting_relations_ahead() {
    auto read = std::make_shared<detail::WaitingRelations>();
    QV_TRY(read->read_ahead(*this));
    return read;
}

bool Store::keep_waiting_relations_read(std::uint64_t ticket, std::shared_ptr<detail::WaitingRelations> read) {
    return read && detail::waiting_relations(*this).take_read(ticket, std::move(*read), row_changes());
}

}  // namespace quorvane::core

namespace quorvane::core::detail {

WaitingRelations& waiting_relations(Store& store) {
    RowChanges& changes = store.row_changes();
    if (!changes.waiting) changes.waiting = std::make_shared<WaitingRelations>();
    return *changes.waiting;
}

void WaitingRelations::clear() {
    epoch_ = next_epoch();
    ticket_out_ = false;
    base::free_all(held_);
    waiting_.clear();
    imports_.clear();
    read_ = false;
    imports_read_ = false;
    asked_steps_ = 0;
}

}  // namespace quorvane::core::detail
