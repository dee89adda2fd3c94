// Starting, waiting for and letting go of runner processes.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string.h>
#include <thread>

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
    if (log_fd) {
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
    return RunningRunner{std::move(*child), std::move(label), program_text};
}

void reap_runner(RunningRunner runner, bool end_expected) {
    // A runner that a signal ended had no chance to end what it started:
    // whatever is left of its group goes, while its id is still pinned.
    while (!runner.process.wait_exited_for(std::chrono::hours(1))) {}
    if (auto ended = runner.process.exited_status(); ended && ended->signal) (void)runner.process.kill_group(SIGKILL);
    auto status = runner.process.wait();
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
