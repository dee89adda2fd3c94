// An MCP server as a child program: newline-delimited JSON-RPC on its
// standard input and output, its standard error shared with ours.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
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

enum class Delivery { Sent, TimedOut, Closed };

class StdioClient final : public McpClient, public std::enable_shared_from_this<StdioClient> {
public:
    explicit StdioClient(base::ChildProcess child) : child_(std::move(child)), input_(std::move(child_.stdin_pipe())) {
        // A server that stops reading must not hold a writer past its deadline.
        if (input_) ::fcntl(input_.get(), F_SETFL, ::fcntl(input_.get(), F_GETFL) | O_NONBLOCK);
    }

    ~StdioClient() override {
        cancel_.signal();
        base::kill_session(child_.pid());
        (void)child_.kill_group();
        if (reader_.joinable()) reader_.join();
        (void)child_.wait();
    }

    void start() {
        reader_ =
            std::thread([this, output = std::move(child_.stdout_pipe())]() mutable { read_loop(std::move(output)); });
    }

    Result<nlohmann::json> request(const std::string& method, nlohmann::json params,
                                   Clock::time_point deadline) override {
        const std::int64_t id = waiters_.open();
        nlohmann::json message = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
        if (!params.is_null()) message["params"] = std::move(params);
        // Not taken by the deadline: the wait below answers "timed out" at once.
        if (write_message(message, deadline) == Delivery::Closed) waiters_.end("Transport closed");
        return waiters_.wait(id, deadline);
    }

    void notify(const std::string& method, nlohmann::json params) override {
        nlohmann::json message = {{"jsonrpc", "2.0"}, {"method", method}};
        if (!params.is_null()) message["params"] = std::move(params);
        (void)write_message(message, Clock::now() + kUnansweredWriteLimit);
    }

    bool closed() const override { return waiters_.ended(); }

private:
    // One whole line by `deadline`. A line cut short leaves the stream
    // unreadable, so the session ends with it.
    Delivery write_message(const nlohmann::json& message, Clock::time_point deadline) {
        const std::string line = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
        std::unique_lock lock(write_mutex_, deadline);
        if (!lock) return Delivery::TimedOut;
        if (!input_) return Delivery::Closed;
        std::string_view rest = line;
        while (!rest.empty()) {
            const ssize_t n = ::write(input_.get(), rest.data(), rest.size());
            if (n > 0) {
                rest.remove_prefix(static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN) {
                input_.reset();
                return Delivery::Closed;
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd fds[2] = {{input_.get(), POLLOUT, 0}, {cancel_.fd(), POLLIN, 0}};
            const int ready = left > 0 ? ::poll(fds, 2, static_cast<int>(left)) : 0;
            if (ready < 0 && errno == EINTR) continue;
            if (ready > 0 && !fds[1].revents) continue;
            if (ready != 0) {  // the session is being closed, or poll failed
                input_.reset();
                return Delivery::Closed;
            }
            if (rest.size() == line.size()) return Delivery::TimedOut;
            log()->warn("mcp host: a server stopped reading its input mid-message; the session ends");
            input_.reset();
            lock.unlock();
            end_session("Transport closed: the server stopped reading its input");
            return Delivery::Closed;
        }
        return Delivery::Sent;
    }

    void end_session(std::string why) {
        waiters_.end(std::move(why));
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
                (void)write_message(default_answer(*message), Clock::now() + kUnansweredWriteLimit);
            return;
        }
        waiters_.answer(*message);
    }

    void read_loop(base::Fd output) {
        std::string pending;
        char buffer[65536];
        std::string why = "Transport closed";
        for (;;) {
            pollfd fds[2] = {{output.get(), POLLIN, 0}, {cancel_.fd(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (fds[1].revents) break;
            auto n = base::read_some(output.get(), buffer, sizeof buffer);
            if (!n || *n == 0) break;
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
                break;
            }
        }
        // The session is over: the program goes with it.
        end_session(why);
        std::lock_guard lock(write_mutex_);
        input_.reset();
    }

    base::ChildProcess child_;
    base::Fd input_;
    std::timed_mutex write_mutex_;
    RpcWaiters waiters_;
    terminal::Wakeup cancel_;
    std::thread reader_;
};

}  // namespace

Result<std::shared_ptr<McpClient>> start_stdio_client(const StdioLaunch& launch) {
    base::SpawnOptions options;
    for (auto name : terminal::kServerOnlyVariables) options.env[std::string(name)] = std::nullopt;
    for (const auto& [key, value] : launch.env) options.env[key] = value;
    options.stdin_mode = base::Stdio::Pipe;
    options.stdout_mode = base::Stdio::Pipe;
    options.stderr_mode = base::Stdio::Inherit;
    options.new_session = true;
    std::vector<std::string> argv{launch.command};
    argv.insert(argv.end(), launch.args.begin(), launch.args.end());
    auto child = base::ChildProcess::spawn(argv, options);
    if (!child) return std::unexpected(child.error());
    auto client = std::make_shared<StdioClient>(std::move(*child));
    client->start();
    return client;
}

}  // namespace quorvane::server::mcp
