// An MCP server as a child program: newline-delimited JSON-RPC on its
// standard input and output, its standard error shared with ours.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <deque>
#include <thread>

#include "mcp/rpc_waiters.hpp"
#include "quorvane/base/child_process.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/log.hpp"
#include "quorvane/base/pty.hpp"
#include "quorvane/server/terminal/pty_io.hpp"
#include "quorvane/server/terminal/terminal_shell.hpp"

namespace quorvane::server::mcp {
namespace {

auto log() { return base::logger("quorvane_server::modules::mcp_host"); }

// How long a message with no request behind it (a notification, our answer
// to the server's own request) may wait for the server to take it.
constexpr std::chrono::seconds kUnansweredWriteLimit{10};
// Our answers to a server's requests that may wait for it to read on; more
// are dropped, as a server that asks without reading gets no more of them.
constexpr std::ptrdiff_t kMaxQueuedAnswers = 4096;
// A server we let go (taken off the list, switched off, edited) is asked to
// end as the protocol says: its input ends, and it gets this long to write
// what it keeps and exit, then as long again after a SIGTERM.
constexpr std::chrono::milliseconds kEndGrace{2000};

// One thread reads and writes the child's pipes, so taking its output never
// waits on writing to it: a server that writes before it reads (log lines,
// requests of its own) is heard while a large message of ours waits for room.
class StdioClient final : public McpClient, public std::enable_shared_from_this<StdioClient> {
public:
    StdioClient(base::ChildProcess child, std::vector<std::string> env_values)
        : child_(std::move(child)), input_(std::move(child_.stdin_pipe())), env_values_(std::move(env_values)) {
        // A server that stops reading must not hold the thread past a message's deadline.
        if (input_) ::fcntl(input_.get(), F_SETFL, ::fcntl(input_.get(), F_GETFL) | O_NONBLOCK);
    }

    // The I/O thread holds the session until it has ended and reaped the
    // server: what lets the session go (StdioHandle) never waits for that.
    void start() {
        run_in_background(
            [self = shared_from_this(), output = std::make_shared<base::Fd>(std::move(child_.stdout_pipe()))] {
                self->io_loop(std::move(*output));
                (void)self->child_.wait();
            });
    }

    Result<nlohmann::json> request(const std::string& method, nlohmann::json params, Clock::time_point deadline,
                                   const AskerGone& gone) override {
        const std::int64_t id = waiters_.open();
        nlohmann::json message = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
        if (!params.is_null()) message["params"] = std::move(params);
        // Not taken by the deadline: the wait answers "timed out"; the session's end fails it at once.
        enqueue(message, deadline);
        auto answer = waiters_.wait(id, deadline, gone);
        if (!answer) cancel_given_up(*this, method, id, answer.error());
        if (!answer) return std::unexpected(without_secrets(std::move(answer).error(), env_values_));
        return answer;
    }

    void notify(const std::string& method, nlohmann::json params) override {
        nlohmann::json message = {{"jsonrpc", "2.0"}, {"method", method}};
        if (!params.is_null()) message["params"] = std::move(params);
        enqueue(message, Clock::now() + kUnansweredWriteLimit);
    }

    bool closed() const override { return waiters_.ended(); }

    void close() override { cancel_.signal(); }

private:
    struct Outgoing {
        std::string line;
        Clock::time_point deadline;
        bool answer = false;
    };

    void enqueue(const nlohmann::json& message, Clock::time_point deadline, bool answer = false) {
        std::string line = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
        {
            std::lock_guard lock(queue_mutex_);
            if (queue_closed_) return;
            const auto now = Clock::now();
            std::erase_if(queue_, [&](const Outgoing& waiting) { return waiting.deadline <= now; });
            if (answer && std::ranges::count_if(queue_, &Outgoing::answer) >= kMaxQueuedAnswers) {
                log()->debug("mcp host: a server asks without reading our answers; one was dropped");
                return;
            }
            queue_.push_back({std::move(line), deadline, answer});
        }
        queued_.signal();
    }

    // The next message to write, skipping those whose deadline passed before it could start.
    std::optional<Outgoing> next_message() {
        std::lock_guard lock(queue_mutex_);
        const auto now = Clock::now();
        while (!queue_.empty()) {
            Outgoing message = std::move(queue_.front());
            queue_.pop_front();
            if (message.deadline > now) return message;
        }
        return std::nullopt;
    }

