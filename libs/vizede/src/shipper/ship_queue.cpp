/*
 * Carries items from many senders to one receiver through a queue under a mutex. Copies of a
 * sender share one Life object, and when the last copy goes, its destructor closes the channel and
 * wakes the receiver. The receiver gets what is still queued before it learns of the close.
 */
#include "quorvane/vizede/shipper/ship_queue.hpp"

namespace quorvane::vizede {

// Shared by every copy of one sender; its end closes the channel.
struct ShipSender::Life {
    explicit Life(std::shared_ptr<ShipChannel> c) : channel(std::move(c)) {}
    Life(const Life&) = delete;
    Life& operator=(const Life&) = delete;
    ~Life() { channel->close_senders(); }
    std::shared_ptr<ShipChannel> channel;
};

// A default-made sender has no channel and reports false, as does one whose receiver has left.
bool ShipSender::send(ShipItem item) const { return channel_ != nullptr && channel_->push(std::move(item)); }

bool ShipChannel::push(ShipItem item) {
    {
        std::lock_guard guard(lock_);
        if (receiver_gone_) return false;
        items_.push_back(std::move(item));
    }
    ready_.notify_one();
    return true;
}

void ShipChannel::close_senders() {
    {
        std::lock_guard guard(lock_);
        senders_gone_ = true;
    }
    ready_.notify_all();
}

void ShipChannel::leave() {
    std::lock_guard guard(lock_);
    receiver_gone_ = true;
    items_.clear();
}

std::variant<std::monostate, ShipItem, ShipChannel::Closed> ShipChannel::receive_for(std::chrono::milliseconds wait) {
    std::unique_lock guard(lock_);
    // Waking on either condition lets a close end a long wait early. Items are checked first, so
    // Closed means the queue is empty; the empty state means the wait ran out.
    ready_.wait_for(guard, wait, [&] { return !items_.empty() || senders_gone_; });
    if (!items_.empty()) {
        ShipItem item = std::move(items_.front());
        items_.pop_front();
        return item;
    }
    if (senders_gone_) return Closed{};
    return std::monostate{};
}

std::pair<ShipSender, std::shared_ptr<ShipChannel>> make_ship_queue() {
    auto channel = std::make_shared<ShipChannel>();
    ShipSender sender;
    sender.channel_ = channel;
    sender.life_ = std::make_shared<ShipSender::Life>(channel);
    return {std::move(sender), std::move(channel)};
}

}  // namespace quorvane::vizede
