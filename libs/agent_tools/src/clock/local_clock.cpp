#include "clock/local_clock.hpp"

#include <mutex>

namespace quorvane::agent_tools::clock {

std::tm local_tm(std::time_t when) {
    // localtime_r need not read TZ itself; tzset once so the zone set for the
    // process is the one shown.
    static std::once_flag zone_read;
    std::call_once(zone_read, [] { ::tzset(); });
    std::tm tm{};
    ::localtime_r(&when, &tm);
    return tm;
}

std::string local_minute_text(std::time_t when) {
    const std::tm tm = local_tm(when);
    char out[64];
    const std::size_t n = std::strftime(out, sizeof out, "%Y-%m-%d %H:%M", &tm);
    return std::string(out, n);
}

}  // namespace quorvane::agent_tools::clock
