// The full-text index on SQLite FTS5.
#include "quorvane/core/search/search_index.hpp"

#include "core_log.hpp"
#include "quorvane/base/file_io.hpp"
#include "quorvane/base/sqlite.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/core/path.hpp"
#include "search/search_analysis.hpp"
#include "search/search_query.hpp"
#include "search/search_writer_lock.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace quorvane::core {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Keeps documents in an FTS5 table and answers ranked queries over it. SearchIndex holds two
// connections to one database, each behind its own mutex, so a search does not wait for a writer's
// turn. acquire_writer() takes the writer mutex, then the database's write lock, and hands both to
// a SearchWriter. The writer queues deletions and additions and applies them in batches within one
// transaction; commit() makes them visible, and dropping the writer without it rolls back. The
// first fill takes the same database lock through take_search_writer_lock(), so the two exclude
// each other.
const char* const kSearchLog = "quorvane_core::search";

constexpr auto kBusyTimeout = std::chrono::milliseconds(5000);
constexpr auto kWriterLockWait = std::chrono::seconds(5);
constexpr auto kWriterLockWarn = std::chrono::seconds(1);
// With 25 ms between tries and a limit of 5 s, a blocked writer makes about 200 tries at most.
constexpr auto kWriterLockRetry = std::chrono::milliseconds(25);
constexpr unsigned kMaxWriterThreads = 3;
constexpr std::int64_t kWriterMemoryBytes = 50'000'000;
// A writer applies what it was given once the documents waiting reach this
// size (a first build through one writer hands in the whole project).
constexpr std::size_t kQueuedBytesAtMost = 16 * 1024 * 1024;

// The column order matters beyond this file: the first fill writes the content rows by position
// and derives its shards' tables from this definition. IF NOT EXISTS leaves a table that is
// already there as it is.
constexpr const char* kSchema =
    "CREATE VIRTUAL TABLE IF NOT EXISTS documents USING fts5(path, content, language, symbol_names, "
    "tokenize = 'quorvane')";

std::unexpected<Error> fail_search(std::string message) { return fail(search_error(std::move(message))); }

Status exec(base::Connection& conn, std::string_view sql) {
    if (auto status = conn.exec(sql); !status) return fail_search(status.error().message);
    return {};
}

Result<base::Connection> open_connection(const stdfs::path& db_path, bool create) {
    base::OpenOptions options;
    options.create = create;
    options.owner_only = true;  // the project's text, word for word
    options.busy_timeout = kBusyTimeout;
    options.synchronous_normal = true;
    options.foreign_keys = false;
    auto conn = base::Connection::open(db_path, options);
    if (!conn) return fail_search(conn.error().message);
    // Comes before the schema statement, since the table's definition names this tokenizer. It is
    // needed on the reader too, where FTS5 analyses the query strings with it.
    QV_TRY(detail::register_tokenizer(conn->raw()));
    QV_TRY(exec(*conn, kSchema));
    return std::move(*conn);
}

// The writer's share of the machine: at most three sorter threads and the
// memory cap as page cache.
Status tune_writer(base::Connection& conn) {
    // hardware_concurrency() may return 0 when the number is unknown, which the lower bound turns
    // into 1; 8 cores give 3.
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxWriterThreads);
    // The minus sign makes SQLite read the size as KiB: 50,000,000 / 1024 gives 48828.
    return exec(conn, fmt::format("PRAGMA threads = {}; PRAGMA cache_size = -{};", threads, kWriterMemoryBytes / 1024));
}

// A path (or language) query term: the raw field's single term.
std::string raw_term_query(std::string_view field, std::string_view value) {
    // For the path a"b the result is path : "a""b" with the marker right after the opening quote.
    // The marker makes the analyser keep the whole value as one term, so the match is on the full
    // path and not on its words; doubling a quote keeps it inside the string.
    std::string out = std::string(field) + " : \"";
    for (char c : detail::raw_field(value)) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string stored_text(base::Statement& stmt, int col) {
    // A column that holds no text, NULL for one, reads as an empty string.
    if (sqlite3_column_type(stmt.raw(), col) != SQLITE_TEXT) return {};
    std::string text = stmt.column_text(col);
    if (!text.empty() && text.front() == detail::kRawMarker) text.erase(0, 1);
    return text;
}

}  // namespace

