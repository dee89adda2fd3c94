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
#include <utility>

#include "quorvane/base/error.hpp"

namespace quorvane::server {

struct ConversationError {
    enum class Kind : std::uint8_t {
        NotFound,      // a folder or record that is not there
        InvalidInput,  // an id or value the store refuses
        Conflict,      // the id is taken by another project's record
        Stale,         // a save named a revision another save has since replaced
        Busy,          // SQLite stayed busy or locked past the 5 s wait
        Other,
    };

    Kind kind = Kind::Other;
    std::string message;

    ConversationError() = default;
    ConversationError(Kind k, std::string m) : kind(k), message(std::move(m)) {}
    // A SQLite error of the base layer: conversations_db_error. Implicit so
    // that QV_TRY passes database failures up with their store sentence.
    ConversationError(const Error& sqlite_error);  // NOLINT(google-explicit-constructor)
};

template <typename T>
using ConversationResult = quorvane::Result<T, ConversationError>;
using ConversationStatus = ConversationResult<void>;

// Busy for SQLite's busy and locked results, Other for the rest, both with
// "conversations db: {}" and SQLite's text.
ConversationError conversations_db_error(const Error& sqlite_error);

// The id unchanged when it is not empty and holds no '/', no '\', no ".."
// and no NUL; otherwise InvalidInput "invalid conversation id: {}" with the
// id quoted and escaped (the one sentence for conversation, task, spawn and
// message ids).
ConversationResult<std::string> plain_file_name(std::string_view id);

}  // namespace quorvane::server
