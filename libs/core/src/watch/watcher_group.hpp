#pragma once
// The store work of one changed or removed file, for the watcher's groups of changes
// that share one transaction (watcher.cpp).
#include "quorvane/core/watch/watcher.hpp"

#include <string>

namespace quorvane::core::detail {

enum class StoredChange {
    Handled,   // written, skipped as unchanged, or not the index's to write
    Declined,  // nothing written: the index records no project root
    Failed,    // the write failed (logged); an open transaction holds part of it
};

// What handle_fs_events does for a FileChanged event after parsing, on a
// store whose lock the caller holds: FileChanged, the file's rows and
// WatchFileReindexed.
StoredChange store_file_change(Store& store, const std::string& path, const ParsedFile& parsed,
                               const WatchIndexOps& ops, EventSink& sink);

// What handle_fs_events does for a FileDeleted event, on a store whose lock
// the caller holds: FileChanged, the removal of the file's rows and
// document, and StoreFileRemoved. Failed when the removal failed (logged).
StoredChange store_file_removal(Store& store, const std::string& path, const WatchIndexOps& ops, EventSink& sink);

}  // namespace quorvane::core::detail
