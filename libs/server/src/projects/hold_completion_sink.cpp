/*
 * Passes events to an inner sink but keeps back index completion until the caller takes it.
 */
#include "quorvane/server/projects/hold_completion_sink.hpp"

#include <utility>

namespace quorvane::server {

HoldCompletionSink::HoldCompletionSink(std::shared_ptr<core::EventSink> inner) : inner_(std::move(inner)) {}

std::size_t HoldCompletionSink::publish(core::CoreEvent event) {
    // A second completion replaces a held one, and 0 is returned because nobody has received it.
    if (event.get_if<core::events::IndexCompleted>() != nullptr) {
        std::lock_guard guard(lock_);
        held_ = std::move(event);
        return 0;
    }
    return inner_->publish(std::move(event));
}

core::EventReceiver HoldCompletionSink::subscribe() { return inner_->subscribe(); }

bool HoldCompletionSink::discards_events() const { return inner_->discards_events(); }

// Empties the slot, so a second call returns nothing.
std::optional<core::CoreEvent> HoldCompletionSink::take_held() {
    std::lock_guard guard(lock_);
    return std::exchange(held_, std::nullopt);
}

}  // namespace quorvane::server