    // The calls still waiting fail at once; then the program goes, with what
    // it started. One we let go (`asked`) first gets its end of input and
    // kEndGrace, then a SIGTERM and kEndGrace again: a server that exited or
    // broke the session goes at once.
    void end_session(std::string why, bool asked) {
        {
            std::lock_guard lock(queue_mutex_);
            queue_closed_ = true;
            queue_.clear();
        }
        waiters_.end(std::move(why));
        input_.reset();
        if (asked && !child_.wait_exited_for(kEndGrace)) {
            (void)child_.kill_group(SIGTERM);
            (void)child_.wait_exited_for(kEndGrace);
        }
        base::kill_session(child_.pid());
        (void)child_.kill_group();
    }

    void handle_line(std::string_view line) {
        if (line.empty()) return;
        auto message = base::parse_json(line);
        if (!message || !message->is_object()) {
            log()->debug("mcp host: a line that is not a JSON-RPC message was skipped");
            return;
        }
        if (message->contains("method")) {
            if (message->contains("id"))
                enqueue(default_answer(*message), Clock::now() + kUnansweredWriteLimit, /*answer=*/true);
            return;
        }
        waiters_.answer(*message);
    }

    // Takes what is there; false with `why` set once the output ended or broke.
    bool read_output(int output, std::string& pending, std::string& why) {
        char buffer[65536];
        auto n = base::read_some(output, buffer, sizeof buffer);
        if (!n || *n == 0) return false;
        pending.append(buffer, *n);
        std::size_t start = 0;
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n', start)) {
            std::string_view line(pending.data() + start, end - start);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            handle_line(line);
            start = end + 1;
        }
        pending.erase(0, start);
        if (pending.size() > kMaxStdioLine) {
            why = "Transport closed: a message line passed 16 MiB";
            log()->warn("mcp host: a server's message line passed 16 MiB; the session ends");
            return false;
        }
        return true;
    }

    // Writes what fits of `rest`; false with `why` set once the input broke.
    bool write_input(std::string_view& rest, std::string& why) {
        while (!rest.empty()) {
            const ssize_t n = ::write(input_.get(), rest.data(), rest.size());
            if (n > 0) {
                rest.remove_prefix(static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) return true;
            why = "Transport closed";
            return false;
        }
        return true;
    }

    static bool poll_readable(int fd) {
        pollfd ready{fd, POLLIN, 0};
        return ::poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN);
    }

    // Writes the message on its way and what waits behind it, each within its
    // own deadline and all within kEndGrace, taking the server's output
    // meanwhile so a server that writes before it reads is not stuck. Nothing
    // more is queued once this starts.
    void flush_queued(int output, std::optional<Outgoing> writing, std::string_view unsent, std::string& pending,
                      std::string& why) {
        std::deque<Outgoing> rest;
        {
            std::lock_guard lock(queue_mutex_);
            queue_closed_ = true;
            rest.swap(queue_);
        }
        const auto limit = Clock::now() + kEndGrace;
        bool output_open = true;
        while (input_) {
            if (!writing) {
                if (rest.empty()) return;
                writing = std::move(rest.front());
                rest.pop_front();
                unsent = writing->line;
            }
            const auto until = std::min(writing->deadline, limit);
            const auto now = Clock::now();
            if (now >= until) {
                // A message cut part-way leaves the stream unreadable: nothing after it is sent.
                if (unsent.size() < writing->line.size() || now >= limit) return;
                writing.reset();
                continue;
            }
            pollfd fds[3] = {
                {input_.get(), POLLOUT, 0}, {output_open ? output : -1, POLLIN, 0}, {child_.exit_fd(), POLLIN, 0}};
            const int timeout = static_cast<int>(
                std::max<std::int64_t>(1, std::chrono::ceil<std::chrono::milliseconds>(until - now).count()));
            if (::poll(fds, 3, timeout) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[2].revents) return;
            if (fds[1].revents && !read_output(output, pending, why)) output_open = false;
            if (fds[0].revents) {
                if (!write_input(unsent, why)) return;
                if (unsent.empty()) writing.reset();
            }
        }
    }

