#include "quorvane/server/lsp/language_server.hpp"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "lsp/pipe_io.hpp"
#include "quorvane/base/child_process.hpp"
#include "quorvane/base/log.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/core/path.hpp"
#include "quorvane/server/lsp/frame.hpp"
#include "quorvane/server/terminal/terminal_shell.hpp"

namespace quorvane::server {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

auto log() { return base::logger("quorvane_server::modules::lsp"); }

constexpr std::size_t kChannelCapacity = 64;
// Bytes of frames the page may have waiting before the relay waits for it.
constexpr std::size_t kSocketBacklog = 1024 * 1024;
// Bytes of page frames the relay may hold while the language server does
// not read: one largest message and change. The frames arrive on an I/O
// thread, which must not wait, so a page that sends past it is let go.
constexpr std::size_t kPageBacklog = LSP_MESSAGE_LIMIT + 1024 * 1024;
constexpr std::string_view kPageTooFast = "the page sent more than the language server reads";
constexpr auto kShutdownGrace = 3s;
constexpr std::size_t kStderrLinesLogged = 200;
constexpr std::size_t kStderrLineLimit = 64 * 1024;
constexpr std::size_t kPipeBuffer = 8192;

constexpr std::string_view kCouldNotStart = "the language server could not start";
constexpr std::string_view kWithoutPipes = "the language server started without its pipes";
constexpr std::string_view kStopped = "the language server stopped";

struct Event {
    enum class Kind { PageFrame, PageEnded, ServerBody, ServerEnded };
    Kind kind;
    std::string data;
};

// The session's mailbox: frames from the page (never blocks the I/O thread
// that delivers them) and the channel of server bodies (its producer, the
// output pump, waits while it holds 64).
class SessionEvents {
public:
    // False (and nothing kept) when the frame would pass the page's backlog.
    bool page_frame(std::string data) {
        {
            std::lock_guard lock(mutex_);
            if (page_bytes_ + data.size() > kPageBacklog) return false;
            page_bytes_ += data.size();
            page_.push_back(std::move(data));
        }
        ready_.notify_one();
        return true;
    }
    void page_ended() {
        {
            std::lock_guard lock(mutex_);
            page_ended_ = true;
        }
        ready_.notify_one();
    }
    // False once the session closed the channel.
    bool server_body(std::string body) {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return closed_ || server_.size() < kChannelCapacity; });
        if (closed_) return false;
        server_.push_back(std::move(body));
        lock.unlock();
        ready_.notify_one();
        return true;
    }
    void server_ended() {
        {
            std::lock_guard lock(mutex_);
            server_ended_ = true;
        }
        ready_.notify_one();
    }
    // The next event, the page's side or the server's first as asked; a side
    // ends only after everything it sent before.
    Event next(bool page_first) {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !page_.empty() || page_ended_ || !server_.empty() || server_ended_; });
        const auto page = [&]() -> std::optional<Event> {
            if (!page_.empty()) {
                Event event{Event::Kind::PageFrame, std::move(page_.front())};
                page_.pop_front();
                page_bytes_ -= std::min(page_bytes_, event.data.size());
                return event;
            }
            if (page_ended_) return Event{Event::Kind::PageEnded, {}};
            return std::nullopt;
        };
        const auto server = [&]() -> std::optional<Event> {
            if (!server_.empty()) {
                Event event{Event::Kind::ServerBody, std::move(server_.front())};
                server_.pop_front();
                room_.notify_one();
                return event;
            }
            if (server_ended_) return Event{Event::Kind::ServerEnded, {}};
            return std::nullopt;
        };
        if (page_first) {
            if (auto event = page()) return std::move(*event);
            return std::move(*server());
        }
        if (auto event = server()) return std::move(*event);
        return std::move(*page());
    }
    // Refuses further bodies and wakes a pump that waits for room.
    void close_channel() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            server_.clear();
        }
        room_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable room_;
    std::deque<std::string> page_;
    std::size_t page_bytes_ = 0;  // of the frames in page_
    bool page_ended_ = false;
    std::deque<std::string> server_;
    bool server_ended_ = false;
    bool closed_ = false;
};

