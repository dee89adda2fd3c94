#pragma once
// The relations without a target, by the name they wait for, and the imports
// without a file, by the file name their path ends in, kept on a store's
// connection from one write to the next.
//
// A file written for the first time links the relations that wait for its
// names; asking the target-name index for them visits every relation of each
// name, and a name as often written as `<stdio.h>` has 16,000, all with a
// target. A file that appears links the imports that may name it; asking the
// target-file index for them visits every relation without a target file
// (calls too: millions on a large tree), once for each watcher group. The
// kept ids answer by name at once.
//
// The ids are a superset: a kept relation may have a target since, or be
// gone, so a reader selects the rows by id again with `target_id IS NULL`
// (or `target_file_id IS NULL`). The connection's update hook reports every
// relation row inserted, updated or deleted through it
// (store/stored_candidates.hpp, RowChanges), and the next sync reads those
// rows again (an id a deleted row had may come back with the next insert,
// waiting for another name); a rollback, a commit of another connection
// (PRAGMA data_version) or too many changes drop the ids, which are read
// again when next asked for. The imports are read the first time they are
// asked for, so that writes that never link a new file's imports do not pay
// for them.
#include "quorvane/core/store/store.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvane::core::detail {

class WaitingRelations {
public:
    // Brings the kept ids in step with the writes since the last call, or
    // reads them all when none are kept.
    Status sync(Store& store);
    // The kept ids of the relations that may wait for one of `names`, in no
    // particular order (each once).
    std::vector<std::int64_t> named(std::span<const std::string_view> names) { return waiting_.take(names); }
    // After a sync: the kept ids of the imports without a file whose path
    // may end in one of the file names `names` (import_file_name), read at
    // the first call.
    Result<std::vector<std::int64_t>> imports_named(Store& store, std::span<const std::string_view> names);

private:
    // Ids under a key each; an id listed under a key it no longer has (read
    // again under another, or no longer kept) leaves the list when met.
    class KeyedIds {
    public:
        void add(std::int64_t id, std::string key);
        void forget(std::int64_t id) { key_of_.erase(id); }
        std::vector<std::int64_t> take(std::span<const std::string_view> keys);
        void clear();

    private:
        std::unordered_map<std::string, std::vector<std::int64_t>> lists_;
        std::unordered_map<std::int64_t, std::string> key_of_;
    };

    void clear();

    KeyedIds waiting_;
    KeyedIds imports_;
    bool read_ = false;
    bool imports_read_ = false;
    std::uint64_t resets_ = 0;
    std::optional<std::int64_t> data_version_;
};

// The store's kept waiting relations (on its connection's row reports).
WaitingRelations& waiting_relations(Store& store);

}  // namespace quorvane::core::detail
