#pragma once
// GET /api/events: every ServerEvent published on the bus, as server-sent
// events ("data: <json>\n\n", no event/id lines), with a ":\n\n" keep-alive
// after 15 quiet seconds. A stream more than 256 events behind loses the
// oldest without notice; the stream ends when the page goes away or the bus
// closes. The page opens it with a one-time ticket in the query (?ticket=),
// which the local-token guard checks; the route reads no query itself.
//
// No thread waits per stream: the subscription's wake-up hook schedules a
// short drain on the blocking pool, which moves the waiting events into the
// stream's channel; the I/O threads write them.
#include <chrono>
#include <cstddef>
#include <string>

#include "quorvane/core/bus.hpp"
#include "quorvane/net/response.hpp"

namespace quorvane::server {

struct AppState;
class Routes;

struct EventStreamOptions {
    std::chrono::milliseconds keep_alive{std::chrono::seconds(15)};
    // Messages waiting to be written before the oldest is dropped.
    std::size_t backlog = core::EventBus::kCapacity;
};

// Opens one stream over a fresh subscription: when `reindex_running`, the
// IndexScanStarted message for `root` goes ahead of every bus event.
net::Response open_event_stream(core::EventReceiver receiver, bool reindex_running, std::string root,
                                EventStreamOptions options = {});

// The handler: subscribes to the state's bus, then reads reindex_running and a
// copy of the watched root, and opens the stream.
net::Response stream_events(AppState& state);

void register_event_routes(Routes& routes);

}  // namespace quorvane::server
