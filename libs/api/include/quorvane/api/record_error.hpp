#pragma once
// The error of every record operation of a project's API, and the two stamps
// every layer shares: record ids and the one time-stamp form.
#include <map>
#include <string>
#include <variant>

#include "quorvane/base/error.hpp"

namespace quorvane::api {

// A refused body: one message per field or body key, ordered by name.
using RecordProblems = std::map<std::string, std::string>;

struct RecordError {
    enum class Kind { NoCollection, NotFound, Refused, Taken, BadQuery, SignInFirst, NotAllowed, StoreFailed };
    Kind kind = Kind::StoreFailed;
    std::string collection;  // NoCollection, NotFound, Taken
    std::string id;          // NotFound
    std::string field;       // Taken
    std::string message;     // BadQuery, SignInFirst, NotAllowed, StoreFailed
    RecordProblems problems; // Refused

    static RecordError no_collection(std::string name);
    static RecordError not_found(std::string collection, std::string id);
    static RecordError refused(RecordProblems problems);
    static RecordError taken(std::string collection, std::string field);
    static RecordError bad_query(std::string message);
    static RecordError sign_in_first(std::string message);
    static RecordError not_allowed(std::string message);
    static RecordError store_failed(std::string message);
    static RecordError store_failed(const Error& error) { return store_failed(error.message); }
};

// The error's text ("there is no record \"x\" in posts", ...).
std::string fmt_record_error(const RecordError& error);
// The short answer word of each kind (no_collection, not_found, invalid,
// taken, bad_query, sign_in_first, not_allowed, internal).
std::string record_error_code(const RecordError& error);

template <typename T>
using RecordResult = Result<T, RecordError>;

// 16 letters of "abcdefghijklmnopqrstuvwxyz234567" from 10 random bytes, the
// lowest five bits first. A failing random source ends the one operation
// (its caller answers the internal failure), never the process.
Result<std::string> new_record_id();
// The id that ten given bytes make (the first byte most significant).
std::string record_id_from_bytes(const unsigned char (&bytes)[10]);
// The current UTC time as 2026-12-11T09:30:00.000Z.
std::string now_text();

}  // namespace quorvane::api
