// An MCP server as a child program: newline-delimited JSON-RPC on its
// standard input and output, its standard error shared with ours.
#include <poll.h>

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

class StdioClient final : public McpClient, public std::enable_shared_from_this<StdioClient> {
public:
    explicit StdioClient(base::ChildProcess child) : child_(std::move(child)), input_(std::move(child_.stdin_pipe())) {}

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
        if (!write_message(message)) waiters_.end("Transport closed");
        return waiters_.wait(id, deadline);
    }

    void notify(const std::string& method, nlohmann::json params) override {
        nlohmann::json message = {{"jsonrpc", "2.0"}, {"method", method}};
        if (!params.is_null()) message["params"] = std::move(params);
        (void)write_message(message);
    }

    bool closed() const override { return waiters_.ended(); }

private:
    bool write_message(const nlohmann::json& message) {
        std::string line = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
        std::lock_guard lock(write_mutex_);
        if (!input_) return false;
        if (!base::write_all(input_.get(), line)) {
            input_.reset();
            return false;
        }
        return true;
    }

    void handle_line(std::string_view line) {
        if (line.empty()) return;
        auto message = base::parse_json(line);
        if (!message || !message->is_object()) {
            log()->debug("mcp host: a line that is not a JSON-RPC message was skipped");
            return;
        }
        if (message->contains("method")) {
            if (message->contains("id")) (void)write_message(default_answer(*message));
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
        waiters_.end(why);
        // The session is over: the program goes with it.
        base::kill_session(child_.pid());
        (void)child_.kill_group();
        std::lock_guard lock(write_mutex_);
        input_.reset();
    }

    base::ChildProcess child_;
    base::Fd input_;
    std::mutex write_mutex_;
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
