#include "store/waiting_relations.hpp"

#include "store/store_sql.hpp"
#include "store/store_symbols_bulk.hpp"
#include "store/stored_candidates.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <unordered_set>
#include <utility>

namespace quorvane::core::detail {
namespace {

constexpr const char* kAllWaiting =
    "SELECT id, target_name FROM relations WHERE target_id IS NULL AND target_name IS NOT NULL";
constexpr const char* kAllImports =
    "SELECT id, target_name FROM relations WHERE target_file_id IS NULL AND kind = 'imports'";
// The rows of the ids given (a JSON array): whether each waits for a target,
// and whether it is an import without a file.
constexpr const char* kRowsOf =
    "SELECT id, target_name, target_id IS NULL, target_file_id IS NULL AND kind = 'imports' FROM relations\n"
    "WHERE id IN (SELECT value FROM json_each(?1))";
// Rows read again by id in statements of this many.
constexpr std::size_t kIdsAtOnce = 4096;

}  // namespace

Status WaitingRelations::sync(Store& store) {
    RowChanges& changes = store.row_changes();
    auto version = QV_DB(store.connection().prepare("PRAGMA data_version"));
    QV_DB(version.step());
    const std::int64_t now = version.column<std::int64_t>(0);
    if (!read_ || data_version_ != now || resets_ != changes.relation_resets) {
        clear();
        // From here on every relation row written through the connection is
        // reported; the rows as they are now are read below.
        changes.track_relations = true;
        changes.relation_changes.clear();
        data_version_ = now;
        resets_ = changes.relation_resets;
        auto stmt = QV_DB(store.connection().prepare(kAllWaiting));
        while (QV_DB(stmt.step())) waiting_.add(stmt.column<std::int64_t>(0), stmt.column<std::string>(1));
        read_ = true;
        return {};
    }
    if (changes.relation_changes.empty()) return {};
    std::vector<std::int64_t> written = std::exchange(changes.relation_changes, {});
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
            if (stmt.column<std::int64_t>(2) != 0) waiting_.add(id, *name);
            if (imports_read_ && stmt.column<std::int64_t>(3) != 0) imports_.add(id, import_file_name(*name));
        }
    }
    return {};
}

Result<std::vector<std::int64_t>> WaitingRelations::imports_named(Store& store,
                                                                  std::span<const std::string_view> names) {
    if (!imports_read_) {
        auto stmt = QV_DB(store.connection().prepare(kAllImports));
        while (QV_DB(stmt.step())) {
            const auto name = stmt.column<std::optional<std::string>>(1);
            if (name) imports_.add(stmt.column<std::int64_t>(0), import_file_name(*name));
        }
        imports_read_ = true;
    }
    return imports_.take(names);
}

void WaitingRelations::KeyedIds::add(std::int64_t id, std::string key) {
    const auto [kept, added] = key_of_.try_emplace(id, key);
    if (!added) {
        if (kept->second == key) return;
        kept->second = key;
    }
    lists_[std::move(key)].push_back(id);
}

std::vector<std::int64_t> WaitingRelations::KeyedIds::take(std::span<const std::string_view> keys) {
    std::vector<std::int64_t> ids;
    std::unordered_set<std::string_view> seen;
    for (const std::string_view key : keys) {
        if (!seen.insert(key).second) continue;
        const auto it = lists_.find(std::string(key));
        if (it == lists_.end()) continue;
        std::vector<std::int64_t>& list = it->second;
        std::unordered_set<std::int64_t> listed;
        std::erase_if(list, [&](std::int64_t id) {
            const auto kept = key_of_.find(id);
            return kept == key_of_.end() || kept->second != it->first || !listed.insert(id).second;
        });
        ids.insert(ids.end(), list.begin(), list.end());
    }
    return ids;
}

void WaitingRelations::KeyedIds::clear() {
    lists_.clear();
    key_of_.clear();
}

WaitingRelations& waiting_relations(Store& store) {
    RowChanges& changes = store.row_changes();
    if (!changes.waiting) changes.waiting = std::make_shared<WaitingRelations>();
    return *changes.waiting;
}

void WaitingRelations::clear() {
    waiting_.clear();
    imports_.clear();
    read_ = false;
    imports_read_ = false;
}

}  // namespace quorvane::core::detail
