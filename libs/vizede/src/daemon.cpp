#include "quorvane/vizede/daemon.hpp"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "quorvane/base/child_process.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/net/server.hpp"
#include "quorvane/tasks/run_process.hpp"
#include "quorvane/vizede/api.hpp"
#include "quorvane/vizede/door_token.hpp"
#include "quorvane/vizede/memory_mcp_args.hpp"
#include "quorvane/vizede/paths.hpp"
#include "quorvane/vizede/task_setup.hpp"

namespace quorvane::vizede {
namespace {

namespace fs = std::filesystem;

constexpr std::uint16_t kDaemonPort = 8056;
constexpr auto kHydratorTick = std::chrono::seconds(15);

int fail_with(const std::string& message) {
    std::fprintf(stderr, "Error: %s\n", message.c_str());
    return 1;
}

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Asks the user's login shell for its PATH once, so task children see the
// programs a terminal would.
void probe_login_path() {
    std::string shell = "/bin/sh";
    if (const char* env = std::getenv("SHELL"); env && *env == '/') shell = env;
    base::CommandOptions options;
    options.timeout = std::chrono::seconds(10);
    auto ran = base::run_command({shell, "-l", "-c", "printf '%s' \"$PATH\""}, options);
    std::string path = ran && ran->status.success() ? std::string(base::trim_unicode_whitespace(ran->stdout_text)) : "";
    if (path.empty()) {
        say("login PATH: nothing found — runs keep the daemon's PATH");
        return;
    }
    (void)tasks::set_login_path(path);
    say("login PATH: taken from " + shell);
}

// Waits up to 15 s for a hydrate signal; a quiet tick retries the trigger
// sync until one lands. Loading the account's task set joins this loop.
void hydrator_loop(std::shared_ptr<DaemonState> state) {
    for (;;) {
        const bool signalled = state->shipper.hydrate->wait_for(kHydratorTick);
        if (!signalled && !state->radu->jobs_landed) sync_radu_jobs(*state->manager, state->manager_lock, *state->radu);
    }
}

int run_daemon() {
    base::ignore_sigpipe();
    const fs::path data_dir = tasks_data_dir();
    std::error_code code;
    fs::create_directories(data_dir, code);
    if (code) return fail_with("create " + data_dir.string() + ": " + code.message());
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
    auto manager = setup_task_manager(db, device, state->shipper.sender);
    if (!manager) return fail_with(manager.error().message());
    state->manager = std::move(*manager);
    std::thread(probe_login_path).detach();
    say("device: " + device);

    if (auto swept = run_boot_sweep(*state->manager); !swept) return fail_with(swept.error().message());
    say("quorvane-tasksd v" + std::string(kDaemonVersion) + " — runs db " + db.string());

    std::thread(hydrator_loop, state).detach();
    std::thread([state] { sync_radu_jobs(*state->manager, state->manager_lock, *state->radu); }).detach();

    net::ServerOptions options;
    options.port = kDaemonPort;
    auto server = net::Server::start(build_daemon_router(state), options);
    if (!server) return fail_with(server.error().message);
    say("listening on http://127.0.0.1:" + std::to_string(kDaemonPort));
    (*server)->wait();
    return 0;
}

}  // namespace

int vizede_main(int argc, char** argv) {
    if (argc >= 2 && std::string_view(argv[1]) == "memory-mcp") {
        std::vector<std::string> rest(argv + 2, argv + argc);
        auto args = parse_memory_mcp_args(rest);
        if (!args) return fail_with(args.error().message);
        return fail_with("memory-mcp: the memory tools server is not part of this build yet");
    }
    return run_daemon();
}

}  // namespace quorvane::vizede
