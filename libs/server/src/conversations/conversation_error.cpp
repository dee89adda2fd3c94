/*
 * Maps database failures to conversation errors and refuses ids that do not fit as a plain file
 * name.
 */
#include "quorvane/server/conversations/conversation_error.hpp"

#include "quorvane/base/text.hpp"

namespace quorvane::server {

// A lock held elsewhere becomes Busy, so callers can tell it from other failures.
Error conversations_db_error(const Error& sqlite_error) {
    // The base layer reports SQLITE_BUSY and SQLITE_LOCKED as Timeout.
    const Error::Kind kind = sqlite_error.kind == Error::Kind::Timeout ? Error::Kind::Busy : Error::Kind::Other;
    return Error(kind, "conversations db: " + sqlite_error.message);
}

// Returns the id unchanged or refuses it. Two dots in a row are enough: "a.b" passes, "a..b" does
// not.
Result<std::string> plain_file_name(std::string_view id) {
    const bool plain = !id.empty() && id.find('/') == std::string_view::npos &&
                       id.find('\\') == std::string_view::npos && id.find("..") == std::string_view::npos &&
                       id.find('\0') == std::string_view::npos;
    if (!plain)
        return std::unexpected(Error(Error::Kind::InvalidInput, "invalid conversation id: " + base::debug_quoted(id)));
    return std::string(id);
}

}  // namespace quorvane::server
