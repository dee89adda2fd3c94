#pragma once
// Endpoint scripts: one request against one JavaScript module under
// api/routes, in a fresh QuickJS runtime with a 64 MiB memory limit, a
// 512 KiB stack and a deadline 10 seconds after the run began. Nothing
// outlives the request; details of a failure go only to the request log.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "quorvane/api/access.hpp"
#include "quorvane/api/failure.hpp"

struct JSRuntime;
struct JSContext;

namespace quorvane::api {

class ApiEngine;

using Deadline = std::chrono::steady_clock::time_point;
inline constexpr std::chrono::seconds kEndpointTime{10};

// What the host function of one request shares with whoever runs it.
struct EndpointHost {
    Deadline deadline;
    std::shared_ptr<ApiEngine> engine;

    // Appends one log line, stopping near 8000 characters.
    void append_log(std::string_view text);
    // The log text, leaving the buffer empty.
    std::string take_log();

    // Set when the code must stop for a fault that is not its own (the
    // random source failed); the run then ends as the internal failure.
    std::optional<std::string> fault;

private:
    std::mutex log_mutex_;
    std::string log_;
};

struct EndpointAnswer {
    std::uint16_t status = 200;
    std::map<std::string, std::string> headers;  // names in lower case
    nlohmann::json body;                         // null: no body
};

using EndpointOutcome = std::variant<EndpointAnswer, ApiFailure>;

struct EndpointRequest {
    Deadline deadline;
    std::string route;  // names the endpoint in every why: api/routes/hello.js
    std::string method;
    nlohmann::json request;
    Caller caller;
};

// A runtime and context of one request, freed with this object.
class EndpointCode {
public:
    ~EndpointCode();
    EndpointCode(const EndpointCode&) = delete;
    EndpointCode& operator=(const EndpointCode&) = delete;

    EndpointOutcome run_request(const EndpointRequest& request);

private:
    friend Result<std::unique_ptr<EndpointCode>> start_endpoint_code(std::shared_ptr<EndpointHost> host,
                                                                     std::string_view code, Deadline deadline);
    EndpointCode() = default;

    std::shared_ptr<EndpointHost> host_;
    Deadline deadline_{};
    JSRuntime* runtime_ = nullptr;
    JSContext* context_ = nullptr;
};

// Makes the runtime and context; with a host, installs __host and the
// prelude and loads the module as "route.js"; without one, only compiles it.
// The failure is the engine's text.
Result<std::unique_ptr<EndpointCode>> start_endpoint_code(std::shared_ptr<EndpointHost> host, std::string_view code,
                                                          Deadline deadline);
// The compile-only check of an endpoint file's text: none, or the failure text.
std::optional<std::string> check_endpoint_code(std::string_view code);

ApiFailure code_failure(std::string why);
ApiFailure timeout_failure(const std::string& route);
ApiFailure step_failure(Deadline deadline, const std::string& route, const std::string& text);
std::optional<ApiFailure> check_endpoint_access(const nlohmann::json& access, const Caller& caller,
                                                const std::string& route);

struct EndpointRun {
    EndpointOutcome outcome;
    std::string log;
};

// One request from start to end on the calling thread: deadline, host,
// runtime, module, describe, run; the log taken out.
EndpointRun run_endpoint(std::shared_ptr<ApiEngine> engine, const std::string& route, std::string_view code,
                         const std::string& method, nlohmann::json request, const Caller& caller);

}  // namespace quorvane::api
