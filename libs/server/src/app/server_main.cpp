#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "quorvane/base/allocator.hpp"
#include "quorvane/base/child_process.hpp"
#include "quorvane/core/services/doors.hpp"
#include "quorvane/base/file_io.hpp"
#include "quorvane/base/log.hpp"
#include "quorvane/server/common/user_folders.hpp"
#include "quorvane/server/video/export_jobs.hpp"
#include "quorvane/server/common/panics.hpp"
#include "quorvane/server/app/server_main.hpp"

namespace quorvane::server {

namespace {

constexpr std::chrono::seconds kLogShipFlushLimit{4};

void init_fallback_log() {
    base::LogOptions options;
    options.filter = "error";
    (void)base::init_logging(options);
}

// Gives log shipping's final delivery at most the limit; the flush keeps
// running on its own thread if it takes longer.
void flush_log_ship_bounded(const StartupHooks& hooks) {
    if (!hooks.flush_log_ship) return;
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    std::thread([flush = hooks.flush_log_ship, done] {
        flush(kLogShipFlushLimit);
        done->set_value();
    }).detach();
    (void)finished.wait_for(kLogShipFlushLimit);
}

// Ends the process without static destructors or exit handlers: detached
// background threads (install report, log shipping, the file watcher) may
// still be running, and tearing down what they use under them (OpenSSL,
// the loggers) makes the exit crash.
[[noreturn]] void end_process(int status) {
    base::flush_logs();
    std::fflush(nullptr);
    std::_Exit(status);
}

// How long the children get to end on their own after a stop signal before
// they are killed; a desktop shell gives the whole server about 2 s.
constexpr std::chrono::milliseconds kChildStopGrace{1000};

// SIGTERM and SIGINT (a desktop shell, systemd, Ctrl-C) are taken by a
// thread of ours instead of ending the process on the spot: the children
// and their own children go first, then the door, then the process with
// status 0. Blocked before any other thread exists, so every thread
// inherits the mask (children get theirs cleared at spawn).
void stop_on_signals() {
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    std::thread([stop_signals] {
        ::pthread_setname_np(::pthread_self(), "stop-signals");
        int signal = 0;
        while (sigwait(&stop_signals, &signal) != 0) {}
        base::logger("quorvane_server")->info("stopping on signal {}", signal);
        // Serving ends first: a request still running would otherwise answer
        // with its child's end (a turn cut by the agent's exit) as if the
        // work had ended so, while the server is in fact going.
        close_served_connections();
        base::stop_all_children(kChildStopGrace);
        stop_all_export_jobs();  // their half-written files go with them
        core::remove_server_door();
        end_process(0);
    }).detach();
}

}  // namespace

int run_server(int argc, const char* const* argv, const StartupHooks& hooks) {
    stop_on_signals();
    base::configure_allocator();
    base::keep_releasing_free_memory();
    std::signal(SIGPIPE, SIG_IGN);
    // Made before the log file or anything else lands in it, and the user's alone.
    if (std::error_code ec; !std::filesystem::exists(home_data_dir(), ec))
        (void)base::ensure_private_dir(home_data_dir());
    if (hooks.init_log)
        hooks.init_log();
    else
        init_fallback_log();
    install_panic_hook();

    auto served = build_router_and_serve(argc, argv, hooks);
    if (served) {
        stop_all_export_jobs();  // their half-written files go with them
        end_process(0);
    }

    base::logger("quorvane_server")->error("server stopped: {}", startup_chained(served.error()));
    flush_log_ship_bounded(hooks);
    base::flush_logs();
    std::fprintf(stderr, "Error: %s\n", startup_report(served.error()).c_str());
    end_process(1);
}

}  // namespace quorvane::server
