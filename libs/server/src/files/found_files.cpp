/*
 * Keeps found files for one store and one stamp at a time: a lookup under any other pair misses,
 * and a keep under another store or a later stamp empties the table before adding its name.
 * Lookups share the lock, keeps take it alone.
 */
#include "files/found_files.hpp"

#include <mutex>

namespace quorvane::server {

std::shared_ptr<const FoundFile> FoundFiles::find(const std::shared_ptr<core::StoreLock>& store,
                                                  const core::ReadStamp& stamp, const std::string& name) const {
    std::shared_lock lock(mutex_);
    if (stamp_ != stamp || !same_store(store)) return nullptr;
    const auto found = names_.find(name);
    return found == names_.end() ? nullptr : found->second;
}

void FoundFiles::keep(const std::shared_ptr<core::StoreLock>& store, const core::ReadStamp& stamp,
                      const std::string& name, FoundFile found) {
    if (name.size() > kMaxNameBytes) return;
    auto kept = std::make_shared<const FoundFile>(std::move(found));
    std::unique_lock lock(mutex_);
    if (!same_store(store) || stamp_ != stamp) {
        // Stamps are ordered only within one store; another store takes over the table whatever
        // its stamp.
        if (same_store(store) && stamp < stamp_) return;
        store_ = store;
        stamp_ = stamp;
        names_.clear();
    }
    if (names_.size() >= kMaxNames && !names_.contains(name)) names_.clear();
    names_.insert_or_assign(name, std::move(kept));
}

FoundFiles& FoundFiles::route_table() {
    static FoundFiles table;
    return table;
}

}  // namespace quorvane::server
