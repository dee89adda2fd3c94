// `index_project`: the whole build of a project's index, and its pruning steps.
#include <quorvane/core/path.hpp>
#include <quorvane/core/search/search_sync.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "core_log.hpp"
#include "index/indexer_batches.hpp"
#include "index/indexer_events.hpp"
#include "index/indexer_first_build.hpp"
#include "quorvane/core/index/indexer.hpp"
#include "quorvane/base/file_io.hpp"
#include "store/store_sql.hpp"

namespace quorvane::core {
namespace stdfs = std::filesystem;
namespace {

std::shared_ptr<spdlog::logger> indexer_log() { return detail::core_logger("quorvane_core::indexer"); }

// Whether a project-relative path lies at or below one of the folders whose
// listing failed ("" stands for the root).
bool under_unlisted(std::string_view relative, const std::unordered_set<std::string>& unlisted) {
    // Spares the usual case, where every folder was listed, the string copies made below.
    if (unlisted.empty()) return false;
    if (unlisted.contains(std::string())) return true;
    if (unlisted.contains(std::string(relative))) return true;
    // Tests each ancestor folder: for `a/b/c.cpp` first `a`, then `a/b`. Cutting at slashes
    // compares whole folder names, so an unlisted `a` does not cover `ab/x.cpp`.
    for (std::size_t slash = relative.find('/'); slash != std::string_view::npos;
         slash = relative.find('/', slash + 1)) {
        if (unlisted.contains(std::string(relative.substr(0, slash)))) return true;
    }
    return false;
}

// An upsert, since an index that is opened again already holds the key from an earlier build.
Status record_project_root(Store& store, const std::string& root) {
    auto stmt =
        QV_DB(store.connection().prepare("INSERT INTO metadata (key, value) VALUES (?1, ?2)\n"
                                         "             ON CONFLICT(key) DO UPDATE SET value = excluded.value"));
    QV_DB(stmt.bind_all("project_root", root));
    QV_DB(stmt.run());
    return {};
}

// A failed read costs time but not the build: the caller passes on a null pointer instead of the
// states.
std::optional<std::unordered_map<std::string, FileIndexEntry>> read_file_states(Store& store) {
    auto states = store.file_index();
    if (!states) {
        indexer_log()->warn("Cannot read the stored file states, every file is read again: {}",
                            display(states.error()));
        return std::nullopt;
    }
    return std::move(*states);
}

// The end of a successful build: its duration, the summary line and
// IndexCompleted.
IndexStats completed(IndexStats stats, std::chrono::steady_clock::time_point started, const IndexCallback& progress) {
    // Both kinds of build end here and only after they succeeded, so a build that failed sends no
    // IndexCompleted. The steady clock keeps the duration right when the system time is changed
    // meanwhile.
    stats.duration_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    indexer_log()->info(
        "Indexing complete: {} dirs, {} files indexed, {} skipped, {} pruned, {} symbols, "
        "{} relations in {}ms",
        stats.directories_indexed, stats.files_indexed, stats.files_skipped, stats.files_pruned,
        stats.symbols_extracted, stats.relations_extracted, stats.duration_ms);
    emit(progress,
         events::IndexCompleted{stats.files_found, stats.files_indexed, stats.files_skipped, stats.directories_indexed,
                                stats.symbols_extracted, stats.relations_extracted, stats.duration_ms});
    return stats;
}

}  // namespace

nlohmann::ordered_json IndexStats::to_json() const {
    // The ordered JSON type keeps the keys in the order written here.
    return nlohmann::ordered_json{
        {"duration_ms", duration_ms},
        {"files_found", files_found},
        {"files_indexed", files_indexed},
        {"files_skipped", files_skipped},
        {"files_failed", files_failed},
        {"files_pruned", files_pruned},
        {"directories_indexed", directories_indexed},
        {"directories_pruned", directories_pruned},
        {"symbols_extracted", symbols_extracted},
        {"relations_extracted", relations_extracted},
        {"file_imports_resolved", file_imports_resolved},
    };
}

// Brings the index in line with the folder. A new index file takes the first-build path and
// returns early; an existing one is updated by walking the tree, pruning what is gone, then
// storing folders and the parsed files. Any QV_TRY or QV_DB failure leaves at that step, and
// batches committed before it stay.
Result<IndexStats> index_project(const stdfs::path& root, const stdfs::path& index_db, const stdfs::path& search_dir,
                                 const IndexCallback& progress) {
    const auto started = std::chrono::steady_clock::now();
    std::error_code ec;
    stdfs::path canonical = stdfs::canonical(root, ec);
    // A root that cannot be resolved is used as given; the walk then reports whether it can be
    // read.
    if (ec) canonical = root;
    const std::string root_text = path_text(canonical);
    const LanguageRegistry& registry = languages::language_registry();

    if (index_db.has_parent_path()) (void)base::ensure_private_dir(index_db.parent_path());
    // A project without an index file gets a new one, written in one pass.
    const bool first_build = !stdfs::exists(index_db, ec) && !ec;
    // If the existence check itself failed, `ec` is set and `first_build` is false, so a file that
    // may be there is opened the ordinary way rather than treated as new.
    Store store = QV_TRY(first_build ? Store::create_for_first_build(index_db) : Store::open(index_db));
    // The build writes every row of a project on this connection; a page
    // cache that holds the indexes being filled keeps it off the disk, and so
    // do statement journals kept in memory (a many-row insert records the
    // pages it changes there until it is done). A first build only appends
    // (its indexes are sorted at the end, with a cache of their own): a small
    // cache does, and the build's memory peaks after its last file, where
    // the namesake choice's tables are. The relations' copy raises it.
    QV_DB(store.connection().exec(first_build ? "PRAGMA main.cache_size = -2048; PRAGMA temp_store = MEMORY;"
                                              : "PRAGMA main.cache_size = -131072; PRAGMA temp_store = MEMORY;"));
    SearchIndex search = QV_TRY(SearchIndex::open(search_dir));
    QV_TRY(record_project_root(store, root_text));

    indexer_log()->info("Walking directory: {}", root_text);
    emit(progress, events::IndexScanStarted{root_text});

    // Must outlive the walk: the prepare context holds a bare pointer to the map inside this
    // optional.
    const auto states = read_file_states(store);
    if (first_build) {
        IndexStats stats = QV_TRY(detail::build_first_index(store, search, canonical, root_text, registry,
                                                            states ? &*states : nullptr, progress));
        return completed(stats, started, progress);
    }
    const SourceRoot source_root = QV_TRY(SourceRoot::open(canonical));
    const PrepareContext context{states ? &*states : nullptr, &registry, &source_root};
    IndexWalkResult walk = index_walk(canonical, registry, [&](const ScannedFile& entry, PrepareCounters& counters) {
        return prepare_file(context, entry, counters);
    });
    if (walk.root_error) {
        // An unreadable root is not an empty project: pruning now would wipe the index.
        return fail(io_error(fmt::format("cannot read the project folder: {}", *walk.root_error)));
    }

    IndexStats stats;
    // Every file found ends in one of three groups: 10 parsed, 85 unchanged and 5 failed make 100
    // found.
    stats.files_found = walk.parsed.size() + walk.unchanged_count + walk.failed_count;
    stats.files_failed = walk.failed_count;
    indexer_log()->info("Found {} files", stats.files_found);
    emit(progress, events::IndexStarted{root_text, stats.files_found});

    // Runs only after the root error check above, because a file missing from `seen_files` counts
    // as deleted unless its folder is among the unlisted ones.
    stats.files_pruned =
        QV_TRY(prune_vanished_files(store, search, canonical, walk.seen_files, walk.unlisted_directories, progress));
    // Has to come before the upsert below. That one may add parent folders of parsed files that
    // are not in the entered set, which this step would delete again, and the ids it returns must
    // belong to rows that stay.
    stats.directories_pruned =
        QV_TRY(prune_unentered_directories(store, walk.entered_directories, walk.unlisted_directories));

    const std::vector<std::string> directories = directories_to_index(canonical, walk.parsed, walk.entered_directories);
    const auto directory_ids = QV_TRY(store.upsert_directories(directories));
    stats.directories_indexed = directories.size();
    indexer_log()->info("Indexed {} directories", directories.size());

    // The last two arguments are the total and the files already dealt with: with 100 found, 85
    // unchanged and 5 failed, they are 100 and 90.
    const StoredCounts stored =
        QV_TRY(store_parsed_files(walk.parsed, canonical, directory_ids, store, search, progress, stats.files_found,
                                  walk.unchanged_count + walk.failed_count));
    stats.files_indexed = stored.files_written;
    // Skipped joins the unchanged files with those the store step passed over; failed files are
    // counted apart, in `files_failed`.
    stats.files_skipped = walk.unchanged_count + stored.files_skipped;
    stats.symbols_extracted = stored.symbols;
    stats.relations_extracted = stored.relations;
    stats.file_imports_resolved = stored.imports_resolved;
    return completed(stats, started, progress);
}

// Removes the files the index knows but the walk did not see, first from the database, then from
// the full-text index, and then reports each one. Returns how many went.
Result<std::uint64_t> prune_vanished_files(Store& store, SearchIndex& search, const stdfs::path& root,
                                           const std::unordered_set<std::string>& seen_files,
                                           const std::unordered_set<std::string>& unlisted_directories,
                                           const IndexCallback& progress) {
    // Here an unreadable state table is an error, unlike in `read_file_states`: without the list
    // there is nothing to compare the walk with.
    const auto states = QV_TRY(store.file_index());
    std::vector<std::string> vanished;
    for (const auto& [path, state] : states) {
        if (seen_files.contains(path)) continue;
        // A stored path that has no form relative to this root is not protected by this test and
        // is pruned as vanished.
        if (const auto relative = relative_to_root(path, root);
            relative && under_unlisted(*relative, unlisted_directories)) {
            continue;  // its folder could not be listed: it may well still exist
        }
        vanished.push_back(path);
    }
    if (vanished.empty()) return std::uint64_t{0};
    // The states come in no fixed order; sorting makes the deletions and the removal events follow
    // the paths.
    std::sort(vanished.begin(), vanished.end());

    indexer_log()->info("Pruning {} files no longer on disk", vanished.size());
    {
        // Deletions are committed batch by batch, so a failure midway rolls back only the open
        // batch and the earlier ones stay deleted.
        BatchTransactions batches(store);
        for (const auto& path : vanished) {
            QV_TRY(batches.before_file());
            QV_TRY(store.delete_file(path));
        }
        // Writes the last, usually partial batch; a transaction dropped without a commit would be
        // rolled back.
        QV_TRY(batches.commit());
    }
    QV_TRY(delete_search_documents(store, search, vanished));
    // Sent only once both the rows and the documents are gone, so a listener never hears of a
    // removal that then failed.
    for (const auto& path : vanished) emit(progress, events::StoreFileRemoved{strip_project_root(path, root)});
    return static_cast<std::uint64_t>(vanished.size());
}

// Compares project-relative folder paths directly, with no conversion as for files. With an empty
// `entered` set every folder goes except those at or below an unlisted one.
Result<std::uint64_t> prune_unentered_directories(Store& store, const std::unordered_set<std::string>& entered,
                                                  const std::unordered_set<std::string>& unlisted_directories) {
    const auto rows = QV_TRY(store.list_directories());
    std::uint64_t removed = 0;
    for (const auto& row : rows) {
        if (!entered.empty() && entered.contains(row.path)) continue;
        // A folder whose listing failed hides its subfolders from the walk, so their absence from
        // `entered` proves nothing.
        if (under_unlisted(row.path, unlisted_directories)) continue;
        auto stmt = QV_DB(store.connection().prepare("DELETE FROM directories WHERE path = ?1"));
        QV_DB(stmt.bind(1, row.path));
        QV_DB(stmt.run());
        ++removed;
    }
    if (removed > 0) indexer_log()->info("Pruned {} directories the walk did not enter", removed);
    return removed;
}

// Joins the entered folders with every ancestor folder of the parsed files, so that each parsed
// file inside the root has a row for its parent.
std::vector<std::string> directories_to_index(const stdfs::path& root, std::span<const ParsedFile> files,
                                              const std::unordered_set<std::string>& entered) {
    std::unordered_set<std::string> all = entered;
    for (const ParsedFile& file : files) {
        const auto relative = relative_to_root(file.path, root);
        if (!relative) continue;
        // For `src/a/b.cpp` this adds `src` and then `src/a`; a file directly in the root has no
        // slash and adds nothing.
        for (std::size_t slash = relative->find('/'); slash != std::string::npos;
             slash = relative->find('/', slash + 1)) {
            // A slash at position 0 would give an empty folder name.
            if (slash > 0) all.insert(relative->substr(0, slash));
        }
    }
    std::vector<std::string> sorted(all.begin(), all.end());
    // Besides a fixed order, byte order puts a folder before those inside it, since `src` is a
    // prefix of `src/a`.
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

}  // namespace quorvane::core
