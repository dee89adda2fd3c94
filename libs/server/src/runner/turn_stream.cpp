#include "quorvane/server/runner/turn_stream.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#include <nlohmann/json.hpp>

#include "quorvane/base/log.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/server/conversations/secret_mask.hpp"

namespace quorvane::server {

namespace {

auto log() { return base::logger("quorvane_server::modules::sdk_runner"); }

constexpr std::string_view kMarker = "\"run_complete\"";
constexpr std::size_t kReadBytes = 8192;

std::string compact(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Tells the output pump, from any thread, that the page went away. It lives
// as long as its last holder, so a late close callback never writes to a
// descriptor that has been closed (or reused).
class PageGone {
public:
    PageGone() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
            read_.reset(fds[0]);
            write_.reset(fds[1]);
        }
    }
    void signal() const {
        if (write_) (void)!::write(write_.get(), "x", 1);
    }
    int wait_fd() const { return read_.get(); }

private:
    base::Fd read_, write_;
};

enum class Ready { Output, PageGone };

// Waits until the runner printed something (or ended), or the page went away.
Ready wait_for_output(int out, const PageGone& gone) {
    for (;;) {
        pollfd fds[2] = {{out, POLLIN, 0}, {gone.wait_fd(), POLLIN, 0}};
        const nfds_t count = gone.wait_fd() >= 0 ? 2 : 1;
        const int rc = ::poll(fds, count, -1);
        if (rc < 0 && errno == EINTR) continue;
        if (count == 2 && (fds[1].revents & POLLIN)) return Ready::PageGone;
        return Ready::Output;  // readable, ended, or a poll failure the read reports
    }
}

void run_output_pump(sdk::RunningRunner runner, const std::string& channel,
                     const std::shared_ptr<net::SseChannel>& stream, const std::shared_ptr<PageGone>& page_gone,
                     LiveTurnHold held) {
    const std::string label = base::escape_control_chars(runner.label);
    base::Fd out = std::move(runner.process.stdout_pipe());
    RunMarkerWatch marker;
    // What the agent quotes of the studio's secrets reaches the page as a save keeps it.
    StreamSecretMask mask(studio_secrets());
    bool gone = false;
    char buffer[kReadBytes];
    while (out) {
        if (wait_for_output(out.get(), *page_gone) == Ready::PageGone) {
            gone = true;
            break;
        }
        const ssize_t n = ::read(out.get(), buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) {
            log()->warn("sdk runner ({}) output could not be read: {}", label, std::strerror(errno));
            break;
        }
        if (n == 0) break;
        const std::string_view bytes(buffer, static_cast<std::size_t>(n));
        marker.feed(bytes);
        std::string shown = mask.feed(bytes);
        if (!shown.empty() && !stream->send_raw(std::move(shown))) {
            gone = true;
            break;
        }
    }
    out.reset();
    if (!gone) {
        std::string rest = mask.finish();
        if (!rest.empty() && !stream->send_raw(std::move(rest))) gone = true;
    }
    if (gone) {
        // A stopped turn takes no answer any more: one clicked after the
        // page let go is not delivered, even before the runner is reaped.
        running_turns().remove(channel);
        // The whole group: the command-line agent the runner started goes too.
        (void)runner.process.kill_group(SIGKILL);
    } else if (!marker.seen()) {
        log()->warn("sdk runner ({}) stopped before the turn finished", label);
        (void)stream->send_raw(sse_error_frames(kRunnerStoppedSentence));
    }
    sdk::reap_runner(std::move(runner), gone);
    held.release();
    running_turns().remove(channel);
    stream->close();
}

void run_answer_pump(base::Fd runner_stdin, AnswerReceiver receiver) {
    while (auto line = receiver.next()) {
        if (auto failure = write_runner_input(runner_stdin.get(), *line)) {
            log()->warn("sdk runner (turn) did not take an answer from the Studio: {}", *failure);
            break;
        }
    }
    receiver.close();
    runner_stdin.reset();
}

}  // namespace

std::optional<std::string> write_runner_input(int fd, std::string_view bytes) {
    if (fd < 0) return std::string("its standard input is not open");
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) return std::string("the pipe took no bytes");
        if (errno == EINTR) continue;
        return std::string(std::strerror(errno));
    }
    return std::nullopt;
}

std::string sse_error_frames(std::string_view message) {
    const nlohmann::json error{{"event", "error"}, {"message", std::string(message)}};
    const nlohmann::json end{{"end_run", true}, {"event", "run_complete"}, {"summary", ""}};
    return "data: " + compact(error) + "\n\ndata: " + compact(end) + "\n\n";
}

net::Response sse_error_response(std::string_view message) {
    net::Response response;
    response.status = 200;
    response.headers.set("Content-Type", "text/event-stream");
    response.body = sse_error_frames(message);
    return response;
}

void RunMarkerWatch::feed(std::string_view bytes) {
    if (seen_) return;
    carry_.append(bytes);
    if (carry_.size() <= kMarker.size() - 1) return;
    if (carry_.find(kMarker) != std::string::npos) {
        seen_ = true;
        carry_.clear();
        return;
    }
    carry_.erase(0, carry_.size() - (kMarker.size() - 1));
}

TurnStream open_turn_stream() {
    auto channel = net::SseChannel::create(kTurnStreamChunks);
    net::SseOptions options;
    options.keep_alive = std::chrono::milliseconds(0);
    net::Response response = net::Response::sse(channel, options);
    response.headers.remove("Cache-Control");
    return TurnStream{std::move(channel), std::move(response)};
}

void start_output_pump(sdk::RunningRunner runner, std::string channel, std::shared_ptr<net::SseChannel> stream,
                       LiveTurnHold held) {
    auto page_gone = std::make_shared<PageGone>();
    // Runs when the stream ends for any reason; after a normal end the pump
    // has finished and the signal goes nowhere.
    stream->on_close([page_gone] { page_gone->signal(); });
    std::thread([runner = std::move(runner), channel = std::move(channel), stream = std::move(stream),
                 page_gone = std::move(page_gone), held = std::move(held)]() mutable {
        ::pthread_setname_np(::pthread_self(), "runner-output");
        run_output_pump(std::move(runner), channel, stream, page_gone, std::move(held));
    }).detach();
}

void start_answer_pump(base::Fd runner_stdin, AnswerReceiver receiver) {
    std::thread([runner_stdin = std::move(runner_stdin), receiver = std::move(receiver)]() mutable {
        ::pthread_setname_np(::pthread_self(), "runner-answers");
        run_answer_pump(std::move(runner_stdin), std::move(receiver));
    }).detach();
}

}  // namespace quorvane::server
