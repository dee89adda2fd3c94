#include "quorvane/radu/runner.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <vector>

#include "quorvane/base/child_process.hpp"
#include "quorvane/base/text.hpp"
#include "text_util.hpp"

namespace quorvane::radu {
namespace {

using Clock = std::chrono::steady_clock;

// Longer output is kept as its last bytes only; the tail that reaches the
// history is far shorter, so nothing it shows is lost.
constexpr std::size_t kKeepPerStream = 1024 * 1024;
// After the shell has ended, how long to keep reading pipes that a program it
// left behind still holds open.
constexpr auto kDrainAfterExit = std::chrono::milliseconds(500);
// How often a live run's output so far is handed on while it grows.
constexpr auto kOutputReportInterval = std::chrono::seconds(1);
constexpr auto kPollSlice = std::chrono::milliseconds(100);
// A time-out beyond this counts as none (it could not be represented as a deadline anyway).
constexpr std::uint64_t kMaxTimeoutSecs = 100ull * 365 * 24 * 3600;

void append_tail(std::string& buffer, const char* data, std::size_t n) {
    buffer.append(data, n);
    if (buffer.size() > 2 * kKeepPerStream) buffer.erase(0, buffer.size() - kKeepPerStream);
}

struct Stream {
    base::Fd fd;
    std::string text;
};

// Reads what is available; closes the stream at its end or on an error.
void read_some(Stream& s) {
    char buf[16384];
    ssize_t n = ::read(s.fd.get(), buf, sizeof buf);
    if (n > 0) {
        append_tail(s.text, buf, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        s.fd.reset();
    }
}

std::int32_t exit_code_of(const base::ExitStatus& status) {
    if (status.code) return *status.code;
    if (status.signal) return 128 + *status.signal;
    return -1;
}

class GroupRegistration {
public:
    GroupRegistration(ProcessGroups* groups, pid_t pgid) : groups_(groups), pgid_(pgid) {
        if (groups_ && pgid_ > 0) groups_->add(pgid_);
    }
    ~GroupRegistration() {
        if (groups_ && pgid_ > 0) groups_->remove(pgid_);
    }
    GroupRegistration(const GroupRegistration&) = delete;
    GroupRegistration& operator=(const GroupRegistration&) = delete;

private:
    ProcessGroups* groups_;
    pid_t pgid_;
};

}  // namespace

void ProcessGroups::add(pid_t pgid) {
    std::lock_guard lock(mutex_);
    groups_.insert(pgid);
    // A run that starts while its program is being stopped must not outlive it.
    if (killing_) ::kill(-pgid, SIGKILL);
}

void ProcessGroups::remove(pid_t pgid) {
    std::lock_guard lock(mutex_);
    groups_.erase(pgid);
}

void ProcessGroups::kill_all() {
    std::lock_guard lock(mutex_);
    killing_ = true;
    for (pid_t g : groups_) ::kill(-g, SIGKILL);
}

std::string compose_output(std::string_view out, std::string_view err) {
    std::string text = utf8_lossy(out);
    std::string err_text = utf8_lossy(err);
    if (!base::trim_unicode_whitespace(err_text).empty()) {
        text += "\n--- stderr ---\n";
        text += err_text;
    }
    return keep_tail(text, kOutputTailBytes);
}

RunOutcome execute_job(const Job& job, ProcessGroups* groups, const std::function<void(pid_t)>& on_group,
                       const std::function<void(const std::string&)>& on_output) {
    base::ignore_sigpipe();
    base::SpawnOptions options;
    if (job.workdir) options.cwd = std::filesystem::path(*job.workdir);
    for (const auto& [k, v] : job.env) options.env[k] = v;
    options.stdin_mode = base::Stdio::Null;
    options.stdout_mode = base::Stdio::Pipe;
    options.stderr_mode = base::Stdio::Pipe;
    options.own_process_group = true;
    options.die_with_parent = true;
    // Recorded before the command runs: one that starts a background child
    // right away leaves nothing a crash of ours could miss.
    if (on_group) options.on_group_made = [&on_group](pid_t group) { on_group(group); };

    auto child = base::ChildProcess::spawn({"/bin/sh", "-c", job.cmd}, options);
    if (!child) return RunOutcome{std::nullopt, "[failed to spawn: " + child.error().message + "]", false};
    GroupRegistration registration(groups, child->pgid());

    std::optional<Clock::time_point> deadline;
    if (job.timeout_secs && *job.timeout_secs <= kMaxTimeoutSecs) {
        deadline = Clock::now() + std::chrono::seconds(*job.timeout_secs);
    }

    Stream streams[2] = {{std::move(child->stdout_pipe()), {}}, {std::move(child->stderr_pipe()), {}}};
    std::optional<base::ExitStatus> status;
    Clock::time_point drain_until{};
    std::size_t reported = 0;
    Clock::time_point next_report{};
    auto report_output = [&] {
        if (!on_output) return;
        const std::size_t held = streams[0].text.size() + streams[1].text.size();
        const auto now = Clock::now();
        if (held == reported || now < next_report) return;
        reported = held;
        next_report = now + kOutputReportInterval;
        on_output(compose_output(streams[0].text, streams[1].text));
    };

    while (true) {
        if (!status) {
            status = child->try_wait();
            if (status) drain_until = Clock::now() + kDrainAfterExit;
        }
        bool pipes_open = streams[0].fd || streams[1].fd;
        auto now = Clock::now();
        if (status && (!pipes_open || now >= drain_until)) break;
        if (!status && deadline && now >= *deadline) {
            (void)child->kill_group(SIGKILL);
            (void)child->wait();
            return RunOutcome{std::nullopt, "[timed out after " + std::to_string(*job.timeout_secs) + "s; killed]",
                              true};
        }

        auto slice = kPollSlice;
        if (!status && deadline) {
            slice = std::min(slice, std::chrono::ceil<std::chrono::milliseconds>(*deadline - now));
        }
        if (status) slice = std::min(slice, std::chrono::ceil<std::chrono::milliseconds>(drain_until - now));
        if (slice < std::chrono::milliseconds(0)) slice = std::chrono::milliseconds(0);

        if (pipes_open) {
            std::vector<pollfd> fds;
            std::vector<Stream*> owners;
            for (auto& s : streams) {
                if (s.fd) {
                    fds.push_back(pollfd{s.fd.get(), POLLIN, 0});
                    owners.push_back(&s);
                }
            }
            int ready = ::poll(fds.data(), fds.size(), static_cast<int>(slice.count()));
            if (ready < 0 && errno != EINTR) {
                int err = errno;
                (void)child->kill_group(SIGKILL);
                (void)child->wait();
                return RunOutcome{std::nullopt, "[error waiting for process: " + std::string(std::strerror(err)) + "]",
                                  false};
            }
            for (size_t i = 0; ready > 0 && i < fds.size(); ++i) {
                if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) read_some(*owners[i]);
            }
            if (!status) report_output();
        } else if (!status) {
            status = child->wait_for(slice);
            if (status) drain_until = Clock::now();
        }
    }
    return RunOutcome{exit_code_of(*status), compose_output(streams[0].text, streams[1].text), false};
}

}  // namespace quorvane::radu