struct SearchIndex::Impl {
    stdfs::path folder;
    base::Connection writer;  // used only by SearchWriter
    std::mutex writer_mutex;
    // A connection apart from the writer's, so a search does not see what an open writer has not
    // committed.
    base::Connection reader;
    std::mutex reader_mutex;
};

struct SearchWriter::State {
    // Not owned. The Impl keeps its address when the SearchIndex is moved, but it has to outlive
    // the writer.
    SearchIndex::Impl* index = nullptr;
    // The hold on writer_mutex, from acquire_writer() until commit() succeeds or the writer is
    // destroyed.
    std::unique_lock<std::mutex> turn;
    bool open = false;  // a transaction is open
    // Whether the index held no document when this writer first looked; then
    // only the paths it added itself can have documents to delete.
    std::optional<bool> started_empty;
    // Filled when documents are applied, not when they are queued; those still waiting are found
    // through queued_at.
    std::unordered_set<std::string> added;

    // What the writer was asked and has not applied yet. FTS5 keeps the
    // terms of a transaction in memory in rowid order: deleting a document
    // after a later one went in writes those terms out as a segment of their
    // own (and the segments then cost merges), so documents replaced one by
    // one made a segment each. Applied together, the stored documents go
    // first, in rowid order, then the new ones in the order they came.
    std::vector<std::string> gone;  // paths whose stored documents go
    // The same paths as in gone, for a quick test that keeps a path from being listed twice.
    std::unordered_set<std::string> gone_paths;
    // A withdrawn document leaves an empty slot behind, so that the positions in queued_at stay
    // right.
    std::vector<std::optional<SearchDocument>> queued;
    std::unordered_map<std::string, std::size_t> queued_at;
    // Counts the content of the waiting documents; their paths and symbol names are left out.
    std::size_t queued_bytes = 0;

    base::Connection& conn() { return index->writer; }

    // params tells how many of the four values are bound, from the first on.
    Status run(std::string_view sql, std::string_view a, std::string_view b = {}, std::string_view c = {},
               std::string_view d = {}, int params = 1) {
        auto stmt = conn().prepare(sql);
        if (!stmt) return fail_search(stmt.error().message);
        const std::string_view values[] = {a, b, c, d};
        for (int i = 0; i < params; ++i) {
            if (auto bound = stmt->bind(i + 1, values[i]); !bound) return fail_search(bound.error().message);
        }
        if (auto done = stmt->run(); !done) return fail_search(done.error().message);
        return {};
    }

    // True when the path surely has no document in the index.
    Result<bool> surely_absent(std::string_view path) {
        // Asked once and remembered. add_document() comes through here before it queues anything,
        // so the answer dates from before this writer's first insert.
        if (!started_empty) {
            auto stmt = conn().prepare("SELECT NOT EXISTS(SELECT 1 FROM documents)");
            if (!stmt) return fail_search(stmt.error().message);
            auto row = stmt->step();
            if (!row) return fail_search(row.error().message);
            started_empty = *row && stmt->column<bool>(0);
        }
        // False is the cautious answer: it costs a lookup that may find nothing, while a wrong
        // true would leave an old document beside the new one.
        return *started_empty && !added.contains(std::string(path));
    }

    // Drops the queued document of the path and marks what the index holds
    // of it to go.
    Status forget(const std::string& path) {
        // If a.c is added twice in one batch, slot 0 is emptied here and the second version goes
        // to slot 1, so one row is inserted.
        if (auto at = queued_at.find(path); at != queued_at.end()) {
            queued_bytes -= queued[at->second]->content.size();
            queued[at->second].reset();
            queued_at.erase(at);
        }
        // On a first build a new path ends here without a lookup. A path that an earlier batch of
        // this writer inserted is in added and goes on to be deleted.
        if (gone_paths.contains(path) || QV_TRY(surely_absent(path))) return {};
        gone_paths.insert(path);
        gone.push_back(path);
        return {};
    }

