// The first build of a project's index. The database is new, so every row is
// an insert: files, symbols and diagnostics go in, in walk order, while the
// other files are still being parsed, and so do the relations, into a
// scratch file of a second writer (their ids and targets worked out in a
// stage of their own before it); symbol ids are counted here, so the
// relations' targets and the import links come from tables in memory instead
// of lookups; the full-text documents are written on a thread of their own.
// The rows are the ones the ordinary bulk writer gives an empty store.
#include "index/indexer_first_build.hpp"

#include "quorvane/core/pool_workers.hpp"
#include "quorvane/base/allocator.hpp"

#include <quorvane/core/index/parser.hpp>
#include <quorvane/core/path.hpp>
#include <quorvane/core/search/search_sync.hpp>

#include <malloc.h>
#include <pthread.h>
#include <sqlite3.h>
#include <tbb/parallel_pipeline.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "core_log.hpp"
#include "index/first_build_targets.hpp"
#include "index/indexer_batches.hpp"
#include "index/indexer_clock.hpp"
#include "index/indexer_events.hpp"
#include "index/first_build_documents.hpp"
#include "store/store_sql.hpp"
#include "store/store_symbols_bulk.hpp"

namespace quorvane::core {

std::filesystem::path first_build_scratch_path(const std::filesystem::path& index_db) {
    std::filesystem::path scratch = index_db;
    scratch += ".relations";
    return scratch;
}

}  // namespace quorvane::core

namespace quorvane::core::detail {
namespace stdfs = std::filesystem;
namespace {

std::shared_ptr<spdlog::logger> indexer_log() { return core_logger("quorvane_core::indexer"); }
std::shared_ptr<spdlog::logger> storage_log() { return core_logger("quorvane_core::indexer::storage"); }
std::shared_ptr<spdlog::logger> pipeline_log() { return core_logger("quorvane_core::indexer::pipeline"); }

double process_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Files in flight between the walk and the writer: enough to keep every core
// parsing while the writer works through a large file.
constexpr std::size_t kFilesInFlight = 256;

// Rows per insert statement (and 32, 16, ... 1 for the rest).
constexpr std::size_t kRowsPerStatement = 64;

// Files whose relation rows wait for the rows thread, at most.
constexpr std::size_t kRelationFilesQueued = 512;

// Relation targets gathered before they are written in one sorted pass
// (4 MiB of them).
constexpr std::size_t kFixesPerBatch = std::size_t{1} << 18;

// What the relations' thread writes of a relation: its own copy, so that a
// queued file holds its rows alone and not its parse. The name is the build's
// interned text, which outlives every queued file.
struct RelationRow {
    std::int64_t id;
    std::int64_t source_id;
    std::optional<std::int64_t> target_id;
    std::string_view target_name;
    RelationKind kind;
    std::uint32_t line;
    std::uint32_t col;
};

// A stored relation whose target's first symbol came with a later file.
struct TargetFix {
    std::int64_t relation_id;
    std::int64_t symbol_id;
};

// One file on its way from the parsing threads to the writer.
struct Prepared {
    std::optional<ParsedFile> file;
    std::optional<std::string> relative;  // the file's project-relative path; none outside the root
    // Set by the row writer for a file it stored.
    std::optional<std::int64_t> file_id;
    std::int64_t first_symbol_id = 0;
    std::vector<std::optional<std::string>> displays;  // display_to_json of each symbol
    std::optional<SearchDocument> document;            // for a file with a language
    std::int64_t document_rowid = 0;                   // its row in the full-text index
    // Set by the relation resolver for a stored file: its relation rows and
    // the targets it gives relations of earlier files.
    std::vector<RelationRow> relations;
    std::vector<TargetFix> target_fixes;
    bool may_alias = false;  // its relations' names may be imports' aliases (names_may_alias)
};

Status sqlite_status(sqlite3* db, int rc) {
    if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return {};
    return std::unexpected(database_error(sqlite3_errmsg(db)));
}

// Binding straight through the C interface: the texts stay alive until the
// statement has run, so SQLite need not copy them.
class Binder {
public:
    explicit Binder(sqlite3_stmt* stmt) : stmt_(stmt) {}
    void integer(std::int64_t value) { sqlite3_bind_int64(stmt_, ++index_, value); }
    void integer(const std::optional<std::int64_t>& value) {
        if (value) {
            integer(*value);
        } else {
            null();
        }
    }
    void text(std::string_view value) {
        sqlite3_bind_text64(stmt_, ++index_, value.data() == nullptr ? "" : value.data(), value.size(), SQLITE_STATIC,
                            SQLITE_UTF8);
    }
    void text(const std::optional<std::string>& value) {
        if (value) {
            text(std::string_view(*value));
        } else {
            null();
        }
    }
    void null() { sqlite3_bind_null(stmt_, ++index_); }

private:
    sqlite3_stmt* stmt_;
    int index_ = 0;
};

std::string many_rows_sql(std::string_view head, std::size_t columns, std::size_t rows) {
    std::string sql(head);
    sql += " VALUES ";
    for (std::size_t row = 0; row < rows; ++row) {
        sql += row == 0 ? "(" : ",(";
        for (std::size_t column = 0; column < columns; ++column) sql += column == 0 ? "?" : ",?";
        sql += ')';
    }
    return sql;
}

// Inserts of 1, 2, 4, ... kRowsPerStatement rows of one table.
class ManyRowInsert {
public:
    ManyRowInsert(std::string_view head, std::size_t columns) {
        for (std::size_t rows = 1; rows <= kRowsPerStatement; rows *= 2)
            texts_.push_back(many_rows_sql(head, columns, rows));
    }

