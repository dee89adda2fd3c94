#pragma once
// The run gate the daemon installs in its task manager, the monthly-cap
// sentence, and the cap watch that stops live runs the service names while
// the account is at its cap.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "quorvane/tasks/runner.hpp"
#include "quorvane/vizede/heartbeat.hpp"
#include "quorvane/vizede/presence.hpp"

namespace quorvane::vizede {

// Live runs by id with their cancel objects, behind their own lock.
class LiveRuns {
public:
    void insert(const std::string& run_id, std::shared_ptr<tasks::RunCancel> cancel);
    void remove(const std::string& run_id);
    // Leaves `reason` on each listed live run not yet stopped, then stops it.
    void stop(const std::vector<std::string>& run_ids, const std::string& reason);

private:
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<tasks::RunCancel>> runs_;
};

struct GateInputs {
    std::shared_ptr<std::atomic<bool>> upstream_ok;
    std::shared_ptr<ServerHealth> health;
    std::shared_ptr<AllowanceSlots> allowance;
    std::shared_ptr<PresenceRegistry> presence;
};

// "paused at the monthly cap until 6 Mar — 10h 30m of task running time used
// this month" while capped and before `resets_at`; none otherwise.
std::optional<std::string> cap_message(const RunTime& run_time, tasks::DateTime now);

// Nothing (run) or the refusal sentence.
std::optional<std::string> gate_run(const GateInputs& inputs, const tasks::TaskDocument& task);

// One pass of the cap watch.
void cap_watch_step(const AllowanceSlots& allowance, LiveRuns& live, tasks::DateTime now);

}  // namespace quorvane::vizede
