// The first fill of a full-text index on several threads (search_fill.hpp).
#include "search/search_fill.hpp"

#include <sqlite3.h>
#include <tbb/parallel_for.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

#include "core_log.hpp"
#include "index/indexer_clock.hpp"
#include "quorvane/core/pool_workers.hpp"
#include "quorvane/base/sqlite.hpp"
#include "search/fts5_records.hpp"
#include "search/search_analysis.hpp"
#include "search/search_writer_lock.hpp"

namespace quorvane::core::detail {
namespace stdfs = std::filesystem;

namespace {

// Splits the first fill of an index between scratch databases that take the terms and the index's
// own connection that takes the text. begin() opens that connection, starts its write transaction
// and keeps both in State. After it, index() and write_content() may run side by side with the
// same rowid for the same document, since they touch different connections. finish() has to come
// after the last of these calls has returned: it closes the shards, copies their records into the
// open transaction and commits. If it is not reached or fails before the commit, the destructor of
// State rolls back and deletes the scratch files.
const char* const kSearchLog = "quorvane_core::search";

// take_search_writer_lock() sets the busy timeout of the connection anew after each try, from a
// constant in search_index.cpp with the same 5000 ms.
constexpr auto kBusyTimeout = std::chrono::milliseconds(5000);

// Page caches of the fill's connections: their writes are appends, and a
// shard's merges read its segments once.
constexpr int kIndexCacheKib = 2048;
constexpr int kShardCacheKib = 1024;
// The terms a shard holds in memory before it writes them out as a segment
// (FTS5's `hashsize`, 1 MiB by default). Every indexing thread fills a shard
// at once, each holding a few times this in its hash table, and the shards
// are merged into one segment each at the end all the same: on the
// 20,000-file C tree a quarter of the default took 9-12 MB off the build's
// peak.
constexpr int kShardPendingBytes = 256 * 1024;

std::unexpected<Error> fail_search(std::string message) { return fail(search_error(std::move(message))); }

// The message is the connection's latest one, so this has to run before another call on the same
// connection replaces it.
Status checked(sqlite3* db, int rc) {
    if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return {};
    return fail_search(sqlite3_errmsg(db));
}

Status exec(base::Connection& conn, std::string_view sql) {
    if (auto status = conn.exec(sql); !status) return fail_search(status.error().message);
    return {};
}

// A prepared statement of the C interface, bound and stepped row by row.
class Stmt {
public:
    static Result<Stmt> prepare(sqlite3* db, const char* sql) {
        sqlite3_stmt* stmt = nullptr;
        QV_TRY(checked(db, sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr)));
        return Stmt(db, stmt);
    }
    // The source keeps a null statement, which sqlite3_finalize ignores, so a statement is
    // finalized once however often it is moved on its way from prepare() into an optional.
    Stmt(Stmt&& other) noexcept : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}
    Stmt& operator=(Stmt&&) = delete;
    ~Stmt() { sqlite3_finalize(stmt_); }

    sqlite3_stmt* raw() const { return stmt_; }
    // SQLITE_STATIC means that SQLite keeps the pointer and makes no copy: the text has to live
    // until run() has stepped. A view without data is bound as an empty text, because a null
    // pointer would bind SQL NULL.
    void text(int index, std::string_view value) {
        sqlite3_bind_text64(stmt_, index, value.data() == nullptr ? "" : value.data(), value.size(), SQLITE_STATIC,
                            SQLITE_UTF8);
    }
    // One step: true with a row, false when done.
    Result<bool> step() {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        QV_TRY(checked(db_, rc));
        return false;
    }
    // Runs a write and makes the statement ready for the next one.
    Status run() {
        QV_TRY(step());
        // A reset keeps the bindings, which still point at the last caller's bytes. Callers
        // therefore bind every parameter again before the next run.
        sqlite3_reset(stmt_);
        return {};
    }
    // The view points into memory SQLite owns for the current row and ends with the next step,
    // reset or finalize.
    std::string_view blob(int col) const {
        const void* data = sqlite3_column_blob(stmt_, col);
        return {static_cast<const char*>(data), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))};
    }

private:
    Stmt(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    sqlite3* db_;
    sqlite3_stmt* stmt_;
};

