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
// Keeping them costs a read of every waiting relation (a million on a large
// C tree), which the first names asked after an open or a rebuild would pay
// for: a function added to a file asks for one new name. So the names are
// first asked of the target-name index, one query each, until those queries
// have cost about what reading them all would (counted in the statement's
// steps); then the ids are read and kept.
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
#include <functional>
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
    // drops them when the table may have changed behind the connection.
    Status sync(Store& store);
    // After a sync: the ids of the relations that may wait for one of
    // `names`, in no particular order (each once).
    Result<std::vector<std::int64_t>> named(Store& store, std::span<const std::string_view> names);
    // Every waiting id is read once the names asked one by one have cost
    // this many statement steps (0: at the first names asked).
    void read_all_after(std::uint64_t steps) { read_after_steps_ = steps; }
    // After a sync: the kept ids of the imports without a file whose path
    // may end in one of the file names `names` (import_file_name), read at
    // the first call.
    Result<std::vector<std::int64_t>> imports_named(Store& store, std::span<const std::string_view> names);

    // Reading the ids ahead, on a reader of the same index, so that the
    // first write that needs them does not pay for it. On the writer,
    // `ticket` brings the kept ids in step and answers a ticket while some
    // are not kept; from then on the ids of the rows written are held. A
    // reader's `read_ahead` then reads them all at its snapshot, which
    // begins after the ticket. `take_read` (on the writer) keeps what the
    // reader read and hands the held ids to `changes`, so the next sync
    // reads those rows again; it refuses a read when the ids were dropped
    // since, another ticket went out, or too many rows were written.
    Result<std::optional<std::uint64_t>> ticket(Store& store);
    Status read_ahead(Store& reader);
    bool take_read(std::uint64_t ticket, WaitingRelations&& read, RowChanges& changes);
    // Forgets every kept id; the next write that needs them reads them.
    void drop() { clear(); }

private:
    // Ids under a key each; an id listed under a key it no longer has (read
    // again under another, or no longer kept) leaves the list when met. The
    // ids read from the table are held in one sorted array (a million of them
    // cost one hash of their key each), the ids written since in a map over it.
    class KeyedIds {
    public:
        // The ids as a read of the table gives them, then the end of the read.
        void read(std::int64_t id, std::string_view key);
        void end_read();
        void add(std::int64_t id, std::string_view key);
        void forget(std::int64_t id) { changed_[id] = kNoKey; }
        std::vector<std::int64_t> take(std::span<const std::string_view> keys);
        void clear();

    private:
        static constexpr std::uint32_t kNoKey = UINT32_MAX;
        struct KeyHash {
            using is_transparent = void;
            std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
        };
        std::uint32_t key_index(std::string_view key);
        std::uint32_t key_of(std::int64_t id) const;

        std::unordered_map<std::string, std::uint32_t, KeyHash, std::equal_to<>> index_of_;
        std::vector<std::vector<std::int64_t>> lists_;              // by key index
        std::vector<std::pair<std::int64_t, std::uint32_t>> read_;  // by id
        std::unordered_map<std::int64_t, std::uint32_t> changed_;   // over read_
    };

    // The steps of the names asked one by one before every waiting id is read. A
    // name's query visits each relation of the name, linked or not, at about a
    // third of a microsecond a step when its rows are spread over the table: a
    // million steps are a fraction of reading the million ids of a large C tree.
    static constexpr std::uint64_t kAskedStepsBeforeRead = 1'000'000;

    void clear();
    Status read_waiting(Store& store);
    Status read_imports(Store& store);

    KeyedIds waiting_;
    KeyedIds imports_;
    bool read_ = false;
    bool imports_read_ = false;
    bool tracking_ = false;
    // What the names asked of the index have cost since the ids were dropped.
    std::uint64_t asked_steps_ = 0;
    std::uint64_t read_after_steps_ = kAskedStepsBeforeRead;
    std::uint64_t resets_ = 0;
    std::optional<std::int64_t> data_version_;
    // Changes each time the kept ids are dropped, a ticket goes out or rows
    // written are let go while some ids are not kept; unique across stores.
    std::uint64_t epoch_ = 0;
    // While a ticket is out: the rows written since it, at most this many.
    static constexpr std::size_t kMostHeldRows = 1'000'000;
    bool ticket_out_ = false;
    std::vector<std::int64_t> held_;
};

// The store's kept waiting relations (on its connection's row reports).
WaitingRelations& waiting_relations(Store& store);

}  // namespace quorvane::core::detail