    // Runs `bind(binder, row)` for each row, in statements as large as fit.
    template <typename Row, typename Bind>
    Status run(base::Connection& conn, std::span<const Row> rows, Bind&& bind) {
        std::size_t done = 0;
        while (done < rows.size()) {
            std::size_t chunk = kRowsPerStatement;
            while (chunk > rows.size() - done) chunk /= 2;
            auto stmt = QV_DB(conn.prepare(texts_[static_cast<std::size_t>(std::countr_zero(chunk))]));
            Binder binder(stmt.raw());
            for (std::size_t i = 0; i < chunk; ++i) bind(binder, rows[done + i]);
            const int rc = sqlite3_step(stmt.raw());
            QV_TRY(sqlite_status(conn.raw(), rc));
            done += chunk;
        }
        return {};
    }

private:
    std::vector<std::string> texts_;
};

struct SymbolRow {
    std::int64_t id;
    std::int64_t file_id;
    const ParsedSymbol* symbol;
    std::optional<std::int64_t> parent_id;
    const std::optional<std::string>* display;
};

// An import relation whose file link waits until every file is stored.
struct PendingImport {
    std::int64_t relation_id;
    std::uint32_t target_name;  // FirstBuildTargets::intern
    std::size_t source_file;    // index into the stored files
};

// An import relation's file link.
struct ImportLink {
    std::int64_t relation_id;
    std::int64_t file_id;
};

// An IndexFileProcessed event whose number is known once every file is parsed.
struct HeldEvent {
    std::uint64_t position;  // among the files that reached the writer, from 1
    std::string path;
    std::string language;
    std::uint64_t symbols;
    std::uint64_t relations;
};

class FirstBuildWriter {
public:
    FirstBuildWriter(Store& store, const stdfs::path& root,
                     const std::unordered_map<std::string, std::int64_t>& directory_ids)
        : store_(store), root_(root), directory_ids_(directory_ids), batches_(store) {}

    Status begin() {
        QV_DB(store_.connection().exec("PRAGMA foreign_keys = OFF;"));
        next_file_id_ = QV_TRY(next_id("SELECT COALESCE(MAX(id), 0) + 1 FROM files"));
        next_symbol_id_ = QV_TRY(next_id("SELECT COALESCE(MAX(id), 0) + 1 FROM symbols"));
        return {};
    }

    // One prepared file, in walk order.
    Status write(Prepared& prepared) {
        if (!prepared.file) return {};
        ParsedFile& file = *prepared.file;
        ++reached_;
        QV_TRY(batches_.before_file());
        if (!paths_.insert(file.path).second) {
            return fail(other_error(fmt::format("the walk listed {} twice", file.path)));
        }
        const auto& relative = prepared.relative;
        if (!relative) {
            storage_log()->warn("Skipping file outside project root: {} (root: {})", file.path, path_text(root_));
            ++counts_.files_skipped;
            return {};
        }
        std::optional<std::int64_t> directory_id;
        if (const std::string parent = slash_parent_dir(*relative); !parent.empty()) {
            if (const auto it = directory_ids_.find(parent); it != directory_ids_.end()) directory_id = it->second;
        }

        const std::int64_t file_id = next_file_id_++;
        QV_TRY(insert_file(file_id, file, directory_id));
        QV_TRY(store_.insert_diagnostics(file_id, file.diagnostics));
        const std::int64_t first_symbol_id = next_symbol_id_;
        QV_TRY(insert_symbols(file_id, file, prepared.displays));

        held_.push_back(HeldEvent{reached_, file.path, file.language, file.symbols.size(), file.relations.size()});
        ++counts_.files_written;
        counts_.symbols += file.symbols.size();
        prepared.file_id = file_id;
        prepared.first_symbol_id = first_symbol_id;
        return {};
    }

    Status finish_files() {
        base::free_all(paths_);  // every file is in
        return batches_.commit();
    }
    // After the events went out.
    void release_held_events() { base::free_all(held_); }

    const StoredCounts& counts() const { return counts_; }
    const std::vector<HeldEvent>& held_events() const { return held_; }
    std::uint64_t reached() const { return reached_; }

private:
    Result<std::int64_t> next_id(const char* sql) {
        auto stmt = QV_DB(store_.connection().prepare(sql));
        QV_DB(stmt.step());
        return stmt.column<std::int64_t>(0);
    }