    // The caller has to call forget() for the path first; an older document still queued would
    // otherwise be inserted as well. The document is copied, so the caller's may go away.
    void queue(const SearchDocument& document) {
        queued_at[document.path] = queued.size();
        queued_bytes += document.content.size();
        queued.emplace_back(document);
    }

    // Collects all rowids before apply() deletes the first one, so no query is still reading the
    // table while rows disappear from it.
    Result<std::vector<std::int64_t>> stored_rowids() {
        auto stmt = conn().prepare("SELECT rowid FROM documents WHERE documents MATCH ?1");
        if (!stmt) return fail_search(stmt.error().message);
        std::vector<std::int64_t> rowids;
        for (const auto& path : gone) {
            stmt->reset();
            if (auto bound = stmt->bind(1, raw_term_query("path", path)); !bound) {
                return fail_search(bound.error().message);
            }
            // Reads to the end, as the path's term may match more than one stored document, and
            // all of them go.
            for (;;) {
                auto row = stmt->step();
                if (!row) return fail_search(row.error().message);
                if (!*row) break;
                rowids.push_back(stmt->column<std::int64_t>(0));
            }
        }
        std::sort(rowids.begin(), rowids.end());
        rowids.erase(std::unique(rowids.begin(), rowids.end()), rowids.end());
        return rowids;
    }

    // Applies what is queued: the stored documents of the paths first, in
    // rowid order, then the queued documents.
    Status apply() {
        if (!gone.empty()) {
            const auto rowids = QV_TRY(stored_rowids());
            auto stmt = conn().prepare("DELETE FROM documents WHERE rowid = ?1");
            if (!stmt) return fail_search(stmt.error().message);
            for (const std::int64_t rowid : rowids) {
                stmt->reset();
                if (auto bound = stmt->bind(1, rowid); !bound) return fail_search(bound.error().message);
                if (auto done = stmt->run(); !done) return fail_search(done.error().message);
            }
        }
        for (const auto& document : queued) {
            // Emptied by forget(): the path was deleted or queued again later.
            if (!document) continue;
            // The strings made by raw_field() last until the end of this whole expression, so the
            // views passed on stay valid while run() binds and steps.
            QV_TRY(run("INSERT INTO documents (path, content, language, symbol_names) VALUES (?1, ?2, ?3, ?4)",
                       detail::raw_field(document->path), document->content, detail::raw_field(document->language),
                       document->symbol_names, 4));
            // Needed just for an index that started empty; in the other case surely_absent()
            // answers false without looking at the set.
            if (started_empty.value_or(false)) added.insert(document->path);
        }
        gone.clear();
        // Cleared so that a path can be marked again in the next batch, when the document inserted
        // just now is itself replaced.
        gone_paths.clear();
        queued.clear();
        queued_at.clear();
        queued_bytes = 0;
        return {};
    }

