// `watch_project`: the watcher thread's runs, restarts and per-change steps.
#include <quorvane/base/file_io.hpp>
#include <quorvane/base/text.hpp>
#include <quorvane/core/index/indexer.hpp>
#include <quorvane/core/index/parser.hpp>
#include <quorvane/core/index/resolver.hpp>
#include <quorvane/core/path.hpp>
#include <quorvane/fs/walk.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <span>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <sys/stat.h>
#include <sqlite3.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include "core_log.hpp"
#include "quorvane/core/pool_workers.hpp"
#include "quorvane/core/watch/watcher.hpp"
#include "store/lists_ahead.hpp"
#include "store/relinks_ahead.hpp"
#include "store/store_symbols_bulk.hpp"
#include "store/store_sql.hpp"
#include "watch/watcher_group.hpp"

namespace quorvane::core {
namespace stdfs = std::filesystem;
namespace {

std::shared_ptr<spdlog::logger> watcher_log() { return detail::core_logger("quorvane_core::watcher"); }

constexpr std::chrono::seconds kFirstBackoff{1};
// File times are the kernel's coarse clock, a tick behind the one read here.
constexpr std::chrono::seconds kCatchUpSlack{2};
constexpr std::chrono::seconds kMaxBackoff{30};

// One run of the watcher at one root.
struct WatchRun {
    stdfs::path root;
    std::uint64_t generation = 0;
    WatchIndexOps ops;
    std::shared_ptr<fs::WatchPathFilter> filter;
    std::unique_ptr<FileWatcher> watcher;
    SeenFingerprints seen;
};

Result<WatchRun> start_run(const stdfs::path& root, std::uint64_t generation, const OpenWatchRun& open_run) {
    WatchRun run;
    run.root = root;
    run.generation = generation;
    run.ops = QV_TRY(open_run(root));
    run.filter = std::make_shared<fs::WatchPathFilter>(root);
    run.watcher = QV_TRY(create_watcher(root, run.filter));
    return run;
}

// Where the server wants the watcher now, when that differs from the run's
// root or generation.
std::optional<stdfs::path> requested_restart(const stdfs::path& root, std::uint64_t generation,
                                             const WatchedRootReader& watched_root,
                                             const std::atomic<std::uint64_t>& watch_generation, bool log) {
    stdfs::path wanted = watched_root();
    if (wanted.empty()) wanted = root;
    const std::uint64_t now = watch_generation.load();
    if (wanted == root && now == generation) return std::nullopt;
    if (log) {
        if (wanted == root) {
            watcher_log()->info("Watch generation bumped ({} → {}) — restarting watcher at {}", generation, now,
                                root.string());
        } else {
            watcher_log()->info("Watch root changed: {} → {}", root.string(), wanted.string());
        }
    }
    return wanted;
}

// A changed file parsed ahead of its turn, with the fingerprint it had
// before it was read: used only while the file still has that fingerprint.
struct ParsedAhead {
    FileFingerprint fingerprint;
    Result<ParsedFile> parsed;
};
using ParsedAheadFiles = std::unordered_map<std::string, ParsedAhead>;

// Files of a batch are parsed this many at a time, on all cores, while the
// group before them is written: a bound on the parsed files held at once.
constexpr std::size_t kParseAheadFiles = 64;

// The regular files of one group whose fingerprint moved, parsed on the
// pool (started on the watcher thread, which alone reads `seen`).
class GroupParse {
public:
    GroupParse(const WatchRun& run, std::span<const stdfs::path* const> paths, const LanguageRegistry& registry) {
        for (const stdfs::path* p : paths) {
            std::error_code ec;
            if (!stdfs::is_regular_file(stdfs::symlink_status(*p, ec)) || ec) continue;
            const auto check = check_fingerprint(run.seen, *p);
            if (check.status != FingerprintCheck::Status::Changed) continue;
            slots_.push_back(Slot{path_text(*p), check.fingerprint, std::nullopt});
        }
        if (slots_.size() < 2) return;  // one file gains nothing from the pool
        auto root = SourceRoot::open(run.root);
        if (!root) return;  // each file is read on its own turn
        root_.emplace(std::move(*root));
        name_pool_workers_here();
        parsing_.run([this, &registry] {
            tbb::parallel_for(std::size_t{0}, slots_.size(), [&](std::size_t i) {
                slots_[i].parsed.emplace(parse_file(*root_, text_path(slots_[i].key), registry));
            });
        });
    }
    GroupParse(const GroupParse&) = delete;
    GroupParse& operator=(const GroupParse&) = delete;
    ~GroupParse() { parsing_.wait(); }