    Status insert_file(std::int64_t file_id, const ParsedFile& file, std::optional<std::int64_t> directory_id) {
        auto stmt = QV_DB(store_.connection().prepare(
            "INSERT INTO files (id, path, language, language_version, hash, mtime, directory_id)\n"
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
        Binder b(stmt.raw());
        b.integer(file_id);
        b.text(std::string_view(file.path));
        if (file.language.empty()) {
            b.null();
        } else {
            b.text(std::string_view(file.language));
        }
        b.integer(static_cast<std::int64_t>(file.language_version));
        b.text(std::string_view(file.hash));
        b.integer(file.mtime);
        b.integer(directory_id);
        return sqlite_status(store_.connection().raw(), sqlite3_step(stmt.raw()));
    }

    Status insert_symbols(std::int64_t file_id, const ParsedFile& file,
                          const std::vector<std::optional<std::string>>& displays) {
        const auto& symbols = file.symbols;
        if (symbols.empty() && file.parents.empty()) return {};
        if (displays.size() != symbols.size()) {
            return fail(other_error(fmt::format("{} displays given for {} symbols", displays.size(), symbols.size())));
        }
        const std::int64_t first = next_symbol_id_;
        // The parent links become the rows' parent ids at once; the last
        // link of a symbol wins, as when each is written by an update.
        std::vector<std::optional<std::int64_t>> parents(symbols.size());
        for (const auto& link : file.parents) {
            if (!link.parent) continue;
            if (link.symbol >= symbols.size() || *link.parent >= symbols.size()) {
                return fail(other_error(fmt::format("Parent link {} -> {} lies outside the {} symbols of the file",
                                                    link.symbol, *link.parent, symbols.size())));
            }
            parents[link.symbol] = first + static_cast<std::int64_t>(*link.parent);
        }
        std::vector<SymbolRow> rows;
        rows.reserve(symbols.size());
        for (std::size_t i = 0; i < symbols.size(); ++i) {
            rows.push_back(
                SymbolRow{first + static_cast<std::int64_t>(i), file_id, &symbols[i], parents[i], &displays[i]});
        }
        next_symbol_id_ += static_cast<std::int64_t>(symbols.size());
        return symbol_insert_.run(store_.connection(), std::span<const SymbolRow>(rows),
                                  [](Binder& b, const SymbolRow& row) {
                                      const ParsedSymbol& s = *row.symbol;
                                      b.integer(row.id);
                                      b.integer(row.file_id);
                                      b.text(std::string_view(s.name));
                                      b.text(languages::symbol_kind_word(s.kind));
                                      b.integer(row.parent_id);
                                      b.integer(static_cast<std::int64_t>(s.line_start));
                                      b.integer(static_cast<std::int64_t>(s.line_end));
                                      b.integer(static_cast<std::int64_t>(s.col_start));
                                      b.integer(static_cast<std::int64_t>(s.col_end));
                                      b.text(std::string_view(s.signature));
                                      b.text(s.visibility);
                                      b.text(s.doc_comment);
                                      b.text(*row.display);
                                  });
    }

    Store& store_;
    const stdfs::path& root_;
    const std::unordered_map<std::string, std::int64_t>& directory_ids_;
    BatchTransactions batches_;
    ManyRowInsert symbol_insert_{
        "INSERT INTO symbols (id, file_id, name, kind, parent_id, line_start, line_end, col_start, col_end, "
        "signature, visibility, doc_comment, display)",
        13};
    std::int64_t next_file_id_ = 1;
    std::int64_t next_symbol_id_ = 1;
    std::uint64_t reached_ = 0;
    std::unordered_set<std::string> paths_;
    std::vector<HeldEvent> held_;
    StoredCounts counts_;
};

// The relations of a first build. One SQLite file takes one writer at a
// time, so they go into a scratch file of their own, written by a thread of
// their own beside the stage that stores files and symbols (fed through a
// queue, so that the pipeline does not wait on each of its inserts). At the
// end the other tables, far fewer rows, are copied into it and it becomes
// the index file (Store::finish_first_build). The scratch file lies beside
// the index file and is removed when the writer goes, unless it took the
// index file's place.
class RelationWriter {
public:
    RelationWriter(stdfs::path path, const stdfs::path& root)
        : path_(std::move(path)), choices_(std::make_unique<FirstBuildTargets>(root)) {}
    ~RelationWriter() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            failed_ = true;
        }
        ready_.notify_all();
        room_.notify_all();
        if (thread_.joinable()) thread_.join();
        if (releasing_.joinable()) releasing_.join();
        conn_ = base::Connection();
        std::error_code ec;
        stdfs::remove(path_, ec);
    }
    RelationWriter(const RelationWriter&) = delete;
    RelationWriter& operator=(const RelationWriter&) = delete;

    // Creates the scratch file with the index's own definition of the table.
    Status begin(Store& store) {
        std::error_code ec;
        stdfs::remove(path_, ec);  // left by a build that died
        std::string table;
        {
            auto stmt = QV_DB(store.connection().prepare(
                "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'relations'"));
            if (!QV_DB(stmt.step())) return fail(database_error("the index has no relations table"));
            table = stmt.column<std::string>(0);
        }
        base::OpenOptions options;
        options.owner_only = true;
        options.wal = false;
        options.foreign_keys = false;
        options.no_mutex = true;  // one thread at a time: the rows thread, then the build's
        options.busy_timeout = std::chrono::milliseconds(0);
        conn_ = QV_DB(base::Connection::open(path_, options));
        QV_DB(
            conn_.exec("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA locking_mode = EXCLUSIVE; "
                       "PRAGMA cache_size = -2048;"));
        QV_DB(conn_.exec(table));
        // The rows go in in id order, which is the order of their source
        // symbols, and with no target file (set for a few imports at the
        // end), so these two indexes grow at their ends as the rows come.
        QV_DB(conn_.exec(Store::relation_index_sql("source_id")));
        QV_DB(conn_.exec(Store::relation_index_sql("target_file_id")));
        QV_DB(conn_.exec("BEGIN"));
        try {
            thread_ = std::thread([this] { write_queued(); });
        } catch (const std::system_error& error) {
            return fail(other_error(fmt::format("Cannot start the relations' thread: {}", error.what())));
        }
        return {};
    }

    // Hands a resolved file's rows to the rows thread; waits while many
    // files are queued. The thread's failure, once it has one.
    Status enqueue(std::shared_ptr<Prepared> prepared) {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [this] { return failed_ || queue_.size() < kRelationFilesQueued; });
        if (failed_) return rows_outcome_;
        queue_.push_back(std::move(prepared));
        lock.unlock();
        ready_.notify_one();
        return {};
    }

