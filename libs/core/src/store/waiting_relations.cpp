#include "store/waiting_relations.hpp"

#include "store/store_sql.hpp"
#include "store/stored_candidates.hpp"

#include <nlohmann/json.hpp>

#include <utility>

namespace quorvane::core::detail {
namespace {

constexpr const char* kAllWaiting =
    "SELECT id, target_name FROM relations WHERE target_id IS NULL AND target_name IS NOT NULL";
constexpr const char* kWaitingOf =
    "SELECT id, target_name FROM relations WHERE id IN (SELECT value FROM json_each(?1)) AND target_id IS NULL "
    "AND target_name IS NOT NULL";
// Rows read again by id in statements of this many.
constexpr std::size_t kIdsAtOnce = 4096;

}  // namespace

CoreStatus WaitingRelations::sync(Store& store) {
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
        while (QV_DB(stmt.step())) add(stmt.column<std::int64_t>(0), stmt.column<std::string>(1));
        read_ = true;
        return {};
    }
    if (changes.relation_changes.empty()) return {};
    std::vector<std::int64_t> written = std::exchange(changes.relation_changes, {});
    std::erase_if(written, [&](std::int64_t id) { return known_.contains(id); });
    for (std::size_t at = 0; at < written.size(); at += kIdsAtOnce) {
        const std::size_t end = std::min(written.size(), at + kIdsAtOnce);
        auto stmt = QV_DB(store.connection().prepare(kWaitingOf));
        QV_DB(stmt.bind(1, nlohmann::json(std::vector<std::int64_t>(written.begin() + static_cast<std::ptrdiff_t>(at),
                                                                     written.begin() + static_cast<std::ptrdiff_t>(end)))
                               .dump()));
        while (QV_DB(stmt.step())) add(stmt.column<std::int64_t>(0), stmt.column<std::string>(1));
    }
    return {};
}

std::vector<std::int64_t> WaitingRelations::named(std::span<const std::string_view> names) const {
    std::vector<std::int64_t> ids;
    std::unordered_set<std::string_view> seen;
    for (const std::string_view name : names) {
        if (!seen.insert(name).second) continue;
        const auto it = named_.find(std::string(name));
        if (it != named_.end()) ids.insert(ids.end(), it->second.begin(), it->second.end());
    }
    return ids;
}

void WaitingRelations::add(std::int64_t id, std::string name) {
    // A relation keeps its target name: once kept, it stays under it.
    if (!known_.insert(id).second) return;
    named_[std::move(name)].push_back(id);
}

WaitingRelations& waiting_relations(Store& store) {
    RowChanges& changes = store.row_changes();
    if (!changes.waiting) changes.waiting = std::make_shared<WaitingRelations>();
    return *changes.waiting;
}

void WaitingRelations::clear() {
    named_.clear();
    known_.clear();
    read_ = false;
}

}  // namespace quorvane::core::detail
