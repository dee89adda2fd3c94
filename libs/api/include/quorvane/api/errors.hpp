#pragma once
// The project API's finer cases of quorvane::Error, and the builders that
// word them. Every record, account and definition operation fails with a
// quorvane::Error whose reason is one of ApiReason and whose message is the
// finished sentence ("there is no record \"x\" in posts", ...); the answer
// table in failure.cpp turns the reason into the API's own status and answer
// word.
//
// Extra data rides in the error's own fields:
//   refused records and accounts  causes: the problems as name, message pairs
//                                 (read back with refused_problems)
//   a taken record field          subject: the collection, detail: the field
//   a record that is not there    subject: the collection, detail: the id
//   an endpoint host's refusal    code: its status, detail: its answer word
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/base/error.hpp"

namespace quorvane::api {

// A refused body: one message per field or body key, ordered by name.
using RecordProblems = std::map<std::string, std::string>;

enum class ApiReason : std::uint16_t {
    // records
    NoCollection = 1,
    RecordNotFound,
    RecordRefused,
    RecordTaken,
    BadQuery,
    SignInFirst,
    NotAllowed,
    StoreFailed,
    // accounts and sessions
    NoSignIn,
    SignUpClosed,
    AccountRefused,
    EmailTaken,
    WrongCredentials,
    TooManyTries,
    SignedOut,
    UserNotFound,
    Hashing,
    AccountStore,
    Busy,
    // the definition and its data files
    DefinitionProblems,
    ApplyBlocked,
    ApplyStoreFailed,
    StepFailed,
    DataFolder,
    DataFile,
    NoFolder,
    // a failure that carries its own status and answer word (endpoint host)
    Answered,
};
constexpr std::uint16_t error_area(ApiReason) { return 14; }

// The sentence of a full work gate (the Busy reason and the 503 answer).
inline constexpr std::string_view kBusySentence = "the API is busy with other requests; try again in a moment";

// -- records --
Error record_no_collection(std::string name);
Error record_not_found(std::string collection, std::string id);
Error record_refused(RecordProblems problems);
Error record_taken(std::string collection, std::string field);
Error record_bad_query(std::string message);
Error record_sign_in_first(std::string message);
Error record_not_allowed(std::string message);
Error record_store_failed(std::string message);
inline Error record_store_failed(const Error& error) { return record_store_failed(error.message); }

// -- accounts: every reason from NoSignIn to Busy but AccountRefused; `text`
// is the searched name (UserNotFound) or the failure underneath (Hashing,
// AccountStore). --
Error auth_error(ApiReason reason, std::string text = {});
Error account_refused(RecordProblems problems);

// -- the definition --
Error apply_blocked(const std::vector<std::string>& blocked);
Error apply_store_failed(const Error& error);
Error apply_step_failed(const std::string& step, const std::string& message);
Error data_folder_error(const std::string& message);
Error data_file_error(const std::string& message);
Error no_folder_error();

// An endpoint host's failure with its own status and answer word.
Error answered_error(Error::Kind kind, std::uint16_t status, std::string word, std::string message);

// The refused fields of a RecordRefused or AccountRefused error (empty for
// any other).
RecordProblems refused_problems(const Error& error);

}  // namespace quorvane::api
