#include "quorvane/server/events/event_routes.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "quorvane/net/blocking_pool.hpp"
#include "quorvane/net/sse.hpp"
#include "quorvane/server/common/app_state.hpp"
#include "quorvane/server/common/routes.hpp"
#include "quorvane/server/events/server_event.hpp"

namespace quorvane::server {
namespace {

// One open stream: its subscription and the channel the I/O side drains.
class EventPump : public std::enable_shared_from_this<EventPump> {
public:
    EventPump(core::EventReceiver receiver, std::shared_ptr<net::SseChannel> channel)
        : receiver_(std::move(receiver)), channel_(std::move(channel)) {}

    // Starts listening; events already waiting are drained at once.
    //
    // The hook runs on the publisher's thread inside the bus's hook lock, so
    // it never holds the pump itself: were it to drop the last reference
    // there, the receiver's destructor would wait for that very lock.
    void start() {
        std::lock_guard lock(mutex_);
        receiver_.set_notify([weak = weak_from_this(), pending = pending_] {
            // The first wake-up of a quiet spell schedules one drain.
            if (pending->fetch_add(1, std::memory_order_acq_rel) == 0) {
                net::spawn_blocking([weak] {
                    if (auto self = weak.lock()) self->drain();
                });
            }
        });
    }

    // The page went away: the subscription ends here.
    void stop() {
        std::lock_guard lock(mutex_);
        receiver_.set_notify({});
        receiver_ = core::EventReceiver();
        stopped_ = true;
    }

private:
    // At most one drain runs at a time; wake-ups that arrive meanwhile make
    // it look again before it ends.
    void drain() {
        std::uint64_t seen = pending_->load(std::memory_order_acquire);
        for (;;) {
            if (!drain_once()) return;
            std::uint64_t before = pending_->fetch_sub(seen, std::memory_order_acq_rel);
            if (before == seen) return;
            seen = before - seen;
        }
    }

    // Forwards everything that is waiting; false once the stream is over.
    bool drain_once() {
        for (;;) {
            core::Received received;
            {
                std::lock_guard lock(mutex_);
                if (stopped_) return false;
                received = receiver_.try_recv();
            }
            switch (received.status) {
                case core::Received::Status::Event:
                    // Each stream writes its own text, so a slow page delays nobody.
                    if (!channel_->send_data(server_event_text(*received.event))) return false;
                    break;
                case core::Received::Status::Lagged: break;  // the missed events are gone; the page is not told
                case core::Received::Status::Closed: channel_->close(); return false;
                case core::Received::Status::Empty: return true;
            }
        }
    }

    std::mutex mutex_;  // guards receiver_ and stopped_
    core::EventReceiver receiver_;
    bool stopped_ = false;
    std::shared_ptr<net::SseChannel> channel_;
    // Wake-ups not yet looked at; shared with the hook, which must not own the pump.
    std::shared_ptr<std::atomic<std::uint64_t>> pending_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

}  // namespace

net::Response open_event_stream(core::EventReceiver receiver, bool reindex_running, std::string root,
                                EventStreamOptions options) {
    auto channel = net::SseChannel::create(options.backlog);
    if (reindex_running) channel->send_data(scan_started_text(root));

    auto pump = std::make_shared<EventPump>(std::move(receiver), channel);
    channel->on_close([pump] { pump->stop(); });
    pump->start();

    net::SseOptions sse;
    sse.keep_alive = options.keep_alive;
    return net::Response::sse(std::move(channel), sse);
}

net::Response stream_events(AppState& state) {
    // Subscribe before anything is read, so nothing published from here on is missed.
    core::EventReceiver receiver = state.events->subscribe();
    bool reindex = state.reindex_running && state.reindex_running->load();
    std::string root = state.watched_root ? state.watched_root->get().string() : std::string();
    return open_event_stream(std::move(receiver), reindex, std::move(root));
}

void register_event_routes(Routes& routes) {
    routes.raw("GET", "/api/events", [&state = routes.state()](net::Request&) { return stream_events(state); });
}

}  // namespace quorvane::server
