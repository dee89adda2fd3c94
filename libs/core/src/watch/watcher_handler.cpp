// Applying watch events to the index: `handle_fs_events` and its helpers.
#include <quorvane/base/file_io.hpp>
#include <quorvane/base/hash.hpp>
#include <quorvane/core/index/parser.hpp>
#include <quorvane/core/path.hpp>
#include <quorvane/core/index/walker.hpp>

#include <system_error>

#include "core_log.hpp"
#include "quorvane/core/watch/watcher.hpp"
#include "store/store_sql.hpp"
#include "watch/watcher_group.hpp"

namespace quorvane::core {
namespace stdfs = std::filesystem;
namespace {

std::shared_ptr<spdlog::logger> handler_log() { return detail::core_logger("quorvane_core::watcher::handler"); }

// Follows links, so a link whose target is gone counts as missing, and so does a path whose status
// cannot be read.
bool has_metadata(const stdfs::path& path) {
    std::error_code ec;
    (void)stdfs::status(path, ec);
    return !ec;
}

// The stored paths of the file rows below the folder `dir`, in path order.
std::vector<std::string> stored_files_below(Store& store, std::string_view dir) {
    std::vector<std::string> out;
    auto files = store.list_files();
    if (!files) return out;
    // The trailing slash keeps siblings out: for `src/a` the prefix `src/a/` matches `src/a/x.c`
    // but not `src/ab/x.c`. Both sides are compared in slash form, while the rows come back
    // exactly as stored, so they can serve as keys for `forget_file`.
    const std::string prefix = to_slash_path(dir) + "/";
    for (auto& row : *files) {
        if (to_slash_path(row.path).starts_with(prefix)) out.push_back(std::move(row.path));
    }
    return out;
}

// The store's own database files can lie inside the watched folder (the
// placeholder store of the no-project mode does). Their changes are the
// store's own writes: indexing them would write the store again, and so on
// without end, so they and SQLite's companion files are left alone.
bool is_own_database_file(Store& store, const std::string& path) {
    auto files = store.connection().prepare_uncached("SELECT file FROM pragma_database_list");
    if (!files) return false;
    // Both names are normalised as text, without asking the disk, so `/p/./index.db` and
    // `/p/index.db` compare equal. Links are not resolved.
    const std::string candidate = stdfs::path(path).lexically_normal().string();
    while (true) {
        auto row = files->step();
        // The end of the list and a failed step both answer "not ours".
        if (!row || !*row) return false;
        const std::string db = files->column<std::string>(0);
        // An in-memory or temporary database has no file name, so there is nothing to compare with
        // the path.
        if (db.empty()) continue;
        const std::string base = stdfs::path(db).lexically_normal().string();
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
            if (candidate == base + suffix) return true;
        }
    }
}

// Whether the index holds the file with the bytes it has on disk now.
bool holds_these_bytes(StoreLock& lock, const std::string& path) {
    std::optional<std::string> hash;
    {
        // The lock covers the row lookup alone; reading and hashing the file below happen with the
        // store free for others.
        auto guard = lock_store(lock);
        auto row = guard->get_file(path);
        if (!row || !*row) return false;
        hash = (*row)->hash;
    }
    // A file past what a parse reads whole is simply taken again.
    const auto text = base::read_file(path, kMaxSourceFileBytes);
    return text && base::blake3_hex(*text) == *hash;
}

// The store's project folder, held for reading the files below it.
Result<SourceRoot> source_root_of(StoreLock& lock) {
    stdfs::path root;
    {
        auto guard = lock_store(lock);
        root = QV_TRY(guard->project_root());
    }
    return SourceRoot::open(root);
}

// Takes the store lock only to learn the root and gives it back before parsing, so a slow parse
// does not hold up other users of the store. A missing root or one that cannot be opened is
// returned as the error, like a failed parse.
Result<ParsedFile> parse_below_root(StoreLock& lock, const std::string& p, const LanguageRegistry& registry) {
    const SourceRoot root = QV_TRY(source_root_of(lock));
    return parse_file(root, text_path(p), registry);
}

// `ahead` is a parse the caller has already made, or null to parse here. The result is false when
// the parse failed, when the store records no project root and when the write failed; a change
// that needs no write counts as true.
bool file_changed(const std::string& p, StoreLock& lock, const WatchIndexOps& ops, const LanguageRegistry& registry,
                  EventSink& sink, const Result<ParsedFile>* ahead) {
    // Holds a parse made here for the rest of the function, since `parsed` below only refers to
    // it.
    std::optional<Result<ParsedFile>> here;
    if (!ahead) here.emplace(parse_below_root(lock, p, registry));
    const Result<ParsedFile>& parsed = ahead ? *ahead : *here;
    if (!parsed) {
        handler_log()->warn("Failed to parse {}: {}", p, display(parsed.error()));
        return false;
    }
    // Locked only now, as `parse_below_root` takes the same lock itself.
    auto guard = lock_store(lock);
    return detail::store_file_change(*guard, p, *parsed, ops, sink) == detail::StoredChange::Handled;
}

// True even when the removal failed: `store_file_removal` has logged it by then, and its outcome
// is not passed on.
bool file_deleted(const std::string& p, StoreLock& lock, const WatchIndexOps& ops, EventSink& sink) {
    auto guard = lock_store(lock);
    (void)detail::store_file_removal(*guard, p, ops, sink);
    return true;
}

// Works in two steps. Under one hold of the lock it registers the folder and forgets rows whose
// files are gone; then it walks the disk and takes in files the index lacks, locking anew for
// each. Failures are logged and the result is true throughout, so one bad file does not stop the
// rest.
bool directory_created(const std::string& p, StoreLock& lock, const WatchIndexOps& ops,
                       const LanguageRegistry& registry, EventSink& sink) {
    stdfs::path root;
    bool is_new = false;
    {
        auto guard = lock_store(lock);
        auto stored_root = guard->project_root();
        if (!stored_root) return true;
        root = *stored_root;
        const auto rel = relative_to_root(p, root);
        if (!rel) {
            handler_log()->warn("Ignoring directory event outside project root: {}", p);
            return true;
        }
        // An empty relative path is the project root itself, which is not registered as a folder
        // here.
        if (rel->empty()) return true;

        auto known = guard->get_directory(*rel);
        // A failed lookup is treated like an unknown folder, which also makes the walk below take
        // in every file without comparing bytes.
        if (!known || !*known) {
            is_new = true;
            if (auto id = guard->ensure_directory_chain(*rel)) {
                sink.publish(events::StoreDirectoryCreated{*id, *rel});
                handler_log()->info("Directory created: {}", *rel);
            } else {
                handler_log()->warn("Failed to register directory {}: {}", *rel, display(id.error()));
            }
        }

        // A file of the folder's name that it took the place of (removed and
        // the folder made, within the quiet time) is gone.
        if (auto row = guard->get_file(p); row && *row) {
            if (auto forgotten = ops.forget_file(*guard, p); forgotten) {
                sink.publish(events::StoreFileRemoved{*rel});
                handler_log()->info("Reconciled file replaced by a folder: {}", p);
            } else {
                handler_log()->warn("Failed to remove file {}: {}", p, display(forgotten.error()));
            }
        }
        // The paths were collected into a vector beforehand, so forgetting rows inside the loop
        // does not disturb the listing. Files still on disk keep their rows here; the walk further
        // down decides whether they need indexing again.
        for (const auto& stale : stored_files_below(*guard, p)) {
            if (has_metadata(text_path(stale))) continue;
            if (auto forgotten = ops.forget_file(*guard, stale); forgotten) {
                sink.publish(events::StoreFileRemoved{strip_project_root(stale, root)});
                handler_log()->info("Reconciled stale file: {}", stale);
            } else {
                handler_log()->warn("Failed to remove stale file {}: {}", stale, display(forgotten.error()));
            }
        }
    }

    // Opened after the lock is released. A failure here skips only the walk: the registration and
    // the removals above stay in place.
    auto source_root = SourceRoot::open(root);
    if (!source_root) {
        handler_log()->warn("Cannot read the files of {}: {}", p, display(source_root.error()));
        return true;
    }
    // Files that arrived before the folder was watched (a folder moved in).
    // A folder the index holds already that appears again (moved out and
    // back, or removed and made again, within the quiet time) had no watch
    // meanwhile either: its files whose bytes are not the index's are taken in.
    for (const auto& file : scan_index_files(text_path(p), registry)) {
        const std::string t = path_text(file.path);
        // For a new folder the comparison is skipped and each file is parsed. For a known one, a
        // file whose hash equals its row's is left alone. `holds_these_bytes` locks the store
        // itself, so it has to run before the guard below is taken.
        if (!is_new && holds_these_bytes(lock, t)) continue;
        auto parsed = parse_file(*source_root, file.path, registry);
        if (!parsed) {
            handler_log()->warn("Failed to parse {}: {}", t, display(parsed.error()));
            continue;
        }
        // Taken for one file at a time, after its parse, so others can use the store between files
        // of a large folder.
        auto guard = lock_store(lock);
        reindex_changed_file(*guard, *parsed, root, t, ops, sink);
        handler_log()->info("Reconciled missed file: {}", t);
    }
    return true;
}

bool directory_deleted(const std::string& p, StoreLock& lock, const WatchIndexOps& ops, EventSink& sink) {
    auto guard = lock_store(lock);
    auto root = guard->project_root();
    if (!root) return true;
    const std::string rel = strip_project_root(p, *root);
    // The folder and its files go in one transaction: a reader never sees
    // the folder with part of its files.
    auto scope = detail::WriteScope::begin_index(guard->connection());
    if (!scope) {
        handler_log()->warn("Failed to remove directory {}: {}", rel, display(scope.error()));
        return true;
    }
    for (const auto& file : stored_files_below(*guard, p)) {
        (void)ops.forget_file(*guard, file);
    }
    // The commit is tried only when the folder's own removal succeeded, so a failure of either
    // ends in the same warning and publishes no event.
    Status removed = guard->delete_directory(rel);
    if (removed) removed = scope->commit();
    if (!removed) {
        handler_log()->warn("Failed to remove directory {}: {}", rel, display(removed.error()));
    } else {
        // Published after the commit, so a listener that reads the store on this event finds the
        // folder gone.
        sink.publish(events::StoreDirectoryRemoved{rel});
    }
    handler_log()->info("Directory deleted: {}", p);
    return true;
}

}  // namespace

