/*
 * Builds each failure by choosing an error kind, then chaining on the label, detail, status code
 * and reason that apply to it.
 */
#include "quorvane/llm_core/error.hpp"

#include <utility>

namespace quorvane::llm_core {

Error http_error(const Error& client_error) { return http_error(client_error.message); }

Error http_error(std::string client_message) {
    return Error(Error::Kind::Unreachable, std::move(client_message))
        .labelled("HTTP request failed: ")
        .because(LlmReason::Http);
}

Error api_error(std::uint16_t status, std::string body) {
    // Composed while `body` is still whole, because the next statement moves it into the detail.
    // Status 429 with body "busy" reads "API error (429): busy".
    std::string sentence = "API error (" + std::to_string(status) + "): " + body;
    return Error(Error::Kind::Upstream, std::move(sentence))
        .detailed(std::move(body))
        .coded(status)
        .because(LlmReason::Api);
}

Error json_error(std::string message) {
    return Error(Error::Kind::Parse, std::move(message))
        .labelled("JSON serialization error: ")
        .because(LlmReason::Json);
}

Error other_error(std::string sentence) { return Error(Error::Kind::Other, std::move(sentence)); }

}  // namespace quorvane::llm_core
