#include "quorvane/vizede/daemon.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>

#include <csignal>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

#include "quorvane/base/child_process.hpp"
#include "quorvane/base/daemon_ports.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/net/server.hpp"
#include "quorvane/tasks/run_process.hpp"
#include "quorvane/vizede/api.hpp"
#include "quorvane/vizede/api_runner.hpp"
#include "quorvane/vizede/door_token.hpp"
#include "quorvane/vizede/files/remote.hpp"
#include "quorvane/vizede/gate.hpp"
#include "quorvane/vizede/hydration.hpp"
#include "quorvane/vizede/login_path_probe.hpp"
#include "quorvane/vizede/memory_mcp.hpp"
#include "quorvane/vizede/memory_mcp_args.hpp"
#include "quorvane/vizede/remote_fire.hpp"
#include "quorvane/vizede/paths.hpp"
#include "quorvane/vizede/task_setup.hpp"

namespace quorvane::vizede {
namespace {

namespace fs = std::filesystem;

constexpr auto kHydratorTick = std::chrono::seconds(15);

int fail_with(const std::string& message) {
    std::fprintf(stderr, "Error: %s\n", message.c_str());
    return 1;
}

// One daemon per data folder: a second one would sweep the live one's runs
// as orphans (killing their process groups) and replace the door token its
// callers hold before its listen failed. The lock lasts as long as the
// returned descriptor, which the daemon keeps open for its whole life.
quorvane::Result<base::Fd> claim_data_dir(const fs::path& data_dir) {
    const fs::path path = data_dir / "daemon.lock";
    base::Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd) return fail(Error::Kind::Io, "open " + path.string() + ": " + std::strerror(errno));
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return fail(Error::Kind::Busy, "another task daemon is already running on " + data_dir.string());
        return fail(Error::Kind::Io, "lock " + path.string() + ": " + std::strerror(errno));
    }
    return fd;
}

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Waits up to 15 s for a hydrate signal. A signal hydrates at once; a quiet
// tick hydrates until one succeeds and refreshes after that (both only while
// the service answers), and retries the trigger sync until one lands.
void hydrator_loop(std::shared_ptr<DaemonState> state, bool hydrated) {
    ::pthread_setname_np(::pthread_self(), "task-hydrator");
    for (;;) {
        const bool signalled = state->shipper.hydrate->wait_for(kHydratorTick);
        if (signalled) {
            hydrated = task_hydrator_step(*state) || hydrated;
            continue;
        }
        if (state->shipper.upstream_ok->load()) {
            if (!hydrated)
                hydrated = task_hydrator_step(*state);
            else
                refresh_tasks(*state);
        }
        if (!state->radu->jobs_landed) sync_radu_jobs(*state->manager, state->manager_lock, *state->radu);
    }
}

void remote_fire_loop(std::shared_ptr<DaemonState> state) {
    RemoteFireBook book;
    for (;;) {
        remote_fire_tick(state, book);
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }
}

void cap_watch_loop(std::shared_ptr<DaemonState> state) {
    ::pthread_setname_np(::pthread_self(), "cap-watch");
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        cap_watch_step(*state->shipper.allowance, *state->live_runs, tasks::now_date_time());
    }
}

// How long what the runs started gets to end on its own after a stop signal
// before it is killed; a desktop shell gives the whole daemon about 2 s.
constexpr std::chrono::milliseconds kChildStopGrace{1000};
// How long the stop waits for the shipper to write what it holds to the spool.
constexpr std::chrono::milliseconds kSpoolFlushLimit{700};

// SIGTERM and SIGINT (a logout, systemd, a user's kill, Ctrl-C) are blocked
// before any other thread exists, so every thread inherits the mask
// (children get theirs cleared at spawn) and the stop thread alone takes
// them.
sigset_t block_stop_signals() {
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    return stop_signals;
}