// Answers from the store alone, without looking at the disk, so it also works for a path that no
// longer exists. An exact file row wins over the folder tests.
IndexedAs indexed_as(Store& store, const stdfs::path& path) {
    const std::string p = path_text(path);
    if (auto row = store.get_file(p); row && *row) return IndexedAs::File;
    // One stored file below the path is enough to make it a folder, even when it has no directory
    // row. With `src/a/x.c` stored, `src/a` is a Directory.
    if (auto files = store.list_files()) {
        const std::string prefix = to_slash_path(p) + "/";
        for (const auto& row : *files) {
            if (to_slash_path(row.path).starts_with(prefix)) return IndexedAs::Directory;
        }
    }
    if (auto root = store.project_root()) {
        // Reached for folders without stored files. The root itself has an empty relative path and
        // is not looked up.
        if (auto rel = relative_to_root(p, *root); rel && !rel->empty()) {
            if (auto dir = store.get_directory(*rel); dir && *dir) return IndexedAs::Directory;
        }
    }
    return IndexedAs::Nothing;
}

namespace detail {
namespace {

// FileChanged goes out before the write and so is seen even when the write fails;
// WatchFileReindexed follows only a write that took place.
StoredChange reindex_file_of_change(Store& store, const ParsedFile& parsed, const stdfs::path& root,
                                    std::string_view path, const WatchIndexOps& ops, EventSink& sink) {
    const std::string rel = strip_project_root(path, root);
    // Read before the write, which would otherwise add the row and make a new file look Modified.
    // A failed lookup counts as Created.
    const auto existing = store.get_file(path);
    const auto kind = existing && *existing ? FileChangeKind::Modified : FileChangeKind::Created;
    sink.publish(events::FileChanged{rel, kind});
    auto written = ops.store_parsed_file(parsed, store, sink);
    if (!written) {
        handler_log()->warn("Failed to reindex {}: {}", path, display(written.error()));
        return StoredChange::Failed;
    }
    // A false value means the write succeeded without storing anything, as for an unchanged file:
    // still Handled, but with no reindex event.
    if (*written) sink.publish(events::WatchFileReindexed{rel, kind, parsed.symbols.size()});
    return StoredChange::Handled;
}

}  // namespace

// The order of the checks matters: the store's own database files are turned away before any event
// or write. A path outside the root is Handled, not Declined, because Declined is kept for a store
// without a project root.
StoredChange store_file_change(Store& store, const std::string& p, const ParsedFile& parsed, const WatchIndexOps& ops,
                               EventSink& sink) {
    if (is_own_database_file(store, p)) return StoredChange::Handled;
    auto root = store.project_root();
    if (!root) return StoredChange::Declined;
    if (!relative_to_root(p, *root)) {
        handler_log()->warn("Ignoring file change outside project root: {}", p);
        return StoredChange::Handled;
    }
    return reindex_file_of_change(store, parsed, *root, p, ops, sink);
}

StoredChange store_file_removal(Store& store, const std::string& p, const WatchIndexOps& ops, EventSink& sink) {
    if (is_own_database_file(store, p)) return StoredChange::Handled;
    auto root = store.project_root();
    // Handled, where a change in the same state is Declined: without a root nothing is removed and
    // no event is published.
    if (!root) return StoredChange::Handled;
    if (!relative_to_root(p, *root)) {
        handler_log()->warn("Ignoring file removal outside project root: {}", p);
        return StoredChange::Handled;
    }
    const std::string rel = strip_project_root(p, *root);
    // Announces the change on disk before the rows go; StoreFileRemoved follows only once
    // `forget_file` succeeded.
    sink.publish(events::FileChanged{rel, FileChangeKind::Deleted});
    if (auto forgotten = ops.forget_file(store, p); !forgotten) {
        handler_log()->warn("Failed to remove file {}: {}", p, display(forgotten.error()));
        return StoredChange::Failed;
    }
    sink.publish(events::StoreFileRemoved{rel});
    return StoredChange::Handled;
}

}  // namespace detail

