// The index rebuild: staging build, registry mark, exchange of files under the
// store lock, and the reindex route that waits for it.
#include "quorvane/server/projects/rebuild.hpp"

#include <exception>
#include <memory>
#include <optional>
#include <source_location>
#include <thread>
#include <utility>

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/log.hpp"
#include "quorvane/base/sqlite.hpp"
#include "quorvane/core/registry/project_paths.hpp"
#include "quorvane/core/registry/project_registry.hpp"
#include "quorvane/core/store/store_lock.hpp"
#include "quorvane/server/files/file_upkeep.hpp"
#include "quorvane/server/projects/hold_completion_sink.hpp"
#include "quorvane/server/projects/project_open.hpp"
#include "quorvane/base/allocator.hpp"
#include "quorvane/server/common/open_project.hpp"
#include "quorvane/server/common/with_store.hpp"
#include "quorvane/server/graph/graph_routes.hpp"

namespace quorvane::server {

namespace {

namespace stdfs = std::filesystem;

auto log() { return base::logger("quorvane_server::routes::index"); }

stdfs::path suffixed(const stdfs::path& path, std::string_view suffix) {
    stdfs::path out = path;
    out += std::string(suffix);
    return out;
}

bool exists_now(const stdfs::path& path) {
    std::error_code ec;
    return stdfs::symlink_status(path, ec).type() != stdfs::file_type::not_found && !ec;
}

// Runs one blocking step, turning an escaped exception into the step's
// "Task join error: ..." failure.
template <typename T, typename Fn>
ApiResult<T> run_step(Fn&& fn) {
    try {
        return std::forward<Fn>(fn)();
    } catch (const std::exception& e) {
        return std::unexpected(detail::panicked_work(e.what()));
    } catch (...) {
        return std::unexpected(detail::panicked_work("unknown exception"));
    }
}

// Holds the rebuild flag for the life of one rebuild's work.
class RebuildFlag {
public:
    explicit RebuildFlag(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}
    bool take() {
        bool expected = false;
        taken_ = flag_->compare_exchange_strong(expected, true);
        return taken_;
    }
    // Gives the flag back early, so a client that reacts to the closing
    // event can start the next rebuild.
    void release() {
        if (taken_) flag_->store(false);
        taken_ = false;
    }
    ~RebuildFlag() { release(); }
    RebuildFlag(const RebuildFlag&) = delete;
    RebuildFlag& operator=(const RebuildFlag&) = delete;

private:
    std::shared_ptr<std::atomic<bool>> flag_;
    bool taken_ = false;
};

constexpr std::string_view kOldKept = "The index from before the rebuild is still in use.";
constexpr std::string_view kOldLost = "The index from before the rebuild could not be put back; reindex the project.";

// Opens the store at the live path and puts it in place of the placeholder;
// a failure leaves the placeholder.
void reopen_live(core::StoreGuard& guard, const stdfs::path& database) {
    if (auto reopened = core::Store::open(database)) {
        core::Store placeholder = guard.replace_store(std::move(*reopened));
    }
}

bool same_root(const stdfs::path& a, const stdfs::path& b) {
    auto strip = [](stdfs::path p) {
        p = p.lexically_normal();
        return p.has_filename() || p == p.root_path() ? p : p.parent_path();
    };
    return strip(a) == strip(b);
}

// Starts the live store's change log when the store serves `root`: what the
// file routes and the watcher write while the new index is built (from a walk
// that may have passed those paths already) is carried into it by the
// exchange. Needs the store lock for this step only.
void start_live_change_log(const AppState& state, const stdfs::path& root) {
    core::StoreGuard guard = core::lock_store(*state.store, std::source_location::current());
    if (auto served = guard->project_root(); !served || !same_root(*served, root)) return;
    if (auto started = guard->start_change_log(); !started) {
        log()->warn("reindex: the live index's changes during the rebuild will not be carried over: {}",
                    core::display(started.error()));
    }
}

// Stops the live store's change log of a rebuild that did not exchange.
void drop_live_change_log(const AppState& state) {
    core::StoreGuard guard = core::lock_store(*state.store, std::source_location::current());
    (void)guard->take_change_log();
}

// The build will take the live index's place, and the live store and what
// the server keeps for it go then: what they keep that can be read again
// goes now, so that the build's peak is not on top of it.
void release_live_caches(const AppState& state) {
    {
        core::StoreGuard guard = core::lock_store(*state.store, std::source_location::current());
        guard->release_kept_memory();
    }
    drop_kept_symbol_answers();
    base::release_free_memory();
}

std::unexpected<ApiError> exchange_error(std::string_view what, const std::string& detail, bool put_back) {
    return std::unexpected(
        ApiError::internal(std::string(what) + " (" + detail + "). " + std::string(put_back ? kOldKept : kOldLost)));
}

// The exchange when the server has moved on to another project while this
// one was rebuilt: the files are exchanged (and the new database checked by
// opening it), the store cell keeps the project it serves now.
ApiResult<void> exchange_files_only(const IndexFileSet& live, const IndexFileSet& staging) {
    auto swapped = swap_index_files(live, staging);
    if (!swapped) return std::unexpected(std::move(swapped).error());
    auto rebuilt = core::Store::open(live.database);
    if (rebuilt) {
        { core::Store checked = std::move(*rebuilt); }
        discard_index_backup(*swapped);
        return {};
    }
    const bool back = put_back_index(*swapped);
    return exchange_error("The rebuilt index would not open", core::display(rebuilt.error()), back);
}

// The exchange step: with the start of the change log, the only part of a
// rebuild that holds the store lock. It also holds the project switch lock, so no open or close of a project
// runs between the check of the served project and the move of its files.
ApiResult<void> exchange_index(const AppState& state, const stdfs::path& root, const std::string& root_text,
                               const IndexFileSet& live, const IndexFileSet& staging) {
    std::lock_guard switching(project_switch_lock());
    core::StoreGuard guard = core::lock_store(*state.store, std::source_location::current());
    if (auto served = guard->project_root(); !served || !same_root(*served, root)) {
        return exchange_files_only(live, staging);
    }
    auto placeholder = core::Store::open_in_memory();
    if (!placeholder) return std::unexpected(ApiError(placeholder.error()));
    // Read before the live store closes: the paths written since the build began.
    auto changed = guard->take_change_log();
    if (!changed) {
        log()->warn("reindex: the live index's changes during the rebuild could not be read: {}",
                    core::display(changed.error()));
    }
    if (auto set = placeholder->set_metadata("project_root", root_text); !set) {
        return std::unexpected(ApiError(set.error()));
    }
    {
        // The live store closes here, before its files move.
        core::Store previous = guard.replace_store(std::move(*placeholder));
    }

    auto swapped = swap_index_files(live, staging);
    if (!swapped) {
        reopen_live(guard, live.database);
        return std::unexpected(std::move(swapped).error());
    }
    auto rebuilt = core::Store::open(live.database);
    if (rebuilt) {
        core::Store previous = guard.replace_store(std::move(*rebuilt));
        discard_index_backup(*swapped);
        if (changed) reconcile_changed_paths(guard.store(), root, *changed, *state.events);
        return {};
    }
    const bool back = put_back_index(*swapped);
    reopen_live(guard, live.database);
    return exchange_error("The rebuilt index would not open", core::display(rebuilt.error()), back);
}

// Steps 2 to 8 of a rebuild whose flag is held; `held` receives the held
// completion event of a successful build.
ApiResult<core::IndexStats> rebuild_steps(const stdfs::path& root, const std::string& root_text, const AppState& state,
                                          std::optional<core::CoreEvent>& held) {
    auto live = live_index_files(root);
    if (!live) return std::unexpected(ApiError(live.error()));
    const IndexFileSet staging = live->staging();
    remove_index_files(staging);

    if (auto made = base::ensure_private_dir(live->database.parent_path()); !made)
        return std::unexpected(ApiError::internal("Failed to create index dir: " + made.error().message));

    start_live_change_log(state, root);
    release_live_caches(state);
    auto sink = std::make_shared<HoldCompletionSink>(state.events);
    auto built = run_step<core::IndexStats>([&]() -> ApiResult<core::IndexStats> {
        auto stats = core::index_project(root, staging.database, staging.search_dir,
                                         [&sink](const core::CoreEvent& event) { sink->publish(event); });
        if (!stats) {
            remove_index_files(staging);
            return std::unexpected(ApiError(stats.error()));
        }
        // Every committed page goes into the main file before it moves; the
        // exchange does not carry the companions.
        if (auto settled = settle_index_database(staging.database); !settled) {
            remove_index_files(staging);
            return std::unexpected(ApiError(settled.error()));
        }
        return std::move(*stats);
    });
    held = sink->take_held();
    if (!built) return built;

    auto exchanged = run_step<void>([&] { return exchange_index(state, root, root_text, *live, staging); });
    if (!exchanged) return std::unexpected(exchanged.error());

    // Marked once the rebuilt index is the live one: a failed exchange leaves
    // the project to be built again, and no reader takes the old index for it.
    if (state.registry_path) {
        auto marked = run_step<void>([&]() -> ApiResult<void> {
            // The active project's answer is kept in memory: it says so first,
            // so that no reader finds the list saying indexed and the active
            // project not; a mark the registry refuses is taken back.
            bool was_indexed = true;
            state.active_project_slot->with([&](std::optional<ActiveProject>& active) {
                if (!active || active->path != root_text) return;
                was_indexed = active->indexed;
                active->indexed = true;
            });
            auto done = core::mark_project_indexed(*state.registry_path, root_text);
            if (!done) {
                if (!was_indexed) {
                    state.active_project_slot->with([&](std::optional<ActiveProject>& active) {
                        if (active && active->path == root_text) active->indexed = false;
                    });
                }
                log()->warn("the project was indexed but could not be marked so in the registry: {}",
                            core::display(done.error()));
            }
            return {};
        });
        if (!marked) {
            log()->warn("the project was indexed but marking it in the registry stopped: {}", marked.error().message());
        }
    }
    return built;
}

}  // namespace

IndexFileSet IndexFileSet::with_suffix(std::string_view suffix) const {
    return {suffixed(database, suffix), suffixed(search_dir, suffix)};
}

quorvane::Result<IndexFileSet> live_index_files(const stdfs::path& root) {
    auto database = QV_TRY(core::index_db_path(root));
    auto search = QV_TRY(core::search_index_dir(root));
    return IndexFileSet{std::move(database), std::move(search)};
}

void remove_index_files(const IndexFileSet& set) {
    std::error_code ec;
    stdfs::remove(set.database, ec);
    stdfs::remove(suffixed(set.database, "-wal"), ec);
    stdfs::remove(suffixed(set.database, "-shm"), ec);
    stdfs::remove(core::first_build_scratch_path(set.database), ec);  // left by a build that died
    stdfs::remove_all(set.search_dir, ec);
}

Result<void, std::error_code> move_index_files(const IndexFileSet& from, const IndexFileSet& to) {
    std::error_code ec;
    if (exists_now(from.database)) {
        stdfs::rename(from.database, to.database, ec);
        if (ec) return std::unexpected(ec);
        for (std::string_view companion : {"-wal", "-shm"}) {
            const stdfs::path source = suffixed(from.database, companion);
            if (!exists_now(source)) continue;
            stdfs::rename(source, suffixed(to.database, companion), ec);
            if (ec) return std::unexpected(ec);
        }
    }
    if (exists_now(from.search_dir)) {
        stdfs::rename(from.search_dir, to.search_dir, ec);
        if (ec) return std::unexpected(ec);
    }
    return {};
}

ApiResult<IndexBackup> swap_index_files(const IndexFileSet& live, const IndexFileSet& staging) {
    IndexBackup backup{live, true};
    const IndexFileSet aside = live.backup();
    remove_index_files(aside);
    if (auto moved = move_index_files(live, aside); !moved) {
        log()->warn(
            "reindex: the live index could not be moved aside ({}); replacing it in place, with no way back if the "
            "rebuilt one fails",
            moved.error().message());
        (void)move_index_files(aside, live);
        remove_index_files(aside);
        remove_index_files(live);
        backup.moved_aside = false;
    }

    std::optional<std::string> failure;
    std::error_code ec;
    stdfs::rename(staging.database, live.database, ec);
    if (ec) {
        failure = "the database: " + ec.message();
    } else {
        stdfs::rename(staging.search_dir, live.search_dir, ec);
        if (ec) failure = "the search index: " + ec.message();
    }
    if (!failure) return backup;

    const bool back = put_back_index(backup);
    log()->error("reindex: the rebuilt index could not be put in place ({}); the old index was {}", *failure,
                 back ? "put back" : "not recoverable");
    return exchange_error("The rebuilt index could not be put in place", *failure, back);
}

bool put_back_index(const IndexBackup& backup) {
    if (!backup.moved_aside) return false;
    remove_index_files(backup.live);
    return move_index_files(backup.live.backup(), backup.live).has_value();
}

void discard_index_backup(const IndexBackup& backup) {
    if (backup.moved_aside) remove_index_files(backup.live.backup());
}

quorvane::Status settle_index_database(const stdfs::path& database) {
    base::OpenOptions options;
    options.create = false;
    auto conn = base::Connection::open(database, options);
    if (!conn) return std::unexpected(quorvane::Error(conn.error()));
    auto statement = conn->prepare_uncached("PRAGMA wal_checkpoint(TRUNCATE)");
    if (!statement) return std::unexpected(quorvane::Error(statement.error()));
    auto row = statement->step();
    if (!row) return std::unexpected(quorvane::Error(row.error()));
    const bool busy = *row && statement->column_int64(0) != 0;
    *statement = base::Statement();
    *conn = base::Connection();
    if (busy) return quorvane::fail(core::database_error("the rebuilt index is still in use by another connection"));
    std::error_code ec;
    const auto wal_size = stdfs::file_size(suffixed(database, "-wal"), ec);
    if (!ec && wal_size > 0) {
        return quorvane::fail(core::database_error("the rebuilt index kept a write-ahead log after its checkpoint"));
    }
    return {};
}

ApiResult<core::IndexStats> rebuild_index(stdfs::path root, const AppState& state) {
    RebuildFlag flag(state.reindex_running);
    if (!flag.take()) return std::unexpected(ApiError::conflict(std::string(kReindexRunning)));

    const std::string root_text = root.string();
    std::optional<core::CoreEvent> held;
    auto result = rebuild_steps(root, root_text, state, held);
    // The build's buffers are free now; the allocator gives them back.
    base::release_free_memory();
    if (!result) {
        drop_live_change_log(state);
        log()->error("reindex failed: root={} error={}", root_text, result.error().message());
        // Kept before the flag goes, so whoever hears of the failure reads its reason.
        if (state.index_failures) {
            state.index_failures->with([&](auto& failures) { failures[root_text] = result.error().message(); });
        }
        flag.release();
        state.events->publish(core::events::IndexFailed{root_text, result.error().message()});
        return result;
    }
    if (state.index_failures) state.index_failures->with([&](auto& failures) { failures.erase(root_text); });
    state.watch_generation->fetch_add(1);
    flag.release();
    if (held) state.events->publish(std::move(*held));
    return result;
}

std::future<ApiResult<core::IndexStats>> spawn_rebuild(stdfs::path root, AppState state) {
    auto promise = std::make_shared<std::promise<ApiResult<core::IndexStats>>>();
    auto future = promise->get_future();
    std::thread([promise, root = std::move(root), state = std::move(state)]() mutable {
        try {
            promise->set_value(rebuild_index(std::move(root), state));
        } catch (const std::exception& e) {
            promise->set_value(std::unexpected(ApiError::internal(std::string("Reindex task panicked: ") + e.what())));
        } catch (...) {
            promise->set_value(std::unexpected(ApiError::internal("Reindex task panicked: unknown exception")));
        }
    }).detach();
    return future;
}

void auto_reindex(stdfs::path root, AppState state) {
    log()->info("auto-reindex started: root={}", root.string());
    auto result = rebuild_index(std::move(root), state);
    if (result) {
        log()->info("auto-reindex complete: {} files indexed", result->files_indexed);
    } else if (result.error().kind() == ApiErrorKind::Conflict) {
        log()->info("auto-reindex not started: {}", result.error().message());
    } else {
        log()->error("auto-reindex failed: {}", result.error().message());
    }
}

void start_auto_reindex(stdfs::path root, AppState state) {
    auto counted = state.background_rebuilds;
    if (counted) counted->fetch_add(1);
    std::thread([root = std::move(root), state = std::move(state), counted]() mutable {
        try {
            auto_reindex(std::move(root), std::move(state));
        } catch (...) {
            // The task ends without a line, as a failed task does.
        }
        if (counted) counted->fetch_sub(1);
    }).detach();
}

bool restore_interrupted_exchange(const stdfs::path& root) {
    auto live = live_index_files(root);
    if (!live) return false;
    const IndexFileSet staging = live->staging();
    const IndexFileSet backup = live->backup();
    if (!exists_now(backup.database)) return false;  // no exchange was under way
    const stdfs::path folder = live->database.parent_path();
    if (!exists_now(live->database)) {
        if (exists_now(staging.database) && exists_now(staging.search_dir)) {
            if (auto moved = move_index_files(staging, *live); !moved) {
                log()->error("the rebuilt index in {} could not be put in place: {}", folder.string(),
                             moved.error().message());
                return false;
            }
            remove_index_files(backup);
            log()->info("put the rebuilt index in place in {} (an exchange was interrupted)", folder.string());
            return true;
        }
        if (auto moved = move_index_files(backup, *live); !moved) {
            log()->error("the previous index in {} could not be put back: {}", folder.string(),
                         moved.error().message());
            return false;
        }
        log()->info("put the previous index back in {} (an exchange was interrupted)", folder.string());
        return true;
    }
    if (!exists_now(live->search_dir) && exists_now(staging.search_dir)) {
        std::error_code ec;
        stdfs::rename(staging.search_dir, live->search_dir, ec);
        if (ec) {
            log()->error("the rebuilt full-text index in {} could not be put in place: {}", folder.string(),
                         ec.message());
            return false;
        }
        remove_index_files(backup);
        log()->info("put the rebuilt full-text index in place in {} (an exchange was interrupted)", folder.string());
        return true;
    }
    return false;
}

bool clear_interrupted_rebuild(const stdfs::path& root) {
    auto live = live_index_files(root);
    if (!live) return false;
    auto exists = [](const stdfs::path& path) {
        std::error_code ec;
        return stdfs::exists(stdfs::symlink_status(path, ec)) && !ec;
    };
    bool removed = false;
    const IndexFileSet staging = live->staging();
    if (exists(staging.database) || exists(staging.search_dir)) {
        remove_index_files(staging);
        removed = true;
    }
    const IndexFileSet backup = live->backup();
    if (exists(live->database) && (exists(backup.database) || exists(backup.search_dir))) {
        remove_index_files(backup);
        removed = true;
    }
    if (removed) log()->info("removed what an interrupted reindex left in {}", live->database.parent_path().string());
    return removed;
}

void resume_interrupted_index(const stdfs::path& root, AppState state) {
    auto active = state.active_project();
    if (!active) return;
    auto counts = state.with_store([](core::Store& store) { return store.counts(); });
    const bool empty = counts && counts->file_count == 0;
    if (active->indexed && !empty) return;
    log()->info("the index of {} is not complete (a build was interrupted?); indexing it again", root.string());
    start_auto_reindex(root, state);
}

nlohmann::ordered_json index_stats_reply(const core::IndexStats& stats) {
    return nlohmann::ordered_json{
        {"files_found", stats.files_found},
        {"files_indexed", stats.files_indexed},
        {"files_skipped", stats.files_skipped},
        {"files_failed", stats.files_failed},
        {"files_pruned", stats.files_pruned},
        {"directories_indexed", stats.directories_indexed},
        {"directories_pruned", stats.directories_pruned},
        {"symbols_extracted", stats.symbols_extracted},
        {"relations_extracted", stats.relations_extracted},
        {"file_imports_resolved", stats.file_imports_resolved},
        {"duration_ms", stats.duration_ms},
    };
}

namespace {

// With `?project=` the index is rebuilt only while that project is the open
// one: a reindex asked for in one window never rebuilds the project another
// window opened since.
RouteResult reindex(AppState& state, net::Request& request) {
    auto project = QV_TRY(net::query<OpenProjectQuery>(request)).project;
    stdfs::path root;
    {
        core::StoreGuard guard = core::lock_store(*state.store);
        QV_TRY(check_open_project(*guard, project));
        root = QV_TRY(guard->project_root());
    }
    log()->info("reindex request: root={}", root.string());
    auto stats = QV_TRY(spawn_rebuild(root, state).get());
    log()->info("reindex complete: {} files indexed", stats.files_indexed);
    return net::Response::json(index_stats_reply(stats));
}

}  // namespace

void register_index_routes(Routes& routes) { routes.post("/api/reindex", reindex); }

}  // namespace quorvane::server
