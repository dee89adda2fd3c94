#pragma once
// Bringing a stored file's rows in step with a new parse of it without
// deleting and inserting them, when the parse has the same shape: a touched
// file or an edit that moves text but adds or removes no symbol. Each row
// deleted and inserted costs its table and every index on it, and a deleted
// symbol unlinks and relinks every relation that names it, across the whole
// index; a row updated in place costs its table page only.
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

CoreResult<std::optional<StoredFileText>> stored_file_text(Store& store, std::string_view path);

// The file's symbols kept under their ids, in the parse's order.
struct KeptRows {
    std::vector<std::int64_t> symbol_ids;
    // The relations were kept too; otherwise the file's relations are gone
    // and the caller inserts the parsed ones.
    bool relations_kept = false;
};

// When the stored symbols of `file_id` are the parse's symbols by name, kind
// and parent, in the same order: updates the other columns that differ (place,
// signature, visibility, comment, display), replaces the diagnostics when they
// differ, and updates the relations' places when they are the parse's
// relations by source, target name and kind in the same order, or else deletes
// them. Nothing is written, and nothing returned, when the symbols differ.
CoreResult<std::optional<KeptRows>> keep_rows_in_place(Store& store, std::int64_t file_id, const ParsedFile& file);

}  // namespace quorvane::core::detail
