#pragma once
// The namesake choice's candidate lists, kept on a store's connection from
// one write to the next: a debounced batch of the watcher writes many files
// whose relations name the same few names (a header every file includes, a
// function many files call), and each list is read once instead of once per
// file. The connection's update hook reports every symbol row inserted,
// updated or deleted through it, the deletes of a file row's cascade
// included, and the kept lists of those rows' names take the rows as they
// are now (a file that brings one more `<stdio.h>` changes that list by one
// candidate, one removed takes its symbols out of theirs); a rollback drops
// every list, and so does a commit of another connection (PRAGMA
// data_version).
#include "quorvane/core/index/target_choice.hpp"
#include "quorvane/core/store/store.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quorvane::core::detail {

class WaitingRelations;

// What the connection's hooks saw.
struct RowChanges {
    // Counts the changes that can change the set of file paths: a row of
    // `files` added or removed, and every rollback (which may take back rows
    // added since the paths were read).
    std::atomic<std::uint64_t> files_epoch{1};
    // The rows of `files` inserted and removed since the last rollback, with
    // the epoch each change made, so that the kept paths can take them
    // instead of being read again (Store::import_paths); the epoch of the
    // last rollback or overflow of the lists.
    std::vector<std::pair<std::uint64_t, std::int64_t>> files_added;
    std::vector<std::pair<std::uint64_t, std::int64_t>> files_removed;
    std::uint64_t files_reset_epoch = 1;
    // Symbol rows written since the candidate cache last looked, (operation,
    // row id); recorded once a cache is in use.
    bool track_symbols = false;
    std::vector<std::pair<int, std::int64_t>> symbol_changes;
    // Rollbacks and overflows of `symbol_changes`: after one, any symbol may
    // have changed.
    std::uint64_t resets = 0;
    // Relation rows inserted or updated since the waiting relations were
    // last brought in step (waiting_relations.hpp), by row id; recorded once
    // they are in use. Rollbacks and overflows count in `relation_resets`.
    bool track_relations = false;
    std::vector<std::int64_t> relation_changes;
    std::uint64_t relation_resets = 0;
    // Rows of `files` inserted, updated or deleted since the kept file
    // languages were last brought in step (FileLanguages), by row id;
    // recorded once they are in use. Rollbacks and overflows count in
    // `file_row_resets`.
    bool track_file_rows = false;
    std::vector<std::int64_t> file_rows_written;
    std::uint64_t file_row_resets = 0;
    // Writes that may change a namesake choice other than by taking rows
    // away: a symbol or file row inserted or updated, a relation inserted,
    // and every rollback. A choice made over a reader's snapshot stands
    // while no more of them are counted (relinks_ahead.hpp).
    std::uint64_t additive_writes = 0;
    // Symbol rows and file rows written since namesake lists began to be
    // read ahead over readers' snapshots (lists_ahead.hpp), by row id;
    // recorded while such a read is pending. A rollback or too many rows
    // set `ahead_overflowed`.
    bool track_ahead = false;
    std::vector<std::int64_t> symbols_ahead;
    std::vector<std::int64_t> files_ahead;
    bool ahead_overflowed = false;
    // The relations kept on those reports (made at the first use).
    std::shared_ptr<WaitingRelations> waiting;
};

using CandidateList = std::shared_ptr<const std::vector<TargetCandidate>>;

// The language of every file row, kept on the store's connection: a
// candidate list takes its candidates' languages from here rather than
// from a seek into `files` for each candidate (a third of a list's read).
// The rows the connection's hook reports written are read again at the
// next look; a rollback or a commit of another connection has them all
// read again.
class FileLanguages {
public:
    // Brings the kept languages in step; `check_version` also looks for a
    // commit of another connection (PRAGMA data_version).
    Status sync(Store& store, bool check_version);
    // The language of the file (its row's, "" when it has none); null when
    // no row of the id is kept.
    const std::string* find(std::int64_t file_id) const;

private:
    Status read(Store& store, std::optional<std::string_view> ids);

    void set(std::int64_t file_id, std::uint16_t language);
    void erase(std::int64_t file_id);

    // By file id, the number of its language in names_ plus one (0: no
    // row); ids past kMostDense (rows SQLite numbered past a large id) in
    // the map.
    static constexpr std::int64_t kMostDense = std::int64_t{1} << 24;
    std::vector<std::uint16_t> dense_;
    std::unordered_map<std::int64_t, std::uint16_t> sparse_;
    std::vector<std::string> names_;  // the languages
    bool read_ = false;
    std::uint64_t resets_ = 0;
    std::optional<std::int64_t> data_version_;
};

// The candidates of the symbols `where` selects (a clause on `symbols s`, with
// `bound` as ?1 when given) into `out` by name, each name's in the order of
// the clause. Their files' languages come from `languages` when given (a
// copy the writer made for a reader's snapshot), else from the store's own.
Status read_candidate_lists(Store& store, std::string_view where, std::optional<std::string_view> bound,
                            std::unordered_map<std::string, std::vector<TargetCandidate>>& out,
                            const FileLanguages* languages = nullptr);

class CandidateCache {
public:
    // Drops the lists the writes since the last call may have changed.
    Status sync(Store& store);
    // The kept list of `name`; null when none is kept.
    CandidateList find(std::string_view name) const;
    void put(std::string name, std::shared_ptr<std::vector<TargetCandidate>> list);
    // Forgets every kept list.
    void drop() {
        clear();
        languages_ = FileLanguages();
    }
    // The kept file languages the lists are read with.
    FileLanguages& languages() { return languages_; }

private:
    void forget(const std::string& name);
    void clear();

    // Edited in place by sync while no reader holds a list; copied first
    // when one does (a reader's list stays as it read it).
    std::unordered_map<std::string, std::shared_ptr<std::vector<TargetCandidate>>> named_;
    std::unordered_map<std::int64_t, std::string> name_of_;  // every kept candidate
    std::size_t kept_ = 0;
    std::uint64_t resets_ = 0;
    std::optional<std::int64_t> data_version_;
    FileLanguages languages_;
};

}  // namespace quorvane::core::detail
