/*
 * Looks up the current user's home folder and turns a clock time into RFC 3339 text. The two
 * functions are independent and keep no state between calls.
 */
#include "logging/log_support.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace quorvane::server::detail {

std::optional<std::filesystem::path> home_folder() {
    if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
    // sysconf returns -1 when the system sets no limit, and 16384 bytes are used then. The buffer
    // must outlive `pw`, whose strings point into it.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    // getpwuid_r also returns 0 for a user without an entry and then leaves `found` null, so both
    // are tested.
    if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir)
        return std::filesystem::path(found->pw_dir);
    return std::nullopt;
}

std::string rfc3339_nanos(std::chrono::system_clock::time_point time, std::string_view zone) {
    using namespace std::chrono;
    const auto ns_total = duration_cast<nanoseconds>(time.time_since_epoch());
    // Rounding down, not toward zero, keeps `in_day` from going negative before 1970: -1 s gives
    // day -1 and 23:59:59.
    auto days_since = floor<days>(ns_total);
    const year_month_day ymd{sys_days{days_since}};
    auto in_day = ns_total - days_since;
    const auto h = duration_cast<hours>(in_day);
    in_day -= h;
    const auto m = duration_cast<minutes>(in_day);
    in_day -= m;
    const auto s = duration_cast<seconds>(in_day);
    in_day -= s;
    const auto nanos = static_cast<std::uint64_t>(in_day.count());

    char buf[64];
    int len = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                            static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                            static_cast<int>(h.count()), static_cast<int>(m.count()), static_cast<int>(s.count()));
    std::string out(buf, static_cast<std::size_t>(len));
    // Picks the shortest of the three widths that loses nothing: 250,000,000 ns gives .250,
    // 250,000 ns gives .000250 and 1,500 ns gives .000001500.
    if (nanos != 0) {
        if (nanos % 1'000'000 == 0) {
            len = std::snprintf(buf, sizeof buf, ".%03llu", static_cast<unsigned long long>(nanos / 1'000'000));
        } else if (nanos % 1'000 == 0) {
            len = std::snprintf(buf, sizeof buf, ".%06llu", static_cast<unsigned long long>(nanos / 1'000));
        } else {
            len = std::snprintf(buf, sizeof buf, ".%09llu", static_cast<unsigned long long>(nanos));
        }
        out.append(buf, static_cast<std::size_t>(len));
    }
    out.append(zone);
    return out;
}

}  // namespace quorvane::server::detail
