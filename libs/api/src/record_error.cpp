/*
 * Builds the errors of record operations and turns them into sentences and short codes. A factory
 * fills in just the members its kind needs and leaves the others at their defaults;
 * fmt_record_error reads those same members, so a factory and its case there must change together.
 * record_error_code looks at the kind alone. Record ids from random bytes and the current time as
 * text are made here too.
 */
#include "quorvane/api/record_error.hpp"

#include "quorvane/base/hash.hpp"
#include "quorvane/base/time.hpp"

namespace quorvane::api {

RecordError RecordError::no_collection(std::string name) {
    RecordError e;
    e.kind = Kind::NoCollection;
    e.collection = std::move(name);
    return e;
}

RecordError RecordError::not_found(std::string collection, std::string id) {
    RecordError e;
    e.kind = Kind::NotFound;
    e.collection = std::move(collection);
    e.id = std::move(id);
    return e;
}

RecordError RecordError::refused(RecordProblems problems) {
    RecordError e;
    e.kind = Kind::Refused;
    e.problems = std::move(problems);
    return e;
}

RecordError RecordError::taken(std::string collection, std::string field) {
    RecordError e;
    e.kind = Kind::Taken;
    e.collection = std::move(collection);
    e.field = std::move(field);
    return e;
}

namespace {
// Shared by the kinds that carry a finished sentence instead of names to build one from.
RecordError with_message(RecordError::Kind kind, std::string message) {
    RecordError e;
    e.kind = kind;
    e.message = std::move(message);
    return e;
}
}  // namespace

RecordError RecordError::bad_query(std::string message) { return with_message(Kind::BadQuery, std::move(message)); }
RecordError RecordError::sign_in_first(std::string message) {
    return with_message(Kind::SignInFirst, std::move(message));
}
RecordError RecordError::not_allowed(std::string message) { return with_message(Kind::NotAllowed, std::move(message)); }
RecordError RecordError::store_failed(std::string message) {
    return with_message(Kind::StoreFailed, std::move(message));
}

std::string fmt_record_error(const RecordError& error) {
    using K = RecordError::Kind;
    switch (error.kind) {
    case K::NoCollection:
        return "there is no collection \"" + error.collection + "\"";
    case K::NotFound:
        return "there is no record \"" + error.id + "\" in " + error.collection;
    case K::Refused: {
        // Joins the problems in the container's order: a required title and a bad price give "the
        // record was refused (title: is required; price: must be a number)".
        std::string list;
        for (const auto& [name, message] : error.problems) {
            if (!list.empty()) list += "; ";
            list += name + ": " + message;
        }
        return "the record was refused (" + list + ")";
    }
    case K::Taken:
        return "another record in " + error.collection + " already has this " + error.field;
    // The kinds made by with_message land here, so their text is passed on unchanged.
    default:
        return error.message;
    }
}

std::string record_error_code(const RecordError& error) {
    using K = RecordError::Kind;
    switch (error.kind) {
    case K::NoCollection: return "no_collection";
    case K::NotFound: return "not_found";
    case K::Refused: return "invalid";
    case K::Taken: return "taken";
    case K::BadQuery: return "bad_query";
    case K::SignInFirst: return "sign_in_first";
    case K::NotAllowed: return "not_allowed";
    case K::StoreFailed: return "internal";
    }
    // Reached only if kind holds a value outside the enum; it then counts as an internal failure.
    return "internal";
}

std::string record_id_from_bytes(const unsigned char (&bytes)[10]) {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
    // 80 bits as two words, the first byte most significant.
    unsigned __int128 n = 0;
    // Each step makes room for eight bits, so after ten bytes the first one sits at the top and
    // the last at the bottom.
    for (unsigned char b : bytes) n = (n << 8) | b;
    std::string id(16, 'a');
    // Sixteen characters of five bits use up the 80 bits exactly. The lowest bits come first: nine
    // zero bytes and a last byte of 33 (binary 1 00001) give "bb" and fourteen "a".
    for (int i = 0; i < 16; ++i) id[i] = kAlphabet[static_cast<unsigned>((n >> (5 * i)) & 31u)];
    return id;
}

Result<std::string> new_record_id() {
    // Failing to get random bytes is passed to the caller; no id is made from anything weaker.
    auto random = QV_TRY(base::try_random_bytes(10));
    unsigned char bytes[10];
    for (int i = 0; i < 10; ++i) bytes[i] = random[i];
    return record_id_from_bytes(bytes);
}

std::string now_text() { return base::now_rfc3339_millis(); }

}  // namespace quorvane::api