    ParsedAheadFiles take() {
        parsing_.wait();
        ParsedAheadFiles out;
        for (auto& slot : slots_) {
            if (slot.parsed) out.emplace(slot.key, ParsedAhead{slot.fingerprint, std::move(*slot.parsed)});
        }
        return out;
    }

private:
    struct Slot {
        std::string key;
        FileFingerprint fingerprint;
        std::optional<Result<ParsedFile>> parsed;
    };
    std::vector<Slot> slots_;
    std::optional<SourceRoot> root_;
    tbb::task_group parsing_;
};

// The events of a group of changes, held while the run's writers hold back
// what goes with them (full-text documents), so that an event still means
// that the file can be found; those before go out at once.
class HeldEvents final : public EventSink {
public:
    HeldEvents(EventSink& sink, const WatchIndexOps& ops) : sink_(sink), ops_(ops) {}
    std::size_t publish(CoreEvent event) override {
        events_.push_back(std::move(event));
        if (in_transaction_ || (ops_.holding && ops_.holding())) return 0;
        send();
        return 0;
    }

    // While a transaction is open, its files' events wait for its commit.
    std::size_t open_transaction() {
        in_transaction_ = true;
        return events_.size();
    }
    void committed() {
        in_transaction_ = false;
        if (!(ops_.holding && ops_.holding())) send();
    }
    // A rolled-back transaction's events never go out.
    void rolled_back(std::size_t mark) {
        in_transaction_ = false;
        if (events_.size() > mark) events_.resize(mark);
    }
    EventReceiver subscribe() override { return sink_.subscribe(); }
    bool discards_events() const override { return sink_.discards_events(); }

    // Has the writers write what they hold, then sends the events.
    void release(StoreLock& lock) {
        if (ops_.write_held && ops_.holding && ops_.holding()) {
            auto guard = lock_store(lock);
            if (auto written = ops_.write_held(*guard); !written) {
                watcher_log()->warn("Failed to write the full-text documents of changed files: {}",
                                    display(written.error()));
            }
        }
        send();
    }

private:
    void send() {
        for (auto& event : events_) sink_.publish(std::move(event));
        events_.clear();
    }

    EventSink& sink_;
    const WatchIndexOps& ops_;
    std::vector<CoreEvent> events_;
    bool in_transaction_ = false;
};

// A group's transaction dirties more pages than the writer connection's
// page cache (SQLite's 2 MB) holds: a new C file's relations go to places
// all over four large indexes, a removed file's rows come out of five.
// Past the cache SQLite writes dirty pages to the log one by one in the
// middle of the transaction, and again at the commit those touched after.
// The transaction gets the cache the refresh path writes with; the
// connection's own size comes back at its end, and the pages with it.
constexpr std::int64_t kGroupCacheKib = 131072;

std::optional<std::int64_t> widen_page_cache(base::Connection& conn) {
    auto stmt = conn.prepare_uncached("PRAGMA main.cache_size");
    if (!stmt) return std::nullopt;
    auto row = stmt->step();
    if (!row || !*row) return std::nullopt;
    const auto before = stmt->column<std::int64_t>(0);
    if (!conn.exec(fmt::format("PRAGMA main.cache_size = -{}", kGroupCacheKib))) return std::nullopt;
    return before;
}

void restore_page_cache(base::Connection& conn, std::optional<std::int64_t>& before) {
    if (before) (void)conn.exec(fmt::format("PRAGMA main.cache_size = {}", *before));
    before.reset();
}

// The changed and removed files of a group that go in with one transaction:
// the store lock and the transaction are taken at the first of them and
// given up before any other kind of change and at the end of the group (the
// files were parsed before, so the lock is held only while rows are
// written). A commit costs about as much as a small file's rows, and the
// files of a group share many of the pages it writes. When a write or the
// commit fails, the transaction is rolled back and its files are written (or
// removed) again one by one, each in a transaction of its own, as a group of
// one always is.
//
// A group that only removed files, with another group of the batch after
// it, leaves the choice of the relations its files' symbols took away to the
// pool (RelinksAhead): made over a reader's snapshot of its commit while the
// next group's files are removed, and written by the next transaction
// before anything but a removal. A group of new files takes the namesake
// lists read for it on the pool while its rows went in (ListsAhead) before
// their relations are chosen.
class GroupWrite {
public:
    GroupWrite(WatchRun& run, StoreLock& lock, const LanguageRegistry& registry, HeldEvents& held,
               detail::RelinksAhead& ahead, detail::ListsAhead& lists, bool more_follow)
        : run_(run),
          lock_(lock),
          registry_(registry),
          held_(held),
          ahead_(ahead),
          lists_(lists),
          more_follow_(more_follow) {}
    GroupWrite(const GroupWrite&) = delete;
    GroupWrite& operator=(const GroupWrite&) = delete;
    ~GroupWrite() { finish(true); }

