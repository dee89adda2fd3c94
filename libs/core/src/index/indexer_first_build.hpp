#pragma once
// The first build of a project's index: a new database that is written while
// the files are still being parsed.
#include "quorvane/core/index/indexer.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>

namespace quorvane::core::detail {

// The walk, the parsing and every write of index_project for a store made by
// Store::create_for_first_build (and finished here), after the project root
// is recorded and IndexScanStarted is sent. Rows, events and log lines are
// those the ordinary build writes into an empty store. IndexStarted goes out
// once the walk has listed the files (each of them is then parsed, found
// unchanged or failed, so their number is known); the IndexFileProcessed
// events are held back until every file is parsed, because their numbering
// starts after the files that could not be read or parsed. Returns the
// statistics without the duration.
Result<IndexStats> build_first_index(Store& store, SearchIndex& search, const std::filesystem::path& root,
                                     const std::string& root_text, const LanguageRegistry& registry,
                                     const std::unordered_map<std::string, FileIndexEntry>* file_states,
                                     const IndexCallback& progress);

}  // namespace quorvane::core::detail
