#include "store/store_sql.hpp"

#include <sqlite3.h>

namespace quorvane::core::detail {

bool in_transaction(const base::Connection& conn) {
    return static_cast<bool>(conn) && conn.raw() != nullptr && sqlite3_get_autocommit(conn.raw()) == 0;
}

CoreResult<WriteScope> WriteScope::begin(base::Connection& conn) {
    WriteScope scope;
    if (!in_transaction(conn)) {
        scope.tx_.emplace(QV_DB(base::Transaction::begin(conn, base::TransactionKind::Immediate)));
    }
    return scope;
}

CoreStatus WriteScope::commit() {
    if (!owns_transaction()) return {};
    return db(tx_->commit());
}

}  // namespace quorvane::core::detail
