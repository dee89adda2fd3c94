#include "quorvane/server/conversations/conversation_error.hpp"

#include "quorvane/base/text.hpp"

namespace quorvane::server {

ConversationError::ConversationError(const Error& sqlite_error) : ConversationError(conversations_db_error(sqlite_error)) {}

ConversationError conversations_db_error(const Error& sqlite_error) {
    // The base layer reports SQLITE_BUSY and SQLITE_LOCKED as Timeout.
    using Kind = ConversationError::Kind;
    const Kind kind = sqlite_error.kind == Error::Kind::Timeout ? Kind::Busy : Kind::Other;
    return ConversationError(kind, "conversations db: " + sqlite_error.message);
}

ConversationResult<std::string> plain_file_name(std::string_view id) {
    const bool plain = !id.empty() && id.find('/') == std::string_view::npos &&
                       id.find('\\') == std::string_view::npos && id.find("..") == std::string_view::npos &&
                       id.find('\0') == std::string_view::npos;
    if (!plain)
        return std::unexpected(
            ConversationError(ConversationError::Kind::InvalidInput, "invalid conversation id: " + base::debug_quoted(id)));
    return std::string(id);
}

}  // namespace quorvane::server
