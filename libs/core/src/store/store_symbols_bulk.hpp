#pragma once
// The index build's shortcuts for writing many files at once: relation
// targets resolved from a table read once, and the fresh-store test that lets
// a build skip the deletes of rows that cannot exist yet.
#include "quorvane/core/index/parsed_file.hpp"
#include "quorvane/core/store/store.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace quorvane::core::detail {

class StoredTargets;

// Symbol name -> the id a relation to that name gets: the first symbol of the
// name in the index, as `insert_relations` looks it up. Valid while no symbol
// is inserted or deleted.
using RelationTargets = std::unordered_map<std::string, std::int64_t>;

Result<RelationTargets> read_relation_targets(Store& store);

// insert_relations with the targets taken from `targets` (absent names have
// no target) instead of one query per relation; the rows are the same.
Status insert_relations_from(Store& store, std::span<const ParsedRelation> relations,
                             std::span<const std::int64_t> symbol_ids, const RelationTargets& targets);

// insert_relations with the targets given, one per relation (worked out
// beforehand by the namesake choice, e.g. StoredTargets::targets_of).
Status insert_relations_with_targets(Store& store, std::span<const ParsedRelation> relations,
                                     std::span<const std::int64_t> symbol_ids,
                                     std::span<const std::optional<std::int64_t>> targets);

// Before a file's symbols are deleted: remembers which symbol (name, kind,
// parent name) each relation of another file pointing at them had, so that
// relink_waiting_relations gives it the same symbol of the new rows.
Status note_relink_hints(Store& store, std::int64_t file_id);
// The same for some of the file's symbols only (those a new parse dropped).
Status note_relink_hints_of(Store& store, std::int64_t file_id, std::span<const std::int64_t> symbol_ids);

// After a file's symbols are inserted: links the relations without target
// that name one of them (see insert_symbols), or, with `names`, one of those;
// and those of `unlinked` that still wait, whatever their names.
Status relink_waiting_relations(Store& store, std::int64_t file_id,
                                std::optional<std::span<const std::string_view>> names = std::nullopt,
                                std::span<const std::int64_t> unlinked = {});
// The same for the relations of `ids` that are still without a target (those
// a removal unlinked), whatever their names.
Status relink_relations_by_id(Store& store, std::int64_t file_id, std::span<const std::int64_t> ids);
// The choice relink_relations_by_id makes for the relations of `ids` that
// wait for a target, without hints (no file of theirs is written again),
// over `store` as it reads now (a reader's snapshot): (relation id, target)
// for each that gets one, and the relations whose file no longer matches its
// rows, left to its write (Store::leave_to_file_writes). Nothing is written.
struct WaitingChoice {
    std::vector<std::pair<std::int64_t, std::int64_t>> targets;
    std::vector<std::int64_t> left;
};
Result<WaitingChoice> choose_waiting_targets(Store& store, StoredTargets& targets, std::span<const std::int64_t> ids);

// insert_symbols without linking waiting relations to the new symbols: for a
// store where no relation can be waiting (see index_tables_empty).
// `displays`, when given, is symbol_displays(symbols), made beforehand.
Result<std::vector<std::int64_t>> insert_symbols_unlinked(
    Store& store, std::int64_t file_id, std::span<const ParsedSymbol> symbols, std::span<const ParentLink> parents,
    const std::vector<std::optional<std::string>>* displays = nullptr);

// The stored text of each symbol's display (absent without one), so that a
// build can make it on all cores before its one writer stores the rows.
std::vector<std::optional<std::string>> symbol_displays(std::span<const ParsedSymbol> symbols);

// The largest symbol id (0 for none): an upper bound of the symbol count.
Result<std::int64_t> symbol_id_bound(Store& store);

// The stored files as import resolution looks them up: a text names the
// first file, in path order, whose '/'-form path is the text itself or ends
// in '/' and the text. Kept as the reversed paths in sorted order, so a
// lookup is a binary search to the files that end in the text.
class ImportPaths {
public:
    // Stored paths with their file ids, in path order.
    explicit ImportPaths(const std::vector<std::pair<std::string, std::int64_t>>& files_in_path_order);

    // `paths` with the files `added` (in path order, as they are stored now)
    // and the files of ids `removed` taken away: the list read once and the
    // few files written or removed since, without sorting the whole list
    // again. A removed id may come back with another file (SQLite gives the
    // highest id again): the file in `added` is the one of that id. Null when
    // so many changed that a list read anew is cheaper.
    static std::shared_ptr<const ImportPaths> with_changes(
        const std::shared_ptr<const ImportPaths>& paths, const std::vector<std::pair<std::string, std::int64_t>>& added,
        const std::vector<std::int64_t>& removed);

