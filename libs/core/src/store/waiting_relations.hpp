#pragma once
// The relations without a target, by the name they wait for, kept on a
// store's connection from one write to the next. A file written for the first
// time links the relations that wait for its names; asking the target-name
// index for them visits every relation of each name, and a name as often
// written as `<stdio.h>` has 16,000, all with a target. The kept ids answer
// by name at once.
//
// The ids are a superset: a kept relation may have a target since, or be
// gone, so a reader selects the rows by id again with `target_id IS NULL`.
// The connection's update hook reports every relation row inserted or
// updated through it (store/stored_candidates.hpp, RowChanges), and the next
// sync reads those rows again; a rollback, a commit of another connection
// (PRAGMA data_version) or too many changes drop the ids, which are read
// again when next asked for.
#include "quorvane/core/store/store.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quorvane::core::detail {

class WaitingRelations {
public:
    // Brings the kept ids in step with the writes since the last call, or
    // reads them all when none are kept.
    CoreStatus sync(Store& store);
    // The kept ids of the relations that may wait for one of `names`, in no
    // particular order (each once).
    std::vector<std::int64_t> named(std::span<const std::string_view> names) const;

private:
    void add(std::int64_t id, std::string name);
    void clear();

    std::unordered_map<std::string, std::vector<std::int64_t>> named_;
    std::unordered_set<std::int64_t> known_;
    bool read_ = false;
    std::uint64_t resets_ = 0;
    std::optional<std::int64_t> data_version_;
};

// The store's kept waiting relations (on its connection's row reports).
WaitingRelations& waiting_relations(Store& store);

}  // namespace quorvane::core::detail
