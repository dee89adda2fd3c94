#pragma once
// The failure of a model call. Four forms, each shown to people through its
// display text (usually inside a sentence of the caller, "LLM error: ..."):
//   Http   the exchange failed            "HTTP request failed: <client error>"
//   Api    the answer's status is not 200 "API error (<status>): <body text>"
//   Json   a request or answer is not JSON "JSON serialization error: <reader/writer error>"
//   Other  a plain sentence               "<sentence>"
#include <cstdint>
#include <expected>
#include <string>
#include <utility>

#include "quorvane/base/error.hpp"

namespace quorvane::llm_core {

class LlmError {
public:
    enum class Kind { Http, Api, Json, Other };

    static LlmError http(const quorvane::Error& client_error) { return LlmError(Kind::Http, 0, client_error.message); }
    static LlmError http(std::string client_message) { return LlmError(Kind::Http, 0, std::move(client_message)); }
    static LlmError api(std::uint16_t status, std::string body) { return LlmError(Kind::Api, status, std::move(body)); }
    static LlmError json(std::string message) { return LlmError(Kind::Json, 0, std::move(message)); }
    static LlmError other(std::string sentence) { return LlmError(Kind::Other, 0, std::move(sentence)); }

    Kind kind() const { return kind_; }
    // The HTTP status of an Api error (0 for the other forms).
    std::uint16_t status() const { return status_; }
    // What the form carries: the client's or JSON error text, the answer's body, or the sentence.
    const std::string& message() const { return message_; }

    // The text shown to people, without a trailing line feed.
    std::string display() const;

private:
    LlmError(Kind kind, std::uint16_t status, std::string message)
        : kind_(kind), status_(status), message_(std::move(message)) {}

    Kind kind_;
    std::uint16_t status_;
    std::string message_;
};

template <typename T>
using LlmResult = std::expected<T, LlmError>;
using LlmStatus = LlmResult<void>;

inline std::unexpected<LlmError> llm_fail(LlmError error) { return std::unexpected<LlmError>(std::move(error)); }

}  // namespace quorvane::llm_core
