/*
 * A bounded queue between the thread that reads the stream and the thread that runs the turn. One
 * condition variable serves both directions, hence notify_all after each change.
 */
#include "line_feed.hpp"

namespace quorvane::relay {

namespace {
constexpr std::size_t kWaitingLines = 256;
}

bool LineFeed::push(FeedItem item) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopped_ || items_.size() < kWaitingLines; });
    if (stopped_) return false;
    items_.push_back(std::move(item));
    changed_.notify_all();
    return true;
}

std::optional<FeedItem> LineFeed::pop(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    // Only items are waited for, not stopped_, so what was queued before a stop can still be
    // taken.
    if (!changed_.wait_for(lock, wait, [&] { return !items_.empty(); })) return std::nullopt;
    FeedItem item = std::move(items_.front());
    items_.pop_front();
    changed_.notify_all();
    return item;
}

void LineFeed::stop_reading() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
}

bool LineFeed::stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

}  // namespace quorvane::relay
