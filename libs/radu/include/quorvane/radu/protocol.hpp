#pragma once
// The control socket's messages: one request line from the client, one
// answer line from the daemon, each compact JSON tagged by its first key.
#include <cstdint>
#include <expected>

#include "quorvane/base/error.hpp"
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::radu {

struct Request {
    enum class Kind { Run, Status, Reload } kind = Kind::Status;
    std::string job;  // Run only
};

struct Response {
    enum class Kind { Started, Skipped, Status, Reloaded, Error } kind = Kind::Error;
    std::string job;                   // Started, Skipped
    std::string reason;                // Skipped
    std::uint64_t uptime_secs = 0;     // Status
    std::uint64_t jobs = 0;            // Status, Reloaded
    std::vector<std::string> running;  // Status
    std::string message;               // Error
};

std::string request_to_json(const Request& request);
std::string response_to_json(const Response& response);

// Both readers trim white space first; the tag may stand anywhere, unknown keys
// are ignored, and a missing or repeated key is refused. The error is the
// reader's message.
Result<Request> request_from_json(std::string_view text);
Result<Response> response_from_json(std::string_view text);

// "Status { uptime_secs: 3, jobs: 1, running: [\"a\"] }"
std::string debug_form(const Response& response);

}  // namespace quorvane::radu