    // A changed regular file with its parse.
    void change(const std::string& key, const Result<ParsedFile>& parsed,
                const std::optional<FileFingerprint>& fingerprint) {
        if (!parsed) {
            detail::core_logger("quorvane_core::watcher::handler")
                ->warn("Failed to parse {}: {}", key, display(parsed.error()));
            return;
        }
        begin();
        done_.push_back(Done{key, &parsed, fingerprint});
        removals_only_ = false;
        if (failed_) return;
        apply_ahead();
        if (failed_) return;
        const auto stored = detail::store_file_change(**guard_, key, *parsed, run_.ops, held_);
        if (stored == detail::StoredChange::Failed) {
            failed_ = true;
        } else if (stored == detail::StoredChange::Handled && fingerprint) {
            run_.seen[key] = *fingerprint;
        }
    }

    // A file gone from disk that the index holds.
    void remove(const std::string& key) {
        begin();
        done_.push_back(Done{key, nullptr, std::nullopt});
        if (failed_) return;
        if (detail::store_file_removal(**guard_, key, run_.ops, held_) == detail::StoredChange::Failed) failed_ = true;
    }

    // The indexed files below `folder`, read inside the group's transaction
    // when one is open.
    std::vector<std::string> indexed_below(const std::filesystem::path& folder) {
        const auto read = [&](Store& store) {
            std::vector<std::string> out;
            auto stmt = store.connection().prepare(
                "SELECT path FROM files WHERE substr(path, 1, length(?1)) = ?1 ORDER BY path");
            if (!stmt || !stmt->bind(1, path_text(folder) + "/")) return out;
            while (true) {
                auto row = stmt->step();
                if (!row || !*row) break;
                out.push_back(stmt->column<std::string>(0));
            }
            return out;
        };
        if (guard_) return read(**guard_);
        auto guard = lock_store(lock_);
        return read(*guard);
    }

    // The indexed folders below `folder` (full paths, in path order).
    std::vector<std::filesystem::path> folders_below(const std::filesystem::path& folder) {
        const auto read = [&](Store& store) {
            std::vector<std::filesystem::path> out;
            const auto root = store.project_root();
            const auto directories = store.list_directories();
            if (!root || !directories) return out;
            const auto rel = relative_to_root(path_text(folder), *root);
            if (!rel) return out;
            const std::string prefix = rel->empty() ? std::string() : *rel + "/";
            for (const auto& directory : *directories) {
                if (directory.path.starts_with(prefix)) out.push_back(*root / directory.path);
            }
            std::sort(out.begin(), out.end());
            return out;
        };
        if (guard_) return read(**guard_);
        auto guard = lock_store(lock_);
        return read(*guard);
    }

    // What the index holds at `p`, read inside the group's transaction when
    // one is open.
    IndexedAs indexed_as_now(const std::filesystem::path& p) {
        if (guard_) return indexed_as(**guard_, p);
        auto guard = lock_store(lock_);
        return indexed_as(*guard, p);
    }

