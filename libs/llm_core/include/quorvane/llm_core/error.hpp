#pragma once
// The failure of a model call is a quorvane::Error in one of four forms, each
// shown to people through its display text (usually inside a sentence of the
// caller, "LLM error: ..."):
//   http_error   the exchange failed            "HTTP request failed: <client error>"
//   api_error    the answer's status is not 200 "API error (<status>): <body text>"
//   json_error   a request or answer is not JSON "JSON serialization error: <reader/writer error>"
//   other_error  a plain sentence               "<sentence>"
// The first three carry an LlmReason; an api_error holds the status in `code`
// and the body text in `detail`.
#include <cstdint>
#include <string>

#include "quorvane/base/error.hpp"

namespace quorvane::llm_core {

enum class LlmReason : std::uint16_t { Http = 1, Api, Json };
constexpr std::uint16_t error_area(LlmReason) { return 5; }

// The client error's sentence after "HTTP request failed: ".
Error http_error(const Error& client_error);
Error http_error(std::string client_message);
Error api_error(std::uint16_t status, std::string body);
Error json_error(std::string message);
Error other_error(std::string sentence);

}  // namespace quorvane::llm_core
