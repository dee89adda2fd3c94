#pragma once
// Keeping the full-text index in step with the index database.
//
// A file's rows are committed to the database before its full-text document
// is written; when that second write fails (the writer lock stayed busy, the
// disk is full), the paths are recorded in the index database as needing
// their documents, and the next full-text write through these functions (or
// flush_pending_documents) writes them first: from the stored rows and the
// file on disk when it still has the stored content, or by deleting the
// document when the file is no longer indexed with a language.
#include <quorvane/core/core_error.hpp>
#include <quorvane/core/index/parsed_file.hpp>
#include <quorvane/core/search/search_index.hpp>
#include <quorvane/core/store/store.hpp>

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace quorvane::core {

// The metadata key under which the paths wait (a JSON array of stored paths).
inline constexpr std::string_view kPendingDocumentsKey = "fulltext_pending";

// The document of one parsed file, as the index build writes it.
SearchDocument search_document_for(const std::string& stored_path, const ParsedFile& file);

// Writes the documents (after any pending ones) with one writer and one
// commit. On failure their paths are recorded as pending and the error is
// returned.
Status write_search_documents(Store& store, SearchIndex& index, std::span<const SearchDocument> documents);

// Deletes the documents of the paths (after writing any pending ones); on
// failure the paths are recorded as pending and the error is returned.
Status delete_search_documents(Store& store, SearchIndex& index, std::span<const std::string> paths);

// Records the paths as needing their documents (a failed write that did not
// go through write_search_documents); a failure to record them is logged.
void mark_documents_pending(Store& store, std::span<const std::string> paths);

// Writes the pending documents, if any; returns how many paths were settled.
Result<std::size_t> flush_pending_documents(Store& store, SearchIndex& index);

// The paths that wait for their documents.
Result<std::vector<std::string>> pending_document_paths(Store& store);

}  // namespace quorvane::core