    // Commits (or, after a failure, rolls back and writes the files one by
    // one) and gives the store lock up. At the group's end (not before an
    // event handled on its own), the held relations of a group of removals
    // may be left to the pool.
    void finish(bool group_end = false) {
        if (!guard_) {
            if (lists_.pending()) {
                auto guard = lock_store(lock_);
                lists_.drop(*guard);
            }
            if (ahead_.pending()) {
                auto guard = lock_store(lock_);
                if (auto applied = ahead_.apply_alone(*guard); !applied) {
                    watcher_log()->warn("Failed to choose the targets the deleted files took: {}",
                                        display(applied.error()));
                }
            }
            return;
        }
        auto& conn = (*guard_)->connection();
        apply_ahead();
        take_lists();
        std::vector<std::int64_t> ahead_ids;
        if (!failed_) {
            if (auto written = write_held_file_relations(**guard_); !written) {
                watcher_log()->warn("Failed to write the relations of new files: {}", display(written.error()));
                failed_ = true;
            }
        }
        (void)(*guard_)->take_held_file_relations();
        if (!failed_ && group_end && more_follow_ && removals_only_ && ahead_.can_start(**guard_)) {
            ahead_ids = (*guard_)->take_held_relinks();
        }
        if (!failed_) {
            if (auto relinked = (*guard_)->relink_held_relations(); !relinked) {
                watcher_log()->warn("Failed to choose the targets the deleted files took: {}",
                                    display(relinked.error()));
                failed_ = true;
            }
        }
        (*guard_)->drop_held_relinks();
        if (!failed_) {
            if (auto linked = resolve_held_imports(**guard_); !linked) {
                watcher_log()->warn("Failed to resolve the imports of new files: {}", display(linked.error()));
                failed_ = true;
            }
        }
        (void)(*guard_)->take_held_import_names();
        if (!failed_) failed_ = !conn.exec("COMMIT");
        if (!failed_) restore_page_cache(conn, cache_before_);
        if (!failed_) {
            ahead_.settled();
            if (!ahead_ids.empty() && !ahead_.start(**guard_, ahead_ids)) choose_now(ahead_ids);
            guard_.reset();
            held_.committed();
            done_.clear();
            return;
        }
        if (detail::in_transaction(conn)) (void)conn.exec("ROLLBACK");
        restore_page_cache(conn, cache_before_);
        // What the rolled-back transaction wrote of the pool's choice.
        if (auto chosen = ahead_.choose_unsettled(**guard_); !chosen) {
            watcher_log()->warn("Failed to choose the targets the deleted files took: {}", display(chosen.error()));
        }
        guard_.reset();
        held_.rolled_back(mark_);
        watcher_log()->warn("The rows of {} changed files went in one by one after a failed write", done_.size());
        const auto done = std::exchange(done_, {});
        failed_ = false;
        for (const Done& file : done) {
            run_.seen.erase(file.key);
            if (!file.parsed) {
                (void)handle_fs_events(WatchEvent{WatchEvent::Kind::FileDeleted, file.key}, lock_, run_.ops, registry_,
                                       held_);
                continue;
            }
            const WatchEvent event{WatchEvent::Kind::FileChanged, file.key};
            if (handle_fs_events(event, lock_, run_.ops, registry_, held_, file.parsed) && file.fingerprint) {
                run_.seen[file.key] = *file.fingerprint;
            }
        }
    }

private:
    // The pool's choice for the group before, written before anything but a
    // removal of this one.
    void apply_ahead() {
        if (failed_ || !ahead_.pending()) return;
        if (auto applied = ahead_.apply(**guard_); !applied) {
            watcher_log()->warn("Failed to write the targets the deleted files took: {}", display(applied.error()));
            failed_ = true;
            return;
        }
        watcher_log()->debug("[watcher] {} targets the deleted files took, chosen on the pool", ahead_.written_ahead());
    }

    // The namesake lists read for the group's new files on the pool, into
    // the store's kept lists before their relations are chosen. A failure
    // leaves them to be read by the writer when asked.
    void take_lists() {
        if (!lists_.pending()) return;
        if (failed_) {
            lists_.drop(**guard_);
            return;
        }
        if (auto taken = lists_.take(**guard_); !taken) {
            watcher_log()->debug("[watcher] The namesake lists read ahead were left: {}", display(taken.error()));
            return;
        }
        watcher_log()->debug("[watcher] {} namesake lists read on the pool", lists_.taken());
    }

    // The held relations of a committed group whose choice could not be
    // left to the pool, chosen in a transaction of their own.
    void choose_now(const std::vector<std::int64_t>& ids) {
        auto& store = **guard_;
        auto chosen = [&]() -> Status {
            auto tx = QV_TRY(detail::begin_index_write(store.connection()));
            QV_TRY(detail::relink_relations_by_id(store, 0, ids));
            return detail::db(tx.commit());
        }();
        if (!chosen) {
            watcher_log()->warn("Failed to choose the targets the deleted files took: {}", display(chosen.error()));
        }
    }

    void begin() {
        if (guard_) return;
        guard_.emplace(lock_store(lock_));
        mark_ = held_.open_transaction();
        cache_before_ = widen_page_cache((*guard_)->connection());
        // The index file's lock alone: every write of a group goes to the
        // index's rows. "BEGIN IMMEDIATE" also took the state files attached
        // beside it (user_state.db, global_state.db) for the whole group, so
        // another server of the user saving a tab, or this server's own
        // state writes, waited behind the group up to the busy time-out and
        // failed, and the group waited for them the same way and went in
        // file by file.
        failed_ = !detail::begin_index_writes((*guard_)->connection());
        // Files that appear (a branch switch) look for the imports that
        // name them once for the group, not once each.
        if (!failed_) {
            (*guard_)->hold_new_file_imports();
            (*guard_)->hold_relinks();
            (*guard_)->hold_new_file_relations();
        }
    }