    void io_loop(base::Fd output) {
        std::string pending;
        std::string why = "Transport closed";
        std::optional<Outgoing> writing;  // the message on its way, `unsent` of it left
        std::string_view unsent;
        bool asked = false;  // close(): we let the server go
        for (;;) {
            if (!writing && input_) {
                writing = next_message();
                if (writing) unsent = writing->line;
            }
            pollfd fds[5] = {{output.get(), POLLIN, 0},
                             {cancel_.fd(), POLLIN, 0},
                             {queued_.fd(), POLLIN, 0},
                             {writing ? input_.get() : -1, POLLOUT, 0},
                             {child_.exit_fd(), POLLIN, 0}};
            int timeout = -1;
            if (writing)
                timeout = static_cast<int>(std::max<std::int64_t>(
                    0, std::chrono::ceil<std::chrono::milliseconds>(writing->deadline - Clock::now()).count()));
            if (::poll(fds, 5, timeout) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (fds[1].revents) {
                asked = true;
                // What was queued before we let go (a cancellation of the request
                // that timed out, most of all) still reaches the server.
                flush_queued(output.get(), std::move(writing), unsent, pending, why);
                break;
            }
            if (fds[2].revents) {
                std::uint64_t count = 0;
                (void)!::read(queued_.fd(), &count, sizeof count);
            }
            if (fds[0].revents && !read_output(output.get(), pending, why)) break;
            if (fds[4].revents) {
                // The server is gone, though a helper of its own may hold its output open:
                // what is in the pipe is still taken (a helper that goes on writing is cut
                // off after 16 MiB), then the session ends, the helper with it.
                for (std::size_t taken = 0; taken < kMaxStdioLine && poll_readable(output.get()); taken += 65536)
                    if (!read_output(output.get(), pending, why)) break;
                break;
            }
            if (writing && fds[3].revents && !write_input(unsent, why)) break;
            if (writing && unsent.empty()) {
                writing.reset();
            } else if (writing && Clock::now() >= writing->deadline) {
                // Not started: the caller has its "timed out". Cut part-way: the stream is unreadable.
                if (unsent.size() < writing->line.size()) {
                    why = "Transport closed: the server stopped reading its input";
                    log()->warn("mcp host: a server stopped reading its input mid-message; the session ends");
                    break;
                }
                writing.reset();
            }
        }
        // The session is over: the program goes with it.
        end_session(why, asked);
    }

    base::ChildProcess child_;
    base::Fd input_;  // the I/O thread's alone once it runs
    std::mutex queue_mutex_;
    std::deque<Outgoing> queue_;
    bool queue_closed_ = false;
    RpcWaiters waiters_;
    terminal::Wakeup cancel_;
    terminal::Wakeup queued_;
    std::vector<std::string>
        env_values_;  // the entry's own and the keys among its arguments, which a refusal may quote
};

// What the host holds of a stdio session: letting go of it asks the session
// to end (as close() does) and returns at once.
class StdioHandle final : public McpClient {
public:
    explicit StdioHandle(std::shared_ptr<StdioClient> session) : session_(std::move(session)) {}
    ~StdioHandle() override { session_->close(); }
    StdioHandle(const StdioHandle&) = delete;
    StdioHandle& operator=(const StdioHandle&) = delete;

    Result<nlohmann::json> request(const std::string& method, nlohmann::json params, Clock::time_point deadline,
                                   const AskerGone& gone) override {
        return session_->request(method, std::move(params), deadline, gone);
    }
    void notify(const std::string& method, nlohmann::json params) override {
        session_->notify(method, std::move(params));
    }
    bool closed() const override { return session_->closed(); }
    void close() override { session_->close(); }

private:
    std::shared_ptr<StdioClient> session_;
};

}  // namespace

Result<std::shared_ptr<McpClient>> start_stdio_client(const StdioLaunch& launch) {
    base::SpawnOptions options;
    terminal::hide_server_variables(options.env);
    for (const auto& [key, value] : launch.env) options.env[key] = value;
    options.stdin_mode = base::Stdio::Pipe;
    options.stdout_mode = base::Stdio::Pipe;
    options.stderr_mode = base::Stdio::Inherit;
    options.new_session = true;
    std::vector<std::string> argv{launch.command};
    argv.insert(argv.end(), launch.args.begin(), launch.args.end());
    auto child = base::ChildProcess::spawn(argv, options);
    if (!child) return std::unexpected(child.error());
    auto session = std::make_shared<StdioClient>(std::move(*child), launch_secrets(launch));
    session->start();
    return std::make_shared<StdioHandle>(std::move(session));
}

}  // namespace quorvane::server::mcp
