#pragma once
// The watcher's one-file writer with the full-text documents held back, so
// that the files of a batch go into the full-text index in one commit: a
// commit of that index costs about as much as the document itself.
#include <quorvane/core/search/search_sync.hpp>

#include <vector>

#include "quorvane/core/index/indexer.hpp"

namespace quorvane::core::detail {

// store_parsed_file, with the new full-text document appended to `held`
// (when given) instead of written; the caller writes them with
// write_search_documents. Their paths are recorded as pending with the rows.
// Without `search` (the full-text index could not be opened) the document
// is recorded as pending with the rows and neither written nor held: the
// next full-text write brings it in.
Result<bool> store_parsed_file_holding(const ParsedFile& parsed, Store& store, SearchIndex* search,
                                       std::vector<SearchDocument>* held, const IndexCallback& on_event);

}  // namespace quorvane::core::detail
