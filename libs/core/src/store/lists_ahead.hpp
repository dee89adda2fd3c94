#pragma once
// The namesake lists a watcher group's new files will ask for, read on the
// pool over readers' snapshots while the writer writes the group's rows.
// A group of files that come back (a deletion undone, a branch switch that
// brings files) chooses its relations' targets among every symbol of their
// names, and the first group after a reindex reads each name's list from
// the index on the writer's thread: on the 20,000-file C tree the 200 files
// of a return ask for 3,855 names, 40,541 candidates, most of it in that
// first group.
//
// The snapshots begin under the store lock while the writer has no
// transaction open; from then on the connection's hooks note every symbol
// row and file row the writer writes. At the group's end the writer takes
// the lists into its candidate cache (stored_candidates.hpp) brought in
// step: each noted symbol leaves the list it was read in and goes, as it is
// now, into the list of its name, as the cache itself brings a kept list in
// step. A rollback, a commit of another connection, another store in place,
// a file whose language moved or a failed read drops them all (each list is
// then read by the writer when asked, as before), so a list taken is always
// the one the writer would read at that moment.
#include "quorvane/core/index/target_choice.hpp"
#include "quorvane/core/store/store.hpp"
#include "store/snapshot_readers.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

struct sqlite3;

namespace quorvane::core {
struct ParsedFile;
}

namespace quorvane::core::detail {

class FileLanguages;

class ListsAhead {
public:
    ListsAhead();
    ~ListsAhead();
    ListsAhead(const ListsAhead&) = delete;
    ListsAhead& operator=(const ListsAhead&) = delete;

    // The names a new file's relations are chosen by (its includes are
    // chosen among its own include symbols, and read no list), and those of
    // its symbols, whose namesakes' references it may take over.
    static void add_names_of(const ParsedFile& file, std::vector<std::string>& names);

    // On the writer, holding the store lock with no transaction open:
    // begins the readers' snapshots and reads the lists of `names` the
    // store's cache does not keep on the pool. False when nothing started
    // (no reader, an index in memory, a transaction open, nothing to read).
    bool start(Store& store, std::vector<std::string> names);
    // A read started and not yet taken.
    bool pending() const { return started_; }
    // On the writer: waits for the read and puts the lists, brought in
    // step with what the writer wrote since the snapshots, into the store's
    // candidate cache; drops them when they cannot be brought in step.
    Status take(Store& store);
    // Waits for a read started and drops it.
    void drop(Store& store);
    // How many lists the last take put into the cache.
    std::size_t taken() const { return taken_; }

private:
    using Lists = std::unordered_map<std::string, std::vector<TargetCandidate>>;
    void wait();

    // Readers read their shares of the names side by side, each over a
    // snapshot of the same moment; a share is never smaller than this.
    static constexpr std::size_t kLeastShare = 64;
    SnapshotReaders readers_;
    sqlite3* writer_ = nullptr;  // the writer's connection at the start
    std::vector<std::string> names_;
    std::unique_ptr<FileLanguages> languages_;        // the writer's, at the snapshots
    std::optional<std::int64_t> data_version_;        // the writer's, at the snapshots
    std::vector<std::optional<Result<Lists>>> read_;  // by share
    struct Reading;                                   // the pool's tasks
    std::unique_ptr<Reading> reading_;
    std::size_t taken_ = 0;
    bool started_ = false;
};

}  // namespace quorvane::core::detail