    // Every file is queued: waits until the rows thread has written them.
    Status drain() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
        if (thread_.joinable()) thread_.join();
        return rows_outcome_;
    }

    // Processor seconds of the rows thread.
    double rows_seconds() const { return rows_seconds_; }

    // The relations of one stored file, in walk order: the ids and targets
    // the bulk writer gives them, worked out in memory so that the next file
    // is resolved while this one's rows go in. A target is the first symbol
    // of its name in the index: final when the name is known already (later
    // symbols have larger ids); otherwise the row waits for the name's first
    // symbol, and the file that brings it carries the fix. The file links of
    // imports wait for every file (see finish).
    void resolve(Prepared& prepared) {
        if (!prepared.file || !prepared.file_id) return;
        const ParsedFile& file = *prepared.file;
        const std::size_t file_index = stored_files_.size();
        stored_files_.emplace_back(file.path, *prepared.file_id);
        choices_->add_file(*prepared.file_id, file, prepared.first_symbol_id);
        for (std::size_t i = 0; i < file.symbols.size(); ++i) {
            const std::int64_t id = prepared.first_symbol_id + static_cast<std::int64_t>(i);
            const std::uint32_t name = choices_->intern(file.symbols[i].name);
            std::int64_t& first = first_of(name);
            if (first != 0) continue;
            first = id;
            if (waiting_.empty()) continue;
            const auto it = waiting_.find(name);
            if (it == waiting_.end()) continue;
            for (const std::uint32_t relation_id : it->second) prepared.target_fixes.push_back({relation_id, id});
            waiting_.erase(it);
            if (waiting_wide_.empty()) continue;
            if (const auto wide = waiting_wide_.find(name); wide != waiting_wide_.end()) {
                for (const std::int64_t relation_id : wide->second) prepared.target_fixes.push_back({relation_id, id});
                waiting_wide_.erase(wide);
            }
        }
        prepared.relations.reserve(file.relations.size());
        prepared.may_alias = names_may_alias(file.language);
        for (const ParsedRelation& relation : file.relations) {
            if (!relation.source_symbol || *relation.source_symbol >= file.symbols.size()) continue;
            const std::uint32_t name = choices_->intern(relation.target_name);
            RelationRow row{.id = next_id_++,
                            .source_id = prepared.first_symbol_id + static_cast<std::int64_t>(*relation.source_symbol),
                            .target_id = std::nullopt,
                            .target_name = choices_->text(name),
                            .kind = relation.kind,
                            .line = relation.line,
                            .col = relation.col};
            if (const std::int64_t target = choices_->written_target_of(name, first_of(name)); target != 0) {
                row.target_id = target;
            } else {
                if (row.id <= std::numeric_limits<std::uint32_t>::max()) {
                    waiting_[name].push_back(static_cast<std::uint32_t>(row.id));
                } else {
                    waiting_wide_[name].push_back(row.id);
                }
            }
            if (relation.kind == RelationKind::Imports) {
                pending_imports_.push_back(PendingImport{row.id, name, file_index});
            }
            choices_->add_relation(row.id, row.source_id, relation, name);
            prepared.relations.push_back(row);
        }
        relations_ += file.relations.size();
    }

private:
    void write_queued() {
        ::pthread_setname_np(::pthread_self(), "index-relations");
        const std::int64_t started = thread_cpu_ns();
        auto outcome = [this]() -> Status {
            for (;;) {
                std::shared_ptr<Prepared> prepared;
                {
                    std::unique_lock lock(mutex_);
                    ready_.wait(lock, [this] { return closed_ || failed_ || !queue_.empty(); });
                    if (failed_ || queue_.empty()) return {};
                    prepared = std::move(queue_.front());
                    queue_.pop_front();
                }
                room_.notify_one();
                QV_TRY(write(*prepared));
            }
        }();
        rows_seconds_ = static_cast<double>(thread_cpu_ns() - started) / 1e9;
        std::lock_guard lock(mutex_);
        if (!outcome) {
            rows_outcome_ = std::move(outcome);
            failed_ = true;
            queue_.clear();
            room_.notify_all();
        }
    }

public:
    // Inserts the rows resolve() made; the fixes are gathered and written
    // in batches in id order, which touches each page of the table once per
    // batch instead of once per fix.
    Status write(const Prepared& prepared) {
        fixes_.insert(fixes_.end(), prepared.target_fixes.begin(), prepared.target_fixes.end());
        if (fixes_.size() >= kFixesPerBatch) QV_TRY(apply_fixes());
        const std::int64_t may_alias = prepared.may_alias ? 1 : 0;
        return insert_.run(conn_, std::span<const RelationRow>(prepared.relations),
                           [may_alias](Binder& b, const RelationRow& row) {
                               b.integer(row.id);
                               b.integer(row.source_id);
                               b.integer(row.target_id);
                               b.null();
                               b.text(row.target_name);
                               b.text(languages::relation_kind_word(row.kind));
                               b.integer(static_cast<std::int64_t>(row.line));
                               b.integer(static_cast<std::int64_t>(row.col));
                               b.integer(may_alias);
                           });
    }

