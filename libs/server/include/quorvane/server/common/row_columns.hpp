#pragma once
// One way to read a row into a record: name the record's members in the
// order of the SELECT, and each column is read into its member by the
// store's own strict reader for the member's type.
//
//   QV_TRY(read_columns_from(0, read, task.task_id, task.intent, task.tokens));   // columns 0, 1, 2
#include "quorvane/base/error.hpp"

namespace quorvane::server {

// Reads columns first, first + 1, ... into `members` in order with
// `read(col, member)` (a Status); the first column that fails stops the read
// with its error.
template <typename Read, typename... Members>
Status read_columns_from(int first, const Read& read, Members&... members) {
    int col = first;
    Status status = ok();
    (void)(((status = read(col++, members)).has_value() && ...));
    return status;
}

}  // namespace quorvane::server
