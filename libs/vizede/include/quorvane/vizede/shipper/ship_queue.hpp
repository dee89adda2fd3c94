#pragma once
// The shipper queue: unbounded, many senders, one receiver (the shipper
// thread). Sending never waits; the queue closes when the last sender is
// gone, and a send after the receiver left is dropped silently.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include <nlohmann/json.hpp>

namespace quorvane::vizede {

struct ShipItem {
    enum class Kind { Event, Run, TokenChanged, Flush };
    Kind kind = Kind::Event;
    nlohmann::json value;  // the event or the run record
    // Flush: set once everything sent before it is in the spool.
    std::shared_ptr<std::promise<void>> flushed;

    static ShipItem event(nlohmann::json e) { return {Kind::Event, std::move(e), nullptr}; }
    static ShipItem run(nlohmann::json r) { return {Kind::Run, std::move(r), nullptr}; }
    static ShipItem token_changed() { return {Kind::TokenChanged, nullptr, nullptr}; }
    // Everything sent before it, streamed text still buffered too, written to
    // the spool at once (the daemon is about to end).
    static ShipItem flush(std::shared_ptr<std::promise<void>> done) { return {Kind::Flush, nullptr, std::move(done)}; }
};

class ShipChannel;

// A sending side; copies share the channel, and the channel closes when the
// last copy is gone.
class ShipSender {
public:
    ShipSender() = default;
    // False when the receiver is gone or the sender is empty.
    bool send(ShipItem item) const;
    explicit operator bool() const { return channel_ != nullptr; }

private:
    friend std::pair<ShipSender, std::shared_ptr<ShipChannel>> make_ship_queue();
    struct Life;
    std::shared_ptr<ShipChannel> channel_;
    std::shared_ptr<Life> life_;
};

class ShipChannel {
public:
    struct Closed {};
    // One item, nothing when `wait` passed, or Closed when every sender is
    // gone and nothing is left.
    std::variant<std::monostate, ShipItem, Closed> receive_for(std::chrono::milliseconds wait);
    // The receiver leaves: later sends fail.
    void leave();

private:
    friend class ShipSender;
    bool push(ShipItem item);
    void close_senders();
    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<ShipItem> items_;
    bool senders_gone_ = false;
    bool receiver_gone_ = false;
};

std::pair<ShipSender, std::shared_ptr<ShipChannel>> make_ship_queue();

}  // namespace quorvane::vizede
