/*
 * Turns errors into the answers a client receives: a status, a code word, a sentence and sometimes
 * a list of fields. failure_of handles Busy and Answered itself, looks up other reasons in
 * kAnswers, and treats what has no row as an internal failure. The text of an internal failure
 * goes to stderr and into why, which failure_json leaves out, so the client sees a general
 * sentence. failure_code makes the same choice but returns just the word.
 */
#include "quorvane/api/failure.hpp"

#include <cstdio>

namespace quorvane::api {

nlohmann::json failure_json(const ApiFailure& failure) {
    nlohmann::json inner{{"code", failure.code}, {"message", failure.message}};
    // The key is left out, not set to null, when there are no fields.
    if (failure.fields) inner["fields"] = *failure.fields;
    return nlohmann::json{{"error", std::move(inner)}};
}

// Prefers the inner cause, which internal failures carry, to the sentence meant for the client.
std::string failure_note(const ApiFailure& failure) { return failure.why.value_or(failure.message); }

ApiFailure internal_failure(const std::string& text) {
    std::fprintf(stderr, "quorvane-api: %s\n", text.c_str());
    std::fflush(stderr);
    return ApiFailure{500, "internal", "something went wrong inside the API", std::nullopt, text};
}

ApiFailure busy_failure() { return ApiFailure{503, "busy", std::string(kBusySentence), std::nullopt, std::nullopt}; }

// Builds an answer from a status and code chosen elsewhere and keeps them within bounds. A status
// of 0 or 1000 becomes 400, and a code not in the list becomes "refused", while the message passes
// through as given.
ApiFailure refusal_response(int status, const std::string& code, const std::string& message,
                            std::optional<std::map<std::string, std::string>> fields) {
    static constexpr const char* kKnown[] = {
        "invalid",     "taken",      "not_found",      "no_collection",     "bad_query",  "sign_in_first",
        "not_allowed", "no_sign_in", "sign_up_closed", "wrong_credentials", "signed_out", "too_many_tries"};
    bool known = false;
    for (const char* k : kKnown) known = known || code == k;
    return ApiFailure{static_cast<std::uint16_t>(status >= 100 && status <= 999 ? status : 400),
                      known ? code : "refused", message, std::move(fields), std::nullopt};
}

namespace {

// The fields an answer lists beside its sentence.
enum class AnswerFields { None, Problems, TakenField, TakenEmail };

struct ReasonAnswer {
    ApiReason reason;
    std::uint16_t status;
    const char* code;
    AnswerFields fields = AnswerFields::None;
};

// The API's own statuses. The reasons left out (StoreFailed, AccountStore,
// Hashing, DataFolder, DataFile, and errors of no reason) are internal
// failures; Busy and Answered are answered below the table.
constexpr ReasonAnswer kAnswers[] = {
    {ApiReason::NoCollection, 404, "no_collection"},
    {ApiReason::RecordNotFound, 404, "not_found"},
    {ApiReason::RecordRefused, 400, "invalid", AnswerFields::Problems},
    {ApiReason::RecordTaken, 409, "taken", AnswerFields::TakenField},
    {ApiReason::BadQuery, 400, "bad_query"},
    {ApiReason::SignInFirst, 401, "sign_in_first"},
    {ApiReason::NotAllowed, 403, "not_allowed"},
    {ApiReason::NoSignIn, 404, "no_sign_in"},
    {ApiReason::SignUpClosed, 403, "sign_up_closed"},
    {ApiReason::AccountRefused, 400, "invalid", AnswerFields::Problems},
    {ApiReason::EmailTaken, 409, "taken", AnswerFields::TakenEmail},
    {ApiReason::WrongCredentials, 401, "wrong_credentials"},
    {ApiReason::TooManyTries, 429, "too_many_tries"},
    {ApiReason::SignedOut, 401, "signed_out"},
    {ApiReason::UserNotFound, 404, "not_found"},
    {ApiReason::DefinitionProblems, 422, "cannot_apply"},
    {ApiReason::ApplyBlocked, 422, "cannot_apply"},
    {ApiReason::ApplyStoreFailed, 422, "cannot_apply"},
    {ApiReason::StepFailed, 422, "cannot_apply"},
    {ApiReason::NoFolder, 422, "cannot_apply"},
};

// Returns null for an error from another area or a reason without a row, which callers take as
// internal. The area is checked before the reason is read as an ApiReason.
const ReasonAnswer* answer_row(const Error& error) {
    if (!error.in_area<ApiReason>()) return nullptr;
    const ApiReason reason = error.reason_as<ApiReason>();
    for (const auto& row : kAnswers)
        if (row.reason == reason) return &row;
    return nullptr;
}

std::optional<std::map<std::string, std::string>> answer_fields(const ReasonAnswer& row, const Error& error) {
    switch (row.fields) {
        case AnswerFields::None: return std::nullopt;
        // Rebuilds the map from the error's causes, which is why this setting belongs to the
        // RecordRefused and AccountRefused rows.
        case AnswerFields::Problems: return refused_problems(error);
        case AnswerFields::TakenField:
            // record_taken put the field's name in the detail, so a clash on "slug" gives the key
            // "slug".
            return std::map<std::string, std::string>{{error.detail, "another record already has this value"}};
        case AnswerFields::TakenEmail: return std::map<std::string, std::string>{{"email", "already has an account"}};
    }
    return std::nullopt;
}

}  // namespace

// The error's own message reaches the client for Answered and for reasons in the table, so those
// sentences must be fit to show. Without a row, the message is logged and replaced.
ApiFailure failure_of(const Error& error) {
    if (error.is(ApiReason::Busy)) return busy_failure();
    if (error.is(ApiReason::Answered))
        return ApiFailure{static_cast<std::uint16_t>(error.code), error.detail, error.message, std::nullopt,
                          std::nullopt};
    if (const ReasonAnswer* row = answer_row(error))
        return ApiFailure{row->status, row->code, error.message, answer_fields(*row, error), std::nullopt};
    return internal_failure(error.message);
}

// Must follow the same order as failure_of, or the word would differ from the answer sent. It does
// not call failure_of, because that would write internal errors to stderr.
std::string failure_code(const Error& error) {
    if (error.is(ApiReason::Busy)) return "busy";
    if (error.is(ApiReason::Answered)) return error.detail;
    if (const ReasonAnswer* row = answer_row(error)) return row->code;
    return "internal";
}

}  // namespace quorvane::api
