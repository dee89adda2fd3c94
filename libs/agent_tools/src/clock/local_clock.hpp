#pragma once
// The machine's local clock as the agent tools show times: the zone from TZ
// or the system, read once per process.
#include <ctime>
#include <string>

namespace quorvane::agent_tools::clock {

std::tm local_tm(std::time_t when);
// "%Y-%m-%d %H:%M" in the local zone.
std::string local_minute_text(std::time_t when);
// Whole seconds of an instant given in milliseconds, rounded toward the past.
inline std::time_t seconds_of_millis(long long millis) {
    return static_cast<std::time_t>(millis >= 0 ? millis / 1000 : -((-millis + 999) / 1000));
}

}  // namespace quorvane::agent_tools::clock
