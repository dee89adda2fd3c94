#pragma once
// The shared server state every route handler receives, and the active
// project (the registry entry of the open project).
//
// There is one AppState for the life of the server; handlers get it by
// reference. Every member that changes has its own lock, counter or flag,
// so handlers on many threads may use it at once. The members of subsystems
// that are not part of the server yet are null handles; their owners create
// them in start-up (app/assemble_state.hpp, StartupHooks::fill_state).
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <utility>

#include "quorvane/base/child_process.hpp"
#include "quorvane/core/bus.hpp"
#include "quorvane/core/store/store_lock.hpp"

namespace quorvane::server {

// A copy of the open project's entry in the project registry (projects.json).
struct ActiveProject {
    std::string path;  // the project root as text; compared byte for byte
    std::string label;
    bool active = false;
    std::string added_at;
    std::string last_opened_at;
    bool indexed = false;
    bool plugin = false;
    bool house = false;
    bool versioned = false;
    std::optional<std::string> git_remote;

    bool operator==(const ActiveProject&) const = default;
};

// A value behind its own lock; get() and set() copy in and out and never
// hold the lock across anything else.
template <typename T>
class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}

    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }
    // Runs `fn(value)` under the lock; keep it short.
    template <typename Fn>
    decltype(auto) with(Fn&& fn) {
        std::lock_guard lock(mutex_);
        return std::forward<Fn>(fn)(value_);
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

// State of subsystems that fill their own members (declared here, defined by
// their owners).
class ProjectApiHost;
class BrowserBridgeState;
class HubState;
class McpTable;
class ImportJobSlot;
class IngestJobSlot;
class ScriptRegistry;
struct PendingSignIn;
struct ToolMemorySources;

// A live preview's child in the registry, by its port. `starting` while the
// start that made it waits, without the registry's lock, for it to take
// connections: the port is taken, and that start alone waits on the child.
struct LiveServerEntry {
    std::shared_ptr<base::ChildProcess> child;
    bool starting = false;
};

struct AppState {
    // "http://127.0.0.1:<port>/api/claude/synced" and "http://127.0.0.1:<port>"
    // with the bound port; set before the first request is served.
    std::string sync_url;
    std::string base_url;
    std::shared_ptr<ProjectApiHost> project_api;
    // The one lock around the open project's store; take it with core::lock_store.
    std::shared_ptr<core::StoreLock> store;
    std::shared_ptr<core::EventBus> events;
    // ~/.quorvane/projects.json
    std::shared_ptr<const std::filesystem::path> registry_path;
    std::shared_ptr<Guarded<std::optional<ActiveProject>>> active_project_slot;
    // Live preview servers by port.
    std::shared_ptr<Guarded<std::map<std::uint16_t, LiveServerEntry>>> live_servers;
    // The root the file watcher watches and routes resolve paths against.
    std::shared_ptr<Guarded<std::filesystem::path>> watched_root;
    // Adding one makes the file watcher restart on the current root.
    std::shared_ptr<std::atomic<std::uint64_t>> watch_generation;
    std::shared_ptr<std::atomic<bool>> reindex_running;
    // Why the last index build of a project failed, by its root text, until
    // one of its builds succeeds: a search of a project left unindexed says
    // why instead of waiting for a build that has ended.
    std::shared_ptr<Guarded<std::map<std::string, std::string>>> index_failures =
        std::make_shared<Guarded<std::map<std::string, std::string>>>();
    // Background rebuilds started (an open, a start) whose thread has not ended
    // yet: counted before the thread starts, so one that has not yet taken
    // reindex_running is counted too.
    std::shared_ptr<std::atomic<int>> background_rebuilds;
    std::shared_ptr<BrowserBridgeState> browser_bridge;
    std::shared_ptr<HubState> hub;
    std::shared_ptr<McpTable> mcp;
    std::shared_ptr<ImportJobSlot> import_job;
    std::shared_ptr<IngestJobSlot> ingest_job;
    std::shared_ptr<Guarded<std::optional<std::shared_ptr<PendingSignIn>>>> sign_in;
    std::shared_ptr<ScriptRegistry> scripts;
    // Where the names of the tools whose calls are remembered come from (the
    // tool settings and custom tools); null until their owner sets it, and
    // then only the record-keeping tools count for the message search.
    std::shared_ptr<const ToolMemorySources> tool_memory;

    // A copy of the active project; none in no-project mode.
    std::optional<ActiveProject> active_project() const;
    // Replaces the active project (none closes it).
    void set_active_project(std::optional<ActiveProject> project);
    // The active project's root folder; none in no-project mode.
    std::optional<std::filesystem::path> active_root() const;
    // When a project is active and its path equals entry.path byte for byte,
    // replaces it with a copy of `entry` marked active; otherwise nothing.
    void refresh_active_project(const ActiveProject& entry);
    // A copy of the watched root.
    std::filesystem::path active_project_root() const;
    // Why the active project's last index build failed; none when it has not
    // failed since the server started or a later build succeeded.
    std::optional<std::string> active_index_failure() const;

    // Runs one unit of store work on the blocking pool under the store lock,
    // the caller's source position named as the lock's holder. Defined in
    // quorvane/server/with_store.hpp; include that header to call it.
    template <typename Work>
    auto with_store(Work&& work, std::source_location caller = std::source_location::current());
    // The same for work that only reads: on a read-only snapshot of its own,
    // without the store lock (with_store.hpp).
    template <typename Work>
    auto with_store_read(Work&& work, std::source_location caller = std::source_location::current());
};

}  // namespace quorvane::server
