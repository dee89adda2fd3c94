/*
 * Polls for conditions and inspects processes through /proc, so that tests can wait for processes
 * to start or end without fixed sleeps. The single-process queries parse the text after the
 * command name in stat, while process_group_members scans every numeric entry and group_running
 * builds on it.
 */
#include "quorvane/testing/wait_until.hpp"

#include <charconv>

#include "quorvane/base/file_io.hpp"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace quorvane::testing {

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        // The condition is tested before the clock, so it runs at least once even with a zero
        // limit, and once more after the last sleep.
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(pause);
        // Pauses run 1, 2, 4, 8, 16 and then stay at 32 ms, so the limit can be overrun by about
        // one pause.
        if (pause < std::chrono::milliseconds(25)) pause *= 2;
    }
}

namespace {

// One of /proc/<pid>'s files; empty once the process is gone (a stream's
// read of a file whose process has just ended fails with ESRCH and throws).
std::string proc_file(pid_t pid, const char* name) {
    return base::read_file("/proc/" + std::to_string(pid) + "/" + name).value_or(std::string());
}

// The fields of /proc/<pid>/stat after the command name in parentheses,
// which may hold spaces and parentheses of its own.
std::string stat_after_name(pid_t pid) {
    const std::string text = proc_file(pid, "stat");
    // The last parenthesis ends the name: "7 (a) b) S 1 7" leaves " S 1 7".
    const auto close = text.rfind(')');
    return close == std::string::npos ? std::string() : text.substr(close + 1);
}

}  // namespace

std::optional<char> process_state(pid_t pid) {
    char state = 0;
    if (std::sscanf(stat_after_name(pid).c_str(), " %c", &state) != 1) return std::nullopt;
    return state;
}

// 0 means that the parent could not be read.
pid_t process_parent(pid_t pid) {
    char state = 0;
    long parent = 0;
    if (std::sscanf(stat_after_name(pid).c_str(), " %c %ld", &state, &parent) != 2) return 0;
    return static_cast<pid_t>(parent);
}

// The kernel separates the arguments with NUL bytes, which stay in the result.
std::string process_command_line(pid_t pid) { return proc_file(pid, "cmdline"); }

bool process_ended(pid_t pid) {
    const auto state = process_state(pid);
    // A zombie has finished running but keeps its /proc entry until its parent reaps it, so a
    // missing entry alone would be too strict a test.
    return !state || *state == 'Z' || *state == 'X';
}

std::vector<pid_t> process_group_members(pid_t group) {
    std::vector<pid_t> members;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(it->path() / "stat");
        std::string line;
        // A process may end between the listing and this read; it is then skipped.
        if (!std::getline(in, line)) continue;
        const auto close = line.rfind(')');
        char state = 0;
        long parent = 0, pgrp = 0;
        // Zombies still carry their group id, so they are left out or a finished group would seem
        // alive until reaped.
        if (close != std::string::npos &&
            std::sscanf(line.c_str() + close + 1, " %c %ld %ld", &state, &parent, &pgrp) == 3 && pgrp == group &&
            state != 'Z')
            members.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return members;
}

std::optional<pid_t> read_pid_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The closing newline marks a complete write: "12" might be the start of "1234\n", so it is
    // refused.
    if (text.empty() || text.back() != '\n') return std::nullopt;
    pid_t id = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size() - 1, id);
    // The digits must fill the line: "1234\n" gives 1234, while "12 \n" and "0\n" give nothing.
    if (error != std::errc() || end != text.data() + text.size() - 1 || id <= 0) return std::nullopt;
    return id;
}

// Takes bare digits; unlike in read_pid_file, a trailing newline makes the text invalid and the
// answer false.
bool group_running(const std::string& group) {
    pid_t id = 0;
    const auto [end, error] = std::from_chars(group.data(), group.data() + group.size(), id);
    if (error != std::errc() || end != group.data() + group.size() || id <= 0) return false;
    return !process_group_members(id).empty();
}

KillGroupAtEnd::~KillGroupAtEnd() {
    // kill(-1) would signal every process it may reach, and kill(0) the test's own group, so ids
    // below 2 are refused.
    if (group_ && *group_ > 1) ::kill(-*group_, SIGKILL);
}

}  // namespace quorvane::testing
