#pragma once
// The error of the project store, the index build and parsing.
#include <quorvane/base/error.hpp>

#include <string>
#include <string_view>
#include <utility>

namespace quorvane::core {

struct CoreError {
    enum class Kind {
        Io,                   // "I/O error: {}"
        Parse,                // "Parse error: {}"
        Database,             // "Database error: {}"
        Search,               // "Search index error: {}"
        UnsupportedLanguage,  // "Language not supported: {}"
        QueryError,           // "Tree-sitter query error: {}"
        Serialization,        // "Serialization error: {}"
        NotFound,             // "Not found: {}"
        Refused,              // the message alone
        Conflict,             // the message alone
        Other,                // the message alone
    };

    Kind kind = Kind::Other;
    // The inner error's own text (for UnsupportedLanguage: the language name).
    std::string message;

    CoreError() = default;
    CoreError(Kind k, std::string msg) : kind(k), message(std::move(msg)) {}

    // Errors of the foundation libraries travel up through QV_TRY unchanged
    // in text; their kind maps onto the nearest variant here.
    CoreError(const quorvane::Error& error);  // NOLINT(google-explicit-constructor)

    // The display text: the variant's prefix followed by the message, or the
    // message alone for Refused, Conflict and Other.
    std::string display() const;
    const std::string& what() const { return message; }

    // A copy whose message reads "<context>: <message>".
    CoreError with_context(std::string_view context) const;

    static CoreError io(std::string msg) { return {Kind::Io, std::move(msg)}; }
    static CoreError parse(std::string msg) { return {Kind::Parse, std::move(msg)}; }
    static CoreError database(std::string msg) { return {Kind::Database, std::move(msg)}; }
    static CoreError search(std::string msg) { return {Kind::Search, std::move(msg)}; }
    static CoreError unsupported_language(std::string name) {
        return {Kind::UnsupportedLanguage, std::move(name)};
    }
    static CoreError query_error(std::string msg) { return {Kind::QueryError, std::move(msg)}; }
    static CoreError serialization(std::string msg) {
        return {Kind::Serialization, std::move(msg)};
    }
    static CoreError not_found(std::string msg) { return {Kind::NotFound, std::move(msg)}; }
    static CoreError refused(std::string msg) { return {Kind::Refused, std::move(msg)}; }
    static CoreError conflict(std::string msg) { return {Kind::Conflict, std::move(msg)}; }
    static CoreError other(std::string msg) { return {Kind::Other, std::move(msg)}; }
};

// The display text of a kind's prefix ("I/O error: " ...), empty for the kinds
// whose display is the message alone.
std::string_view core_error_prefix(CoreError::Kind kind);

template <typename T>
using CoreResult = quorvane::Result<T, CoreError>;
using CoreStatus = quorvane::Result<void, CoreError>;

inline std::unexpected<CoreError> core_fail(CoreError::Kind kind, std::string message) {
    return std::unexpected<CoreError>(CoreError(kind, std::move(message)));
}

}  // namespace quorvane::core
