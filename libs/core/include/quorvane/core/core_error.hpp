#pragma once
// The errors of the project store, the index build and parsing: quorvane::Error
// values with the label each case has always shown before its sentence.
//
//   io_error              Kind::Io            "I/O error: {}"
//   parse_error           Kind::Parse         "Parse error: {}"              (CoreReason::Parse)
//   database_error        Kind::Database      "Database error: {}"
//   search_error          Kind::Internal      "Search index error: {}"       (CoreReason::Search)
//   unsupported_language  Kind::Unsupported   "Language not supported: {}"   (CoreReason::UnsupportedLanguage)
//   query_error           Kind::Parse         "Tree-sitter query error: {}"  (CoreReason::Query)
//   serialization_error   Kind::Parse         "Serialization error: {}"
//   not_found_error       Kind::NotFound      "Not found: {}"
//   refused_error         Kind::Refused       the sentence alone
//   conflict_error        Kind::Conflict      the sentence alone
//   other_error           Kind::Other         the sentence alone
//
// The foundation's errors travel up through QV_TRY unchanged; `display()`
// below shows them with the label of their kind, as the store always has.
#include <quorvane/base/error.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane::core {

// The store's finer cases, for the kinds several of them share.
enum class CoreReason : std::uint16_t {
    Parse = 1,            // a text of ours did not parse (as opposed to a record that did not read)
    Search,               // the full-text index failed
    UnsupportedLanguage,  // no grammar for the language (the subject names it)
    Query,                // a tree-sitter query did not compile
};
constexpr std::uint16_t error_area(CoreReason) { return 1; }

Error io_error(std::string message);
Error parse_error(std::string message);
Error database_error(std::string message);
Error search_error(std::string message);
Error unsupported_language(std::string name);
Error query_error(std::string message);
Error serialization_error(std::string message);
Error not_found_error(std::string message);
Error refused_error(std::string message);
Error conflict_error(std::string message);
Error other_error(std::string message);

// The label the store shows before an error of `kind` that carries none of its
// own (an error of the foundation): "I/O error: ", "Database error: ",
// "Serialization error: ", "Not found: ", or nothing.
std::string_view default_label(Error::Kind kind);

// The error's sentence as the store shows it: its label, or its kind's
// default label, followed by the message.
std::string display(const Error& error);

}  // namespace quorvane::core