    // Links the imports now that every file is stored (the resolver's rules
    // over the stored files in path order), writes the last targets and the
    // namesake choice's, and sorts the indexes on the target name and on the
    // target, so that the copy brings the entries of all four. The name
    // index is sorted while the pool makes the choice (it holds the rows
    // waiting then; a target written after links a row out of it, or a
    // chosen none back in, one entry each); the target index follows the
    // last target written. Runs beside the index sorts of the other tables.
    Status finish() {
        finish_clock_ = BuildClock();
        // The choice and the import links need the tables of names, not
        // this file: both are worked out beside the target name's sort.
        std::vector<std::vector<FirstBuildTargets::Change>> changes;
        std::vector<ImportLink> links;
        const std::int64_t first_relation_id = choices_->first_relation_id();
        const auto choose = [&] {
            changes = choices_->changes_by_file();
            links = import_links();
        };
        std::thread choosing;
        try {
            choosing = std::thread([&] {
                ::pthread_setname_np(::pthread_self(), "index-choice");
                choose();
            });
        } catch (const std::system_error&) {
            choose();
        }
        struct Joiner {
            std::thread& thread;
            ~Joiner() {
                if (thread.joinable()) thread.join();
            }
        } join_choosing{choosing};
        auto named =
            run_index_sorts(conn_, [this] { return db(conn_.exec(Store::relation_index_sql("target_name"))); });
        finish_clock_.mark("target name index");
        if (choosing.joinable()) choosing.join();
        std::size_t changed = 0;
        for (const auto& file : changes) changed += file.size();
        finish_clock_.mark(fmt::format("namesake choice ({} changed)", changed));
        QV_TRY(std::move(named));
        // The tables of the choice go on another thread: freeing millions of
        // records takes a while and nothing waits for it.
        release_choices();
        QV_TRY(write_targets(changes, first_relation_id));
        base::free_all(changes);
        finish_clock_.mark("targets written");
        QV_TRY(link_imports(links));
        finish_clock_.mark("imports");
        QV_DB(conn_.exec("COMMIT"));
        QV_TRY(run_index_sorts(conn_, [this] { return db(conn_.exec(Store::relation_index_sql("target_id"))); }));
        finish_clock_.mark("target index");
        conn_ = base::Connection();
        return {};
    }

    // The steps of finish(), on the thread that ran it.
    const BuildClock& finish_clock() const { return finish_clock_; }

    // The finished file: the index's relations table and its four indexes,
    // under the index's own definitions (Store::finish_first_build moves
    // the other tables into it).
    const stdfs::path& path() const { return path_; }

    // The tables of names, needed only while files come: the caller frees
    // them off the thread that finishes the scratch file (millions of
    // strings on the large project).
    struct Names {
        std::vector<std::int64_t> targets;
        std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> waiting;
        std::unordered_map<std::uint32_t, std::vector<std::int64_t>> waiting_wide;
    };
    Names take_names() { return Names{std::move(targets_), std::move(waiting_), std::move(waiting_wide_)}; }

    std::uint64_t relations() const { return relations_; }
    std::uint64_t fixes_applied() const { return fixes_applied_; }
    std::uint64_t imports_resolved() const { return imports_resolved_; }

private:
    Status apply_fixes() {
        if (fixes_.empty()) return {};
        fixes_applied_ += fixes_.size();
        std::sort(fixes_.begin(), fixes_.end(),
                  [](const TargetFix& a, const TargetFix& b) { return a.relation_id < b.relation_id; });
        auto update = QV_DB(conn_.prepare("UPDATE relations SET target_id = ?1 WHERE id = ?2"));
        for (const TargetFix& fix : fixes_) {
            update.reset();
            QV_DB(update.bind_all(fix.symbol_id, fix.relation_id));
            QV_DB(update.run());
        }
        fixes_.clear();
        return {};
    }

    // The last targets that came with later files and those the namesake
    // choice sets apart from the first symbol of the name (which win), in one
    // pass in relation id order.
    Status write_targets(const std::vector<std::vector<FirstBuildTargets::Change>>& changes,
                         std::int64_t first_relation_id) {
        fixes_applied_ += fixes_.size();
        std::sort(fixes_.begin(), fixes_.end(),
                  [](const TargetFix& a, const TargetFix& b) { return a.relation_id < b.relation_id; });
        auto update = QV_DB(conn_.prepare("UPDATE relations SET target_id = ?1 WHERE id = ?2"));
        const auto write = [&](std::int64_t relation_id, const std::optional<std::int64_t>& target) -> Status {
            update.reset();
            QV_DB(update.bind_all(target, relation_id));
            QV_DB(update.run());
            return {};
        };
        // Files in walk order, each one's changes in relation id order: all
        // of them in relation id order.
        auto fix = fixes_.begin();
        for (const auto& file : changes) {
            for (const FirstBuildTargets::Change& change : file) {
                const std::int64_t relation_id = first_relation_id + static_cast<std::int64_t>(change.relation);
                for (; fix != fixes_.end() && fix->relation_id < relation_id; ++fix) {
                    QV_TRY(write(fix->relation_id, fix->symbol_id));
                }
                if (fix != fixes_.end() && fix->relation_id == relation_id) ++fix;
                QV_TRY(
                    write(relation_id, change.target == 0 ? std::nullopt : std::optional<std::int64_t>(change.target)));
            }
        }
        for (; fix != fixes_.end(); ++fix) QV_TRY(write(fix->relation_id, fix->symbol_id));
        base::free_all(fixes_);
        return {};
    }

    void release_choices() {
        try {
            releasing_ = std::thread([tables = std::move(choices_)]() mutable { tables.reset(); });
        } catch (const std::system_error&) {
            choices_.reset();
        }
    }

