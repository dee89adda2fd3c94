#pragma once
// The event sink of one index rebuild: the completion event is held back
// instead of published, so that the page sees the completion only after the
// rebuild route has finished its own work; every other event goes on at once.
#include <memory>
#include <mutex>
#include <optional>

#include "quorvane/core/bus.hpp"

namespace quorvane::server {

class HoldCompletionSink final : public core::EventSink {
public:
    explicit HoldCompletionSink(std::shared_ptr<core::EventSink> inner);

    // An IndexCompleted event replaces the held one (and reaches no receiver
    // now, so 0); any other event is published on the inner sink unchanged.
    std::size_t publish(core::CoreEvent event) override;
    core::EventReceiver subscribe() override;
    bool discards_events() const override;

    // The held completion event, if any; the sink holds nothing afterwards.
    // The rebuild route publishes it on the bus once the rebuild has returned.
    std::optional<core::CoreEvent> take_held();

private:
    std::shared_ptr<core::EventSink> inner_;
    std::mutex lock_;
    std::optional<core::CoreEvent> held_;
};

}  // namespace quorvane::server
