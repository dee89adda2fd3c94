#pragma once
// The API's one answer to a failed request (its own HTTP status, answer word
// and sentence) and its JSON form, and the table that turns the engine's
// errors into it.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "quorvane/api/record_ids.hpp"

namespace quorvane::api {

struct ApiFailure {
    std::uint16_t status = 500;
    std::string code;
    std::string message;
    std::optional<std::map<std::string, std::string>> fields;
    // What the request log records instead of the message; never shown to the caller.
    std::optional<std::string> why;
};

// {"error": {"code", "fields" (when present), "message"}}.
nlohmann::json failure_json(const ApiFailure& failure);
// What the request log records: the why when present, else the message.
std::string failure_note(const ApiFailure& failure);

// Something went wrong inside: logged as "quorvane-api: {}" on standard error,
// answered 500 "internal" with the text kept only as the why.
ApiFailure internal_failure(const std::string& text);
// 503 "busy": heavy work of other callers fills every place (work_gate.hpp).
ApiFailure busy_failure();
ApiFailure refusal_response(int status, const std::string& code, const std::string& message,
                            std::optional<std::map<std::string, std::string>> fields);
// The answer to an error of the engine: its reason's row of the answer table
// (failure.cpp); an error with no row is an internal failure.
ApiFailure failure_of(const Error& error);
// The answer word of an error ("not_found", "invalid", ...; "internal" when
// its reason has no row), without logging anything.
std::string failure_code(const Error& error);

}  // namespace quorvane::api
