#pragma once
// Helpers for the store's SQL: SQLite failures become Database errors, and
// multi-row writes own a transaction only when none is open.
#include "quorvane/base/sqlite.hpp"
#include "quorvane/core/core_error.hpp"

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace quorvane::core::detail {

// Every SQLite failure of a store operation is a Database error carrying
// SQLite's own text.
template <typename T>
Result<T> db(quorvane::Result<T> result) {
    if (!result) return std::unexpected(database_error(result.error().message));
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*result);
    }
}

// Unwraps a base SQLite result or returns it as a Database error.
#define QV_DB(expr) QV_TRY(::quorvane::core::detail::db(expr))

// The ids of the relations named by the parameter P (as "?1"), for a
// statement's `r.id IN (...)`: the waiting and possibly aliased ones from the
// waiting-name index, the others (their target's name is theirs) through the
// symbols of the name and the target index.
#define QV_RELATION_IDS_NAMED(P)                                                                    \
    "SELECT id FROM relations WHERE target_name = " P                                               \
    " AND (target_id IS NULL OR may_alias <> 0) "                                                   \
    "UNION ALL SELECT n.id FROM symbols t JOIN relations n ON n.target_id = t.id WHERE t.name = " P \
    " AND n.target_name = " P " AND n.may_alias = 0"

// The files of a go-to-definition request (?1): stored under the path itself
// or under one that ends in "/" and it. Compared byte for byte in letter
// case; no LIKE, so '%' and '_' in a path are plain text.
#define QV_REQUEST_FILES_WHERE "(path = ?1 OR substr(path, -length(?1) - 1) = '/' || ?1)"

// The relations written in the request's files (src: their source symbols,
// r: the relations), reached from the few files through the file and source
// indexes: a statement that filtered every relation by its file's path read
// the whole relations table for one place (about a second on 20,000 files).
#define QV_REQUEST_FILE_RELATIONS(COLUMNS)                                                   \
    "WITH request_files AS MATERIALIZED (SELECT id FROM files WHERE " QV_REQUEST_FILES_WHERE \
    ")\n"                                                                                    \
    "SELECT " COLUMNS                                                                        \
    " FROM request_files rf CROSS JOIN symbols src ON src.file_id = rf.id\n"                 \
    "CROSS JOIN relations r ON r.source_id = src.id\n"

// Whether the connection is inside a transaction.
bool in_transaction(const base::Connection& conn);

// Begins a transaction that holds the write lock of the connection's main
// database (the index) from its start, as "BEGIN IMMEDIATE" does, but not
// those of the databases attached beside it: "BEGIN IMMEDIATE" locks every
// attached file, and the index build's long batches on a connection of its
// own then kept the server from writing the user's state (tabs, UI state)
// until they committed, or for good once its busy time-out ran out. An
// attached file is locked when the transaction first writes it.
Result<base::Transaction> begin_index_write(base::Connection& conn);

// The same on the bare connection, for a writer that commits or rolls back
// with statements of its own (the watcher's group of changes). The state
// files stay unlocked until a write of the transaction goes to one of them.
Status begin_index_writes(base::Connection& conn);

// A write that spans several rows: begins "BEGIN IMMEDIATE" when the
// connection is in autocommit mode, else joins the open transaction and
// neither commits nor rolls it back. An owned transaction that is not
// committed is rolled back when the scope ends. `begin_index` is the same
// for the writes of the index's rows (the build's, and the row writers of
// the store on any connection), which take the index file's lock alone
// (begin_index_write); `begin` is for the writes of the state files.
class WriteScope {
public:
    static Result<WriteScope> begin(base::Connection& conn);
    static Result<WriteScope> begin_index(base::Connection& conn);

    WriteScope(WriteScope&&) noexcept = default;
    WriteScope& operator=(WriteScope&&) noexcept = default;

    // Commits when this scope owns the transaction.
    Status commit();
    bool owns_transaction() const { return tx_.has_value() && tx_->active(); }

private:
    WriteScope() = default;
    std::optional<base::Transaction> tx_;
};

// Runs `sorts` (the CREATE INDEX statements of a bulk build) with SQLite's
// sorter taking the keys in runs of a few MiB, each sorted by a helper
// thread and spilled to a temporary file, then merged, and puts the page
// cache size, the temporary store and the helper threads of the connection
// back after. The sorter's runs are as large as the main page cache; in one
// run of the build's 128 MiB cache (or in memory, as with temp_store
// MEMORY) every comparison of a sort of millions of keys misses the
// processor's caches.
Status run_index_sorts(base::Connection& conn, const std::function<Status()>& sorts);

// Reads every row of a statement with `read(stmt)` into a vector.
template <typename Row, typename Read>
Result<std::vector<Row>> collect_rows(base::Statement& stmt, Read&& read) {
    std::vector<Row> rows;
    for (;;) {
        const bool has_row = QV_DB(stmt.step());
        if (!has_row) break;
        rows.push_back(QV_TRY(read(stmt)));
    }
    return rows;
}

}  // namespace quorvane::core::detail
