#pragma once
// Everything the native commands reach: the managed states, the events to
// the page, the task and blocking pools, the bodies plugged in by other
// areas, and the exit handling. One per process, alive until it ends.
#include <functional>
#include <mutex>
#include <vector>

#include "quorvane/desktop/commands/app_events.hpp"
#include "quorvane/desktop/commands/command_bodies.hpp"
#include "quorvane/desktop/commands/command_runtime.hpp"
#include "quorvane/desktop/commands/managed_states.hpp"

namespace quorvane::desktop {

class CommandHost {
public:
    ManagedStates& states() { return states_; }
    const ManagedStates& states() const { return states_; }
    AppEvents& events() { return events_; }
    CommandRuntime& runtime() { return runtime_; }
    CommandBodies& bodies() { return bodies_; }

    // Exit handling: steps run in the order added, once, by run_exit_handling
    // (the last window closing, a signal, or the dev program's end of input).
    // Starts with WebFiles::close_all.
    void on_exit(std::function<void()> step);
    void run_exit_handling();

private:
    ManagedStates states_;
    AppEvents events_;
    CommandBodies bodies_;
    std::mutex exit_mutex_;
    std::vector<std::function<void()>> exit_steps_;
    bool exited_ = false;
    // Last, so it is destroyed first: it waits for running tasks, which use the rest.
    CommandRuntime runtime_;
};

}  // namespace quorvane::desktop