    std::optional<std::int64_t> find(std::string_view key) const;
    std::size_t size() const { return entries_.size() + (base_ ? base_->size() : 0); }

    // For a list made by with_changes: the list read once, every file added
    // to it since (stored paths in path order) and the ids of the list read
    // once that are gone (sorted). Null and empty otherwise.
    const std::shared_ptr<const ImportPaths>& base() const { return base_; }
    const std::vector<std::pair<std::string, std::int64_t>>& added() const { return added_; }
    const std::vector<std::int64_t>& removed() const { return removed_; }

private:
    struct Entry {
        std::string reversed;  // the '/'-form path, back to front
        std::size_t order;     // its place in path order
        std::int64_t id;
    };
    // The first in path order of the entries that are `reversed` or end in
    // '/' and it, less those of the ids `removed` (sorted).
    const Entry* best_entry(const std::string& reversed, const std::vector<std::int64_t>& removed) const;

    std::vector<Entry> entries_;  // sorted by `reversed`
    std::shared_ptr<const ImportPaths> base_;
    std::vector<std::pair<std::string, std::int64_t>> added_;  // the files of entries_, when base_ is set
    std::vector<std::int64_t> removed_;                        // ids of base_'s files that are gone
};

// The file name an import's target text ends in, by the resolver's rules
// (white space and quotes taken off, the path's segments put in order): an
// import can lead only to a file of that name.
std::string import_file_name(std::string_view target_name);

// The file an import relation of a file at `source_path` links to, by the
// resolver's rules: its target text without white space and quotes, when it
// looks like a file path, taken relative to the source file's folder.
std::optional<std::int64_t> import_target(std::string_view target_name, std::string_view source_path,
                                          const ImportPaths& files);

// Deletes these symbols after unlinking every relation that pointed at one
// of them (as delete_symbols_of_file does for a whole file). Answers the
// relations of other files it unlinked that named their symbol under another
// name (an import's alias): a lookup of the symbol's name does not find them.
Result<std::vector<std::int64_t>> delete_symbols_by_id(Store& store, std::span<const std::int64_t> ids);

// Relations without a target that name one of `names`, and those of
// `unlinked` still without one, get the target the namesake choice gives
// them, as a relation written now would (relink_waiting_relations over those
// names, with the hints of `file_id`).
Status link_waiting_relations(Store& store, std::int64_t file_id, std::span<const std::string_view> names,
                              std::span<const std::int64_t> unlinked = {});

// Each (importing file, imported file) pair: an import of the first now
// leads to the second, a file that came after the first's relations were
// chosen. The first's relations that name a symbol of the second are chosen
// again, as a fresh build, which sees both files, chooses them (a file that
// includes the new header takes its definition over another file's).
Status rechoose_for_imported_files(Store& store, std::span<const std::pair<std::int64_t, std::int64_t>> pairs);

// The files that include one of `headers` (project-relative paths, with
// their ids): by the include's link to the header, and by the include's own
// text where it names the header by a tail of its path (`<nuttx/config.h>`
// has no link). It may hold more files than include it: callers choose
// their references again as a write of theirs would.
Status add_includers(Store& store, std::span<const std::pair<std::string, std::int64_t>> headers,
                     std::set<std::int64_t>& includers);

// The C or C++ headers beside a source (same folder and stem) and the
// sources beside a header, by project-relative path: an include of the
// header brings the source too (resolve_file_imports_of).
std::vector<std::string> paired_c_files(std::string_view relative);

// A C or C++ header that goes (stored path and id) takes the source beside
// it out of its includers' includes: the relations with a target of those
// files that name one of the source's symbols, to be chosen again once the
// header is gone.
Result<std::vector<std::int64_t>> relations_through_header(Store& store, std::string_view stored_path,
                                                           std::int64_t header_id);

// The file's rows gained symbols of these names. Other files' relations of a
// name another file defines too are chosen again where a fresh build could
// take a new symbol over the one they have: those whose namesake a new
// symbol ranks above wherever both stand (may_take_over), and with
// `importers` (a file written again, which its importers saw before), those
// of the files that import it.
Status rechoose_for_added_symbols(Store& store, std::int64_t file_id, std::span<const std::string_view> names,
                                  bool importers);

// True when the index holds no files, symbols, relations or diagnostics, so a
// file written now has no earlier rows to delete and no relation waits for
// its symbols.
Result<bool> index_tables_empty(Store& store);

}  // namespace quorvane::core::detail
