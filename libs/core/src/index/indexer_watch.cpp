// The watcher's use of the index build: its writers bound to a full-text
// index, the per-run opening of that index, and the "file-watcher" thread.
#include <pthread.h>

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

// Held documents are written once this many wait, whatever the caller does:
// a folder moved in brings all its files in one change.
constexpr std::size_t kHeldDocumentsAtMost = 64;

void warn_unwritten(const Error& error) {
    detail::core_logger("quorvane_core::watcher")
        ->warn("Failed to write the full-text documents of changed files: {}", display(error));
}

}  // namespace

WatchIndexOps watch_index_ops(std::shared_ptr<SearchIndex> search, bool hold_documents) {
    WatchIndexOps ops;
    if (!hold_documents) {
        ops.store_parsed_file = [search](const ParsedFile& parsed, Store& store, EventSink& sink) -> Result<bool> {
            return store_parsed_file(parsed, store, *search, [&sink](const CoreEvent& event) { sink.publish(event); });
        };
        ops.forget_file = [search](Store& store, std::string_view path) -> Status {
            return forget_file(store, *search, path);
        };
        return ops;
    }
    auto held = std::make_shared<std::vector<SearchDocument>>();
    ops.write_held = [search, held](Store& store) -> Status {
        // Written, or recorded as pending when the write fails: held no longer.
        const auto documents = std::exchange(*held, {});
        if (documents.empty()) return {};
        return write_search_documents(store, *search, documents);
    };
    ops.holding = [held] { return !held->empty(); };
    ops.store_parsed_file = [search, held, write_held = ops.write_held](const ParsedFile& parsed, Store& store,
                                                                        EventSink& sink) -> Result<bool> {
        auto written = detail::store_parsed_file_holding(parsed, store, *search, held.get(),
                                                         [&sink](const CoreEvent& event) { sink.publish(event); });
        if (held->size() >= kHeldDocumentsAtMost) {
            if (auto flushed = write_held(store); !flushed) warn_unwritten(flushed.error());
        }
        return written;
    };
    // A held document of the path must not go in after its removal.
    ops.forget_file = [search, write_held = ops.write_held](Store& store, std::string_view path) -> Status {
        if (auto flushed = write_held(store); !flushed) warn_unwritten(flushed.error());
        return forget_file(store, *search, path);
    };
    return ops;
}

OpenWatchRun open_watch_run() {
    return [](const stdfs::path& root) -> Result<WatchIndexOps> {
        const stdfs::path folder = QV_TRY(search_index_dir(root));
        SearchIndex search = QV_TRY(SearchIndex::open(folder));
        return watch_index_ops(std::make_shared<SearchIndex>(std::move(search)), true);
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