void pump_server_output(base::Fd output, SessionEvents& events, std::string_view name, const lsp_io::Wakeup& cancel) {
    BufferedReader reader(lsp_io::fd_reader(output.get(), cancel), kPipeBuffer);
    for (;;) {
        auto message = read_lsp_message(reader);
        if (!message) {
            if (message.error().kind != Error::Kind::Cancelled) {
                log()->warn("lsp: the {} server's output could not be read: {}", name, message.error().message);
            }
            break;
        }
        if (!*message || !events.server_body(std::move(**message))) break;
    }
    events.server_ended();
}

void pump_server_stderr(base::Fd error, std::string name, std::shared_ptr<lsp_io::Wakeup> cancel) {
    BufferedReader reader(lsp_io::fd_reader(error.get(), *cancel), kPipeBuffer);
    std::size_t count = 0;
    for (;;) {
        std::string line;
        auto n = reader.read_line(line, kStderrLineLimit);
        if (!n || *n == 0) return;
        if (!line.ends_with('\n')) {
            // An over-long line: the rest of it is read and dropped.
            for (std::string rest; !rest.ends_with('\n'); rest.clear()) {
                auto more = reader.read_line(rest, kStderrLineLimit);
                if (!more || *more == 0) break;
            }
        }
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (!base::is_valid_utf8(line)) return;
        ++count;
        if (count <= kStderrLinesLogged) {
            log()->debug("lsp: {} server: {}", name, base::escape_control_chars(line));
        } else if (count == kStderrLinesLogged + 1) {
            log()->debug("lsp: {} server: (further stderr not logged)", name);
        }
    }
}

std::string describe_exit(const base::ExitStatus& status) {
    if (status.code) return fmt::format("exit code: {}", *status.code);
    if (status.signal) return fmt::format("signal: {}", *status.signal);
    return "exit status unknown";
}

class Session : public std::enable_shared_from_this<Session> {
public:
    explicit Session(LaunchSpec spec) : spec_(std::move(spec)) {}

    void start(std::shared_ptr<net::WebSocketSender> sender) {
        sender_ = std::move(sender);
        std::thread([self = shared_from_this()] { self->run(); }).detach();
    }
    void page_frame(std::string data) {
        if (events_.page_frame(std::move(data))) return;
        log()->warn("lsp: {}; letting the page go", kPageTooFast);
        close_with_reason(*sender_, kPageTooFast);
        page_ended();
    }
    void page_ended() {
        events_.page_ended();
        page_gone_.signal();
    }

private:
    // The child is started on this thread, which lives until the child is
    // reaped: the child's parent-death signal follows the thread that made it.
    void run() {
        base::ignore_sigpipe();
        std::vector<std::string> argv{spec_.program.string()};
        argv.insert(argv.end(), spec_.args.begin(), spec_.args.end());
        base::SpawnOptions options;
        options.cwd = spec_.cwd;
        options.stdin_mode = base::Stdio::Pipe;
        options.stdout_mode = base::Stdio::Pipe;
        options.stderr_mode = base::Stdio::Pipe;
        // the server's own credentials and addresses, and the project API's secrets, stay here
        terminal::hide_server_variables(options.env);

        auto spawned = base::ChildProcess::spawn(argv, options);
        if (!spawned) {
            log()->warn("lsp: the {} server could not start ({}): {}", kLspServerName, core::path_text(spec_.program),
                        spawned.error().message);
            close_with_reason(*sender_, kCouldNotStart);
            return;
        }
        base::ChildProcess child = std::move(*spawned);
        base::Fd input = std::move(child.stdin_pipe());
        base::Fd output = std::move(child.stdout_pipe());
        base::Fd errors = std::move(child.stderr_pipe());
        if (!input || !output || !errors || !lsp_io::set_nonblocking(input.get())) {
            log()->warn("lsp: the {} server started without its pipes", kLspServerName);
            close_with_reason(*sender_, kWithoutPipes);
            return;  // dropping the child kills it
        }
        log()->info("lsp: {} server {} for {}", kLspServerName, child.pid() > 0 ? child.pid() : 0,
                    core::path_text(spec_.cwd));

        auto stderr_cancel = std::make_shared<lsp_io::Wakeup>();
        std::thread(pump_server_stderr, std::move(errors), std::string(kLspServerName), stderr_cancel).detach();
        lsp_io::Wakeup output_cancel;
        std::thread output_pump(pump_server_output, std::move(output), std::ref(events_), kLspServerName,
                                std::cref(output_cancel));

        const bool server_stopped = relay(input.get());
        shut_down(child, input.get(), server_stopped);

        output_cancel.signal();
        events_.close_channel();
        output_pump.join();
        stderr_cancel->signal();
    }

