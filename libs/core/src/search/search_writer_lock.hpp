#pragma once
// The full-text index's writer lock: SQLite's write lock on the index file,
// taken with BEGIN IMMEDIATE. A writer waits up to five seconds for another
// (in this process or another program) and logs a wait of a second or more.
#include "quorvane/core/core_error.hpp"

struct sqlite3;

namespace quorvane::core::detail {

// Begins the writer's transaction on `db`, waiting as above; a Search error
// when the lock stays busy or the database fails.
Status take_search_writer_lock(sqlite3* db);

}  // namespace quorvane::core::detail
