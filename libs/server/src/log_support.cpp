/*
 * Text, folder and time helpers for the logging code: they repair bytes into valid UTF-8, find the
 * user's home folder and format a time point as an RFC 3339 timestamp. They share no state and do
 * not call one another.
 */
#include "log_support.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace quorvane::server::detail {

// Copies well-formed sequences unchanged and puts U+FFFD in place of the rest. For example E2 82
// 41 becomes one U+FFFD followed by "A": E2 asks for two continuation bytes, 82 fits, 41 does not,
// so two bytes are consumed and 41 is read afresh.
std::string utf8_lossy(std::string_view bytes) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        std::size_t need = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        // C0 and C1 are left out because they could only start overlong forms. The narrowed
        // second-byte ranges below do the same for E0 and F0, and for F4 they stop at U+10FFFF.
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;  // no surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            out.append(kReplacement);
            ++i;
            continue;
        }
        // Take as many valid continuation bytes as fit; a short sequence is
        // one maximal invalid subpart and becomes one U+FFFD.
        std::size_t j = 1;
        while (j <= need && i + j < n) {
            const unsigned char c = p[i + j];
            const unsigned char min = j == 1 ? lo : 0x80;
            const unsigned char max = j == 1 ? hi : 0xBF;
            if (c < min || c > max) break;
            ++j;
        }
        if (j == need + 1) {
            out.append(bytes.substr(i, j));
        } else {
            out.append(kReplacement);
        }
        // j is at least 1, so the loop advances even when the very first continuation byte is
        // wrong.
        i += j;
    }
    return out;
}

// An empty HOME counts as unset, and the passwd entry of the real user id is then consulted.
std::optional<std::filesystem::path> home_folder() {
    if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system states no limit, hence the fixed fallback size.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    // getpwuid_r also returns 0 when the user has no entry, so found must be tested too. pw_dir
    // points into buffer; the path returned copies it before buffer is freed.
    if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir)
        return std::filesystem::path(found->pw_dir);
    return std::nullopt;
}

std::string rfc3339_nanos(std::chrono::system_clock::time_point time, std::string_view zone) {
    using namespace std::chrono;
    const auto ns_total = duration_cast<nanoseconds>(time.time_since_epoch());
    // floor rounds towards the past, which keeps the time of day non-negative before 1970: one
    // nanosecond before the epoch gives 1969-12-31T23:59:59.999999999.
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
    // The fraction takes the shortest of 3, 6 or 9 digits that loses nothing: 120000000 gives
    // .120, 1500000 gives .001500, 1500 gives .000001500, and a whole second gets none.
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
    // The zone is only appended; the clock fields stay in UTC whatever it says.
    out.append(zone);
    return out;
}

}  // namespace quorvane::server::detail
