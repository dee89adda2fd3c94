#pragma once
// A task's turn run by the remote service over its stream door: the daemon
// posts the run body, reads "data: {json}" lines as the service drives the
// model, answers the tool calls that run here through the tool host and
// posts their results back. Blocking: the caller's thread is occupied from
// the request to the end of the stream.
//
//   POST {api}/api/v1/studio-tasks/run/stream        the run body (pretty JSON)
//   POST {api}/api/v1/studio-tasks/tool_result       {"is_error","output","tool_id"}
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/agent_tools/executor/dispatcher.hpp"
#include "quorvane/tasks/runner.hpp"

namespace quorvane::net {
class HttpClient;
class CancelToken;
}  // namespace quorvane::net

namespace quorvane::relay {

// The longest stream line read; a longer one fails the run.
inline constexpr std::size_t kStreamLineMaxBytes = 8 * 1024 * 1024;

struct LegRecord {
    std::uint32_t step = 0;
    std::uint32_t tool_count = 0;
    std::optional<std::string> model;
    std::string text;
    std::string reasoning;
    std::uint64_t input_tokens = 0;
    std::uint64_t output_tokens = 0;
    std::optional<std::uint64_t> total_tokens;
    std::optional<std::uint64_t> reasoning_tokens;
    std::optional<std::uint64_t> cache_read_input_tokens;
    std::optional<double> total_cost_usd;
    std::uint64_t duration_ms = 0;
};

class ServerRunObserver {
public:
    virtual ~ServerRunObserver() = default;
    virtual void leg_started(std::uint32_t /*step*/) {}
    virtual void stream_delta(std::string_view stream_type, std::string_view content) = 0;
    virtual void leg_finished(const LegRecord& leg) = 0;
    virtual void tool_started(std::string_view tool_id, std::string_view name, std::string_view input) = 0;
    virtual void tool_finished(std::string_view tool_id, std::string_view name, std::string_view output, bool is_error,
                               std::uint64_t duration_ms) = 0;
};

struct ServerRunOutcome {
    std::string answer;
    std::vector<std::string> tool_lines;
    std::vector<std::string> memory_lines;
    std::optional<std::string> model;
    std::uint64_t input_tokens = 0;
    std::uint64_t output_tokens = 0;
    std::uint64_t cache_read_input_tokens = 0;
    double total_cost_usd = 0;
    std::uint32_t usage_events = 0;
    std::uint32_t costed_events = 0;
    bool stopped = false;
};

// A run that does not complete fails with Error::Kind::Timeout (the outcome
// gathered so far is left in the options' `partial`), Cancelled, Unreachable
// (the door could not be reached) or Upstream (the service failed the run or
// broke the stream; `code` is the status of a refusal).

struct ServerRunOptions {
    // A tool name that ends a feedback loop: answered here without the host.
    std::optional<std::string> stop_tool;
    // The run's cancel object; a raised flag abandons the run at once, also
    // while the service is silent.
    std::shared_ptr<const tasks::RunCancel> cancel;
    // A flow run's stop flag, honoured the same way.
    std::shared_ptr<const std::atomic<bool>> stop;
    // Where a run that times out leaves what it gathered, when set.
    ServerRunOutcome* partial = nullptr;
};

// The tools that run on this machine; none answers every local call with
// "not available".
using ToolHost = std::shared_ptr<const agent_tools::ToolDispatcher>;

Result<ServerRunOutcome> run_server_stream(const std::string& token, const nlohmann::json& body, const ToolHost& host,
                                           std::optional<std::chrono::seconds> time_limit, ServerRunObserver& observer,
                                           const ServerRunOptions& options = {});

// Posts one tool result; a delivery that gets no answer (or is ended by
// `cancel`) leaves a line in the outcome's tool lines and is never raised.
void deliver_tool_result(const net::HttpClient& client, const std::string& token, const std::string& tool_id,
                         const std::string& output, bool is_error, ServerRunOutcome& outcome,
                         const net::CancelToken* cancel = nullptr);

// Why a body carrying a key or the account token must not go to the remote
// service's base, or none when it may.
std::optional<std::string> refuse_plain_http_base();

}  // namespace quorvane::relay
