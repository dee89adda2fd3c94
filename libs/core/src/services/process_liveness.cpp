/*
 * Answers from signals and /proc whether a process id is in use and when its process began.
 * process_exists asks the kernel first and then reads the state field to rule out ended processes.
 * process_start_time adds the start ticks of the process to the boot time, which gives a
 * wall-clock time that can be compared with file times.
 */
#include "services/process_liveness.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <string>
#include <string_view>

#include "quorvane/base/file_io.hpp"

namespace quorvane::core::detail {
namespace {

// The fields of /proc/<pid>/stat after the command name, which may itself
// hold spaces and parentheses: field 3 (state) is index 0.
std::optional<std::string> stat_fields(std::uint32_t pid) {
    auto text = base::read_file("/proc/" + std::to_string(pid) + "/stat", 64 * 1024);
    if (!text) return std::nullopt;
    // The last ")" ends the command name even if the name contains one: "42 (a) b) S 1" leaves "S
    // 1". The size check keeps substr from throwing on cut-off text.
    const auto close = text->rfind(')');
    if (close == std::string::npos || close + 2 > text->size()) return std::nullopt;
    return text->substr(close + 2);
}

// Fields are split at single spaces, and the last one runs to the end of the text, including a
// final newline.
std::optional<std::string_view> field(std::string_view fields, std::size_t index) {
    std::size_t pos = 0;
    for (std::size_t i = 0; i < index; ++i) {
        pos = fields.find(' ', pos);
        if (pos == std::string_view::npos) return std::nullopt;
        ++pos;
    }
    const auto end = fields.find(' ', pos);
    return fields.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
}

template <typename T>
std::optional<T> parse_number(std::string_view text) {
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<long long> boot_time_seconds() {
    auto text = base::read_file("/proc/stat", 1024 * 1024);
    if (!text) return std::nullopt;
    // The leading newline ties the match to the start of a line; the 7 added below is the length
    // of this search text.
    const auto at = text->find("\nbtime ");
    if (at == std::string::npos) return std::nullopt;
    const auto begin = at + 7;
    const auto end = text->find('\n', begin);
    return parse_number<long long>(std::string_view(*text).substr(begin, end - begin));
}

bool fits_pid(std::uint32_t pid) {
    // 0 and values that turn negative as pid_t would address process groups.
    return pid != 0 && pid <= static_cast<std::uint32_t>(INT_MAX);
}

}  // namespace

// Signal 0 delivers nothing and only tests the pid; EPERM means that the process exists but
// belongs to someone else. A zombie still passes that test, hence the look at its state. If the
// state cannot be read, the process counts as existing.
bool process_exists(std::uint32_t pid) {
    if (!fits_pid(pid)) return false;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
    if (auto fields = stat_fields(pid)) {
        if (auto state = field(*fields, 0); state && (*state == "Z" || *state == "X")) return false;
    }
    return true;
}

std::optional<std::chrono::system_clock::time_point> process_start_time(std::uint32_t pid) {
    if (!fits_pid(pid)) return std::nullopt;
    const auto fields = stat_fields(pid);
    if (!fields) return std::nullopt;
    const auto start_field = field(*fields, 19);  // field 22: starttime, in clock ticks after boot
    if (!start_field) return std::nullopt;
    const auto ticks = parse_number<unsigned long long>(*start_field);
    const auto boot = boot_time_seconds();
    const long hz = ::sysconf(_SC_CLK_TCK);
    if (!ticks || !boot || hz <= 0) return std::nullopt;
    // Multiplying before dividing keeps the part below a second: 12345 ticks at 100 per second
    // give 123450 ms, not 123000.
    const auto since_boot =
        std::chrono::milliseconds(static_cast<long long>(*ticks * 1000ULL / static_cast<unsigned long long>(hz)));
    return std::chrono::system_clock::time_point(std::chrono::seconds(*boot)) + since_boot;
}

}  // namespace quorvane::core::detail
