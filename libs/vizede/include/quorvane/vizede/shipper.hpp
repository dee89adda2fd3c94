#pragma once
// The daemon's link to the remote task service: this device's id, and the
// "run-log-shipper" thread that beats the device heartbeat every 30 s (at
// once when woken by a new account token) and keeps the health and allowance
// cells up to date. Shipping run events in batches builds on this thread;
// until then, event and run copies sent to it are let go.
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

struct ShipperMessage {
    enum class Kind { Event, Run, Wake } kind;
    nlohmann::json value;
};

class ShipperQueue {
public:
    void send(ShipperMessage message);
    // The next message within `timeout`, or none.
    std::optional<ShipperMessage> receive(std::chrono::milliseconds timeout);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<ShipperMessage> messages_;
};

struct ShipperHandle {
    std::shared_ptr<ShipperQueue> queue;
    std::shared_ptr<Signal> hydrate;
    std::shared_ptr<std::atomic<bool>> upstream_ok;
    std::shared_ptr<ServerHealth> health;
    std::shared_ptr<AllowanceSlots> allowance;
};

struct ShipperOptions {
    std::chrono::milliseconds beat{std::chrono::seconds(30)};
};

// Beats once on the calling thread, then starts "run-log-shipper".
ShipperHandle spawn_shipper(const std::filesystem::path& data_dir, const std::string& device_id,
                            std::shared_ptr<EventBroadcast> broadcast, ShipperOptions options = {});

// One gap marker per (run_id, task_id) of a lost batch's events.
std::vector<nlohmann::json> gap_events(const nlohmann::json& batch);
// The distinct strings under `key` of an array's objects, first seen first.
std::vector<std::string> distinct_field_values(const nlohmann::json& values, const std::string& key);

}  // namespace quorvane::vizede