// On a stop signal every process group the daemon's runs started goes first
// (a command's background children included: they would outlive a daemon
// that simply died), then every live run is closed as stopped by the
// daemon's end, then the process exits with status 0. The ledger is held
// throughout, so a run whose process ends under the stop is not stored as
// that process's exit.
void stop_on_signals(std::shared_ptr<DaemonState> state, sigset_t stop_signals) {
    std::thread([state = std::move(state), stop_signals] {
        ::pthread_setname_np(::pthread_self(), "stop-signals");
        int signal = 0;
        while (sigwait(&stop_signals, &signal) != 0) {}
        say("stopping on signal " + std::to_string(signal));
        std::lock_guard lock(state->manager_lock);
        base::stop_all_children(kChildStopGrace);
        if (auto swept = state->manager->boot_sweep(); !swept) {
            std::fprintf(stderr, "stopping: the live runs could not be closed: %s\n", swept.error().message.c_str());
        } else {
            for (const auto& id : swept->closed) say("stopping: closed run " + id);
        }
        // The runs just closed, and whatever else the shipper holds, go to the
        // spool for the next start to ship: that start drops finished runs from
        // the ledger, so a closing record lost here would be lost for good.
        auto flushed = std::make_shared<std::promise<void>>();
        auto written = flushed->get_future();
        if (state->shipper.sender.send(ShipItem::flush(std::move(flushed)))) (void)written.wait_for(kSpoolFlushLimit);
        std::fflush(nullptr);
        std::_Exit(0);
    }).detach();
}

int run_daemon() {
    const sigset_t stop_signals = block_stop_signals();
    base::ignore_sigpipe();
    const fs::path data_dir = tasks_data_dir();
    std::error_code code;
    fs::create_directories(data_dir, code);
    if (code) return fail_with("create " + data_dir.string() + ": " + code.message());
    auto claimed = claim_data_dir(data_dir);
    if (!claimed) return fail_with(claimed.error().message);
    const fs::path db = data_dir / "tasks.db";
    if (auto minted = mint_door_token(data_dir); !minted) return fail_with(minted.error().message);

    auto state = std::make_shared<DaemonState>();
    state->data_dir = data_dir;
    state->events.broadcast = std::make_shared<EventBroadcast>(256);
    const std::string device = load_device_id(data_dir);

    // The shipper first: the runs ledger is wrapped so that every stored run,
    // those the boot sweep closes included, is shipped.
    state->shipper = spawn_shipper(data_dir, device, state->events.broadcast);
    state->events.shipper = [sender = state->shipper.sender](const nlohmann::json& event) {
        (void)sender.send(ShipItem::event(event));
    };
    auto manager = setup_task_manager(db, device, state->shipper.sender, state->events);
    if (!manager) return fail_with(manager.error().message);
    state->manager = std::move(*manager);
    spawn_login_path_probe();
    say("device: " + device);
    state->manager->set_run_gate(
        [inputs = GateInputs{state->shipper.upstream_ok, state->shipper.health, state->shipper.allowance,
                             state->presence}](const tasks::TaskDocument& task) { return gate_run(inputs, task); });
    state->manager->register_runner(make_api_runner());
    state->manager->register_runner(make_system_runner(state->presence));

    if (auto swept = run_boot_sweep(*state->manager); !swept) return fail_with(swept.error().message);
    stop_on_signals(state, stop_signals);
    if (auto spawned = spawn_task_files_responder({state->manager_lock, *state->manager}, state->token_file());
        !spawned)
        return fail_with(spawned.error().message);
    say("quorvane-tasksd v" + std::string(kDaemonVersion) + " — runs db " + db.string());

    const bool hydrated = state->shipper.upstream_ok->load() && task_hydrator_step(*state);
    std::thread(hydrator_loop, state, hydrated).detach();
    std::thread(cap_watch_loop, state).detach();
    std::thread(remote_fire_loop, state).detach();
    sync_radu_jobs_in_background(state, *state->manager, state->manager_lock, *state->radu);

    net::ServerOptions options;
    options.port = base::kTaskDaemonPort;
    auto server = net::Server::start(build_daemon_router(state), options);
    if (!server) return fail_with(server.error().message);
    say("listening on http://127.0.0.1:" + std::to_string(base::kTaskDaemonPort));
    (*server)->wait();
    return 0;
}

}  // namespace

int vizede_main(int argc, char** argv) {
    if (argc >= 2 && std::string_view(argv[1]) == "memory-mcp") {
        std::vector<std::string> rest(argv + 2, argv + argc);
        auto args = parse_memory_mcp_args(rest);
        if (!args) return fail_with(args.error().message);
        auto served = serve_memory_mcp(*args);
        if (!served) return fail_with(served.error().message);
        return 0;
    }
    return run_daemon();
}

}  // namespace quorvane::vizede
