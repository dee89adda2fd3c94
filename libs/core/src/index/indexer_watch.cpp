// The watcher's use of the index build: its writers bound to a full-text
// index, the per-run opening of that index, and the "file-watcher" thread.
#include <pthread.h>

#include <quorvane/core/path.hpp>
#include <quorvane/core/registry/project_paths.hpp>

#include <fmt/format.h>

#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "core_log.hpp"
#include "index/indexer_held_documents.hpp"
#include "quorvane/core/index/indexer.hpp"

namespace quorvane::core {
namespace stdfs = std::filesystem;

namespace {

// What is held (documents and removals) is written once this many wait,
// whatever the caller does: a folder moved in brings all its files in one
// change. It also keeps the events that wait for the write within the event
// bus's ring.
constexpr std::size_t kHeldDocumentsAtMost = 64;

void warn_unwritten(const Error& error) {
    detail::core_logger("quorvane_core::watcher")
        ->warn("Failed to write the full-text documents of changed files: {}", display(error));
}

// The index the writers write to while the store holds the rows of `root`
// (any root when none is given); none once another project's rows are
// there, whose documents then wait in the store as pending for their own
// index. Written to, this index would take the other root's pending
// documents too and count them as written.
SearchIndex* index_serving(Store& store, const std::shared_ptr<SearchIndex>& search, const stdfs::path& root) {
    if (root.empty()) return search.get();
    const auto stored = store.project_root();
    if (!stored) return nullptr;
    const auto rel = relative_to_root(path_text(root), *stored);
    return rel && rel->empty() ? search.get() : nullptr;
}

// A file's rows removed, its document pending for the next full-text write.
Status forget_pending(Store& store, std::string_view path) {
    const std::string key = QV_TRY(store.resolve_stored_path(path));
    mark_documents_pending(store, std::span<const std::string>(&key, 1));
    return store.delete_file(key);
}

}  // namespace

WatchIndexOps watch_index_ops(std::shared_ptr<SearchIndex> search, bool hold_documents, stdfs::path root) {
    WatchIndexOps ops;
    if (!hold_documents) {
        ops.store_parsed_file = [search, root](const ParsedFile& parsed, Store& store,
                                               EventSink& sink) -> Result<bool> {
            return detail::store_parsed_file_holding(parsed, store, index_serving(store, search, root), nullptr,
                                                     [&sink](const CoreEvent& event) { sink.publish(event); });
        };
        ops.forget_file = [search, root](Store& store, std::string_view path) -> Status {
            if (SearchIndex* index = index_serving(store, search, root)) return forget_file(store, *index, path);
            return forget_pending(store, path);
        };
        return ops;
    }
    // The documents of the files written, and how many files were removed
    // (their paths wait as pending), since the last write: one commit of the
    // full-text index for them all.
    struct Held {
        std::size_t removed = 0;
        std::vector<SearchDocument> documents;
        bool empty() const { return removed == 0 && documents.empty(); }
        std::size_t size() const { return removed + documents.size(); }
    };
    auto held = std::make_shared<Held>();
    ops.write_held = [search, held, root](Store& store) -> Status {
        // Written, or recorded as pending when the write fails: held no longer.
        // Once another project's rows are in the store, what was held waits
        // as pending with its own rows.
        const Held changes = std::exchange(*held, {});
        if (changes.empty()) return {};
        SearchIndex* index = index_serving(store, search, root);
        if (!index) return {};
        // A removed path is pending: the write brings its document in line
        // with what the store holds then (gone with its rows, or back with
        // them when the removal did not last), as for any pending path.
        return write_search_documents(store, *index, changes.documents);
    };
    ops.holding = [held] { return !held->empty(); };
    const auto write_when_full = [held, write_held = ops.write_held](Store& store) {
        if (held->size() < kHeldDocumentsAtMost) return;
        if (auto flushed = write_held(store); !flushed) warn_unwritten(flushed.error());
    };
    ops.store_parsed_file = [search, held, write_when_full](const ParsedFile& parsed, Store& store,
                                                            EventSink& sink) -> Result<bool> {
        auto written = detail::store_parsed_file_holding(parsed, store, search.get(), &held->documents,
                                                         [&sink](const CoreEvent& event) { sink.publish(event); });
        write_when_full(store);
        return written;
    };
    // The path is recorded as pending before its rows go, so that a document
    // left behind by a stop before the write is found again. Pending paths
    // are brought in line before the held documents go in: a held document
    // of the path (written before its removal) is dropped, one written after
    // (the file back) stays.
    ops.forget_file = [held, write_when_full](Store& store, std::string_view path) -> Status {
        const std::string key = QV_TRY(store.resolve_stored_path(path));
        QV_TRY(forget_pending(store, key));
        std::erase_if(held->documents, [&](const SearchDocument& document) { return document.path == key; });
        ++held->removed;
        write_when_full(store);
        return {};
    };
    return ops;
}

OpenWatchRun open_watch_run() {
    return [](const stdfs::path& root) -> Result<WatchIndexOps> {
        const stdfs::path folder = QV_TRY(search_index_dir(root));
        SearchIndex search = QV_TRY(SearchIndex::open(folder));
        return watch_index_ops(std::make_shared<SearchIndex>(std::move(search)), true, root);
    };
}

Status start_file_watcher_thread(const stdfs::path& root, FileWatcherShared shared) {
    if (!shared.watch_generation || !shared.store || !shared.events) {
        return fail(other_error(
            "Failed to start the file watcher thread: the store, event bus or watch generation is missing"));
    }
    if (!shared.watched_root) shared.watched_root = [] { return stdfs::path(); };
    if (!shared.open_run) shared.open_run = open_watch_run();
    try {
        std::thread([root, shared = std::move(shared)] {
            ::pthread_setname_np(::pthread_self(), "file-watcher");
            try {
                // Never asked to stop: the watcher lives as long as the process.
                watch_project(root, shared.watched_root, *shared.watch_generation, *shared.store, *shared.events,
                              shared.open_run, std::stop_token());
            } catch (const std::exception& error) {
                detail::core_logger("quorvane_core::watcher")->error("File watcher thread failed: {}", error.what());
            }
        }).detach();
    } catch (const std::system_error& error) {
        return fail(other_error(fmt::format("Failed to start the file watcher thread: {}", error.what())));
    }
    return {};
}

}  // namespace quorvane::core
