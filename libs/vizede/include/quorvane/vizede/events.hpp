#pragma once
// The daemon's event broadcast: compact JSON texts, the 256 newest kept, each
// subscriber with its own reading position. A subscriber that falls out of
// the window is told once ({"type":"lagged"}) and goes on with the oldest
// text still held; a slow subscriber never holds up a publisher.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "quorvane/net/response.hpp"

namespace quorvane::vizede {

class EventBroadcast {
public:
    explicit EventBroadcast(std::size_t capacity = 256) : capacity_(capacity) {}

    void send(std::string text);
    void close();

    // A position at the next text to be sent.
    std::uint64_t subscribe() const;

    struct Next {
        enum class Kind { Text, Lagged, Closed, Idle } kind;
        std::string text;
    };
    // The text at `*position` (advancing it), Lagged (moving it to the oldest
    // text held), Closed, or Idle after `wait` without news.
    Next next(std::uint64_t& position, std::chrono::milliseconds wait) const;

private:
    const std::size_t capacity_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<std::string> texts_;
    std::uint64_t first_ = 0;  // position of texts_.front()
    bool closed_ = false;
};

// A shipper copy of every event, when the daemon has a shipper queue.
using ShipperSink = std::function<void(const nlohmann::json& event)>;

struct EventSink {
    std::shared_ptr<EventBroadcast> broadcast;
    ShipperSink shipper;
};

// Queues a copy for the shipper, then sends the compact text (keys in byte
// order) on the broadcast.
void emit_event(const EventSink& sink, const nlohmann::json& event);
// Adds "task_id" and "run_id" to an object first.
void emit_run_event(const EventSink& sink, const std::string& task_id, const std::string& run_id, nlohmann::json event);

// GET /api/events: one "data: <json>" frame per text, ": ka" after 15 s of
// quiet, subscribed when called.
net::Response event_stream(const std::shared_ptr<EventBroadcast>& broadcast,
                           std::chrono::milliseconds keep_alive = std::chrono::seconds(15));

}  // namespace quorvane::vizede
