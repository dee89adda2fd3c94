#pragma once
// The device heartbeat: every 30 s (and at once after a new account token)
// the daemon tells the remote service this device is alive, and learns
// whether the service is reachable, whether the token still counts, and the
// account's allowance (running time this month, paused tasks).
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/tasks/date_time.hpp"

namespace quorvane::vizede {

struct RunTime {
    std::int64_t used_seconds = 0;  // signed: the service may send a negative count
    std::int64_t max_seconds = 0;
    tasks::DateTime resets_at;
    bool capped = false;
    std::vector<std::string> stop_runs;
};

struct TaskAllowance {
    std::uint64_t max_tasks = 0;
    std::vector<std::string> paused;
    std::string reason;
};

// Strict readers: an object (unknown keys skipped) or an array of the values
// in order; a missing required key or a wrong type gives none. RunTime's
// counts are signed 64-bit whole numbers (a fraction or one out of range
// gives none), its `stop_runs` may be missing (empty) but not null, and its
// array form holds exactly five values. TaskAllowance's `max_tasks` is
// unsigned (a negative or fractional count gives none).
std::optional<RunTime> read_run_time(const nlohmann::json& value);
std::optional<TaskAllowance> read_task_allowance(const nlohmann::json& value);

struct AllowanceSlots {
    mutable std::mutex run_time_mutex;
    std::optional<RunTime> run_time;
    mutable std::mutex tasks_mutex;
    std::optional<TaskAllowance> tasks;

    std::optional<RunTime> run_time_now() const {
        std::lock_guard lock(run_time_mutex);
        return run_time;
    }
    std::optional<TaskAllowance> tasks_now() const {
        std::lock_guard lock(tasks_mutex);
        return tasks;
    }
};

struct HeartbeatReply {
    std::optional<std::string> server_time;
    std::optional<std::string> account_id;
};

// A beat that fails is an Error: Kind::Unreachable (no answer), Upstream (the
// service answered, but not well) or KeyRejected (the device token is dead).

// The last heartbeat outcome, behind the health lock.
class ServerHealth {
public:
    explicit ServerHealth(Result<HeartbeatReply> outcome) : outcome_(std::move(outcome)) {}
    Result<HeartbeatReply> get() const {
        std::lock_guard lock(mutex_);
        return outcome_;
    }
    // Stores `outcome`, giving the one it replaced.
    Result<HeartbeatReply> replace(Result<HeartbeatReply> outcome) {
        std::lock_guard lock(mutex_);
        std::swap(outcome_, outcome);
        return outcome;
    }

private:
    mutable std::mutex mutex_;
    Result<HeartbeatReply> outcome_;
};

// "run_time" and "tasks" of a service answer into the cells: absent or null
// lifts the limit, an unreadable one leaves the cell as it was.
void deserialize_task_allowance(AllowanceSlots& slots, const nlohmann::json& answer);

// POST /api/v1/tasks/devices/heartbeat {"device_id"} with the account token,
// 5 s at most. Blocking.
Result<HeartbeatReply> device_heartbeat(const std::filesystem::path& token_file, const std::string& device_id,
                                        AllowanceSlots* slots);

// "server reachable", "quorvane server unreachable — …", "quorvane server
// unhealthy — …", "not signed in — the device token is dead, a human must
// re-mint it (…)".
std::string describe_door_error(const Result<HeartbeatReply>& health);

}  // namespace quorvane::vizede
