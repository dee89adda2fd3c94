#pragma once
// Remote fire: a task bound to another device is not run here. The asking
// daemon writes a pending `remote_fire` into the task document and saves it
// through the task door; the bound device's daemon notices it, fires the
// task, writes its answer back and later stamps the run's end. The task
// document on the server is the only channel between devices.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/net/response.hpp"
#include "quorvane/vizede/daemon_state.hpp"

namespace quorvane::vizede {

// The answering side's memory: answers by request id (so a request is never
// fired twice while its answer has not landed) and the started runs whose
// end is still to be saved.
struct RemoteFireBook {
    std::mutex mutex;
    std::map<std::string, tasks::RemoteFire> answers;
    std::vector<std::pair<std::string, tasks::RemoteFire>> watch;
};

// "rf-<unix ms>-<4 hex of the nanoseconds' low 16 bits>".
std::string mint_remote_fire_id();

// {"device","forwarded":true,"request"} (with "already_waiting" when a request
// is pending), or the failure's answer.
Result<nlohmann::json, net::Response> forward_fire(const std::shared_ptr<DaemonState>& state,
                                                   const std::string& task_id, const std::string& device,
                                                   std::optional<tasks::FireCause> cause);

// One tick of the answering side.
void remote_fire_tick(const std::shared_ptr<DaemonState>& state, RemoteFireBook& book);

}  // namespace quorvane::vizede