// One %_data record by rowid, or nothing.
Result<std::optional<std::string>> data_record(sqlite3* db, std::int64_t rowid) {
    auto stmt = QV_TRY(Stmt::prepare(db, "SELECT block FROM documents_data WHERE id = ?1"));
    sqlite3_bind_int64(stmt.raw(), 1, rowid);
    if (!QV_TRY(stmt.step())) return std::optional<std::string>();
    // Copied into a string because stmt, and with it the row's memory, ends on return. A missing
    // record stays distinct from an empty one.
    return std::optional<std::string>(std::string(stmt.blob(0)));
}

// Whether the table's records have the layout fts5_records.hpp describes.
Result<bool> known_format(sqlite3* db) {
    auto stmt = QV_TRY(Stmt::prepare(db, "SELECT v FROM documents_config WHERE k = 'version'"));
    // A table without a version row counts as an unknown layout. begin() asks this of the index
    // before any work is done, copy_shard() of each shard before its records are decoded.
    if (!QV_TRY(stmt.step())) return false;
    return sqlite3_column_int(stmt.raw(), 0) == fts5::kFormatVersion;
}

// Serves the insert into a shard and the one into documents_content, whose five parameters take
// the same values in the same order. The content rows thus hold path and language with their
// marker, so a rebuild from them gives the same raw terms. Both marked strings are locals that
// outlive insert.run(), as the uncopied binds require.
Status bind_document(Stmt& insert, std::int64_t rowid, const SearchDocument& document) {
    const std::string path = raw_field(document.path);
    const std::string language = raw_field(document.language);
    sqlite3_bind_int64(insert.raw(), 1, rowid);
    insert.text(2, path);
    insert.text(3, document.content);
    insert.text(4, language);
    insert.text(5, document.symbol_names);
    return insert.run();
}

// One scratch file with its contentless table, in a write transaction.
struct Shard {
    stdfs::path path;
    base::Connection conn;
    // Declared after conn, so that it is destroyed first: a statement has to be finalized before
    // its connection closes.
    std::optional<Stmt> insert;
};

// Errors are dropped on purpose of the error_code: a missing file is an ordinary case here. The
// journal goes too, since SQLite could take a leftover one for the new file's and play it back.
void remove_scratch(const stdfs::path& path) {
    std::error_code ec;
    stdfs::remove(path, ec);
    stdfs::path journal = path;
    journal += "-journal";
    stdfs::remove(journal, ec);
}

Status open_shard(Shard& shard, const std::string& table) {
    remove_scratch(shard.path);  // left by a build that died
    base::OpenOptions options;
    options.owner_only = true;
    options.wal = false;
    options.foreign_keys = false;
    options.no_mutex = true;  // one thread at a time
    // No other connection is expected on a scratch file while it is filled, so a lock on it is
    // reported at once instead of waited for.
    options.busy_timeout = std::chrono::milliseconds(0);
    auto opened = base::Connection::open(shard.path, options);
    if (!opened) return fail_search(opened.error().message);
    shard.conn = std::move(*opened);
    // Has to precede the table's creation, because the definition names the tokenizer and FTS5
    // looks it up on this very connection.
    QV_TRY(register_tokenizer(shard.conn.raw()));
    // Nothing in a shard has to survive a crash, as an unfinished fill is thrown away with its
    // files. That is why it can do without a rollback journal and without syncs.
    QV_TRY(exec(shard.conn, fmt::format("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; "
                                        "PRAGMA locking_mode = EXCLUSIVE; PRAGMA cache_size = -{};",
                                        kShardCacheKib)));
    QV_TRY(exec(shard.conn, table));
    QV_TRY(exec(shard.conn,
                fmt::format("INSERT INTO documents (documents, rank) VALUES ('hashsize', {})", kShardPendingBytes)));
    // One transaction spans all documents of the shard until close_shard() commits it. With a
    // transaction per insert, FTS5 would write its pending terms out as a segment for every
    // document.
    QV_TRY(exec(shard.conn, "BEGIN"));
    shard.insert.emplace(QV_TRY(Stmt::prepare(
        shard.conn.raw(),
        "INSERT INTO documents (rowid, path, content, language, symbol_names) VALUES (?1, ?2, ?3, ?4, ?5)")));
    return {};
}

