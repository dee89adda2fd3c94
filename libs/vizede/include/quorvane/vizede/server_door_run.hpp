#pragma once
// An agent task run by the remote service in one call of its run door:
//
//   POST {api}/api/v1/studio-tasks/run   the relay run body, Bearer account token
//
// The first `wait` makes the call and keeps the result; the run's cancel
// flag aborts a call in flight. A model that only the Studio's model bridge
// binds is looked up in `wait` too, never under the task-manager lock.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "quorvane/tasks/runner.hpp"

namespace quorvane::vizede {

// Gives the run body, or the sentence that ends the run errored.
using BodySource = std::function<quorvane::Result<nlohmann::json>()>;

class ServerDoorRun final : public tasks::RunHandle {
public:
    ServerDoorRun(std::string token, std::optional<std::chrono::seconds> time_limit, BodySource body,
                  std::shared_ptr<tasks::RunCancel> cancel)
        : token_(std::move(token)), time_limit_(time_limit), body_(std::move(body)), cancel_(std::move(cancel)) {}

    tasks::RunExit wait() override;
    void cancel() override { cancel_->request(); }

private:
    tasks::RunExit call();

    std::string token_;
    std::optional<std::chrono::seconds> time_limit_;
    BodySource body_;
    std::shared_ptr<tasks::RunCancel> cancel_;
    std::optional<tasks::RunExit> result_;
};

// The run's exit from the door's reply (status and body).
tasks::RunExit server_door_exit(int status, const std::string& body);

}  // namespace quorvane::vizede
