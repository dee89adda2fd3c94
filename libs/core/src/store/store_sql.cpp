#include "store/store_sql.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

namespace quorvane::core::detail {

bool in_transaction(const base::Connection& conn) {
    return static_cast<bool>(conn) && conn.raw() != nullptr && sqlite3_get_autocommit(conn.raw()) == 0;
}

Result<WriteScope> WriteScope::begin(base::Connection& conn) {
    WriteScope scope;
    if (!in_transaction(conn)) {
        scope.tx_.emplace(QV_DB(base::Transaction::begin(conn, base::TransactionKind::Immediate)));
    }
    return scope;
}

Result<base::Transaction> begin_index_write(base::Connection& conn) {
    auto tx = QV_DB(base::Transaction::begin(conn, base::TransactionKind::Deferred));
    // A write statement takes its database's write lock (waiting out the
    // busy time-out) before it looks at any row, even when it changes none.
    QV_DB(conn.exec("DELETE FROM main.metadata WHERE 0"));
    return tx;
}

Status begin_index_writes(base::Connection& conn) {
    QV_DB(conn.exec("BEGIN"));
    if (auto locked = conn.exec("DELETE FROM main.metadata WHERE 0"); !locked) {
        (void)conn.exec("ROLLBACK");
        return db(std::move(locked));
    }
    return {};
}

Result<WriteScope> WriteScope::begin_index(base::Connection& conn) {
    WriteScope scope;
    if (!in_transaction(conn)) scope.tx_.emplace(QV_TRY(begin_index_write(conn)));
    return scope;
}

Status WriteScope::commit() {
    if (!owns_transaction()) return {};
    return db(tx_->commit());
}

namespace {

// The sorter's run: 2 MiB of keys sorted the fastest (about 30% faster than
// 64 or 128 MiB for the relation indexes of a large project), and holds the
// least memory.
constexpr int kSortRunKib = 2048;

// Helper threads sort the runs while the connection's thread reads the
// table and merges: the target index of the large project's relations
// 2.5-2.9 s instead of 3.5-3.9 s on a loaded machine (4 and 8 alike).
constexpr int kSortHelperThreads = 4;

Result<std::int64_t> pragma_value(base::Connection& conn, const char* sql) {
    auto stmt = QV_DB(conn.prepare_uncached(sql));
    if (!QV_DB(stmt.step())) return std::unexpected(database_error(fmt::format("{} gave no value", sql)));
    return stmt.column<std::int64_t>(0);
}

}  // namespace

Status run_index_sorts(base::Connection& conn, const std::function<Status()>& sorts) {
    const std::int64_t cache = QV_TRY(pragma_value(conn, "PRAGMA main.cache_size"));
    const std::int64_t temp_store = QV_TRY(pragma_value(conn, "PRAGMA temp_store"));
    const std::int64_t threads = QV_TRY(pragma_value(conn, "PRAGMA threads"));
    QV_DB(conn.exec(fmt::format("PRAGMA main.cache_size = -{}; PRAGMA temp_store = FILE; PRAGMA threads = {};",
                                kSortRunKib, kSortHelperThreads)));
    Status sorted = sorts();
    auto restored = db(conn.exec(fmt::format(
        "PRAGMA main.cache_size = {}; PRAGMA temp_store = {}; PRAGMA threads = {};", cache, temp_store, threads)));
    QV_TRY(std::move(sorted));
    return restored;
}

}  // namespace quorvane::core::detail
