/*
 * Builds the core's errors, giving most of them a label that display() puts before the message.
 * Kinds are coarser than labels: parse, query and serialization errors all have kind Parse and
 * differ by label and, for the first two, by reason.
 */
#include "quorvane/core/core_error.hpp"

#include <utility>

namespace quorvane::core {

namespace {

using K = Error::Kind;

Error make(K kind, std::string message, std::string_view label) {
    return Error(kind, std::move(message)).labelled(label);
}

}  // namespace

Error io_error(std::string message) { return make(K::Io, std::move(message), "I/O error: "); }
Error parse_error(std::string message) {
    return make(K::Parse, std::move(message), "Parse error: ").because(CoreReason::Parse);
}
Error database_error(std::string message) { return make(K::Database, std::move(message), "Database error: "); }
Error search_error(std::string message) {
    return make(K::Internal, std::move(message), "Search index error: ").because(CoreReason::Search);
}
Error unsupported_language(std::string name) {
    // Copied first because name is moved into the message, while the subject needs the same text.
    std::string subject = name;
    return make(K::Unsupported, std::move(name), "Language not supported: ")
        .about(std::move(subject))
        .because(CoreReason::UnsupportedLanguage);
}
Error query_error(std::string message) {
    return make(K::Parse, std::move(message), "Tree-sitter query error: ").because(CoreReason::Query);
}
Error serialization_error(std::string message) { return make(K::Parse, std::move(message), "Serialization error: "); }
Error not_found_error(std::string message) { return make(K::NotFound, std::move(message), "Not found: "); }
// This and the next two carry no label, and default_label() has none for their kinds, so display()
// returns the bare message.
Error refused_error(std::string message) { return Error(K::Refused, std::move(message)); }
Error conflict_error(std::string message) { return Error(K::Conflict, std::move(message)); }
Error other_error(std::string message) { return Error(K::Other, std::move(message)); }

// Used for errors that were built without a label. An unlabelled Parse error reads as a
// serialization error, not as "Parse error: ".
std::string_view default_label(Error::Kind kind) {
    switch (kind) {
        case K::Io:
        case K::PermissionDenied: return "I/O error: ";
        case K::Database: return "Database error: ";
        case K::Parse: return "Serialization error: ";
        case K::NotFound: return "Not found: ";
        default: return "";
    }
}

std::string display(const Error& error) {
    // An error's own label wins. Without one, a Database error with the message "locked" becomes
    // "Database error: locked".
    if (!error.label.empty()) return error.display();
    std::string text(default_label(error.kind));
    text += error.message;
    return text;
}

}  // namespace quorvane::core
