#pragma once
// The server program: start-up in its fixed order, then serving until the
// process is ended from outside.
//
// Start-up steps that belong to other parts of the server are called through
// StartupHooks; a hook that is not set is skipped. default_startup_hooks()
// (startup_hooks.cpp) is where each part wires its own in.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/base/error.hpp"
#include "quorvane/server/common/app_state.hpp"
#include "quorvane/server/app/route_table.hpp"
#include "quorvane/server/projects/start_project.hpp"

namespace quorvane::server {

// A failed start is a quorvane::Error whose sentence is the step that failed
// and whose causes are the sentences under it, outermost first.
// "a: b: c"
std::string startup_chained(const Error& error);
// "a\n\nCaused by:\n    b" (with "    0: ", "    1: " ... for two or more causes).
std::string startup_report(const Error& error);

struct StartupHooks {
    // The server log; the very first step. When unset, a plain stderr log
    // at ERROR level is set up.
    std::function<void()> init_log;
    // Moving old image keys, right after the user folders.
    std::function<void()> move_image_keys;
    // The user PATH probe thread.
    std::function<void()> warm_user_path;
    // Log shipping, handed the registry path; and its final delivery, bounded.
    std::function<void(std::shared_ptr<const std::filesystem::path> registry)> start_log_ship;
    std::function<void(std::chrono::milliseconds limit)> flush_log_ship;
    // Members of AppState owned by other parts (scripts, project API host, ...).
    std::function<void(AppState& state)> fill_state;
    // Background work begun once the state exists, in this order.
    std::function<void(AppState& state)> start_project_api;
    // Ends what start_project_api began that reads the state, before the state goes.
    std::function<void()> stop_project_api;
    std::function<void(std::string_view reason)> start_install_report;
    // The "file-watcher" thread on `root`; an error stops start-up.
    std::function<Status(AppState& state, const std::filesystem::path& root)> start_file_watcher;
    // The project registry; default_project_registry() until the project
    // services are wired in.
    ProjectRegistryServices registry = default_project_registry();
    // Extra routes of the embedding program (tests).
    std::function<void(Routes&)> extra_routes;
};

StartupHooks default_startup_hooks();

// Reads the command line, starts and serves. Returns only on a failed start
// (or if serving ever ends).
Status build_router_and_serve(int argc, const char* const* argv, const StartupHooks& hooks);

// Closes what build_router_and_serve serves, at once (net::Server::close_now):
// for a stop signal, before the children go, so that no request in flight
// answers with a child's end as if it were the work's own. Nothing while no
// server is up.
void close_served_connections();

// The whole program: log, panic hook, start-up and serving; on a failed start
// logs "server stopped: ...", gives log shipping up to 4 s, writes
// "Error: <report>" to standard error and ends the process with status 1.
// It never returns: the process ends through _Exit once logs and standard
// streams are flushed, since detached background threads may still run.
int run_server(int argc, const char* const* argv, const StartupHooks& hooks);

}  // namespace quorvane::server
