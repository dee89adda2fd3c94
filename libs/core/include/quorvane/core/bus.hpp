#pragma once
// The event bus: one broadcast channel whose ring keeps the 256 most recent
// events. Every receiver is its own reading position in that ring; a receiver
// that falls more than 256 events behind is told how many it missed and goes
// on with the oldest event still kept. Publishing never waits.
//
// Waiting without a thread per receiver: `EventReceiver::set_notify` installs
// a hook that runs after each publish the receiver can see and once when the
// bus closes; the hook wakes whatever drains the receiver with `try_recv`
// (for example an event stream's task on the I/O threads).
#include <quorvane/core/core_event.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace quorvane::core {

namespace detail {
struct BusState;
struct NotifyHook;
}  // namespace detail

// The outcome of one receive.
struct Received {
    enum class Status {
        Event,   // `event` holds the next event
        Lagged,  // `missed` events were lost; the next receive yields the oldest kept one
        Closed,  // the bus is gone and every remaining event was read
        Empty,   // nothing to read yet (try_recv and recv_for only)
    };
    Status status = Status::Empty;
    std::optional<CoreEvent> event;
    std::uint64_t missed = 0;

    bool is_event() const { return status == Status::Event; }
};

class EventReceiver {
public:
    EventReceiver() = default;  // a receiver of nothing: reports Closed
    EventReceiver(EventReceiver&& other) noexcept;
    EventReceiver& operator=(EventReceiver&& other) noexcept;
    EventReceiver(const EventReceiver&) = delete;
    EventReceiver& operator=(const EventReceiver&) = delete;
    ~EventReceiver();

    // Waits for the next event (or a lag report, or Closed).
    Received recv();
    // As recv(), giving Empty when nothing arrives within `timeout`.
    Received recv_for(std::chrono::milliseconds timeout);
    // Never waits: Empty when nothing is ready.
    Received try_recv();

    // Installs (or, with an empty function, removes) the wake-up hook. The hook
    // runs on the publishing thread with no lock of the bus held, so it may
    // call try_recv; it must not block, and must not destroy this receiver.
    // Once set_notify or the destructor returns, the previous hook is not
    // running and is never called again. When events are already waiting, or
    // the bus is already closed, the new hook runs once at once.
    void set_notify(std::function<void()> hook);

private:
    friend class EventBus;
    friend class NullSink;
    EventReceiver(std::shared_ptr<detail::BusState> state, std::uint64_t next);

    std::shared_ptr<detail::BusState> state_;
    std::shared_ptr<detail::NotifyHook> hook_;
    std::uint64_t next_ = 0;
};

// The interface through which events are published.
class EventSink {
public:
    virtual ~EventSink() = default;
    // Returns the number of receivers the event reaches.
    virtual std::size_t publish(CoreEvent event) = 0;
    virtual EventReceiver subscribe() = 0;
    virtual bool discards_events() const = 0;
};

class EventBus final : public EventSink {
public:
    static constexpr std::size_t kCapacity = 256;

    EventBus();
    ~EventBus() override;  // receivers report Closed after the remaining events
    EventBus(const EventBus&) = delete;
    EventBus& operator=(const EventBus&) = delete;

    // Stores the event when at least one receiver exists and wakes them;
    // with none, drops it and returns 0.
    std::size_t publish(CoreEvent event) override;
    // A receiver of every event published after this call, in order.
    EventReceiver subscribe() override;
    bool discards_events() const override { return false; }

    std::size_t receiver_count() const;

private:
    std::shared_ptr<detail::BusState> state_;
};

// Discards everything: for indexing with no listener.
class NullSink final : public EventSink {
public:
    std::size_t publish(CoreEvent) override { return 0; }
    // A receiver whose first receive reports Closed.
    EventReceiver subscribe() override;
    bool discards_events() const override { return true; }
};

}  // namespace quorvane::core
