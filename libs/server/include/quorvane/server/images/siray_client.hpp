#pragma once
// Siray renders as tasks: the task body, one call and its reading, and the
// state of a polled task.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"
#include "quorvane/net/client.hpp"
#include "quorvane/server/images/registry.hpp"
#include "quorvane/server/images/request.hpp"

namespace quorvane::server {

Result<nlohmann::json> siray_request_body(const ImageModel& model, const GenerateRequest& request);

// Sends one prepared call; the answer's JSON or why there is none: Refused
// when asking again cannot cure it (siray_final), else Unreachable (no answer)
// or Upstream (a failure that may pass).
Result<nlohmann::json> siray_send(const net::ClientRequest& call);

inline bool siray_final(const Error& failure) { return failure.kind == Error::Kind::Refused; }

struct SirayRunning {};
struct SirayDone {
    std::vector<std::string> outputs;
};
struct SirayFailed {
    std::string message;
};
using SirayTaskState = std::variant<SirayRunning, SirayDone, SirayFailed>;
SirayTaskState siray_task_state(const nlohmann::json& answer);

// "/error/message", "/data/fail_reason" or "/message", the first that is not blank.
std::optional<std::string> siray_error_message(const nlohmann::json& answer);
// The start answer's "task_id" when it is a string, else its "id" string; none when empty.
std::optional<std::string> siray_task_id(const nlohmann::json& answer);

}  // namespace quorvane::server
