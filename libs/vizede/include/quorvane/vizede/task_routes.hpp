#pragma once
// The task routes of the daemon's API: validation, writes and deletes through
// the task door first, firing with its run events and chained followers,
// approving and rejecting what agents asked for, and Studio presence. The
// operations behind them serve the other paths that write or fire tasks.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "quorvane/net/router.hpp"
#include "quorvane/vizede/daemon_state.hpp"
#include "quorvane/vizede/door.hpp"

namespace quorvane::vizede {

// The answer a task-door failure gets.
net::Response door_error_response(const Error& error);

// Server first, then the task set, a job sync and "tasks_changed", all under
// the lock TaskSavesHeld takes, as every write of a task is. With
// `base` (the stored copy the caller's edit was made over) the save is
// refused with 409 when the task set holds another copy now, or none, so an
// edit made over an older copy cannot silently undo a save made since.
// With `only_new` (a create: the request's "If-None-Match: *") the save is
// refused with 409 when the task set holds the id, or another create of it
// is at the server now.
Result<bool, net::Response> save_task(const std::shared_ptr<DaemonState>& state, tasks::TaskDocument document,
                                      std::optional<tasks::TaskDocument> base = std::nullopt, bool only_new = false);

// A read of a task and the save of what was made of it as one step: callers
// take TaskSavesHeld (daemon_state.hpp) before reading and save (or delete)
// with the overloads that take it.
Result<bool, net::Response> save_task(const std::shared_ptr<DaemonState>& state, tasks::TaskDocument document,
                                      const TaskSavesHeld& held);
// Server first, then the task set; under the same lock as the saves.
Result<bool, net::Response> delete_task(const std::shared_ptr<DaemonState>& state, const std::string& task_id);
Result<bool, net::Response> delete_task(const std::shared_ptr<DaemonState>& state, const std::string& task_id,
                                        const TaskSavesHeld& held);

// The five rules; [{"field","message"}...] in the order found.
nlohmann::json validate_task(const std::shared_ptr<DaemonState>& state, const tasks::TaskDocument& document);

tasks::FiredBy fired_by_from_body(const tasks::FireBody& body);

// Fires under the task-manager lock, announces and watches the run; the
// answer {"run","started","started_at"} or the task error that refused it
// (task_error_answer gives its status and text).
Result<nlohmann::json> fire_and_watch(const std::shared_ptr<DaemonState>& state, const std::string& task_id,
                                      const tasks::FiredBy& fired_by, bool announce);

// Fires the tasks that follow `task_id`'s run at `moment`.
void fire_followers(const std::shared_ptr<DaemonState>& state, const std::string& task_id, const std::string& run_id,
                    tasks::TaskMoment moment, std::uint32_t link);

void register_task_routes(net::Router& router, const std::shared_ptr<DaemonState>& state);

}  // namespace quorvane::vizede
