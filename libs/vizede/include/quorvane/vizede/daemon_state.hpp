#pragma once
// What every handler of the daemon's HTTP API shares: the task manager
// behind its one lock (never held across the task door, curl or a run's
// wait), the trigger-daemon sync state, the event sink, the link to the
// remote service, and the start instant.
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "quorvane/tasks/task_manager.hpp"
#include "quorvane/vizede/events.hpp"
#include "quorvane/vizede/gate.hpp"
#include "quorvane/vizede/presence.hpp"
#include "quorvane/vizede/radu_sync.hpp"
#include "quorvane/vizede/shipper.hpp"

namespace quorvane::vizede {

inline constexpr std::string_view kDaemonVersion = "0.43.0";

// What became of the readings of the account's task list. Until one has
// succeeded the registry holds no task of the account, which is not the
// same as an account with no tasks; a reading that fails later leaves the
// set last read in place, out of date.
class TaskListReading {
public:
    void succeeded() {
        std::lock_guard lock(mutex_);
        read_ = true;
        failure_.reset();
    }
    void failed(std::string why) {
        std::lock_guard lock(mutex_);
        failure_ = std::move(why);
    }
    bool read() const {
        std::lock_guard lock(mutex_);
        return read_;
    }
    // Why the latest reading failed; none when it succeeded or none was made.
    std::optional<std::string> failure() const {
        std::lock_guard lock(mutex_);
        return failure_;
    }

private:
    mutable std::mutex mutex_;
    bool read_ = false;
    std::optional<std::string> failure_;
};

struct DaemonState {
    std::filesystem::path data_dir;
    std::mutex manager_lock;
    // Held by every save and delete of a task across its check (a save that
    // names its base), the task door and the change of the task set, so no
    // write lands between a based save's check and its write, and the server
    // and the task set take the writes in one order; and by a hydration from
    // its read of the account's list to the change of the task set, so no
    // save lands between them to be undone. Taken before hydration_lock and
    // manager_lock, never while holding either (TaskSavesHeld).
    std::mutex task_write_lock;
    // The ids of the creates at the server now (a save that must make a new
    // task), so a second create of one id is refused at once rather than
    // written over the first. Taken before manager_lock.
    std::mutex creating_lock;
    std::set<std::string> creating;
    std::unique_ptr<tasks::TaskManager> manager;
    std::shared_ptr<RaduSyncState> radu = std::make_shared<RaduSyncState>();
    EventSink events;
    ShipperHandle shipper;
    std::shared_ptr<PresenceRegistry> presence = std::make_shared<PresenceRegistry>();
    std::shared_ptr<LiveRuns> live_runs = std::make_shared<LiveRuns>();
    TaskListReading task_list;
    // One hydration at a time (the hydrator, and a save while the list is
    // unread); taken after task_write_lock, before manager_lock.
    std::mutex hydration_lock;
    std::uint64_t fingerprint = 0;  // of the task set last hydrated; under hydration_lock
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

    std::filesystem::path token_file() const { return data_dir / "token"; }
    std::filesystem::path runs_db() const { return data_dir / "tasks.db"; }
};

// The task saves held off (task_write_lock): from before a read of a task to
// after the save of what was made of it, no other save, delete or hydration
// lands between them, so neither is written over the other.
class TaskSavesHeld {
public:
    explicit TaskSavesHeld(DaemonState& state) : lock_(state.task_write_lock) {}
    void release() { lock_.unlock(); }

private:
    std::unique_lock<std::mutex> lock_;
};

}  // namespace quorvane::vizede