// Commits a shard and merges its segments into one: no merge is left half
// done, and the index that takes them has few to read.
Status close_shard(Shard& shard) {
    // Finalized here because conn, on which it was prepared, is replaced below.
    shard.insert.reset();
    QV_TRY(exec(shard.conn, "COMMIT"));
    QV_TRY(exec(shard.conn, "INSERT INTO documents (documents) VALUES ('optimize')"));
    // The exclusive locking mode holds the file until its connection closes, and copy_shard()
    // opens the file again through a connection of its own.
    shard.conn = base::Connection();
    return {};
}

// The caller passes a reading taken earlier on the same thread. Relaxed order is enough, since no
// other data is published through these totals.
void add_seconds(std::atomic<std::int64_t>& total, std::int64_t started) {
    total.fetch_add(thread_cpu_ns() - started, std::memory_order_relaxed);
}

}  // namespace

struct SearchFill::State {
    stdfs::path folder;
    base::Connection index;  // the index's file, in its write transaction
    std::optional<Stmt> content_insert;
    std::string shard_table;  // the index's table definition, contentless

    // Guards shards and idle while threads index. finish() and times() read shards without it, so
    // they count on no index() call adding a shard meanwhile.
    std::mutex mutex;
    // Held by pointer, so that a Shard keeps its address when the vector grows: idle and the
    // indexing threads hold raw pointers to it.
    std::vector<std::unique_ptr<Shard>> shards;
    std::vector<Shard*> idle;

    std::atomic<std::int64_t> index_ns{0};
    std::atomic<std::int64_t> content_ns{0};
    std::atomic<std::int64_t> optimize_ns{0};
    // Not atomic, unlike the totals above: finish() writes it from the calling thread, outside the
    // parallel part.
    std::int64_t merge_ns = 0;

    // After a successful finish() the connection is back in autocommit mode and the rollback is
    // skipped. The index connection is empty if begin() failed to open it, hence the test before
    // its handle is used.
    ~State() {
        content_insert.reset();
        if (index && sqlite3_get_autocommit(index.raw()) == 0) {
            sqlite3_exec(index.raw(), "ROLLBACK", nullptr, nullptr, nullptr);
        }
        for (auto& shard : shards) {
            shard->insert.reset();
            shard->conn = base::Connection();
            remove_scratch(shard->path);
        }
    }

    // A shard no other thread uses now: an idle one, or a new one.
    Result<Shard*> take_shard() {
        // A new shard is made when no idle one is left. If two threads index at once they get
        // .fill-shard-0.db and .fill-shard-1.db; a third thread that comes after the first is done
        // takes that one's shard over.
        std::unique_lock lock(mutex);
        if (!idle.empty()) {
            Shard* shard = idle.back();
            idle.pop_back();
            return shard;
        }
        auto made = std::make_unique<Shard>();
        // The number is read under the lock and before the push, so two threads cannot arrive at
        // the same file name.
        made->path = folder / fmt::format(".fill-shard-{}.db", shards.size());
        Shard* shard = made.get();
        shards.push_back(std::move(made));
        // Opening the file is slow and needs no lock: the new shard is not in idle yet, so no
        // other thread can take it.
        lock.unlock();
        QV_TRY(open_shard(*shard, shard_table));
        return shard;
    }

    void give_back(Shard* shard) {
        std::lock_guard lock(mutex);
        idle.push_back(shard);
    }

    Status merge_shards();
    Status rebuild();
};

