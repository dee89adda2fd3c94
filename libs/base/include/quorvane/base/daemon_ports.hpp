#pragma once
// The fixed loopback ports of the two local daemons, spelt once for the
// daemons themselves and for every program that calls them or checks whose
// listener holds the port (the desktop window, the agent tools, the task
// daemon's calls of the trigger daemon).
#include <cstdint>

namespace quorvane::base {

// quorvane_vizede, the task daemon: its HTTP API on 127.0.0.1.
inline constexpr std::uint16_t kTaskDaemonPort = 8056;
// quorvane_radu, the trigger daemon: its HTTP API on 127.0.0.1.
inline constexpr std::uint16_t kTriggerDaemonPort = 8010;

}  // namespace quorvane::base
