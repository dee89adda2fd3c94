#pragma once
// One relayed turn as a task run sees it: the first call runs the stream
// door exchange and keeps its (summary, outcome) pair; later calls give
// copies of that pair without running again.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "quorvane/relay/stream_client.hpp"
#include "quorvane/relay/turn_summary.hpp"

namespace quorvane::relay {

// The summary text of a finished (or timed-out) server run.
std::string summarize_server_run(const ServerRunOutcome& outcome);

class ServerRunLeg {
public:
    ServerRunLeg(std::string token, nlohmann::json body, ToolHost host, std::optional<std::chrono::seconds> time_limit,
                 std::shared_ptr<ServerRunObserver> observer, ServerRunOptions options = {})
        : token_(std::move(token)),
          body_(std::move(body)),
          host_(std::move(host)),
          time_limit_(time_limit),
          observer_(std::move(observer)),
          options_(std::move(options)) {}

    std::pair<std::optional<std::string>, tasks::RunOutcome> operator()();

private:
    std::string token_;
    nlohmann::json body_;
    ToolHost host_;
    std::optional<std::chrono::seconds> time_limit_;
    std::shared_ptr<ServerRunObserver> observer_;
    ServerRunOptions options_;
    std::optional<std::pair<std::optional<std::string>, tasks::RunOutcome>> held_;
};

}  // namespace quorvane::relay