namespace {

// The shards' segments, pages, term rows and document sizes copied in; the
// structure (each segment on a level of its own, so that no level holds the
// segments that would start a merge on a later write) and the averages of
// the whole written.
struct ShardCopy {
    fts5::Structure structure;
    // Sums over the shards copied so far, entry by entry; empty until the first shard with
    // documents sets the length.
    std::vector<std::uint64_t> averages;
    // Starts at 1 because copy_shard() uses 0 for an id that has no new one.
    std::int64_t next_segment = 1;
    std::size_t next_level = 0;
};

// False means a layout or size this code cannot take over, and it may come after rows were already
// inserted; the caller has to undo those. Failures of SQLite itself come back as errors.
Result<bool> copy_shard(sqlite3* index, const stdfs::path& path, ShardCopy& into) {
    base::OpenOptions options;
    options.read_only = true;
    options.wal = false;
    options.foreign_keys = false;
    auto opened = base::Connection::open(path, options);
    if (!opened) return fail_search(opened.error().message);
    sqlite3* db = opened->raw();
    if (!QV_TRY(known_format(db))) return false;
    const auto structure_bytes = QV_TRY(data_record(db, fts5::kStructureRowid));
    const auto averages_bytes = QV_TRY(data_record(db, fts5::kAveragesRowid));
    if (!structure_bytes) return true;  // no document went to this shard
    auto structure = fts5::decode_structure(*structure_bytes);
    auto averages = averages_bytes ? fts5::decode_averages(*averages_bytes) : std::nullopt;
    // A shard that has a structure but no averages record is treated as unreadable, not as empty.
    if (!structure || !averages) return false;

    // Maps a shard's segment ids to those in the index. Any entry still 0 after the loop is an id
    // the structure does not list, and a page or term row that names it makes the copy fail.
    std::vector<std::int64_t> new_ids(fts5::kLargestSegmentId + 1, 0);
    for (std::size_t l = 0; l < structure->levels.size(); ++l) {
        const fts5::Level& level = structure->levels[l];
        if (level.merging != 0) return false;  // the optimize leaves none
        for (fts5::Segment segment : level.segments) {
            // A level of its own, no lower than the shard had it.
            const std::size_t at = std::max(l, into.next_level);
            into.next_level = at + 1;
            if (into.next_segment > fts5::kLargestSegmentId || at >= fts5::kMaxLevels) return false;
            // May skip levels, which then stay in the structure without segments.
            if (into.structure.levels.size() <= at) into.structure.levels.resize(at + 1);
            new_ids[segment.id] = into.next_segment;
            segment.id = static_cast<std::uint64_t>(into.next_segment++);
            into.structure.levels[at].segments.push_back(segment);
        }
    }
    into.structure.write_counter += structure->write_counter;
    if (into.averages.empty()) into.averages.assign(averages->size(), 0);
    if (into.averages.size() != averages->size()) return false;
    // The record holds totals, the number of rows and the tokens per column, so adding the entries
    // gives the record of the whole.
    for (std::size_t i = 0; i < averages->size(); ++i) into.averages[i] += (*averages)[i];

    {
        auto pages = QV_TRY(Stmt::prepare(db, "SELECT id, block FROM documents_data WHERE id >= ?1 ORDER BY id"));
        // Begins at the first page of segment 1 and so passes over the structure and averages
        // records, which merge_shards() writes once for all shards.
        sqlite3_bind_int64(pages.raw(), 1, fts5::segment_rowid(1, 0));
        auto insert = QV_TRY(Stmt::prepare(index, "INSERT INTO documents_data (id, block) VALUES (?1, ?2)"));
        while (QV_TRY(pages.step())) {
            const std::int64_t rowid = sqlite3_column_int64(pages.raw(), 0);
            const std::int64_t old_id = fts5::segment_of_rowid(rowid);
            if (old_id > fts5::kLargestSegmentId || new_ids[old_id] == 0) return false;
            // The segment id sits in the high bits of the rowid. When segment 1 becomes 3, the
            // rowid grows by 2 << kSegmentIdShift and the bits below, which tell the page, stay as
            // they are.
            sqlite3_bind_int64(insert.raw(), 1, rowid + ((new_ids[old_id] - old_id) << fts5::kSegmentIdShift));
            const std::string_view block = pages.blob(1);
            // Bound without a copy: block belongs to the current row of pages, which stays valid
            // until the next step, after the insert has run.
            sqlite3_bind_blob64(insert.raw(), 2, block.data(), block.size(), SQLITE_STATIC);
            QV_TRY(insert.run());
        }
    }
    {
        auto terms = QV_TRY(Stmt::prepare(db, "SELECT segid, term, pgno FROM documents_idx"));
        auto insert = QV_TRY(Stmt::prepare(index, "INSERT INTO documents_idx (segid, term, pgno) VALUES (?1, ?2, ?3)"));
        while (QV_TRY(terms.step())) {
            const std::int64_t old_id = sqlite3_column_int64(terms.raw(), 0);
            if (old_id < 0 || old_id > fts5::kLargestSegmentId || new_ids[old_id] == 0) return false;
            sqlite3_bind_int64(insert.raw(), 1, new_ids[old_id]);
            // sqlite3_bind_value carries the value over with its type. The page number counts
            // within the segment, so renumbering segid is enough.
            sqlite3_bind_value(insert.raw(), 2, sqlite3_column_value(terms.raw(), 1));
            sqlite3_bind_value(insert.raw(), 3, sqlite3_column_value(terms.raw(), 2));
            QV_TRY(insert.run());
        }
    }
    {
        auto sizes = QV_TRY(Stmt::prepare(db, "SELECT id, sz FROM documents_docsize"));
        auto insert = QV_TRY(Stmt::prepare(index, "INSERT INTO documents_docsize (id, sz) VALUES (?1, ?2)"));
        while (QV_TRY(sizes.step())) {
            // Document ids need no mapping, because each document was indexed under its final
            // rowid. A rowid indexed in two shards would fail here on the table's key.
            sqlite3_bind_int64(insert.raw(), 1, sqlite3_column_int64(sizes.raw(), 0));
            sqlite3_bind_value(insert.raw(), 2, sqlite3_column_value(sizes.raw(), 1));
            QV_TRY(insert.run());
        }
    }
    return true;
}

// Replaces, because the index already has a structure record of its own that merge_shards() has
// read.
Status write_record(sqlite3* index, std::int64_t rowid, const std::string& bytes) {
    auto insert = QV_TRY(Stmt::prepare(index, "INSERT OR REPLACE INTO documents_data (id, block) VALUES (?1, ?2)"));
    sqlite3_bind_int64(insert.raw(), 1, rowid);
    sqlite3_bind_blob64(insert.raw(), 2, bytes.data(), bytes.size(), SQLITE_STATIC);
    return insert.run();
}

}  // namespace

