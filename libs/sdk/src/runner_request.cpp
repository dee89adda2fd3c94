#include "quorvane/sdk/runner_request.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include "quorvane/base/json.hpp"
#include "quorvane/base/log.hpp"
#include "quorvane/base/text.hpp"

namespace quorvane::sdk {

namespace {

using Clock = std::chrono::steady_clock;

auto log() { return base::logger("quorvane_sdk::runner"); }

constexpr std::size_t kNoteChars = 160;

Error deadline_passed() { return Error(Error::Kind::Timeout, "the deadline passed"); }

// Milliseconds left for poll(); 0 once the deadline has passed.
int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return static_cast<int>(std::min<long long>(left, 1 << 30));
}

bool set_nonblocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Waits until `fd` is ready for `events`; false when the deadline passed first.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const int ms = remaining_ms(deadline);
        if (ms == 0) return false;
        pollfd p{fd, events, 0};
        const int rc = ::poll(&p, 1, ms);
        if (rc > 0) return true;
        if (rc < 0 && errno != EINTR) return true;  // let the read or write report it
    }
}

// The whole text into the pipe; the system's sentence on failure.
Result<std::optional<std::string>> write_request(int fd, std::string_view text, Clock::time_point deadline) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n > 0) {
            text.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) return std::optional<std::string>("the pipe took no bytes");
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return std::optional<std::string>(std::strerror(errno));
        if (!wait_ready(fd, POLLOUT, deadline)) return std::unexpected(deadline_passed());
    }
    return std::optional<std::string>();
}

struct ReadOutcome {
    std::string text;
    std::optional<std::string> problem;
};

Result<ReadOutcome> read_answer(int fd, Clock::time_point deadline) {
    ReadOutcome out;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            if (out.text.size() + static_cast<std::size_t>(n) > kMaxRunnerAnswerBytes) {
                return ReadOutcome{{}, "it printed more than " + std::to_string(kMaxRunnerAnswerBytes) + " bytes"};
            }
            out.text.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) break;
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return ReadOutcome{{}, std::string(std::strerror(errno))};
        if (!wait_ready(fd, POLLIN, deadline)) return std::unexpected(deadline_passed());
    }
    if (!base::is_valid_utf8(out.text)) return ReadOutcome{{}, std::string("stream did not contain valid UTF-8")};
    return out;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += "; ";
        out += part;
    }
    return out;
}

// "runner printed: <first line, cut>" or "(empty stdout)".
std::string output_note(std::string_view trimmed) {
    std::string_view first = trimmed.substr(0, trimmed.find('\n'));
    if (first.ends_with('\r')) first.remove_suffix(1);
    if (first.empty()) return "(empty stdout)";
    return "runner printed: " + std::string(base::truncate_chars(first, kNoteChars));
}

}  // namespace

std::chrono::seconds runner_request_limit(std::string_view op) {
    return op.find("login") != std::string_view::npos ? std::chrono::seconds(900) : std::chrono::seconds(60);
}

Result<nlohmann::json> runner_request(RunningRunner& runner, std::string_view request, Clock::time_point deadline) {
    std::vector<std::string> problems;
    auto& process = runner.process;

    {
        base::Fd in = std::move(process.stdin_pipe());
        if (!in || !set_nonblocking(in.get())) {
            problems.push_back("its request could not be written: its standard input is not open");
        } else if (auto written = QV_TRY(write_request(in.get(), request, deadline))) {
            problems.push_back("its request could not be written: " + *written);
        }
    }  // the input closes here, whether the write worked or not

    std::string output;
    {
        base::Fd out = std::move(process.stdout_pipe());
        if (!out || !set_nonblocking(out.get())) {
            problems.push_back("its answer could not be read: its standard output is not open");
        } else {
            ReadOutcome read = QV_TRY(read_answer(out.get(), deadline));
            if (read.problem) problems.push_back("its answer could not be read: " + *read.problem);
            output = std::move(read.text);
        }
    }

    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    auto status = process.wait_for(std::max(left, std::chrono::milliseconds(0)));
    if (!status) return std::unexpected(deadline_passed());
    if (!status->code && !status->signal) {
        problems.push_back("it could not be waited for: it was reaped elsewhere");
    } else if (!status->success()) {
        problems.push_back("it ended with " + describe_exit(*status));
    }

    const std::string_view trimmed = base::trim_unicode_whitespace(output);
    const std::string label = base::escape_control_chars(runner.label);
    auto answer = base::parse_json(trimmed);
    if (answer) {
        if (!problems.empty())
            log()->warn("sdk runner ({}) answered, but: {}", label, base::escape_control_chars(joined(problems)));
        return std::move(*answer);
    }
    std::string sentence = "bad runner output: " + answer.error().message + " — " + output_note(trimmed);
    if (!problems.empty()) sentence += " (" + joined(problems) + ")";
    log()->warn("sdk runner ({}) failed: {}", label, base::escape_control_chars(sentence));
    return fail(Error::Kind::Parse, std::move(sentence));
}

Result<nlohmann::json> timed_runner_request(nlohmann::json payload, std::string_view provider, std::string_view op,
                                            const RunnerCredentials& credentials) {
    return timed_runner_request(std::move(payload), provider, op, credentials, runner_request_limit(op));
}

Result<nlohmann::json> timed_runner_request(nlohmann::json payload, std::string_view provider, std::string_view op,
                                            const RunnerCredentials& credentials, std::chrono::seconds limit) {
    if (!payload.is_object()) return fail(Error::Kind::InvalidInput, "a runner request must be a JSON object");
    payload["op"] = std::string(op);
    payload["provider"] = std::string(provider);
    const std::string request = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const std::string label = std::string(op) + " for " + std::string(provider);

    RunnerCommand command = QV_TRY(runner_command(credentials));
    command.stop_on_drop = true;
    RunningRunner runner = QV_TRY(spawn_runner(command, label));
    const auto deadline = Clock::now() + limit;

    auto answer = runner_request(runner, request, deadline);
    if (!answer && answer.error().kind == Error::Kind::Timeout) {
        (void)runner.process.kill_group(SIGKILL);
        (void)runner.process.wait();
        log()->warn("sdk runner ({}) did not answer in {}s and was stopped", base::escape_control_chars(label),
                    limit.count());
        return fail(Error::Kind::Timeout, "The agent runner did not answer in " + std::to_string(limit.count()) +
                                              " seconds (" + label + ").");
    }
    return answer;
}

}  // namespace quorvane::sdk
