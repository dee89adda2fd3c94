#pragma once
// The three child programs the desktop runs beside its window: the server
// (always started by us, on a free port, with the per-boot token) and the
// trigger and task daemons (adopted when something already answers on their
// fixed port). Every started child leads a process group of its own and is
// tied to us with PR_SET_PDEATHSIG(SIGKILL), so it dies with the desktop
// however the desktop ends; an adopted daemon is never signalled.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/base/child_process.hpp"
#include "quorvane/desktop/commands/managed_states.hpp"
#include "quorvane/desktop/context/app_context.hpp"

namespace quorvane::desktop {

// ../release/<name>, then <name> beside the program, then ../debug/<name>
// (the program's folder from /proc/self/exe); the first that exists.
std::optional<std::filesystem::path> locate_sidecar(std::string_view name);

// A port the system hands out for 127.0.0.1:0, or none.
std::optional<std::uint16_t> free_loopback_port();

// True once a connection to 127.0.0.1:port succeeds (250 ms per attempt,
// 100 ms between attempts) within `budget`.
bool wait_until_listening(std::uint16_t port, std::chrono::milliseconds budget);

// One attempt to connect to 127.0.0.1:port within `timeout`.
bool answers_on(std::uint16_t port, std::chrono::milliseconds timeout);

// The one way sidecars start: own process group, SIGKILL when we die.
Result<base::ChildProcess> spawn_tied(const std::vector<std::string>& argv, base::SpawnOptions options);

// 64 lowercase hex digits: two random version-4 UUIDs without hyphens.
std::string new_local_token();

struct ServerStart {
    base::ChildProcess child;
    std::uint16_t port = 0;
    base::Fd stdout_pipe;
    base::Fd stderr_pipe;
};

// Locates quorvane_server, starts it with "--port N" and its environment
// (QUORVANE_LOG ours or "info", QUORVANE_LOCAL_TOKEN, the image-bundle
// clean-up, QUORVANE_API_URL) and waits up to `ready_budget` for it to
// listen. None (with its "[sidecar] …" line) when it is missing or does not start.
std::optional<ServerStart> start_server(const std::string& token,
                                        std::chrono::milliseconds ready_budget = std::chrono::seconds(15));

// Adopts what answers on `port`, else locates `name`, starts it (its
// standard streams are ours) and waits up to `ready_budget`; the child, or
// none when adopted, missing or not started.
std::optional<base::ChildProcess> start_optional_sidecar(
    std::string_view name, std::uint16_t port, std::optional<std::string> first_argument,
    std::chrono::milliseconds ready_budget = std::chrono::seconds(10));

// One thread that waits on the pidfds of the children in the three slots
// and reaps each that ends before the stop takes it ("[sidecar] <name> (pid N)
// ended (exit code C | signal S) — not started again"); nothing starts it
// again. The thread ends once every child it watches has ended.
void watch_sidecars(const ManagedStates& states);

// Takes the three children out of their slots (those already reaped are left
// alone: their pids may be someone else's now), sends each group SIGTERM,
// gives them 2 s together, SIGKILLs the groups still alive and reaps them;
// then SIGKILLs what was below them when the stop began and is still there
// (what they started in groups of its own: a terminal's background job).
void stop_sidecars(const ManagedStates& states);

// Ends the processes of our own user whose program is one of the shipped
// programs in the application folder (the context's external programs by
// base name), for up to 10 s, before an update installs.
void end_app_folder_processes(const AppContext& context);

// Deletes ~/.quorvane/tasks/dev-origins (nothing without a home folder);
// "[tasksd] could not update {}: {}" when that fails for another reason than absence.
void delete_dev_origins();

}  // namespace quorvane::desktop
