#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "quorvane/base/allocator.hpp"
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

}  // namespace

int run_server(int argc, const char* const* argv, const StartupHooks& hooks) {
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
