#pragma once
// Local wall-clock time: the zone in which `local` jobs' schedules are read
// and in which every stored and logged time is written. The two always use
// the same zone, taken from TZ the way the C library takes it.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <date/date.h>

namespace date {
class time_zone;
}
namespace Posix {
class time_zone;
}

namespace quorvane::radu {

class TimeZone {
public:
    static TimeZone utc() { return TimeZone(); }
    // A zone of the time-zone database (nullptr: UTC).
    static TimeZone named(const date::time_zone* zone);
    // A POSIX TZ rule such as "CET-1CEST,M3.5.0,M10.5.0/3" or "<+0530>-5:30";
    // nothing when the text is not one.
    static std::optional<TimeZone> posix_rule(const std::string& rule);

    bool is_utc() const { return named_ == nullptr && !posix_; }
    date::local_seconds to_local(std::chrono::sys_seconds t) const;

    // What a local wall-clock time stands for: one instant; none, because the
    // clock skipped it (`first` is then the instant the clock jumped); or two,
    // because the clock showed it twice.
    struct Instants {
        enum class Kind { Unique, Skipped, Repeated } kind = Kind::Unique;
        std::chrono::sys_seconds first;
        std::chrono::sys_seconds second;  // Repeated only
    };
    Instants resolve(date::local_seconds local) const;

private:
    const date::time_zone* named_ = nullptr;
    std::shared_ptr<const Posix::time_zone> posix_;
};

// The machine's zone, read from TZ as the C library reads it: unset, the
// system's zone; empty, UTC; a zone name (with or without a leading ':', or
// as a path into the zone folder), that zone; a POSIX rule, that rule; any
// other text, UTC. Read afresh at every call.
TimeZone local_zone();

// `t` as local wall-clock text in the machine's zone, e.g. "%Y-%m-%d %H:%M:%S".
std::string local_time_text(std::chrono::sys_seconds t, const char* format);

}  // namespace quorvane::radu
