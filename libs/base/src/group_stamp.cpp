#include "quorvane/base/group_stamp.hpp"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "quorvane/base/text.hpp"

namespace quorvane::base {
namespace {

struct ProcStat {
    pid_t group = 0;
    std::uint64_t start = 0;
};

// Fields 5 (process group) and 22 (start time) of /proc/<pid>/stat. The
// command name (field 2) may hold spaces and parentheses, so the fields are
// counted from the last ')'.
std::optional<ProcStat> read_stat(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    const auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    char state = 0;
    long parent = 0, group = 0;
    unsigned long long start = 0;
    // state ppid pgrp session tty_nr tpgid flags minflt cminflt majflt cmajflt
    // utime stime cutime cstime priority nice num_threads itrealvalue starttime
    if (std::sscanf(line.c_str() + close + 1,
                    " %c %ld %ld %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu", &state, &parent,
                    &group, &start) != 4)
        return std::nullopt;
    return ProcStat{static_cast<pid_t>(group), start};
}

bool group_has_members(pid_t group) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto stat = read_stat(static_cast<pid_t>(std::stol(name)));
        if (stat && stat->group == group) return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> current_boot_id() {
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string id;
    if (!std::getline(in, id)) return std::nullopt;
    const std::string_view trimmed = trim_ascii_whitespace(id);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::optional<std::uint64_t> process_start_time(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    auto stat = read_stat(pid);
    if (!stat) return std::nullopt;
    return stat->start;
}

std::optional<GroupStamp> stamp_group(pid_t leader) {
    auto start = process_start_time(leader);
    auto boot = current_boot_id();
    if (!start || !boot) return std::nullopt;
    return GroupStamp{leader, *start, std::move(*boot)};
}

bool stamped_group_alive(const GroupStamp& stamp) {
    // Group 0 and 1 would signal our own group or every process.
    if (stamp.group <= 1) return false;
    const auto boot = current_boot_id();
    if (!boot || *boot != stamp.boot_id) return false;
    if (const auto leader = process_start_time(stamp.group)) return *leader == stamp.leader_start;
    return group_has_members(stamp.group);
}

bool kill_stamped_group(const GroupStamp& stamp) {
    if (!stamped_group_alive(stamp)) return false;
    return ::kill(-stamp.group, SIGKILL) == 0;
}

}  // namespace quorvane::base