    // Relays until one side ends; true when the server's side did.
    bool relay(int input) {
        std::minstd_rand random(std::random_device{}());
        for (;;) {
            Event event = events_.next(random() % 2 == 0);
            switch (event.kind) {
                case Event::Kind::PageFrame: {
                    const auto write = [&](std::string_view bytes) {
                        return lsp_io::write_fd(input, bytes, &page_gone_, std::nullopt);
                    };
                    // A write the page's going called off is the page's end.
                    if (auto written = write_lsp_message(write, event.data); !written) {
                        return written.error().kind != Error::Kind::Cancelled;
                    }
                    break;
                }
                case Event::Kind::PageEnded: return false;
                case Event::Kind::ServerBody:
                    // A page that does not read holds the relay here: the
                    // channel fills, the output pump waits and the server is
                    // held back through its pipe, instead of the socket's
                    // queue growing without end.
                    if (!sender_->send_text(std::move(event.data)) || !sender_->wait_queued_below(kSocketBacklog))
                        return false;
                    break;
                case Event::Kind::ServerEnded: return true;
            }
        }
    }

    void shut_down(base::ChildProcess& child, int input, bool server_stopped) {
        if (server_stopped) {
            close_with_reason(*sender_, kStopped);
        } else {
            sender_->close(0);  // a Close frame without code and reason
        }

        // One budget for writing the goodbye and for the server to end, so a
        // server that neither reads nor ends is gone within it.
        const auto deadline = Clock::now() + kShutdownGrace;
        const auto write = [&](std::string_view bytes) { return lsp_io::write_fd(input, bytes, nullptr, deadline); };
        if (write_lsp_message(write, kLspShutdownRequest)) (void)write_lsp_message(write, kLspExitNotification);

        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        const bool ended = child.wait_exited_for(std::max(left, std::chrono::milliseconds(0)));
        // Whatever the server left behind in its process group goes with it.
        (void)child.kill_group(SIGKILL);
        auto status = child.wait();
        if (ended && status) {
            log()->info("lsp: {} server ended ({})", kLspServerName, describe_exit(*status));
        } else {
            log()->warn("lsp: the {} server did not end when asked, and was killed", kLspServerName);
        }
    }

    LaunchSpec spec_;
    std::shared_ptr<net::WebSocketSender> sender_;
    SessionEvents events_;
    lsp_io::Wakeup page_gone_;
};

}  // namespace

net::WebSocketHandler run_language_server(LaunchSpec spec) {
    auto session = std::make_shared<Session>(std::move(spec));
    net::WebSocketHandler handler;
    handler.on_open = [session](std::shared_ptr<net::WebSocketSender> sender) { session->start(std::move(sender)); };
    handler.on_message = [session](net::WebSocketMessage message) { session->page_frame(std::move(message.data)); };
    handler.on_close = [session](std::uint16_t, std::string) { session->page_ended(); };
    handler.max_message_size = LSP_MESSAGE_LIMIT;
    return handler;
}

void close_with_reason(net::WebSocketSender& socket, std::string_view reason) { socket.close(kLspCloseCode, reason); }

}  // namespace quorvane::server