Status SearchFill::State::merge_shards() {
    sqlite3* db = index.raw();
    const auto empty_structure = QV_TRY(data_record(db, fts5::kStructureRowid));
    auto target = empty_structure ? fts5::decode_structure(*empty_structure) : std::nullopt;
    // New segment ids start at 1, so the copy is for an index that has no segment yet; with any
    // level present they could collide.
    if (!target || !target->levels.empty()) return rebuild();
    ShardCopy copy;
    copy.structure.cookie = target->cookie;
    copy.structure.write_counter = target->write_counter;
    // Savepoint: a shard this code cannot read leaves nothing half copied.
    QV_TRY(exec(index, "SAVEPOINT shards"));
    for (std::size_t i = 0; i < shards.size(); ++i) {
        if (!QV_TRY(copy_shard(db, shards[i]->path, copy))) {
            QV_TRY(exec(index, "ROLLBACK TO shards"));
            // ROLLBACK TO undoes the changes but leaves the savepoint open; RELEASE ends it.
            QV_TRY(exec(index, "RELEASE shards"));
            return rebuild();
        }
    }
    QV_TRY(exec(index, "RELEASE shards"));
    while (!copy.structure.levels.empty() && copy.structure.levels.back().segments.empty()) {
        copy.structure.levels.pop_back();
    }
    // Without any indexed document there are no sums, and the index keeps the averages record it
    // has.
    if (!copy.averages.empty()) QV_TRY(write_record(db, fts5::kAveragesRowid, fts5::encode_averages(copy.averages)));
    return write_record(db, fts5::kStructureRowid, fts5::encode_structure(copy.structure));
}

Status SearchFill::State::rebuild() {
    core_logger(kSearchLog)->warn("The full-text index's records have an unknown layout; it is rebuilt on one thread");
    // FTS5 analyses the content rows again inside the same transaction. This needs all of them
    // written and the tokenizer registered on this connection, which begin() did.
    return exec(index, "INSERT INTO documents (documents) VALUES ('rebuild')");
}

SearchFill::SearchFill(std::unique_ptr<State> state) : state_(std::move(state)) {}
SearchFill::SearchFill(SearchFill&&) noexcept = default;
// Assigning over a fill that was not finished destroys its State and so rolls that fill back.
SearchFill& SearchFill::operator=(SearchFill&&) noexcept = default;
SearchFill::~SearchFill() = default;

