/*
 * Converts between UTC and local time for a named zone, a POSIX rule or, with neither set, UTC
 * itself. local_zone() picks one of these from TZ or the system's setting and falls back to UTC
 * instead of failing. Both kinds of zone share instants_of(), which also reports local times that
 * a clock change skips or repeats.
 */
#include "quorvane/radu/time_zone.hpp"

#include <date/date.h>
#include <date/tz.h>

// ptz.h's name() says `using namespace date; using namespace std::chrono;` and
// then `hh_mm_ss`, which both offer in C++20. A declaration in namespace Posix
// is found first and settles it.
namespace Posix {
using date::hh_mm_ss;
}
#include <date/ptz.h>

#include <cstdlib>
#include <string_view>

namespace quorvane::radu {
namespace {

constexpr std::string_view kZoneFolder = "/usr/share/zoneinfo/";

// A daylight-saving name without rules takes the C library's default rules
// (those of its "posixrules" zone, the United States' dates).
constexpr const char* kDefaultRules = ",M3.2.0,M11.1.0";

// Subtracts the offset in force from the local time. In Berlin, 02:30 on 2024-10-27 is ambiguous:
// the first offset, +2h, gives 00:30Z and the second, +1h, gives 01:30Z.
template <typename Zone>
TimeZone::Instants instants_of(const Zone& zone, date::local_seconds local) {
    auto info = zone.get_info(local);
    TimeZone::Instants out;
    auto at = [&](std::chrono::seconds offset) { return std::chrono::sys_seconds{local.time_since_epoch() - offset}; };
    switch (info.result) {
        case date::local_info::unique: out.first = at(info.first.offset); break;
        case date::local_info::nonexistent:
            out.kind = TimeZone::Instants::Kind::Skipped;
            // A skipped time has no instant of its own, so the start of the new offset stands for
            // it: 02:30 in Berlin on 2024-03-31 gives 01:00Z.
            out.first = std::chrono::floor<std::chrono::seconds>(info.second.begin);
            break;
        case date::local_info::ambiguous:
            out.kind = TimeZone::Instants::Kind::Repeated;
            out.first = at(info.first.offset);
            out.second = at(info.second.offset);
            break;
    }
    return out;
}

const date::time_zone* find_named(std::string_view name) {
    if (name.starts_with(kZoneFolder)) name.remove_prefix(kZoneFolder.size());
    if (name.empty()) return nullptr;
    // locate_zone throws for an unknown name; a null result lets local_zone() go on and try the
    // text as a rule.
    try {
        return date::locate_zone(name);
    } catch (const std::exception&) {
        return nullptr;
    }
}

}  // namespace

TimeZone TimeZone::named(const date::time_zone* zone) {
    TimeZone z;
    z.named_ = zone;
    return z;
}

std::optional<TimeZone> TimeZone::posix_rule(const std::string& rule) {
    // The first text that parses wins, so the default rules get their chance before the bare text.
    for (const std::string& text : {rule + kDefaultRules, rule}) {
        try {
            TimeZone z;
            z.posix_ = std::make_shared<const Posix::time_zone>(text);
            return z;
        } catch (const std::exception&) {
            // not this form
        }
    }
    return std::nullopt;
}

date::local_seconds TimeZone::to_local(std::chrono::sys_seconds t) const {
    if (named_) return named_->to_local(t);
    if (posix_) return posix_->to_local(t);
    return date::local_seconds{t.time_since_epoch()};
}

TimeZone::Instants TimeZone::resolve(date::local_seconds local) const {
    if (named_) return instants_of(*named_, local);
    if (posix_) return instants_of(*posix_, local);
    return Instants{Instants::Kind::Unique, std::chrono::sys_seconds{local.time_since_epoch()}, {}};
}

// TZ is read again on each call, so a change to it takes effect at the next one. Set but empty
// differs from unset: it gives UTC, not the system's zone.
TimeZone local_zone() {
    const char* tz = std::getenv("TZ");
    if (tz == nullptr) {
        try {
            return TimeZone::named(date::current_zone());
        } catch (const std::exception&) {
            return TimeZone::utc();  // no system zone configured
        }
    }
    std::string_view text(tz);
    if (text.starts_with(':')) {
        // Only a zone file is meant.
        const date::time_zone* zone = find_named(text.substr(1));
        return zone ? TimeZone::named(zone) : TimeZone::utc();
    }
    // Names go before rules: a text such as EST5EDT can be read both ways and counts as a name
    // where the database has it.
    if (const date::time_zone* zone = find_named(text)) return TimeZone::named(zone);
    if (!text.empty()) {
        if (auto rule = TimeZone::posix_rule(std::string(text))) return *rule;
    }
    return TimeZone::utc();
}

std::string local_time_text(std::chrono::sys_seconds t, const char* format) {
    return date::format(format, local_zone().to_local(t));
}

}  // namespace quorvane::radu