    // The file links of the imports (the resolver's rules over the stored
    // files in path order), in relation id order.
    std::vector<ImportLink> import_links() {
        std::vector<std::size_t> by_path(stored_files_.size());
        for (std::size_t i = 0; i < by_path.size(); ++i) by_path[i] = i;
        std::sort(by_path.begin(), by_path.end(),
                  [this](std::size_t a, std::size_t b) { return stored_files_[a].first < stored_files_[b].first; });
        std::vector<std::pair<std::string, std::int64_t>> in_path_order;
        in_path_order.reserve(by_path.size());
        for (const std::size_t i : by_path) in_path_order.push_back(stored_files_[i]);
        const ImportPaths import_files(in_path_order);
        std::vector<ImportLink> links;
        for (const PendingImport& pending : pending_imports_) {
            const auto target = import_target(choices_->text(pending.target_name),
                                              stored_files_[pending.source_file].first, import_files);
            if (target) links.push_back(ImportLink{pending.relation_id, *target});
        }
        base::free_all(pending_imports_);
        return links;
    }

    Status link_imports(const std::vector<ImportLink>& links) {
        auto update = QV_DB(conn_.prepare("UPDATE relations SET target_file_id = ?1 WHERE id = ?2"));
        for (const ImportLink& link : links) {
            update.reset();
            QV_DB(update.bind_all(link.file_id, link.relation_id));
            QV_DB(update.run());
            ++imports_resolved_;
        }
        return {};
    }

    stdfs::path path_;
    base::Connection conn_;
    ManyRowInsert insert_{
        "INSERT INTO relations (id, source_id, target_id, target_file_id, target_name, kind, line, col, may_alias)", 9};
    std::int64_t next_id_ = 1;  // the index's relations table is empty
    // By the name's text id (FirstBuildTargets::intern): the first symbol of
    // the name, 0 while none came, and the relations waiting for one.
    std::vector<std::int64_t> targets_;
    // Most relations of a C tree wait to the end (their names are defined
    // nowhere: the library's and the macros'), so their ids take 4 bytes
    // while they fit.
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> waiting_;
    std::unordered_map<std::uint32_t, std::vector<std::int64_t>> waiting_wide_;
    std::int64_t& first_of(std::uint32_t name) {
        if (name >= targets_.size()) targets_.resize(std::max<std::size_t>(name + 1, targets_.size() * 2), 0);
        return targets_[name];
    }
    std::vector<TargetFix> fixes_;  // not yet written
    std::unique_ptr<FirstBuildTargets> choices_;
    std::vector<PendingImport> pending_imports_;
    std::vector<std::pair<std::string, std::int64_t>> stored_files_;  // path, id; in walk order
    std::uint64_t relations_ = 0;
    std::uint64_t imports_resolved_ = 0;
    std::uint64_t fixes_applied_ = 0;

    std::mutex mutex_;
    std::condition_variable ready_;  // a file is queued, or the queue closed
    std::condition_variable room_;   // the queue has room
    std::deque<std::shared_ptr<Prepared>> queue_;
    bool closed_ = false;
    bool failed_ = false;
    Status rows_outcome_;
    double rows_seconds_ = 0;
    std::thread thread_;
    std::thread releasing_;  // frees the choice's tables
    BuildClock finish_clock_;
};

// A file whose rows are stored and whose relation rows are made keeps those
// rows and its targets to fix alone: up to 512 files wait for the relations'
// thread, which reads nothing of their parse.
void release_written_parts(Prepared& prepared) {
    base::free_all(prepared.displays);
    prepared.file.reset();
}

// The scanned folders plus every proper ancestor folder of the scanned files
// (those of the parsed files are among them), sorted by byte order.
std::vector<std::string> first_build_directories(const stdfs::path& root, const IndexScan& scan,
                                                 const std::unordered_set<std::string>& entered) {
    std::unordered_set<std::string> all = entered;
    for (const ScannedFile& file : scan.files) {
        const auto relative = relative_to_root(path_text(file.path), root);
        if (!relative) continue;
        for (std::size_t slash = relative->find('/'); slash != std::string::npos;
             slash = relative->find('/', slash + 1)) {
            if (slash > 0) all.insert(relative->substr(0, slash));
        }
    }
    std::vector<std::string> sorted(all.begin(), all.end());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

// The processor time of each stage of the pipeline.
struct PipelineStages {
    StageTime parse, fulltext_terms, fulltext_content, rows, relation_targets, relation_queue;
};

void log_build_times(const BuildClock& clock, const PipelineStages& stages, double pipeline_cpu,
                     double relation_rows_cpu, double relations_finish_s, const BuildClock& relations_finish,
                     std::uint64_t later_targets, const std::optional<SearchFill::Times>& fill) {
    const auto steps_text = [](const BuildClock& of) {
        std::string text;
        for (const auto& step : of.steps()) {
            text += fmt::format("{}{} {:.2f}s ({:.2f}s)", text.empty() ? "" : ", ", step.name, step.wall, step.cpu);
        }
        return text;
    };
    const std::string steps = steps_text(clock);
    const double pipeline_wall = clock.steps().empty() ? 0 : clock.steps().front().wall;
    std::string fulltext;
    if (fill) {
        fulltext = fmt::format(
            "; full-text: {} shards, terms {:.2f}s, content rows {:.2f}s, optimize {:.2f}s, "
            "copy and commit {:.2f}s",
            fill->shards, fill->index, fill->contents, fill->optimize, fill->merge);
    }
    pipeline_log()->debug(
        "Build times (wall, and the build thread's processor time): {}; pipeline processor {:.2f}s ({:.1f} cores "
        "busy); stages' processor (and wall) times: parse {:.2f}s ({:.2f}s), full-text terms {:.2f}s, full-text "
        "content {:.2f}s ({:.2f}s), rows {:.2f}s ({:.2f}s), relation targets {:.2f}s ({:.2f}s), relation rows "
        "{:.2f}s (waiting for the queue {:.2f}s); relations' scratch file finished in {:.2f}s ({}), {} later targets{}",
        steps, pipeline_cpu, pipeline_cpu / std::max(pipeline_wall, 1e-3), stages.parse.seconds(),
        stages.parse.busy_seconds(), stages.fulltext_terms.seconds(), stages.fulltext_content.seconds(),
        stages.fulltext_content.busy_seconds(), stages.rows.seconds(), stages.rows.busy_seconds(),
        stages.relation_targets.seconds(), stages.relation_targets.busy_seconds(), relation_rows_cpu,
        stages.relation_queue.busy_seconds(), relations_finish_s, steps_text(relations_finish), later_targets,
        fulltext);
}

}  // namespace