    // Does nothing once the transaction has ended, so it may be called again. It leaves the mutex
    // alone, which is released with the State.
    void rollback() noexcept {
        if (!open) return;
        open = false;
        sqlite3_exec(conn().raw(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
};

namespace detail {

Status take_search_writer_lock(sqlite3* db) {
    const auto start = Clock::now();
    for (;;) {
        // No busy handler here: the wait is ours, so that it can be logged.
        sqlite3_busy_timeout(db, 0);
        // IMMEDIATE takes the write lock now. A plain BEGIN would put that off to the first write,
        // and a busy database would show up in the middle of the work.
        const int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        // Restored after each try, before any of the returns below, so the connection does not
        // leave with a timeout of 0.
        sqlite3_busy_timeout(db, static_cast<int>(kBusyTimeout.count()));
        const auto waited = Clock::now() - start;
        if (rc == SQLITE_OK) {
            if (waited >= kWriterLockWarn) {
                core_logger(kSearchLog)
                    ->warn("search index: waited {}ms for the writer lock",
                           std::chrono::duration_cast<std::chrono::milliseconds>(waited).count());
            }
            return {};
        }
        // Extended codes carry the primary one in the low byte: SQLITE_BUSY_SNAPSHOT is 517, and
        // 517 & 0xff is 5, SQLITE_BUSY.
        const int primary = rc & 0xff;
        if (primary != SQLITE_BUSY && primary != SQLITE_LOCKED) return fail_search(sqlite3_errmsg(db));
        // Checked after the try, so at least one attempt is made and the lock still counts if it
        // is got just past the limit.
        if (waited >= kWriterLockWait) {
            return fail_search(fmt::format("Failed to acquire the index writer lock: {} (waited {}ms)",
                                           sqlite3_errstr(rc),
                                           std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()));
        }
        std::this_thread::sleep_for(kWriterLockRetry);
    }
}

}  // namespace detail

// ---- SearchWriter ----

SearchWriter::SearchWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
SearchWriter::SearchWriter(SearchWriter&&) noexcept = default;
SearchWriter& SearchWriter::operator=(SearchWriter&& other) noexcept {
    if (this != &other) {
        // State has no destructor that ends its transaction, so the writer being replaced is
        // rolled back before its State goes.
        if (state_) state_->rollback();
        state_ = std::move(other.state_);
    }
    return *this;
}
SearchWriter::~SearchWriter() {
    // A writer that was moved from has no State.
    if (state_) state_->rollback();
}

// The stored documents stay until the next apply(); here the path is noted, and a document queued
// for it is dropped.
Status SearchWriter::delete_path(std::string_view path) {
    if (!state_ || !state_->open) return fail_search("the index writer is closed");
    return state_->forget(std::string(path));
}

Status SearchWriter::add_document(const SearchDocument& document) {
    // Makes an addition a replacement, and also turns away a closed writer before state_ is used
    // below.
    QV_TRY(delete_path(document.path));
    state_->queue(document);
    // Applying is not committing: the rows go into the open transaction, which frees the queue's
    // memory, and readers see them after commit().
    if (state_->queued_bytes >= kQueuedBytesAtMost) return state_->apply();
    return {};
}

Status SearchWriter::commit() {
    if (!state_ || !state_->open) return fail_search("the index writer is closed");
    if (auto applied = state_->apply(); !applied) {
        state_->rollback();
        return applied;
    }
    if (sqlite3_exec(state_->conn().raw(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        // Read before the rollback, which would replace the connection's message.
        std::string message = sqlite3_errmsg(state_->conn().raw());
        state_->rollback();
        return fail_search(std::move(message));
    }
    state_->open = false;
    // Frees writer_mutex at once, so another writer can start while this object still exists.
    state_->turn = {};
    return {};
}

// ---- SearchIndex ----

SearchIndex::SearchIndex(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SearchIndex::SearchIndex(SearchIndex&&) noexcept = default;
SearchIndex& SearchIndex::operator=(SearchIndex&&) noexcept = default;
// Defined here because Impl is complete only in this file, and unique_ptr needs the whole type to
// delete it.
SearchIndex::~SearchIndex() = default;

const stdfs::path& SearchIndex::folder() const { return impl_->folder; }

Result<SearchIndex> SearchIndex::open(const stdfs::path& folder) {
    const stdfs::path db_path = folder / kSearchDatabaseName;
    std::error_code ec;
    // With the error_code a failed check counts as a missing file, and the folder is then created
    // or the error reported from there.
    const bool exists = stdfs::is_regular_file(db_path, ec);
    if (!exists) {
        if (auto made = base::ensure_private_dir(folder); !made) return fail(io_error(made.error().message));
    }
    auto impl = std::make_unique<Impl>();
    impl->folder = folder;
    impl->writer = QV_TRY(open_connection(db_path, !exists));
    QV_TRY(tune_writer(impl->writer));
    // Opened second and without the right to create: the writer's connection has made the file and
    // the table by now.
    impl->reader = QV_TRY(open_connection(db_path, false));
    return SearchIndex(std::move(impl));
}

Result<SearchWriter> SearchIndex::acquire_writer() {
    // The mutex comes first because all writers of this object share one connection, where a
    // second BEGIN would fail inside the first one's transaction. This wait has no time limit; the
    // one for the database lock has.
    std::unique_lock turn(impl_->writer_mutex);
    QV_TRY(detail::take_search_writer_lock(impl_->writer.raw()));
    auto state = std::make_unique<SearchWriter::State>();
    state->index = impl_.get();
    state->turn = std::move(turn);
    state->open = true;
    return SearchWriter(std::move(state));
}

Status SearchIndex::add_documents(std::span<const SearchDocument> documents) {
    auto writer = QV_TRY(acquire_writer());
    // An error returns from here and destroys the writer, which rolls back: either all documents
    // go in or none.
    for (const auto& document : documents) QV_TRY(writer.add_document(document));
    return writer.commit();
}

Status SearchIndex::delete_file(std::string_view path) {
    auto writer = QV_TRY(acquire_writer());
    QV_TRY(writer.delete_path(path));
    return writer.commit();
}

Status SearchIndex::delete_paths(std::span<const std::string> paths) {
    // Returns before a writer is acquired, so an empty list does not wait for the lock.
    if (paths.empty()) return {};
    auto writer = QV_TRY(acquire_writer());
    for (const auto& path : paths) QV_TRY(writer.delete_path(path));
    return writer.commit();
}

Result<std::vector<SearchHit>> SearchIndex::search(std::string_view query, std::int64_t limit) {
    std::vector<SearchHit> hits;
    auto expression = detail::translate_query(query);
    if (!expression) {
        // Second attempt for text that is not valid query syntax: foo(bar becomes foo bar. Input
        // made of nothing but such characters, like ((, gives no hits and no error.
        const std::string sanitized(base::trim_unicode_whitespace(sanitize_query(query)));
        if (sanitized.empty()) return hits;
        auto retried = detail::translate_query(sanitized);
        // Reports the error of the query as typed, not that of the cleaned one the user has not
        // seen.
        if (!retried) return fail(parse_error("Query parse error: " + expression.error().message));
        expression = std::move(retried);
    }
    // A query can parse and still leave nothing to look for. The limit is tested because SQLite
    // takes a negative LIMIT as no limit at all.
    if (!*expression || limit <= 0) return hits;

    // Locked before stmt is created, so the statement is destroyed first and the reader connection
    // is not shared while rows are being read.
    std::lock_guard lock(impl_->reader_mutex);
    auto stmt = impl_->reader.prepare(
        "SELECT path, content, language, bm25(documents) FROM documents WHERE documents MATCH ?1 "
        "ORDER BY bm25(documents) LIMIT ?2");
    if (!stmt) return fail_search(stmt.error().message);
    if (auto bound = stmt->bind_all(**expression, limit); !bound) return fail_search(bound.error().message);
    for (;;) {
        auto row = stmt->step();
        if (!row) return fail_search(row.error().message);
        if (!*row) break;
        SearchHit hit;
        hit.path = stored_text(*stmt, 0);
        hit.snippet = snippet_of(stored_text(*stmt, 1));
        hit.language = stored_text(*stmt, 2);
        // FTS5's bm25() is lower for better matches.
        hit.score = static_cast<float>(-stmt->column_double(3));
        hits.push_back(std::move(hit));
    }
    return hits;
}

std::string sanitize_query(std::string_view query) {
    static constexpr std::string_view kSpecial = "!\"#&()*+-/:<>?[\\]^{|}~";
    std::string out(query);
    for (char& c : out) {
        // Replaces byte by byte, which keeps the length and leaves UTF-8 intact, as the listed
        // characters are ASCII and do not occur inside longer sequences. std::vector<int> becomes
        // the words std, vector and int.
        if (kSpecial.find(c) != std::string_view::npos) c = ' ';
    }
    return out;
}

std::string snippet_of(std::string_view content) {
    // Measured in characters, not bytes. The dots are added on top of the limit, so a shortened
    // snippet is three characters longer than kSnippetChars.
    if (base::char_count(content) <= kSnippetChars) return std::string(content);
    std::string out(base::truncate_chars(content, kSnippetChars));
    out += "...";
    return out;
}

}  // namespace quorvane::core
