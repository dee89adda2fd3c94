#pragma once
// The bounded channel between a streamed model call and its reader. The
// producer's send waits while the channel is full, so a slow reader slows the
// reading of the network instead of growing a queue; once the reader is gone
// sends are dropped at once (the producer never stays blocked). The reader
// sees the end when the producer's sender is closed and everything was taken.
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

#include "quorvane/llm_core/stream_event.hpp"

namespace quorvane::llm_core {

// Room of the channel a model call streams into.
inline constexpr std::size_t kStreamChannelCapacity = 64;

struct EventChannelState;

class EventSender {
public:
    EventSender() = default;  // not connected: every send is dropped
    explicit EventSender(std::shared_ptr<EventChannelState> state) : state_(std::move(state)) {}
    EventSender(EventSender&&) noexcept = default;
    EventSender& operator=(EventSender&& other) noexcept;
    EventSender(const EventSender&) = delete;
    EventSender& operator=(const EventSender&) = delete;
    ~EventSender();  // close()

    // Waits while the channel is full. False when the receiving end is gone:
    // the event is dropped and the caller may go on.
    bool send(StreamEvent event);
    bool receiver_gone() const;
    // Ends the stream for the reader; later sends are dropped.
    void close();

private:
    std::shared_ptr<EventChannelState> state_;
};

class EventReceiver {
public:
    EventReceiver() = default;
    explicit EventReceiver(std::shared_ptr<EventChannelState> state) : state_(std::move(state)) {}
    EventReceiver(EventReceiver&&) noexcept = default;
    EventReceiver& operator=(EventReceiver&& other) noexcept;
    EventReceiver(const EventReceiver&) = delete;
    EventReceiver& operator=(const EventReceiver&) = delete;
    ~EventReceiver();  // close()

    // The next event, waiting while the channel is empty; nullopt once the
    // sender is closed and every event was taken.
    std::optional<StreamEvent> recv();
    // The next event if one is waiting.
    std::optional<StreamEvent> try_recv();
    // Events waiting to be taken.
    std::size_t pending() const;
    // Leaves the channel: buffered events are dropped and a waiting sender wakes.
    void close();

private:
    std::shared_ptr<EventChannelState> state_;
};

// A connected pair with room for `capacity` events (at least 1).
std::pair<EventSender, EventReceiver> make_event_channel(std::size_t capacity = kStreamChannelCapacity);

}  // namespace quorvane::llm_core
