// The `daemon` command: start-up, the background services and shutdown.
#include <sys/random.h>
#include <unistd.h>

#include <cstdint>
#include <span>
#include <thread>

#include "quorvane/base/daemon_ports.hpp"
#include "quorvane/base/file_io.hpp"
#include "quorvane/base/hash.hpp"
#include "quorvane/net/server.hpp"
#include "quorvane/radu/control_socket.hpp"
#include "quorvane/radu/daemon.hpp"
#include "quorvane/radu/http_api.hpp"
#include "quorvane/radu/log_line.hpp"
#include "quorvane/radu/paths.hpp"
#include "stop_signals.hpp"

namespace quorvane::radu {
namespace {

Result<std::string> new_token() {
    std::uint8_t bytes[32];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(Error::Kind::Other, "no random bytes for the API token");
        got += static_cast<std::size_t>(n);
    }
    return base::to_hex(std::span<const std::uint8_t>(bytes));
}

// Writes this boot's token (0600) and serves the API; failures end the API only.
std::unique_ptr<net::Server> start_http(const std::shared_ptr<DaemonState>& state) {
    auto token = new_token();
    if (!token) {
        log_line("http server error: " + token.error().message);
        return nullptr;
    }
    auto token_file = api_token_path(state->config_path);
    if (auto written = base::write_file_atomic(token_file, *token + "\n", base::FileMode::secret()); !written) {
        log_line("http server error: writing " + token_file.string() + ": " + written.error().message);
        return nullptr;
    }
    net::ServerOptions options;
    options.port = base::kTriggerDaemonPort;
    auto server = net::Server::start(build_api_router(state, std::move(*token)), options);
    if (!server) {
        log_line("http server error: " + server.error().message);
        return nullptr;
    }
    log_line("quorvane-trig http up — 127.0.0.1:" + std::to_string(base::kTriggerDaemonPort));
    return std::move(*server);
}

}  // namespace

Status run_daemon(const std::filesystem::path& jobs_path) {
    auto text = QV_TRY(read_jobs_text(jobs_path));
    auto jobs = QV_TRY(jobs_from_text(jobs_path, text));

    auto state = std::make_shared<DaemonState>();
    state->config_path = jobs_path;
    state->jobs = std::move(jobs);
    state->config_text = std::move(text);
    // SIGINT and SIGTERM stop the scheduler.
    auto stop_signals = QV_TRY(StopSignals::watch([state](int) { state->wake.request_stop(); }));

    std::string socket_name = radu_socket_name();
    auto listener = std::make_shared<ControlListener>(QV_TRY(claim_socket(socket_name)));
    auto jobs_lock = lock_jobs_file(jobs_path);
    if (!jobs_lock) {
        ::unlink(socket_name.c_str());
        return std::unexpected(jobs_lock.error());
    }

    log_line("quorvane-trig daemon up — " + std::to_string(state->job_count()) + " job(s), socket " + socket_name);
    // This daemon alone holds the socket and the jobs file now: what a daemon
    // before it left running is no other live daemon's.
    sweep_orphaned_runs();

    const Wake::Waiter first_waiter = state->wake.waiter();
    std::thread([listener, state] {
        serve_control(*listener, [state](const std::string& line) { return answer_control(state, line); });
    }).detach();
    auto server = start_http(state);

    run_scheduler(state, first_waiter);

    log_line("quorvane-trig daemon shutting down");
    ::unlink(socket_name.c_str());
    // Runs still under way end with the daemon; their rows stay open in the history.
    state->stopping = true;
    state->groups.kill_all();
    return {};
}

}  // namespace quorvane::radu
