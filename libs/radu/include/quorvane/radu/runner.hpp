#pragma once
// One execution of a job's command: `/bin/sh -c <cmd>` in its own process
// group, with the job's working folder, extra environment and time-out; the
// output reduced to the tail the run history keeps.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "quorvane/radu/jobs_file.hpp"

namespace quorvane::radu {

inline constexpr std::size_t kOutputTailBytes = 8192;

struct RunOutcome {
    // The exit code (128 + the signal number when a signal ended it); absent
    // when the process could not be started, waited for, or was killed on time-out.
    std::optional<std::int32_t> exit_code;
    std::string output;  // the kept output tail, or a bracketed note
    bool timed_out = false;
};

// The process groups of runs under way, so that a stopping program can end them.
class ProcessGroups {
public:
    // Registers a group; once kill_all has been called, the group is killed at once.
    void add(pid_t pgid);
    void remove(pid_t pgid);
    // Sends SIGKILL to every group still registered, and to every group added later.
    void kill_all();

private:
    std::mutex mutex_;
    std::set<pid_t> groups_;
    bool killing_ = false;
};

// Never fails: every failure is folded into the outcome. `on_group` is told
// the job's process group as soon as it exists; `on_output` the output so
// far (as the outcome would keep it) about once a second while it grows.
RunOutcome execute_job(const Job& job, ProcessGroups* groups = nullptr, const std::function<void(pid_t)>& on_group = {},
                       const std::function<void(const std::string&)>& on_output = {});

// The text kept for a process that ended: standard output, then (when standard
// error holds more than white space) "\n--- stderr ---\n" and standard error,
// decoded lossily and cut to its last kOutputTailBytes behind a marker.
std::string compose_output(std::string_view out, std::string_view err);

}  // namespace quorvane::radu