    struct Done {
        std::string key;
        const Result<ParsedFile>* parsed;  // none for a removal
        std::optional<FileFingerprint> fingerprint;
    };
    WatchRun& run_;
    StoreLock& lock_;
    const LanguageRegistry& registry_;
    HeldEvents& held_;
    detail::RelinksAhead& ahead_;
    detail::ListsAhead& lists_;
    bool more_follow_ = false;  // another group of the batch comes after this one
    bool removals_only_ = true;
    std::optional<StoreGuard> guard_;
    std::optional<std::int64_t> cache_before_;  // the connection's page cache, while the group's is wider
    std::size_t mark_ = 0;
    bool failed_ = false;
    std::vector<Done> done_;
};

// The namesake lists the group's new files (parsed ahead, no row stored
// under their path) will ask for, read on the pool from here while the
// group's rows are written (ListsAhead).
void read_lists_ahead(StoreLock& lock, const ParsedAheadFiles& parsed, detail::ListsAhead& lists) {
    auto guard = lock_store(lock);
    Store& store = *guard;
    std::vector<std::string> names;
    for (const auto& [key, file] : parsed) {
        (void)key;
        if (!file.parsed) continue;
        const auto stored = store.get_file(store.to_stored_path(file.parsed->path));
        if (!stored || *stored) continue;
        detail::ListsAhead::add_names_of(*file.parsed, names);
    }
    if (names.empty()) {
        lists.drop(store);
        return;
    }
    (void)lists.start(store, std::move(names));
}

// SQLite copies the write-ahead log into the index file, and syncs both, at
// the commit that takes the log past its bound (1,000 pages), on the thread
// that commits: a group of 64 changed or removed files does, so the files
// after it waited for the copy, and a batch of several groups made one at
// each of their commits. While a batch is written, the commits only note
// the log's length (the copy is made at once past kBatchLogPages); the batch
// checkpoints once, after its last group's events are out, when the log is
// past the bound.
constexpr int kBatchLogPages = 65536;

class BatchCheckpoint {
public:
    explicit BatchCheckpoint(StoreLock& lock) : lock_(lock) {
        auto guard = lock_store(lock_);
        auto& conn = guard->connection();
        auto stmt = conn.prepare_uncached("PRAGMA wal_autocheckpoint");
        if (!stmt) return;
        auto row = stmt->step();
        if (!row || !*row) return;
        const auto bound = stmt->column<std::int64_t>(0);
        if (bound <= 0 || bound >= kBatchLogPages) return;  // no checkpoints, or rare ones already
        log_ = new LogLength{static_cast<int>(bound)};
        db_ = conn.raw();
        sqlite3_wal_hook(db_, &BatchCheckpoint::committed, log_);
    }
    BatchCheckpoint(const BatchCheckpoint&) = delete;
    BatchCheckpoint& operator=(const BatchCheckpoint&) = delete;
    ~BatchCheckpoint() {
        if (!log_) return;
        auto guard = lock_store(lock_);
        auto& conn = guard->connection();
        // Another store put in place meanwhile (a project switch) may still
        // be open somewhere: its hook keeps the length it points to.
        if (conn.raw() != db_) return;
        sqlite3_wal_autocheckpoint(db_, log_->bound);  // the usual hook again
        if (log_->main_frames >= log_->bound && !detail::in_transaction(conn)) {
            sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        }
        delete log_;
    }

private:
    struct LogLength {
        int bound = 0;
        int main_frames = 0;
    };
    static int committed(void* data, sqlite3* db, const char* name, int frames) {
        auto* log = static_cast<LogLength*>(data);
        const bool main = std::string_view(name) == "main";
        if (main) log->main_frames = frames;
        if (frames >= (main ? kBatchLogPages : log->bound)) {
            sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        }
        return SQLITE_OK;
    }

