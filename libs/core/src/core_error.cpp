#include "quorvane/core/core_error.hpp"

namespace quorvane::core {

namespace {

CoreError::Kind kind_from_base(quorvane::Error::Kind kind) {
    using B = quorvane::Error::Kind;
    using K = CoreError::Kind;
    switch (kind) {
        case B::Io:
        case B::PermissionDenied: return K::Io;
        case B::Database: return K::Database;
        case B::Parse: return K::Serialization;
        case B::NotFound: return K::NotFound;
        case B::Conflict:
        case B::AlreadyExists: return K::Conflict;
        case B::InvalidInput: return K::Refused;
        default: return K::Other;
    }
}

}  // namespace

CoreError::CoreError(const quorvane::Error& error)
    : kind(kind_from_base(error.kind)), message(error.message) {}

std::string_view core_error_prefix(CoreError::Kind kind) {
    using K = CoreError::Kind;
    switch (kind) {
        case K::Io: return "I/O error: ";
        case K::Parse: return "Parse error: ";
        case K::Database: return "Database error: ";
        case K::Search: return "Search index error: ";
        case K::UnsupportedLanguage: return "Language not supported: ";
        case K::QueryError: return "Tree-sitter query error: ";
        case K::Serialization: return "Serialization error: ";
        case K::NotFound: return "Not found: ";
        case K::Refused:
        case K::Conflict:
        case K::Other: return "";
    }
    return "";
}

std::string CoreError::display() const {
    std::string text(core_error_prefix(kind));
    text += message;
    return text;
}

CoreError CoreError::with_context(std::string_view context) const {
    std::string text(context);
    text += ": ";
    text += message;
    return CoreError(kind, std::move(text));
}

}  // namespace quorvane::core
