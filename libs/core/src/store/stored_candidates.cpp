#include "store/stored_candidates.hpp"

#include "store/store_sql.hpp"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

namespace quorvane::core::detail {
namespace {

// Candidates kept at most: the lists of every name of a large project.
constexpr std::size_t kMaxKept = 250'000;

}  // namespace

CoreStatus CandidateCache::sync(Store& store) {
    RowChanges& changes = store.row_changes();
    changes.track_symbols = true;
    auto version = QV_DB(store.connection().prepare("PRAGMA data_version"));
    QV_DB(version.step());
    const std::int64_t now = version.column<std::int64_t>(0);
    if (data_version_ != now || resets_ != changes.resets) {
        clear();
        data_version_ = now;
        resets_ = changes.resets;
        changes.symbol_changes.clear();
        return {};
    }
    if (changes.symbol_changes.empty()) return {};
    const auto written = std::exchange(changes.symbol_changes, {});
    if (named_.empty()) return {};
    std::vector<std::int64_t> unknown;
    for (const auto& [op, id] : written) {
        if (const auto it = name_of_.find(id); it != name_of_.end()) {
            forget(std::string(it->second));
        } else if (op != SQLITE_DELETE) {
            unknown.push_back(id);  // a new symbol, or one that may have taken a kept name
        }
    }
    if (unknown.empty()) return {};
    auto names = QV_DB(store.connection().prepare(
        "SELECT DISTINCT name FROM symbols WHERE id IN (SELECT value FROM json_each(?1))"));
    QV_DB(names.bind(1, nlohmann::json(unknown).dump()));
    std::vector<std::string> gone;
    while (QV_DB(names.step())) gone.push_back(names.column<std::string>(0));
    for (const auto& name : gone) forget(name);
    return {};
}

CandidateList CandidateCache::find(std::string_view name) const {
    const auto it = named_.find(std::string(name));
    return it == named_.end() ? nullptr : it->second;
}

void CandidateCache::put(std::string name, CandidateList list) {
    if (!list || !data_version_) return;
    if (kept_ + list->size() > kMaxKept) clear();
    forget(name);
    for (const TargetCandidate& candidate : *list) name_of_.emplace(candidate.id, name);
    kept_ += list->size();
    named_.emplace(std::move(name), std::move(list));
}

void CandidateCache::forget(const std::string& name) {
    const auto it = named_.find(name);
    if (it == named_.end()) return;
    for (const TargetCandidate& candidate : *it->second) name_of_.erase(candidate.id);
    kept_ -= it->second->size();
    named_.erase(it);
}

void CandidateCache::clear() {
    named_.clear();
    name_of_.clear();
    kept_ = 0;
}

}  // namespace quorvane::core::detail