Result<IndexStats> build_first_index(Store& store, SearchIndex& search, const stdfs::path& root,
                                     const std::string& root_text, const LanguageRegistry& registry,
                                     const std::unordered_map<std::string, FileIndexEntry>* file_states,
                                     const IndexCallback& progress) {
    IndexScan scan = scan_index_tree(root, registry);
    if (scan.root_error) {
        // An unreadable root is not an empty project.
        return fail(io_error(fmt::format("cannot read the project folder: {}", *scan.root_error)));
    }
    std::unordered_set<std::string> entered;
    for (const auto& dir : scan.directories) {
        if (auto relative = relative_to_root(path_text(dir), root)) entered.insert(std::move(*relative));
    }
    // The folders are known from the scan, so their rows go in first. Every
    // scanned file ends up parsed, unchanged or failed, so the number found
    // is known too, and the build reports it now rather than after parsing.
    const std::vector<std::string> directories = first_build_directories(root, scan, entered);
    const auto directory_ids = QV_TRY(store.upsert_directories(directories));
    IndexStats stats;
    stats.files_found = scan.files.size();
    indexer_log()->info("Found {} files", stats.files_found);
    emit(progress, events::IndexStarted{root_text, stats.files_found});
    // A new index has nothing to prune.
    stats.directories_indexed = directories.size();
    indexer_log()->info("Indexed {} directories", directories.size());

    DocumentFeed feed(search);
    FirstBuildWriter writer(store, root, directory_ids);
    QV_TRY(writer.begin());
    RelationWriter relation_writer(first_build_scratch_path(store.connection().path()), root);
    QV_TRY(relation_writer.begin(store));

    BuildClock clock;
    PipelineStages stages;
    const double cpu_before_pipeline = process_cpu_seconds();
    const SourceRoot source_root = QV_TRY(SourceRoot::open(root));
    const PrepareContext context{file_states, &registry, &source_root};
    PrepareCounters counters;
    std::atomic<bool> stopped{false};
    Status written;
    Status related;
    std::size_t next = 0;
    name_pool_workers_here();
    tbb::parallel_pipeline(kFilesInFlight,
                           tbb::make_filter<void, std::size_t>(tbb::filter_mode::serial_in_order,
                                                               [&](tbb::flow_control& control) -> std::size_t {
                                                                   if (next == scan.files.size() || stopped.load()) {
                                                                       control.stop();
                                                                       return 0;
                                                                   }
                                                                   return next++;
                                                               }) &
                               tbb::make_filter<std::size_t, std::shared_ptr<Prepared>>(
                                   tbb::filter_mode::parallel,
                                   [&](std::size_t i) {
                                       const StageTime::Scope timed(stages.parse);
                                       auto prepared = std::make_shared<Prepared>();
                                       if (stopped.load()) return prepared;
                                       prepared->file = prepare_file(context, scan.files[i], counters);
                                       if (prepared->file) {
                                           ParsedFile& file = *prepared->file;
                                           prepared->relative = relative_to_root(file.path, root);
                                           prepared->displays = symbol_displays(file.symbols);
                                           if (file.has_language() && prepared->relative) {
                                               // The writer needs no content: the document takes it.
                                               SearchDocument document;
                                               document.path = file.path;
                                               document.content = std::move(file.content);
                                               document.language = file.language;
                                               for (const auto& symbol : file.symbols) {
                                                   if (!document.symbol_names.empty()) document.symbol_names += ' ';
                                                   document.symbol_names += symbol.name;
                                               }
                                               prepared->document = std::move(document);
                                           }
                                       }
                                       return prepared;
                                   }) &
                               tbb::make_filter<std::shared_ptr<Prepared>, std::shared_ptr<Prepared>>(
                                   tbb::filter_mode::serial_in_order,
                                   [&](std::shared_ptr<Prepared> prepared) {
                                       if (prepared->document) prepared->document_rowid = feed.number();
                                       return prepared;
                                   }) &
                               tbb::make_filter<std::shared_ptr<Prepared>, std::shared_ptr<Prepared>>(
                                   tbb::filter_mode::parallel,
                                   [&](std::shared_ptr<Prepared> prepared) {
                                       const StageTime::Scope timed(stages.fulltext_terms);
                                       if (prepared->document)
                                           feed.index(prepared->document_rowid, *prepared->document);
                                       return prepared;
                                   }) &
                               tbb::make_filter<std::shared_ptr<Prepared>, std::shared_ptr<Prepared>>(
                                   tbb::filter_mode::serial_in_order,
                                   [&](std::shared_ptr<Prepared> prepared) {
                                       const StageTime::Scope timed(stages.fulltext_content);
                                       if (prepared->document)
                                           feed.push(prepared->document_rowid, std::move(*prepared->document));
                                       prepared->document.reset();
                                       return prepared;
                                   }) &
                               tbb::make_filter<std::shared_ptr<Prepared>, std::shared_ptr<Prepared>>(
                                   tbb::filter_mode::serial_in_order,
                                   [&](std::shared_ptr<Prepared> prepared) {
                                       const StageTime::Scope timed(stages.rows);
                                       if (written) {
                                           written = writer.write(*prepared);
                                           if (!written) stopped.store(true);
                                       }
                                       return prepared;
                                   }) &
                               tbb::make_filter<std::shared_ptr<Prepared>, std::shared_ptr<Prepared>>(
                                   tbb::filter_mode::serial_in_order,
                                   [&](std::shared_ptr<Prepared> prepared) {
                                       const StageTime::Scope timed(stages.relation_targets);
                                       if (written) relation_writer.resolve(*prepared);
                                       return prepared;
                                   }) &
                               tbb::make_filter<std::shared_ptr<Prepared>, void>(
                                   tbb::filter_mode::serial_in_order, [&](std::shared_ptr<Prepared> prepared) {
                                       const StageTime::Scope timed(stages.relation_queue);
                                       if (!related || !written) return;
                                       release_written_parts(*prepared);
                                       related = relation_writer.enqueue(std::move(prepared));
                                       if (!related) stopped.store(true);
                                   }));
    const double pipeline_cpu = process_cpu_seconds() - cpu_before_pipeline;
    clock.mark("pipeline");
    QV_TRY(std::move(written));
    QV_TRY(std::move(related));
    QV_TRY(relation_writer.drain());
    clock.mark("relation rows after the pipeline");
    QV_TRY(writer.finish_files());
    clock.mark("rows commit");
    // The walk's list (every path of the project) is not read again.
    scan = {};
    // The files in flight are gone: what the C allocator kept of them goes
    // back to the system before the choice's candidate lists and the sorts
    // take memory of their own, where the build's memory peaks.
    malloc_trim(0);

    const std::uint64_t unchanged = counters.unchanged.load();
    const std::uint64_t failed = counters.failed.load();
    if (writer.reached() + unchanged + failed != stats.files_found) {
        return fail(other_error(fmt::format("{} files were found but {} prepared", stats.files_found,
                                            writer.reached() + unchanged + failed)));
    }
    stats.files_failed = failed;
    const std::uint64_t first_file_index = unchanged + failed;
    for (const HeldEvent& held : writer.held_events()) {
        emit(progress, events::IndexFileProcessed{held.path, held.language, held.symbols, held.relations, false,
                                                  first_file_index + held.position, stats.files_found});
    }
    writer.release_held_events();

    if (!feed.paths().empty()) storage_log()->info("Writing {} documents to the full-text index", feed.paths().size());
    // Every document is handed over, and the rows they belong to are
    // committed: the full-text commit runs beside the index sorts.
    feed.close();
    // The full-text index is brought together and committed on a thread of
    // its own, beside the index sorts and the relations' copy.
    Status fulltext;
    std::thread fulltext_finishing;
    try {
        fulltext_finishing = std::thread([&] { fulltext = feed.finish(); });
    } catch (const std::system_error&) {
        fulltext = feed.finish();
    }
    struct Joiner {
        std::thread& thread;
        ~Joiner() {
            if (thread.joinable()) thread.join();
        }
    } join_fulltext{fulltext_finishing};
    // The relations' scratch file is finished on a thread of its own while
    // the other tables' indexes are sorted here.
    Status relations_ready;
    double relations_finish_s = 0;
    std::thread finishing;
    auto names = relation_writer.take_names();
    try {
        finishing = std::thread([&] {
            const BuildClock finish_clock;
            relations_ready = relation_writer.finish();
            relations_finish_s = finish_clock.since_start();
        });
    } catch (const std::system_error&) {
        relations_ready = relation_writer.finish();
    }
    names = {};
    auto indexed = store.finish_first_build(
        [&]() -> Result<stdfs::path> {
            clock.mark("index sorts");
            if (finishing.joinable()) finishing.join();
            clock.mark("waiting for the relations' scratch file");
            QV_TRY(std::move(relations_ready));
            return relation_writer.path();
        },
        [&] { clock.mark("other tables copied beside the relations"); });
    if (finishing.joinable()) finishing.join();
    clock.mark("write-ahead log and sync");
    QV_TRY(std::move(indexed));
    QV_DB(store.connection().exec("PRAGMA foreign_keys = ON;"));
    StoredCounts counts = writer.counts();
    counts.relations = relation_writer.relations();
    counts.imports_resolved = relation_writer.imports_resolved();
    if (counts.imports_resolved != 0) {
        storage_log()->info("Resolved {} file-path import relations", counts.imports_resolved);
    }
    emit(progress, events::IndexRelationsResolved{counts.imports_resolved});
    if (fulltext_finishing.joinable()) fulltext_finishing.join();
    if (!fulltext) {
        mark_documents_pending(store, feed.paths());
        return std::unexpected(fulltext.error());
    }
    clock.mark("full-text finish");
    if (pipeline_log()->should_log(spdlog::level::debug)) {
        log_build_times(clock, stages, pipeline_cpu, relation_writer.rows_seconds(), relations_finish_s,
                        relation_writer.finish_clock(), relation_writer.fixes_applied(), feed.fill_times());
    }

    stats.files_indexed = counts.files_written;
    stats.files_skipped = unchanged + counts.files_skipped;
    stats.symbols_extracted = counts.symbols;
    stats.relations_extracted = counts.relations;
    stats.file_imports_resolved = counts.imports_resolved;
    return stats;
}

}  // namespace quorvane::core::detail
