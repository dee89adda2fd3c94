#pragma once
// The API's one failure value and its JSON error answer, and the converters
// of the engine's errors into it.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "quorvane/api/record_error.hpp"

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
ApiFailure record_error_response(const RecordError& error);

}  // namespace quorvane::api
