#pragma once
// Bringing a stored file's rows in step with a new parse of it without
// deleting and inserting them all: each row deleted and inserted costs its
// table and every index on it, and a deleted symbol unlinks every relation
// that points at it, across the whole index; a row updated in place costs
// its table page only.
#include "quorvane/core/index/parsed_file.hpp"
#include "quorvane/core/store/store.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace quorvane::core::detail {

// The stored row of a file, for deciding how much of it a new parse changes.
struct StoredFileText {
    std::int64_t id = 0;
    std::string hash;
    std::string language;  // empty when none
    std::uint32_t language_version = 0;

    // The parse comes from the same bytes through the same grammar, so it
    // yields exactly the rows already stored.
    bool same_text(const ParsedFile& file) const {
        return hash == file.hash && language == file.language && language_version == file.language_version;
    }
};

Result<std::optional<StoredFileText>> stored_file_text(Store& store, std::string_view path);

// The file's symbols under their ids, in the parse's order.
struct KeptRows {
    std::vector<std::int64_t> symbol_ids;
    std::size_t symbols_added = 0;
    std::size_t symbols_removed = 0;
    // The relations were kept too; otherwise the file's relations are gone
    // and the caller inserts the parsed ones.
    bool relations_kept = false;
    // When the relations were not kept: per parsed relation, the target of
    // the stored relation it takes the place of (which may be none), or
    // nothing when its target must be chosen (empty: every one).
    std::vector<std::optional<std::optional<std::int64_t>>> known_targets;
    // The parse's relations before this index are stored already (the rows
    // the parse begins with, kept in place): only the rest go in.
    std::size_t relations_stored = 0;
};

// Brings the stored rows of `file_id` in step with a new parse of the file,
// touching only what differs. Each parsed symbol keeps the row of a stored
// one with the same name and kind under a parent of the same name and kind
// (the first such by id), with the other columns updated where they moved
// (place, signature, visibility, comment, display) and its parent set; the
// other parsed symbols are inserted, and the stored ones no parsed symbol
// took are deleted. Relations of other files that pointed at a kept symbol
// keep pointing at it; those that pointed at a deleted one lose their target,
// and relations without a target that name a symbol the file gained (or one
// whose row it replaced) are linked to the first symbol of the name, as when
// the file is written anew. Diagnostics are replaced when they differ. The
// relations are kept, with their places updated, when they are the parse's
// by source, target name and kind in the same order; otherwise the file's
// relations after the ones they begin with in common (kept in place) are
// deleted for the caller to insert, in the parse's order, and
// each parsed relation that has a stored one of the same source, target name
// and kind takes that one's target without a new choice, unless what the
// choice reads of this file moved: a symbol of the target's name came, went
// or changed its signature or display, the source's parents changed, the
// file's imports or a class's bases changed. Every statement works on
// the file's own rows or on the relations that point at them, so an edit
// costs what it changes, not what the index holds.
Result<KeptRows> keep_rows_in_place(Store& store, std::int64_t file_id, const ParsedFile& file);

// The ids of the stored symbols of `file_id` that are the parse's symbols, in
// the parse's order, as keep_rows_in_place matches them; nothing when the
// stored symbols are not the parse's (the file changed since its rows were
// written). The ids of a file written in place follow the order its symbols
// came in, not the parse's: a symbol renamed at the top has the largest.
Result<std::optional<std::vector<std::int64_t>>> stored_symbol_ids(Store& store, std::int64_t file_id,
                                                                   const ParsedFile& file);

}  // namespace quorvane::core::detail
