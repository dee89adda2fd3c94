#pragma once
// The daemon's link to the remote task service: this device's id, and the
// "run-log-shipper" thread (shipper/shipper.hpp) that ships run events and
// run records through the spool, beats the device heartbeat every 30 s (at
// once when a new account token is stored) and keeps the health and
// allowance cells up to date.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/vizede/events.hpp"
#include "quorvane/vizede/heartbeat.hpp"
#include "quorvane/vizede/shipper/ship_queue.hpp"

namespace quorvane::vizede {

// The id in `device_id` of the data folder (trimmed), else a new
// "dev-<unix ms>-<pid>" written there (a failed write is ignored).
std::string load_device_id(const std::filesystem::path& data_dir);

// An empty-message channel: many senders, one waiter.
class Signal {
public:
    void notify();
    // True when a message came within `timeout` (consumes every pending one).
    bool wait_for(std::chrono::milliseconds timeout);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::size_t pending_ = 0;
};

struct ShipperHandle {
    ShipSender sender;  // events, run records and new-token notices
    std::shared_ptr<Signal> hydrate;
    std::shared_ptr<std::atomic<bool>> upstream_ok;
    std::shared_ptr<ServerHealth> health;
    std::shared_ptr<AllowanceSlots> allowance;
};

// Beats once on the calling thread, then starts "run-log-shipper" over the
// spool folder of `data_dir`.
ShipperHandle spawn_shipper(const std::filesystem::path& data_dir, const std::string& device_id,
                            std::shared_ptr<EventBroadcast> broadcast);

}  // namespace quorvane::vizede