    StoreLock& lock_;
    LogLength* log_ = nullptr;
    sqlite3* db_ = nullptr;
};

// One settled change of a batch.
// The folder whose entries the rules of ignore file `p` decide: its own, or
// for a repository's info/exclude the repository's.
stdfs::path ruled_folder(const stdfs::path& p) {
    if (p.filename() == "exclude") return p.parent_path().parent_path().parent_path();
    return p.parent_path();
}

// An ignore file changed: the indexed files its rules now name leave the
// index, as a walk would leave them out. (Files they no longer name are
// reported by the watcher's rescan of the folder.)
void drop_newly_ignored(WatchRun& run, const stdfs::path& ignore_file, StoreLock& lock,
                        const LanguageRegistry& registry, HeldEvents& sink, GroupWrite& group) {
    const stdfs::path folder = ruled_folder(ignore_file);
    // Folders first, outermost first: each goes with what it holds, as a
    // folder removed from disk does.
    std::vector<stdfs::path> folders;
    for (const auto& below : group.folders_below(folder)) {
        const bool inside_one = std::any_of(folders.begin(), folders.end(), [&](const stdfs::path& gone) {
            return path_text(below).starts_with(path_text(gone) + "/");
        });
        if (!inside_one && run.filter->is_ignored(below, true)) folders.push_back(below);
    }
    if (!folders.empty()) group.finish();
    for (const auto& gone : folders) {
        (void)handle_fs_events(WatchEvent{WatchEvent::Kind::DirectoryDeleted, path_text(gone)}, lock, run.ops, registry,
                               sink, nullptr);
    }
    for (const auto& path : group.indexed_below(folder)) {
        if (run.filter->is_ignored(stdfs::path(path), false)) group.remove(path);
    }
}

void handle_change(WatchRun& run, const stdfs::path& p, StoreLock& lock, const LanguageRegistry& registry,
                   HeldEvents& sink, const ParsedAheadFiles& ahead, GroupWrite& group) {
    if (run.filter->forget_ignore_file(p)) drop_newly_ignored(run, p, lock, registry, sink, group);
    // An atomic write's temporary is half a file; the rename that ends the
    // write reports the real one.
    if (base::is_atomic_write_temp_name(p.filename().string())) return;
    // Links are left alone, as the index walk leaves them: following one would
    // index files outside the project. So are named pipes, sockets and
    // devices, whose reading could wait for ever. Such an entry where an
    // indexed one was counts as that entry's removal.
    std::error_code ec;
    const auto st = stdfs::symlink_status(p, ec);
    const bool left_alone = !ec && stdfs::exists(st) && !stdfs::is_regular_file(st) && !stdfs::is_directory(st);
    const bool exists = !ec && stdfs::exists(st) && !left_alone;
    if (run.filter->is_ignored(p, exists && stdfs::is_directory(st))) return;

    const std::string key = path_text(p);
    std::optional<FileFingerprint> fingerprint;
    if (!exists) {
        run.seen.erase(key);
    } else if (stdfs::is_regular_file(st) || stdfs::is_directory(st)) {
        const auto check = check_fingerprint(run.seen, p);
        if (check.status == FingerprintCheck::Status::Unchanged) return;
        if (check.status == FingerprintCheck::Status::Changed) fingerprint = check.fingerprint;
    }

    IndexedAs indexed = IndexedAs::Nothing;
    if (!exists) indexed = group.indexed_as_now(p);
    if (left_alone && indexed == IndexedAs::Nothing) return;
    const WatchEvent event = classify_watch_event(p, exists, indexed);
    watcher_log()->debug("[watcher] {} → {}", key, event.debug_text());
    const Result<ParsedFile>* parsed = nullptr;
    if (fingerprint && event.kind == WatchEvent::Kind::FileChanged) {
        const auto found = ahead.find(key);
        if (found != ahead.end() && found->second.fingerprint == *fingerprint) parsed = &found->second.parsed;
    }
    if (parsed) {
        group.change(key, *parsed, fingerprint);
        return;
    }
    if (event.kind == WatchEvent::Kind::FileDeleted) {
        group.remove(key);
        return;
    }
    group.finish();
    const bool handled = handle_fs_events(event, lock, run.ops, registry, sink, parsed);
    if (handled && fingerprint) run.seen[key] = *fingerprint;
}

bool exists_no_follow(const stdfs::path& p) {
    std::error_code ec;
    return stdfs::exists(stdfs::symlink_status(p, ec)) && !ec;
}

// The paths of a batch that are gone and lie below a folder that is gone
// too: a folder removed with everything in it (rm -rf) is one folder
// removal, whose handling forgets the files below it without an event each.
// The folder's own removal may settle in a later batch than its files (the
// removal of a large tree, or a busy machine, spreads the events out), so
// the test is the folder's absence on disk, not its presence in this batch:
// the topmost removed folder sits in a folder that still exists and is
// watched, so its removal is always seen.
std::set<std::string> gone_below_gone(const std::vector<WatchChange>& changes, const stdfs::path& root) {
    std::set<std::string> covered;
    for (const auto& change : changes) {
        if (change.kind == ChangeKind::Continuing || exists_no_follow(change.path)) continue;
        for (stdfs::path up = change.path.parent_path(); up != root && up.has_relative_path() && up != up.parent_path();
             up = up.parent_path()) {
            if (!exists_no_follow(up)) {
                covered.insert(path_text(change.path));
                break;
            }
        }
    }
    return covered;
}

// Waits out a back-off, or less when the server asks for another root or
// generation; the root to try next. Nothing when stopped.
std::optional<stdfs::path> wait_before_retry(const stdfs::path& root, std::uint64_t generation,
                                             std::chrono::seconds backoff, const WatchedRootReader& watched_root,
                                             const std::atomic<std::uint64_t>& watch_generation,
                                             const std::stop_token& stop, bool& moved) {
    moved = false;
    const auto until = std::chrono::steady_clock::now() + backoff;
    while (std::chrono::steady_clock::now() < until) {
        if (stop.stop_requested()) return std::nullopt;
        if (auto next = requested_restart(root, generation, watched_root, watch_generation, false)) {
            moved = true;
            return next;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return stop.stop_requested() ? std::nullopt : std::optional<stdfs::path>(root);
}

}  // namespace

std::string WatchEvent::debug_text() const {
    const char* name = "Ignored";
    switch (kind) {
        case Kind::FileChanged: name = "FileChanged"; break;
        case Kind::FileDeleted: name = "FileDeleted"; break;
        case Kind::DirectoryCreated: name = "DirectoryCreated"; break;
        case Kind::DirectoryDeleted: name = "DirectoryDeleted"; break;
        case Kind::Ignored: return "Ignored";
    }
    return std::string(name) + " { path: " + base::debug_quoted(path) + " }";
}

FingerprintCheck check_fingerprint(const SeenFingerprints& seen, const stdfs::path& path) {
    std::error_code ec;
    const auto modified = stdfs::last_write_time(path, ec);
    if (ec) return {};
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    const std::uintmax_t size = S_ISREG(st.st_mode) ? static_cast<std::uintmax_t>(st.st_size) : 0;
    const FileFingerprint now{modified, size, static_cast<std::uint64_t>(st.st_dev),
                              static_cast<std::uint64_t>(st.st_ino),
                              static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
    const auto it = seen.find(path_text(path));
    if (it != seen.end() && it->second == now) return {FingerprintCheck::Status::Unchanged, now};
    return {FingerprintCheck::Status::Changed, now};
}

WatchEvent classify_watch_event(const stdfs::path& path, bool exists, IndexedAs indexed) {
    const std::string text = path_text(path);
    std::error_code ec;
    if (exists) {
        if (stdfs::is_directory(path, ec)) return {WatchEvent::Kind::DirectoryCreated, text};
        return {WatchEvent::Kind::FileChanged, text};
    }
    switch (indexed) {
        case IndexedAs::File: return {WatchEvent::Kind::FileDeleted, text};
        case IndexedAs::Directory: return {WatchEvent::Kind::DirectoryDeleted, text};
        case IndexedAs::Nothing: break;
    }
    if (fs::name_extension(path)) return {WatchEvent::Kind::FileDeleted, text};
    return {WatchEvent::Kind::DirectoryDeleted, text};
}

// The index's files and their modification seconds, for a run's catch-up:
// none when they cannot be read (every file modified since is reported).
std::unordered_map<std::string, FileWatcher::IndexedFile> indexed_files(StoreLock& lock) {
    std::unordered_map<std::string, FileWatcher::IndexedFile> out;
    auto guard = lock_store(lock);
    auto stmt = guard->connection().prepare("SELECT path, mtime, hash FROM files");
    if (!stmt) return out;
    while (true) {
        auto row = stmt->step();
        if (!row || !*row) break;
        out.emplace(stmt->column<std::string>(0),
                    FileWatcher::IndexedFile{stmt->column<std::int64_t>(1), stmt->column<std::string>(2)});
    }
    return out;
}

void watch_project(const stdfs::path& root, const WatchedRootReader& watched_root,
                   const std::atomic<std::uint64_t>& watch_generation, StoreLock& lock, EventSink& sink,
                   const OpenWatchRun& open_run, std::stop_token stop) {
    const LanguageRegistry& registry = languages::language_registry();
    stdfs::path current = root;
    auto backoff = kFirstBackoff;
    // When the loop last saw the run it had still wanted: a root or a rebuild
    // it follows came after. The next run reports what changed since then
    // (less the file clock's coarseness), which no watch was there to see.
    // The first run reports what changed since the loop began: a file saved
    // right after the server started, before the watches were set. Every run
    // also reports each file whose second the index does not hold, for what
    // changed while no watcher ran.
    stdfs::file_time_type catch_up_since = stdfs::file_time_type::clock::now();
    // What the run before saw change and did not deliver.
    std::vector<stdfs::path> carried;
    while (!stop.stop_requested()) {
        const std::uint64_t g0 = watch_generation.load();
        auto run = start_run(current, g0, open_run);
        if (!run) {
            watcher_log()->error("File watcher could not start at {}: {} (retrying in {} s)", current.string(),
                                 display(run.error()), backoff.count());
            bool moved = false;
            auto next = wait_before_retry(current, g0, backoff, watched_root, watch_generation, stop, moved);
            if (!next) return;
            current = *next;
            backoff = moved ? kFirstBackoff : std::min(backoff * 2, kMaxBackoff);
            continue;
        }
        backoff = kFirstBackoff;
        watcher_log()->info("File watcher started: {}", current.string());
        sink.publish(events::WatchStarted{path_text(current)});
        auto indexed = indexed_files(lock);
        // Every file the index holds otherwise, by modification second; only
        // the files of the run's own moments are read again for a save
        // within the indexed second.
        run->watcher->catch_up(catch_up_since - kCatchUpSlack, std::move(indexed), std::exchange(carried, {}));
        auto checked = stdfs::file_time_type::clock::now();

        std::optional<stdfs::path> next;
        // A root that keeps changing (a build or a log writing all the time)
        // never lets a receive time out: the run's wish is looked at once a
        // second all the same, so another project opened is followed.
        auto wish_seen = std::chrono::steady_clock::now();
        const auto look_at_wish = [&] {
            wish_seen = std::chrono::steady_clock::now();
            next = requested_restart(current, g0, watched_root, watch_generation, true);
            if (!next) checked = stdfs::file_time_type::clock::now();
        };
        while (!next) {
            if (stop.stop_requested()) return;
            if (std::chrono::steady_clock::now() - wish_seen >= std::chrono::seconds(1)) {
                look_at_wish();
                if (next) break;
            }
            WatchMessage message;
            switch (run->watcher->receive(message, std::chrono::seconds(1))) {
                case FileWatcher::Receive::Timeout: look_at_wish(); break;
                case FileWatcher::Receive::Closed:
                    watcher_log()->warn("File watcher at {} stopped; restarting it", current.string());
                    std::this_thread::sleep_for(kFirstBackoff);
                    next = requested_restart(current, g0, watched_root, watch_generation, true).value_or(current);
                    break;
                case FileWatcher::Receive::Message:
                    if (auto* error = std::get_if<Error>(&message)) {
                        watcher_log()->warn("Watch error: {}", error->message);
                        break;
                    }
                    if (auto* lost = std::get_if<WatchEventsLost>(&message)) {
                        // The start's catch-up, against the index as it is now.
                        run->watcher->catch_up(lost->recheck, indexed_files(lock));
                        break;
                    }
                    const auto& changes = std::get<std::vector<WatchChange>>(message);
                    const auto covered = gone_below_gone(changes, current);
                    std::vector<const stdfs::path*> settled;
                    for (const auto& change : changes) {
                        if (change.kind == ChangeKind::Continuing) continue;
                        if (covered.contains(path_text(change.path))) continue;
                        settled.push_back(&change.path);
                    }
                    const auto group_at = [&](std::size_t at) {
                        return std::span<const stdfs::path* const>(settled).subspan(
                            at, std::min(kParseAheadFiles, settled.size() - at));
                    };
                    std::optional<BatchCheckpoint> checkpoint;
                    if (!settled.empty()) checkpoint.emplace(lock);
                    detail::RelinksAhead ahead;
                    detail::ListsAhead lists;
                    // A choice still to be written when the batch ends early.
                    const auto write_ahead = [&] {
                        if (!ahead.pending()) return;
                        auto guard = lock_store(lock);
                        if (auto applied = ahead.apply_alone(*guard); !applied) {
                            watcher_log()->warn("Failed to choose the targets the deleted files took: {}",
                                                display(applied.error()));
                        }
                    };
                    std::unique_ptr<GroupParse> parsing;
                    if (!settled.empty()) parsing = std::make_unique<GroupParse>(*run, group_at(0), registry);
                    for (std::size_t at = 0; at < settled.size(); at += kParseAheadFiles) {
                        const auto group = group_at(at);
                        const ParsedAheadFiles parsed_ahead = parsing->take();
                        parsing.reset();
                        if (at + kParseAheadFiles < settled.size()) {
                            parsing = std::make_unique<GroupParse>(*run, group_at(at + kParseAheadFiles), registry);
                        }
                        HeldEvents held(sink, run->ops);
                        read_lists_ahead(lock, parsed_ahead, lists);
                        {
                            GroupWrite write(*run, lock, registry, held, ahead, lists,
                                             at + kParseAheadFiles < settled.size());
                            for (const stdfs::path* p : group) {
                                if (stop.stop_requested()) break;
                                handle_change(*run, *p, lock, registry, held, parsed_ahead, write);
                            }
                        }
                        held.release(lock);
                        if (stop.stop_requested()) {
                            write_ahead();
                            if (lists.pending()) {
                                auto guard = lock_store(lock);
                                lists.drop(*guard);
                            }
                            return;
                        }
                    }
                    write_ahead();
                    if (lists.pending()) {
                        auto guard = lock_store(lock);
                        lists.drop(*guard);
                    }
                    break;
            }
        }
        carried = run->watcher->stop();
        catch_up_since = checked;
        current = *next;
    }
}

}  // namespace quorvane::core