// For a caller that already holds the store and knows the root, as `directory_created` does. False
// means the write failed, which has been logged.
bool reindex_changed_file(Store& store, const ParsedFile& parsed, const stdfs::path& root, std::string_view path,
                          const WatchIndexOps& ops, EventSink& sink) {
    return detail::reindex_file_of_change(store, parsed, root, path, ops, sink) == detail::StoredChange::Handled;
}

// The helpers take the store lock themselves, so the caller passes the lock, not a locked store.
// `parsed` matters only for FileChanged, and only that kind can return false; the other kinds log
// their failures and return true.
bool handle_fs_events(const WatchEvent& event, StoreLock& lock, const WatchIndexOps& ops,
                      const LanguageRegistry& registry, EventSink& sink, const Result<ParsedFile>* parsed) {
    switch (event.kind) {
        case WatchEvent::Kind::FileChanged: return file_changed(event.path, lock, ops, registry, sink, parsed);
        case WatchEvent::Kind::FileDeleted: return file_deleted(event.path, lock, ops, sink);
        case WatchEvent::Kind::DirectoryCreated: return directory_created(event.path, lock, ops, registry, sink);
        case WatchEvent::Kind::DirectoryDeleted: return directory_deleted(event.path, lock, ops, sink);
        case WatchEvent::Kind::Ignored: break;
    }
    return true;
}

}  // namespace quorvane::core
