#pragma once
// The relations a watcher group's removed files left without a target,
// chosen again on the pool instead of on the writer's thread: over a reader
// whose snapshot begins at the group's commit, while the writer removes the
// next group's files. The writer then writes the targets chosen, inside its
// next transaction, before any write that is not a removal.
//
// What the writer does between the snapshot and that write only takes rows
// away (the next group's files, their callers unlinked), and a choice made
// at the snapshot is the one the writer would have made at the commit: a
// target that went since is chosen again by the writer, among what is left,
// as the removal of its file would have had it chosen. Any other write seen
// since (a file or symbol row written, a relation inserted, a rollback:
// RowChanges::additive_writes) or another store in place has every relation
// chosen again by the writer instead, so the rows are always those the
// writer's own choice at the group's end gives.
#include "quorvane/core/store/store.hpp"
#include "store/snapshot_readers.hpp"
#include "store/store_symbols_bulk.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

struct sqlite3;

namespace quorvane::core::detail {

struct SnapshotFacts;

class RelinksAhead {
public:
    RelinksAhead();
    ~RelinksAhead();
    RelinksAhead(const RelinksAhead&) = delete;
    RelinksAhead& operator=(const RelinksAhead&) = delete;

    // On the writer inside a group's transaction, before its commit: whether
    // the held relations can be chosen ahead (a reader of the index is open,
    // or opens now).
    bool can_start(Store& store);
    // On the writer right after that commit, still holding the store lock:
    // begins the reader's snapshot and starts the choice of `ids` on the
    // pool. False when the snapshot could not begin (nothing started: the
    // caller chooses them).
    bool start(Store& store, std::vector<std::int64_t> ids);
    // A choice started and not yet written.
    bool pending() const { return started_; }

    // On the writer inside a transaction: waits for the choice and writes
    // the targets that still stand; the others are held for the group's
    // choice (Store::hold_relinks_of), or chosen now when nothing is held.
    // Those whose file no longer matched its rows are left to its write.
    // The relations stay noted until settled (the transaction committed).
    Status apply(Store& store);
    // The same in a transaction of its own (no group's transaction is open).
    Status apply_alone(Store& store);
    // How many targets the last apply wrote as the pool chose them.
    std::size_t written_ahead() const { return written_ahead_; }
    // The transaction that applied the choice committed.
    void settled() { unsettled_.clear(); }
    // It rolled back instead: the relations it wrote are chosen by the
    // writer, in a transaction of their own.
    Status choose_unsettled(Store& store);

private:
    using Chosen = WaitingChoice;
    void wait();

    // Readers choose their shares of the relations side by side, each over
    // a snapshot of the same commit; a share is never smaller than this.
    static constexpr std::size_t kLeastShare = 128;

    SnapshotReaders readers_;
    sqlite3* writer_ = nullptr;  // the writer's connection at the start
    std::uint64_t additive_at_ = 0;
    std::vector<std::int64_t> ids_;
    std::shared_ptr<const SnapshotFacts> facts_;
    std::vector<std::optional<Result<Chosen>>> chosen_;  // by share
    std::vector<std::int64_t> unsettled_;
    struct Choosing;  // the pool's task
    std::unique_ptr<Choosing> choosing_;
    std::size_t written_ahead_ = 0;
    bool started_ = false;
};

}  // namespace quorvane::core::detail