// Returning an error or nothing destroys state, whose destructor rolls the transaction back. The
// writer lock is then free again for the ordinary writer.
Result<std::optional<SearchFill>> SearchFill::begin(const SearchIndex& index) {
    auto state = std::make_unique<State>();
    state->folder = index.folder();
    base::OpenOptions options;
    options.owner_only = true;
    options.busy_timeout = kBusyTimeout;
    options.synchronous_normal = true;
    options.foreign_keys = false;
    // The file and its table have to exist already; SearchIndex::open() creates them.
    options.create = false;
    options.no_mutex = true;  // one thread at a time: the content stage, then finish()
    auto opened = base::Connection::open(state->folder / kSearchDatabaseName, options);
    if (!opened) return fail_search(opened.error().message);
    state->index = std::move(*opened);
    sqlite3* db = state->index.raw();
    QV_TRY(register_tokenizer(db));
    QV_TRY(exec(state->index, fmt::format("PRAGMA cache_size = -{};", kIndexCacheKib)));
    // Taken before the check for documents: otherwise another writer could add some between the
    // check and the lock.
    QV_TRY(take_search_writer_lock(db));

    {
        auto any = QV_TRY(Stmt::prepare(db, "SELECT EXISTS (SELECT 1 FROM documents_content)"));
        QV_TRY(any.step());
        if (sqlite3_column_int(any.raw(), 0) != 0) return std::optional<SearchFill>();
    }
    if (!QV_TRY(known_format(db))) return std::optional<SearchFill>();
    {
        auto table =
            QV_TRY(Stmt::prepare(db, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'documents'"));
        if (!QV_TRY(table.step())) return std::optional<SearchFill>();
        std::string sql(reinterpret_cast<const char*>(sqlite3_column_text(table.raw(), 0)));
        const auto close = sql.rfind(')');
        if (close == std::string::npos) return std::optional<SearchFill>();
        // The last bracket closes the argument list, so after tokenize = 'quorvane' the new option
        // becomes one more argument. All else in the definition stays the same, as the shard's
        // records have to fit the index.
        sql.insert(close, ", content = ''");
        state->shard_table = std::move(sql);
    }
    // Writes to the table behind FTS5 directly, so no terms are indexed on this connection. c0 to
    // c3 follow the column order of the definition: path, content, language, symbol_names.
    state->content_insert.emplace(
        QV_TRY(Stmt::prepare(db, "INSERT INTO documents_content (id, c0, c1, c2, c3) VALUES (?1, ?2, ?3, ?4, ?5)")));
    return std::optional<SearchFill>(SearchFill(std::move(state)));
}

Status SearchFill::index(std::int64_t rowid, const SearchDocument& document) {
    const std::int64_t started = thread_cpu_ns();
    Shard* shard = QV_TRY(state_->take_shard());
    // The result is kept until the shard is given back and the time is counted, so that a failed
    // insert does not withhold the shard from other threads.
    auto indexed = bind_document(*shard->insert, rowid, document);
    state_->give_back(shard);
    add_seconds(state_->index_ns, started);
    return indexed;
}

// Uses one statement on a connection opened without a mutex, so two calls must not overlap.
Status SearchFill::write_content(std::int64_t rowid, const SearchDocument& document) {
    const std::int64_t started = thread_cpu_ns();
    auto written = bind_document(*state_->content_insert, rowid, document);
    add_seconds(state_->content_ns, started);
    return written;
}

Status SearchFill::finish() {
    State& state = *state_;
    state.content_insert.reset();
    // One slot per shard: each task writes its own element, so the vector needs no lock.
    std::vector<Status> closed(state.shards.size());
    name_pool_workers_here();
    tbb::parallel_for(std::size_t{0}, state.shards.size(), [&](std::size_t i) {
        const std::int64_t started = thread_cpu_ns();
        closed[i] = close_shard(*state.shards[i]);
        add_seconds(state.optimize_ns, started);
    });
    // Looked at once all tasks have ended, so no thread still works on a shard when an error
    // returns from here.
    for (auto& status : closed) QV_TRY(std::move(status));
    const std::int64_t started = thread_cpu_ns();
    QV_TRY(state.merge_shards());
    QV_TRY(checked(state.index.raw(), sqlite3_exec(state.index.raw(), "COMMIT", nullptr, nullptr, nullptr)));
    state.merge_ns = thread_cpu_ns() - started;
    for (auto& shard : state.shards) remove_scratch(shard->path);
    return {};
}

SearchFill::Times SearchFill::times() const {
    // The index and optimize figures add up several threads and can exceed the time that passed:
    // four threads busy for 2 s each give 8.
    const auto seconds = [](std::int64_t ns) { return static_cast<double>(ns) / 1e9; };
    return Times{seconds(state_->index_ns.load()), seconds(state_->content_ns.load()),
                 seconds(state_->optimize_ns.load()), seconds(state_->merge_ns), state_->shards.size()};
}

}  // namespace quorvane::core::detail
