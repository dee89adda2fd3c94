// Starting, waiting for and letting go of runner processes.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string.h>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "quorvane/base/log.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/sdk/runner_command.hpp"

namespace quorvane::sdk {

namespace {

auto log() { return base::logger("quorvane_sdk::runner"); }

// The runner log, opened for appending: created 0600, never through a
// symbolic link, and narrowed to the owner when an older copy was wider.
base::Fd open_runner_log(const std::filesystem::path& file) {
    base::Fd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd) (void)::fchmod(fd.get(), 0600);
    return fd;
}

// An unended line held longer than this is written but for a tail that may
// begin a secret.
constexpr std::size_t kHeldLogBytes = 64 * 1024;
// How long a reaped runner's log may take to be written out.
constexpr std::chrono::seconds kLogDrainLimit{2};

// The runner's standard error on its way to the log, each of `secrets` put as
// "[key]": the bytes are written by whole lines, so a secret that two reads
// cut in two is still whole when it is masked. A thread of its own reads the
// pipe until every writer has closed it (the runner and what inherited it).
class MaskedLogPump {
public:
    MaskedLogPump(base::Fd from, base::Fd log, std::vector<std::string> secrets)
        : from_(std::move(from)), log_(std::move(log)), secrets_(std::move(secrets)) {
        std::erase_if(secrets_, [](const std::string& secret) { return secret.empty(); });
        for (const auto& secret : secrets_) longest_ = std::max(longest_, secret.size());
    }

    void run() {
        std::string pending;
        char buffer[16 * 1024];
        for (;;) {
            const ssize_t got = ::read(from_.get(), buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            pending.append(buffer, static_cast<std::size_t>(got));
            const auto end = pending.rfind('\n');
            if (end != std::string::npos) {
                std::string out;
                std::size_t start = 0;
                for (auto at = pending.find('\n'); start <= end; at = pending.find('\n', start)) {
                    out += masked(pending.substr(start, at + 1 - start));
                    start = at + 1;
                }
                pending.erase(0, start);
                write(out);
            }
            if (pending.size() > kHeldLogBytes) {
                std::string whole = pending;
                for (const auto& secret : secrets_) whole = base::without_whole_secret(std::move(whole), secret);
                const std::size_t keep = std::min(whole.size(), longest_ > 0 ? longest_ - 1 : 0);
                pending = whole.substr(whole.size() - keep);
                whole.resize(whole.size() - keep);
                write(whole);
            }
        }
        if (!pending.empty()) write(masked(std::move(pending)));
    }

private:
    std::string masked(std::string text) const {
        for (const auto& secret : secrets_) text = base::without_secret(std::move(text), secret);
        return text;
    }

    void write(std::string_view bytes) const {
        while (!bytes.empty()) {
            const ssize_t put = ::write(log_.get(), bytes.data(), bytes.size());
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return;
            bytes.remove_prefix(static_cast<std::size_t>(put));
        }
    }

    base::Fd from_;
    base::Fd log_;
    std::vector<std::string> secrets_;
    std::size_t longest_ = 0;
};

// The system's own words for a start failure: the part of the sentence after
// the program name ("could not start node: No such file or directory").
std::string start_failure_text(const Error& error) {
    const auto colon = error.message.rfind(": ");
    return colon == std::string::npos ? error.message : error.message.substr(colon + 2);
}

}  // namespace

std::string describe_exit(const base::ExitStatus& status) {
    if (status.code) return "exit status: " + std::to_string(*status.code);
    if (status.signal) {
        const char* name = ::sigabbrev_np(*status.signal);
        std::string text = "signal: " + std::to_string(*status.signal);
        if (name != nullptr) text += std::string(" (SIG") + name + ")";
        return text;
    }
    return "an unknown end";
}

Result<RunningRunner> spawn_runner(const RunnerCommand& command, std::string label) {
    base::SpawnOptions options;
    options.cwd = command.cwd;
    options.env = command.env;
    options.stdin_mode = base::Stdio::Pipe;
    options.stdout_mode = base::Stdio::Pipe;
    options.stderr_mode = base::Stdio::Null;
    // Not SIGKILL: however the server ends, the runner gets to end the agents
    // it started, each in a process group of its own.
    options.parent_death_signal = SIGTERM;
    base::Fd log_fd;
    if (command.log_file) log_fd = open_runner_log(*command.log_file);
    // With secrets to keep out, the log is written through a masking pump.
    const bool masked = log_fd && std::ranges::any_of(command.log_secrets, [](const auto& s) { return !s.empty(); });
    if (masked) {
        options.stderr_mode = base::Stdio::Pipe;
    } else if (log_fd) {
        options.stderr_mode = base::Stdio::Given;
        options.given_fds[2] = log_fd.get();
    }

    const std::string program_text = base::utf8_lossy(command.program.native());
    auto child = base::ChildProcess::spawn({command.program.string(), command.script.string()}, options);
    if (!child) {
        const std::string why = start_failure_text(child.error());
        log()->error("sdk runner ({}) could not be started with {}: {}", base::escape_control_chars(label),
                     base::escape_control_chars(program_text), base::escape_control_chars(why));
        return fail(child.error().kind, "The agent runner could not be started (" + label + "): " + why +
                                            ". Quorvane runs it with Node at " + program_text + ".");
    }
    std::shared_future<void> log_written;
    if (masked) {
        auto pump =
            std::make_shared<MaskedLogPump>(std::move(child->stderr_pipe()), std::move(log_fd), command.log_secrets);
        auto written = std::make_shared<std::promise<void>>();
        log_written = written->get_future().share();
        std::thread([pump, written] {
            ::pthread_setname_np(::pthread_self(), "runner-log");
            pump->run();
            written->set_value();
        }).detach();
    }
    return RunningRunner{std::move(*child), std::move(label), program_text, std::move(log_written)};
}

void reap_runner(RunningRunner runner, bool end_expected) {
    // A runner that a signal ended had no chance to end what it started:
    // whatever is left of its group goes, while its id is still pinned.
    while (!runner.process.wait_exited_for(std::chrono::hours(1))) {}
    if (auto ended = runner.process.exited_status(); ended && ended->signal) (void)runner.process.kill_group(SIGKILL);
    auto status = runner.process.wait();
    // Its last words reach the log before anyone is sent there to read them;
    // a helper of its own that holds standard error open is not waited for long.
    if (runner.log_written.valid()) (void)runner.log_written.wait_for(kLogDrainLimit);
    const std::string label = base::escape_control_chars(runner.label);
    if (!status) {
        log()->warn("sdk runner ({}) could not be waited for: {}", label, status.error().message);
        return;
    }
    if (!status->success() && !end_expected) {
        log()->warn("sdk runner ({}) ended badly: {}; its own words are in sdk-runner.log", label,
                    describe_exit(*status));
    }
}

void release_runner(RunningRunner runner) {
    runner.process.close_stdin();
    std::thread([runner = std::move(runner)]() mutable {
        ::pthread_setname_np(::pthread_self(), "runner-reaper");
        reap_runner(std::move(runner), false);
    }).detach();
}

}  // namespace quorvane::sdk
