/*
 * Fans event texts out to any number of readers through one bounded buffer, and serves them as a
 * server-sent event stream. Senders append under the mutex, while each reader keeps its own
 * position and pulls with next, so a slow reader loses old texts instead of holding up a sender.
 * emit_event feeds both the shipper and the broadcast; event_stream runs one detached pump thread
 * per response.
 */
#include "quorvane/vizede/events.hpp"

#include <thread>

namespace quorvane::vizede {

void EventBroadcast::send(std::string text) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        texts_.push_back(std::move(text));
        if (texts_.size() > capacity_) {
            texts_.pop_front();
            // first_ is the position of the oldest text kept. With a capacity of 3, a fourth send
            // drops position 0, and first_ becomes 1 for texts 1 to 3.
            ++first_;
        }
    }
    changed_.notify_all();
}

void EventBroadcast::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

std::uint64_t EventBroadcast::subscribe() const {
    std::lock_guard lock(mutex_);
    // This is the position the next text will get, so a new reader sees nothing sent before it
    // subscribed.
    return first_ + texts_.size();
}

EventBroadcast::Next EventBroadcast::next(std::uint64_t& position, std::chrono::milliseconds wait) const {
    std::unique_lock lock(mutex_);
    const bool news = changed_.wait_for(lock, wait, [&] { return closed_ || position < first_ + texts_.size(); });
    // The reader's next text has been dropped. It is moved to the oldest one kept and told once,
    // then reads on from there.
    if (position < first_) {
        position = first_;
        return {Next::Kind::Lagged, {}};
    }
    // Checked before closed_, so a reader still gets the texts left in the buffer after close.
    if (position < first_ + texts_.size()) return {Next::Kind::Text, texts_[position++ - first_]};
    if (closed_) return {Next::Kind::Closed, {}};
    (void)news;
    return {Next::Kind::Idle, {}};
}

void emit_event(const EventSink& sink, const nlohmann::json& event) {
    if (sink.shipper) sink.shipper(event);
    if (sink.broadcast) sink.broadcast->send(event.dump());
}

void emit_run_event(const EventSink& sink, const std::string& task_id, const std::string& run_id,
                    nlohmann::json event) {
    if (event.is_object()) {
        event["task_id"] = task_id;
        event["run_id"] = run_id;
    }
    emit_event(sink, event);
}

net::Response event_stream(const std::shared_ptr<EventBroadcast>& broadcast, std::chrono::milliseconds keep_alive) {
    auto channel = net::SseChannel::create(64);
    // Taken before the thread starts, so events sent while it is starting up are not missed.
    std::uint64_t position = broadcast->subscribe();
    // The pump owns the reading position; it ends with the stream or the broadcast.
    std::thread([broadcast, channel, position, keep_alive]() mutable {
        auto quiet_since = std::chrono::steady_clock::now();
        while (!channel->is_closed()) {
            // The short wait bounds how long a closed channel goes unnoticed when no events
            // arrive.
            auto next = broadcast->next(position, std::chrono::milliseconds(250));
            bool sent = true;
            switch (next.kind) {
                case EventBroadcast::Next::Kind::Text: sent = channel->send_raw("data: " + next.text + "\n\n"); break;
                case EventBroadcast::Next::Kind::Lagged:
                    sent = channel->send_raw("data: {\"type\":\"lagged\"}\n\n");
                    break;
                case EventBroadcast::Next::Kind::Closed: channel->close(); return;
                case EventBroadcast::Next::Kind::Idle:
                    // Leaves quiet_since alone, so the 250 ms waits add up until keep_alive is
                    // reached.
                    if (std::chrono::steady_clock::now() - quiet_since < keep_alive) continue;
                    sent = channel->send_raw(": ka\n\n");
                    break;
            }
            if (!sent) return;
            quiet_since = std::chrono::steady_clock::now();
        }
    }).detach();
    net::SseOptions options;
    options.keep_alive = std::chrono::milliseconds(0);  // the pump sends ": ka" itself
    net::Response response = net::Response::sse(channel, options);
    response.headers.set("Cache-Control", "no-cache");
    return response;
}

}  // namespace quorvane::vizede
