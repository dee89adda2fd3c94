#pragma once
// The one error value of the conversation store (conversations.db) and the
// check of ids that come from outside.
//
//   auto id = QV_TRY(plain_file_name(request_id));   // InvalidInput "invalid conversation id: \"a\\\\b\""
//   QV_TRY(statement.run());                          // a SQLite error becomes "conversations db: ..."
//
// A sentence never names a folder or file of the machine: database failures
// carry SQLite's own text, file-system failures the system's sentence only.
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "quorvane/base/error.hpp"

namespace quorvane::server {

// The store fails with quorvane::Error: NotFound (a folder or record that is
// not there), InvalidInput (an id or value the store refuses), Conflict (the
// id is taken by another project's record), Stale (a save named a revision
// another save has since replaced), Busy (SQLite stayed busy or locked past
// the 5 s wait) or Other.

// Busy for SQLite's busy and locked results, Other for the rest, both with
// "conversations db: {}" and SQLite's text.
Error conversations_db_error(const Error& sqlite_error);

// A step on conversations.db: its value, or its error as the store words it.
template <typename R>
std::remove_cvref_t<R> in_conversations_db(R&& step) {
    if (!step) return std::unexpected(conversations_db_error(step.error()));
    return std::forward<R>(step);
}

}  // namespace quorvane::server

// QV_TRY for a step on conversations.db: unwraps it, or returns its error as
// conversations_db_error words it ("conversations db: ...").
#define QV_TRY_DB(expr) QV_TRY(::quorvane::server::in_conversations_db(expr))

namespace quorvane::server {

// The id unchanged when it is not empty and holds no '/', no '\', no ".."
// and no NUL; otherwise InvalidInput "invalid conversation id: {}" with the
// id quoted and escaped (the one sentence for conversation, task, spawn and
// message ids).
Result<std::string> plain_file_name(std::string_view id);

}  // namespace quorvane::server
