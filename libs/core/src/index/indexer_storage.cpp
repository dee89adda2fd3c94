// Writing parsed files into the index: the build's bulk writer, the one-file
// writer of the watcher and the file routes, and removing one file.
#include <quorvane/core/index/parser.hpp>
#include <quorvane/core/path.hpp>
#include <quorvane/core/index/resolver.hpp>
#include <quorvane/core/search/search_sync.hpp>
#include <quorvane/core/store/symbols.hpp>

#include <tbb/parallel_for.h>

#include <algorithm>
#include <future>
#include <set>
#include <system_error>
#include <unordered_set>

#include "core_log.hpp"
#include "index/indexer_batches.hpp"
#include "index/indexer_events.hpp"
#include "index/indexer_held_documents.hpp"
#include "quorvane/core/index/indexer.hpp"
#include "store/store_rows_in_place.hpp"
#include "store/store_sql.hpp"
#include "store/store_symbols_bulk.hpp"
#include "store/stored_targets.hpp"

namespace quorvane::core {
namespace stdfs = std::filesystem;
namespace {

std::shared_ptr<spdlog::logger> storage_log() { return detail::core_logger("quorvane_core::indexer::storage"); }

std::optional<std::string> stored_language(const ParsedFile& file) {
    if (file.language.empty()) return std::nullopt;
    return file.language;
}

// Foreign-key checks are off while the writer runs (relations are inserted
// after all symbols exist) and on again afterwards, also after a failure.
class ForeignKeysOff {
public:
    static Result<ForeignKeysOff> begin(Store& store) {
        QV_DB(store.connection().exec("PRAGMA foreign_keys = OFF;"));
        return ForeignKeysOff(store);
    }
    ForeignKeysOff(ForeignKeysOff&& other) noexcept : store_(std::exchange(other.store_, nullptr)) {}
    ForeignKeysOff& operator=(ForeignKeysOff&&) = delete;
    ~ForeignKeysOff() {
        if (store_) (void)store_->connection().exec("PRAGMA foreign_keys = ON;");
    }
    Status end() {
        Store* store = std::exchange(store_, nullptr);
        QV_DB(store->connection().exec("PRAGMA foreign_keys = ON;"));
        return {};
    }

private:
    explicit ForeignKeysOff(Store& store) : store_(&store) {}
    Store* store_;
};

// A new file's importers choose again as its imports are linked; other
// relations may take one of its symbols over the namesake they have.
Status rechoose_for_new_file_symbols(Store& store, std::int64_t file_id, const ParsedFile& file) {
    std::set<std::string_view> names;
    for (const ParsedSymbol& symbol : file.symbols) {
        if (symbol.kind != SymbolKind::Import) names.insert(symbol.name);
    }
    return detail::rechoose_for_added_symbols(store, file_id, std::vector<std::string_view>(names.begin(), names.end()),
                                              false);
}

// Brings the rows of one file in step with its parse: its own row, then its
// diagnostics, symbols and relations.
struct WrittenFile {
    std::int64_t file_id = 0;
    std::vector<std::int64_t> symbol_ids;
    // The stored relations are the parse's already: none to insert.
    bool relations_kept = false;
    // Otherwise, the targets the parse's relations keep (KeptRows::known_targets)
    // and how many of them are stored already (KeptRows::relations_stored).
    std::vector<std::optional<std::optional<std::int64_t>>> known_targets;
    std::size_t relations_stored = 0;
    // The bytes are the ones indexed before: every row and the full-text
    // document are as a rewrite would make them, so only the file's own row
    // (its modification time and index time) is written.
    bool text_unchanged = false;
};

// `first_rows`: the store held no rows at all when the build began and this
// path is written for the first time, so there is nothing to delete and no
// relation waiting for its symbols.
//
// A file written before keeps its rows, and their ids, where the parse gives
// the same rows: when its bytes are unchanged (a touch) nothing but its own
// row is written; otherwise the symbols the parse gives again keep their rows
// (their places updated), and only those it adds or drops are inserted or
// deleted (keep_rows_in_place).
//
// `held`: a new file's relations wait for the group's end (Store::
// hold_new_file_relations), and so does the choice its new symbols may
// take over from other files' relations (write_held_file_relations makes
// it, among every symbol the group brings).
Result<WrittenFile> write_file_rows(Store& store, const std::string& path, const ParsedFile& file,
                                    std::optional<std::int64_t> directory_id, bool first_rows = false,
                                    const std::vector<std::optional<std::string>>* displays = nullptr,
                                    bool held = false) {
    WrittenFile written;
    std::optional<detail::StoredFileText> before;
    if (!first_rows) before = QV_TRY(detail::stored_file_text(store, path));
    written.file_id = QV_TRY(
        store.upsert_file(path, stored_language(file), file.language_version, file.hash, file.mtime, directory_id));
    if (first_rows) {
        QV_TRY(store.insert_diagnostics(written.file_id, file.diagnostics));
        written.symbol_ids =
            QV_TRY(detail::insert_symbols_unlinked(store, written.file_id, file.symbols, file.parents, displays));
        return written;
    }
    if (before && before->same_text(file)) {
        written.text_unchanged = true;
        written.relations_kept = true;
        return written;
    }
    if (before) {
        auto kept = QV_TRY(detail::keep_rows_in_place(store, written.file_id, file));
        written.symbol_ids = std::move(kept.symbol_ids);
        written.relations_kept = kept.relations_kept;
        written.known_targets = std::move(kept.known_targets);
        written.relations_stored = kept.relations_stored;
        return written;
    }
    QV_TRY(delete_relations_of_file(store, written.file_id));
    QV_TRY(delete_symbols_of_file(store, written.file_id));
    QV_TRY(store.delete_diagnostics_of_file(written.file_id));
    QV_TRY(store.insert_diagnostics(written.file_id, file.diagnostics));
    written.symbol_ids = QV_TRY(insert_symbols(store, written.file_id, file.symbols, file.parents));
    if (!held) QV_TRY(rechoose_for_new_file_symbols(store, written.file_id, file));
    return written;
}

// A second connection to the index database for the full-text write, so that
// it can run beside the relations pass (it only reads and, rarely, records
// pending documents). None for an in-memory store or inside a caller's
// transaction, whose rows another connection cannot see yet: the write then
// runs after the relations, on the writer's own connection.
std::optional<Store> side_connection(Store& store) {
    const std::string path = store.connection().path();
    if (path.empty() || store.in_transaction()) return std::nullopt;
    auto side = Store::open(path);
    if (!side) {
        storage_log()->warn("Full-text write waits for the relations: {}", display(side.error()));
        return std::nullopt;
    }
    return std::move(*side);
}

}  // namespace

Result<StoredCounts> store_parsed_files(std::span<const ParsedFile> files, const stdfs::path& root,
                                        const std::unordered_map<std::string, std::int64_t>& directory_ids,
                                        Store& store, SearchIndex& search, const IndexCallback& progress,
                                        std::uint64_t files_found, std::uint64_t first_file_index) {
    StoredCounts counts;
    std::optional<Store> side = side_connection(store);
    auto foreign_keys = QV_TRY(ForeignKeysOff::begin(store));

    struct Kept {
        const ParsedFile* file;
        std::int64_t file_id;
        std::vector<std::int64_t> symbol_ids;
        bool relations_kept;
        std::vector<std::optional<std::optional<std::int64_t>>> known_targets;
        std::size_t relations_stored;
    };
    std::vector<Kept> kept;
    kept.reserve(files.size());
    std::vector<SearchDocument> documents;
    std::uint64_t file_index = first_file_index;
    std::uint64_t pending_relations = 0;
    // A store without rows (a first build) needs no per-file lookups or
    // deletes; a path met twice takes the ordinary way the second time.
    const bool empty_store = QV_TRY(detail::index_tables_empty(store));
    std::unordered_set<std::string_view> first_written;
    // The display texts of a first build are made on all cores up front.
    std::vector<std::vector<std::optional<std::string>>> displays;
    if (empty_store) {
        displays.resize(files.size());
        tbb::parallel_for(std::size_t{0}, files.size(),
                          [&](std::size_t i) { displays[i] = detail::symbol_displays(files[i].symbols); });
    }

    {
        BatchTransactions batches(store);
        for (std::size_t position = 0; position < files.size(); ++position) {
            const ParsedFile& file = files[position];
            QV_TRY(batches.before_file());
            const bool first_rows = empty_store && !first_written.contains(file.path);
            const bool needs = first_rows || QV_TRY(store.needs_update(file.path, file.mtime, file.hash, file.language,
                                                                       file.language_version));
            ++file_index;
            if (!needs) {
                emit(progress,
                     events::IndexFileProcessed{file.path, file.language, 0, 0, true, file_index, files_found});
                ++counts.files_skipped;
                continue;
            }
            const auto relative = relative_to_root(file.path, root);
            if (!relative) {
                storage_log()->warn("Skipping file outside project root: {} (root: {})", file.path, path_text(root));
                ++counts.files_skipped;
                continue;
            }
            std::optional<std::int64_t> directory_id;
            if (const std::string parent = slash_parent_dir(*relative); !parent.empty()) {
                if (const auto it = directory_ids.find(parent); it != directory_ids.end()) directory_id = it->second;
            }
            auto written = QV_TRY(write_file_rows(store, file.path, file, directory_id, first_rows,
                                                  empty_store ? &displays[position] : nullptr));
            if (empty_store) first_written.insert(file.path);
            kept.push_back(Kept{&file, written.file_id, std::move(written.symbol_ids), written.relations_kept,
                                std::move(written.known_targets), written.relations_stored});
            if (!written.relations_kept) pending_relations += file.relations.size();
            if (file.has_language() && !written.text_unchanged) {
                documents.push_back(search_document_for(file.path, file));
            }
            emit(progress, events::IndexFileProcessed{file.path, file.language, file.symbols.size(),
                                                      file.relations.size(), false, file_index, files_found});
            ++counts.files_written;
            counts.symbols += file.symbols.size();
        }
        QV_TRY(batches.commit());
    }

    // The documents go into their own database while the relations are
    // written; the rows of their files are committed by now. A failure is
    // returned once the relations are done (or at once, when they fail, after
    // the write has finished).
    std::future<Status> fulltext;
    if (side) {
        if (!documents.empty()) storage_log()->info("Writing {} documents to the full-text index", documents.size());
        // Also writes the documents an earlier failed write left pending.
        try {
            fulltext = std::async(std::launch::async, [&side, &search, &documents] {
                return write_search_documents(*side, search, documents);
            });
        } catch (const std::system_error&) {
            // No thread to spare: written after the relations instead.
        }
    }

    {
        // No symbol changes from here on: one choice of targets serves every
        // file, and sees the relations of all of them (bases of classes) in
        // their parse.
        detail::StoredTargets targets(store);
        QV_TRY(targets.preload_when_many(pending_relations));
        for (const Kept& entry : kept) {
            if (!entry.relations_kept) QV_TRY(targets.add_fresh(entry.file_id, *entry.file, entry.symbol_ids));
        }
        BatchTransactions batches(store);
        for (const Kept& entry : kept) {
            counts.relations += entry.file->relations.size();
            if (entry.relations_kept) continue;
            QV_TRY(batches.before_file());
            const auto chosen = QV_TRY(targets.targets_of(entry.file_id, entry.known_targets));
            const std::size_t from = std::min(entry.relations_stored, chosen.size());
            QV_TRY(detail::insert_relations_with_targets(store, std::span(entry.file->relations).subspan(from),
                                                         entry.symbol_ids, std::span(chosen).subspan(from)));
        }
        QV_TRY(batches.commit());
    }

    counts.imports_resolved = static_cast<std::uint64_t>(QV_TRY(resolve_file_imports(store, AllImports{})));
    QV_TRY(foreign_keys.end());
    if (counts.imports_resolved != 0) {
        storage_log()->info("Resolved {} file-path import relations", counts.imports_resolved);
    }
    emit(progress, events::IndexRelationsResolved{counts.imports_resolved});

    if (fulltext.valid()) {
        QV_TRY(fulltext.get());
        return counts;
    }
    if (!side && !documents.empty()) {
        storage_log()->info("Writing {} documents to the full-text index", documents.size());
    }
    QV_TRY(write_search_documents(store, search, documents));
    return counts;
}

namespace detail {

Result<bool> store_parsed_file_holding(const ParsedFile& parsed, Store& store, SearchIndex* search,
                                       std::vector<SearchDocument>* held, const IndexCallback& on_event) {
    const std::string path = store.to_stored_path(parsed.path);
    if (!QV_TRY(store.needs_update(path, parsed.mtime, parsed.hash, parsed.language, parsed.language_version))) {
        return false;
    }
    auto scope = QV_TRY(detail::WriteScope::begin_index(store.connection()));
    const stdfs::path root = QV_TRY(store.project_root());
    const auto relative = relative_to_root(path, root);
    if (!relative) {
        storage_log()->warn("Skipping file outside project root: {} (root: {})", path, path_text(root));
        return false;
    }
    std::optional<std::int64_t> directory_id;
    if (const std::string parent = slash_parent_dir(*relative); !parent.empty()) {
        directory_id = QV_TRY(store.ensure_directory_chain(parent));
    }
    // A new file of the group written again: its waiting relations go in
    // first, so that this write finds them as stored.
    if (const auto& waiting = store.held_file_relations();
        waiting && std::ranges::any_of(*waiting, [&](const auto& held) { return held.path == path; })) {
        QV_TRY(write_held_file_relations(store));
        store.hold_new_file_relations();
    }
    const bool is_new = !QV_TRY(store.get_file(path)).has_value();
    const bool holds = is_new && store.held_file_relations().has_value();
    auto written = QV_TRY(write_file_rows(store, path, parsed, directory_id, false, nullptr, holds));
    if (auto& waiting = store.held_file_relations(); holds && !written.relations_kept) {
        waiting->push_back(Store::HeldFileRelations{written.file_id, path, &parsed, std::move(written.symbol_ids)});
    } else {
        if (!written.relations_kept) {
            QV_TRY(insert_file_relations(store, written.file_id, parsed, written.symbol_ids, written.known_targets,
                                         written.relations_stored));
        }
        QV_TRY(resolve_file_imports(store, FileImports{written.file_id, path, is_new}));
    }
    const bool new_document = parsed.has_language() && !written.text_unchanged;
    // A held document is recorded as missing with the rows, so that one never
    // written (the process ended first) goes in with the next full-text write;
    // so is one that no full-text index is open to take now.
    if (new_document && (held || !search)) mark_documents_pending(store, std::span<const std::string>(&path, 1));
    QV_TRY(scope.commit());

    if (new_document && search) {
        SearchDocument document = search_document_for(path, parsed);
        if (held) {
            held->push_back(std::move(document));
        } else {
            QV_TRY(write_search_documents(store, *search, std::span<const SearchDocument>(&document, 1)));
        }
    } else if (parsed.has_language() && !held && search) {
        // The document is the stored one; those an earlier failed write left
        // pending (this one among them) still go in.
        QV_TRY(write_search_documents(store, *search, {}));
    }
    emit(on_event,
         events::StoreFileUpserted{written.file_id, *relative, stored_language(parsed), parsed.diagnostics.size()});
    return true;
}

}  // namespace detail

Status write_held_file_relations(Store& store) {
    const auto held = store.take_held_file_relations();
    if (!held || held->empty()) return {};
    auto scope = QV_TRY(detail::WriteScope::begin_index(store.connection()));
    // What the new symbols take over, once every file of the group has its
    // symbols: their namesake lists are the ones the group reads anyway.
    for (const auto& file : *held) QV_TRY(rechoose_for_new_file_symbols(store, file.file_id, *file.file));
    detail::StoredTargets targets(store);
    std::uint64_t relations = 0;
    for (const auto& file : *held) relations += file.file->relations.size();
    QV_TRY(targets.preload_when_many(relations));
    for (const auto& file : *held) QV_TRY(targets.add_fresh(file.file_id, *file.file, file.symbol_ids));
    for (const auto& file : *held) {
        const auto chosen = QV_TRY(targets.targets_of(file.file_id));
        QV_TRY(detail::insert_relations_with_targets(store, file.file->relations, file.symbol_ids, chosen));
    }
    for (const auto& file : *held) {
        QV_TRY(resolve_file_imports(store, FileImports{file.file_id, file.path, true}));
    }
    return scope.commit();
}

Result<bool> store_parsed_file(const ParsedFile& parsed, Store& store, SearchIndex& search,
                               const IndexCallback& on_event) {
    return detail::store_parsed_file_holding(parsed, store, &search, nullptr, on_event);
}

Result<bool> reindex_file(const stdfs::path& path, Store& store, SearchIndex* search, const LanguageRegistry& registry,
                          const IndexCallback& on_event) {
    const SourceRoot root = QV_TRY(SourceRoot::open(QV_TRY(store.project_root())));
    const ParsedFile parsed = QV_TRY(parse_file(root, path, registry));
    return detail::store_parsed_file_holding(parsed, store, search, nullptr, on_event);
}

Result<bool> reindex_file(const stdfs::path& path, Store& store, SearchIndex& search, const LanguageRegistry& registry,
                          const IndexCallback& on_event) {
    return reindex_file(path, store, &search, registry, on_event);
}

Status forget_file(Store& store, SearchIndex& search, std::string_view path) {
    const std::string key = QV_TRY(store.resolve_stored_path(path));
    QV_TRY(store.delete_file(key));
    return delete_search_documents(store, search, std::span<const std::string>(&key, 1));
}

namespace {

// A bound on the parsed files held at once.
constexpr std::size_t kParsedAtOnce = 256;

void forget_stored(const std::string& path, Store& store, SearchIndex* search) {
    if (search) {
        (void)forget_file(store, *search, path);
        return;
    }
    // No full-text index is open to drop the document now: it is recorded
    // as pending first, so the next full-text write drops it.
    auto key = store.resolve_stored_path(path);
    if (!key) return;
    mark_documents_pending(store, std::span<const std::string>(&*key, 1));
    (void)store.delete_file(*key);
}

// Parses each few hundred of `paths` on every core and hands them to `store_part`.
template <typename StorePart>
Status parse_in_parts(std::span<const stdfs::path> paths, const SourceRoot& root, const LanguageRegistry& registry,
                      StorePart store_part) {
    for (std::size_t at = 0; at < paths.size(); at += kParsedAtOnce) {
        const auto part = paths.subspan(at, std::min(kParsedAtOnce, paths.size() - at));
        std::vector<std::optional<Result<ParsedFile>>> parsed(part.size());
        tbb::parallel_for(std::size_t{0}, part.size(),
                          [&](std::size_t i) { parsed[i].emplace(parse_file(root, part[i], registry)); });
        QV_TRY(store_part(parsed));
    }
    return {};
}

// The change in one transaction, as the watcher writes a group: the new
// files' relations chosen together, the relations of other files that
// pointed into the removed ones chosen again once at the end (among the
// new files too: a folder moved keeps its callers), the imports resolved
// once; the full-text documents go in a part at a time, the removed paths
// and the written documents recorded as pending with the rows, and the
// events go out after the commit. `written` needs `root`; without `search`
// the written files' documents wait as pending.
Status replace_in_one(std::span<const std::string> removed, std::span<const stdfs::path> written, Store& store,
                      SearchIndex* search, const std::optional<SourceRoot>& root, const LanguageRegistry& registry,
                      const IndexCallback& on_event) {
    std::vector<CoreEvent> events;
    const IndexCallback held = [&](const CoreEvent& event) { events.push_back(event); };
    std::vector<SearchDocument> documents;
    {
        // The index file's lock alone: every write here goes to the index's
        // rows. "BEGIN IMMEDIATE" also took the state files attached beside
        // it, so a holder of one of them (another server of the user saving
        // a tab) made the write wait out the busy time-out and go file by file.
        auto transaction = QV_TRY(detail::begin_index_write(store.connection()));
        store.hold_new_file_imports();
        store.hold_relinks();
        store.hold_new_file_relations();
        const auto done = [&]() -> Status {
            for (const std::string& path : removed) {
                const std::string key = QV_TRY(store.resolve_stored_path(path));
                mark_documents_pending(store, std::span<const std::string>(&key, 1));
                QV_TRY(store.delete_file(key));
            }
            if (written.empty()) return {};
            QV_TRY(parse_in_parts(written, *root, registry, [&](const auto& parsed) -> Status {
                for (const auto& file : parsed) {
                    if (*file) QV_TRY(detail::store_parsed_file_holding(**file, store, search, &documents, held));
                }
                // The parsed files go with this part: their held relations first.
                QV_TRY(write_held_file_relations(store));
                store.hold_new_file_relations();
                return search ? write_search_documents(store, *search, std::exchange(documents, {})) : Status{};
            }));
            QV_TRY(write_held_file_relations(store));
            QV_TRY(store.relink_held_relations());
            QV_TRY(resolve_held_imports(store));
            return {};
        }();
        (void)store.take_held_file_relations();
        store.drop_held_relinks();
        (void)store.take_held_import_names();
        QV_TRY(done);
        QV_TRY(transaction.commit());
    }
    // The removed paths' documents, when no part went in after them.
    if (search && written.empty()) {
        if (auto flushed = write_search_documents(store, *search, {}); !flushed) {
            storage_log()->warn("The full-text index waits for {} removed files: {}", removed.size(),
                                display(flushed.error()));
        }
    }
    if (on_event) {
        for (const CoreEvent& event : events) on_event(event);
    }
    return {};
}

}  // namespace

void replace_files(std::span<const std::string> removed, std::span<const stdfs::path> written, Store& store,
                   SearchIndex* search, const LanguageRegistry& registry, const IndexCallback& on_event) {
    std::optional<SourceRoot> root;
    // Files are written from the project's root, with their full-text
    // documents (pending without `search`).
    if (!written.empty()) {
        if (auto at = store.project_root()) {
            if (auto opened = SourceRoot::open(*at)) root.emplace(std::move(*opened));
        }
        if (!root) written = {};
    }
    if (removed.size() + written.size() > 1 && !store.in_transaction()) {
        const auto together = replace_in_one(removed, written, store, search, root, registry, on_event);
        if (together) return;
        storage_log()->warn("{} removed and {} written files go in one by one after a failed write: {}", removed.size(),
                            written.size(), display(together.error()));
    }
    // Each file on its own.
    for (const std::string& path : removed) forget_stored(path, store, search);
    if (written.empty()) return;
    (void)parse_in_parts(written, *root, registry, [&](const auto& parsed) -> Status {
        for (const auto& file : parsed) {
            if (*file) (void)detail::store_parsed_file_holding(**file, store, search, nullptr, on_event);
        }
        return {};
    });
}

}  // namespace quorvane::core
