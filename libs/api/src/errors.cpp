/*
 * Builds the API's errors through api_error, which joins a kind, a reason and a sentence. The
 * reason is what failure_of and failure_code match on to choose an answer, so a changed reason
 * changes what the client gets. Further data rides along in the error: a subject, a detail, or a
 * list of causes. Field problems are stored as causes by with_problems and read back by
 * refused_problems, so those two must agree on the layout.
 */
#include "quorvane/api/errors.hpp"

namespace quorvane::api {

namespace {

Error api_error(Error::Kind kind, ApiReason reason, std::string message) {
    return Error(kind, std::move(message)).because(reason);
}

// "a: is required; b: is not a number": the problems in name order.
std::string problem_list(const RecordProblems& problems) {
    std::string list;
    for (const auto& [name, message] : problems) {
        if (!list.empty()) list += "; ";
        list += name + ": " + message;
    }
    return list;
}

// Flattens the problems into name, message, name, message. A single problem "a: is required"
// becomes the two causes "a" and "is required".
Error with_problems(Error error, const RecordProblems& problems) {
    for (const auto& [name, message] : problems) {
        error.causes.push_back(name);
        error.causes.push_back(message);
    }
    return error;
}

}  // namespace

// The sentence copies the name before the chained about() takes it by move.
Error record_no_collection(std::string name) {
    return api_error(Error::Kind::NotFound, ApiReason::NoCollection, "there is no collection \"" + name + "\"")
        .about(std::move(name));
}

Error record_not_found(std::string collection, std::string id) {
    // Built ahead of the return because both strings are moved into the error there.
    std::string sentence = "there is no record \"" + id + "\" in " + collection;
    return api_error(Error::Kind::NotFound, ApiReason::RecordNotFound, std::move(sentence))
        .about(std::move(collection))
        .detailed(std::move(id));
}

Error record_refused(RecordProblems problems) {
    // The problems are written twice: in the sentence for a person to read, and as causes from
    // which failure_of fills the answer's fields.
    return with_problems(api_error(Error::Kind::InvalidInput, ApiReason::RecordRefused,
                                   "the record was refused (" + problem_list(problems) + ")"),
                         problems);
}

Error record_taken(std::string collection, std::string field) {
    std::string sentence = "another record in " + collection + " already has this " + field;
    // The detail must stay the field's name, since answer_fields uses it as the key in the answer.
    return api_error(Error::Kind::AlreadyExists, ApiReason::RecordTaken, std::move(sentence))
        .about(std::move(collection))
        .detailed(std::move(field));
}

Error record_bad_query(std::string message) {
    return api_error(Error::Kind::InvalidInput, ApiReason::BadQuery, std::move(message));
}
Error record_sign_in_first(std::string message) {
    return api_error(Error::Kind::PermissionDenied, ApiReason::SignInFirst, std::move(message));
}
Error record_not_allowed(std::string message) {
    return api_error(Error::Kind::PermissionDenied, ApiReason::NotAllowed, std::move(message));
}
// StoreFailed has no row in the answer table, so this message goes to stderr and the client gets a
// general sentence.
Error record_store_failed(std::string message) {
    return api_error(Error::Kind::Database, ApiReason::StoreFailed, std::move(message));
}

// Most reasons have a fixed sentence and ignore the text. It is used as the user's name for
// UserNotFound, as the cause for Hashing and as the whole message in the default case.
Error auth_error(ApiReason reason, std::string text) {
    using R = ApiReason;
    using K = Error::Kind;
    switch (reason) {
        case R::NoSignIn: return api_error(K::Unsupported, reason, "this API has no sign-in");
        case R::SignUpClosed: return api_error(K::Refused, reason, "accounts are made by this app's owner, not here");
        case R::EmailTaken: return api_error(K::AlreadyExists, reason, "there is already an account with this email");
        // The same sentence covers an unknown email and a wrong password, so it does not tell
        // which one failed.
        case R::WrongCredentials: return api_error(K::PermissionDenied, reason, "the email or the password is wrong");
        case R::TooManyTries:
            return api_error(K::Refused, reason,
                             "too many wrong tries for this email; wait a few minutes and try again");
        case R::SignedOut: return api_error(K::PermissionDenied, reason, "this sign-in has ended; sign in again");
        case R::UserNotFound: return api_error(K::NotFound, reason, "there is no user \"" + text + "\"").about(text);
        case R::Hashing: return api_error(K::Internal, reason, "the password could not be kept: " + text);
        case R::Busy: return api_error(K::Busy, reason, std::string(kBusySentence));
        // A reason not listed above is replaced by AccountStore instead of being passed on, and so
        // ends as an internal failure.
        default: return api_error(K::Database, R::AccountStore, std::move(text));
    }
}

Error account_refused(RecordProblems problems) {
    return with_problems(api_error(Error::Kind::InvalidInput, ApiReason::AccountRefused,
                                   "the account was refused (" + problem_list(problems) + ")"),
                         problems);
}

// The sentence lists the blocked changes one per line, and the causes keep them apart for code
// that needs them singly.
Error apply_blocked(const std::vector<std::string>& blocked) {
    std::string lines;
    for (const auto& b : blocked) lines += (lines.empty() ? "" : "\n") + b;
    Error error =
        api_error(Error::Kind::Precondition, ApiReason::ApplyBlocked, "the definition cannot be applied:\n" + lines);
    error.causes = blocked;
    return error;
}

// Keeps the message but changes the reason, so a failure of the store during an apply is answered
// as cannot_apply, with its own text, and not as an internal failure.
Error apply_store_failed(const Error& error) {
    return api_error(Error::Kind::Database, ApiReason::ApplyStoreFailed, error.message);
}

Error apply_step_failed(const std::string& step, const std::string& message) {
    return api_error(Error::Kind::Database, ApiReason::StepFailed, "could not " + step + ": " + message).about(step);
}

Error data_folder_error(const std::string& message) {
    return api_error(Error::Kind::Io, ApiReason::DataFolder, "the data folder cannot be used: " + message);
}

Error data_file_error(const std::string& message) {
    return api_error(Error::Kind::Database, ApiReason::DataFile, "the data file cannot be used: " + message);
}

Error no_folder_error() {
    return api_error(Error::Kind::Precondition, ApiReason::NoFolder,
                     "this engine was not opened on a project folder, so it has no files to read again");
}

// Carries a ready-made answer through the error type. The status goes in as the code and the word
// as the detail, and failure_of copies both out without consulting its table.
Error answered_error(Error::Kind kind, std::uint16_t status, std::string word, std::string message) {
    return api_error(kind, ApiReason::Answered, std::move(message)).coded(status).detailed(std::move(word));
}

RecordProblems refused_problems(const Error& error) {
    RecordProblems problems;
    // Other errors may use causes differently, as apply_blocked does with whole lines, so they
    // give an empty result.
    if (!error.is(ApiReason::RecordRefused) && !error.is(ApiReason::AccountRefused)) return problems;
    // Steps through the pairs written by with_problems. The i + 1 bound ignores a last name
    // without a message and also holds for an empty list.
    for (std::size_t i = 0; i + 1 < error.causes.size(); i += 2) problems.emplace(error.causes[i], error.causes[i + 1]);
    return problems;
}

}  // namespace quorvane::api
