#include "quorvane/api/failure.hpp"

#include <cstdio>

namespace quorvane::api {

nlohmann::json failure_json(const ApiFailure& failure) {
    nlohmann::json inner{{"code", failure.code}, {"message", failure.message}};
    if (failure.fields) inner["fields"] = *failure.fields;
    return nlohmann::json{{"error", std::move(inner)}};
}

std::string failure_note(const ApiFailure& failure) { return failure.why.value_or(failure.message); }

ApiFailure internal_failure(const std::string& text) {
    std::fprintf(stderr, "quorvane-api: %s\n", text.c_str());
    std::fflush(stderr);
    return ApiFailure{500, "internal", "something went wrong inside the API", std::nullopt, text};
}

ApiFailure busy_failure() {
    return ApiFailure{503, "busy", "the API is busy with other requests; try again in a moment", std::nullopt, std::nullopt};
}

ApiFailure refusal_response(int status, const std::string& code, const std::string& message,
                            std::optional<std::map<std::string, std::string>> fields) {
    static constexpr const char* kKnown[] = {"invalid",       "taken",        "not_found",     "no_collection",
                                             "bad_query",     "sign_in_first", "not_allowed",  "no_sign_in",
                                             "sign_up_closed", "wrong_credentials", "signed_out", "too_many_tries"};
    bool known = false;
    for (const char* k : kKnown) known = known || code == k;
    return ApiFailure{static_cast<std::uint16_t>(status >= 100 && status <= 999 ? status : 400),
                      known ? code : "refused", message, std::move(fields), std::nullopt};
}

ApiFailure record_error_response(const RecordError& error) {
    using K = RecordError::Kind;
    const std::string text = fmt_record_error(error);
    switch (error.kind) {
    case K::NoCollection: return {404, "no_collection", text, std::nullopt, std::nullopt};
    case K::NotFound: return {404, "not_found", text, std::nullopt, std::nullopt};
    case K::Refused: return {400, "invalid", text, error.problems, std::nullopt};
    case K::Taken:
        return {409, "taken", text, std::map<std::string, std::string>{{error.field, "another record already has this value"}},
                std::nullopt};
    case K::BadQuery: return {400, "bad_query", text, std::nullopt, std::nullopt};
    case K::SignInFirst: return {401, "sign_in_first", text, std::nullopt, std::nullopt};
    case K::NotAllowed: return {403, "not_allowed", text, std::nullopt, std::nullopt};
    case K::StoreFailed: return internal_failure(text);
    }
    return internal_failure(text);
}

}  // namespace quorvane::api
