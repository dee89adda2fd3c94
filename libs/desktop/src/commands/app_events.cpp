#include "quorvane/desktop/commands/app_events.hpp"

namespace quorvane::desktop {
namespace {
// Texts built in code may carry bytes that are not UTF-8 (a path, a log
// line); they reach the page with U+FFFD rather than not at all.
std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }
}  // namespace

void AppEvents::attach(std::shared_ptr<PageLink> link) {
    std::lock_guard lock(mutex_);
    links_.push_back(std::move(link));
}

void AppEvents::detach(const PageLink* link) {
    std::lock_guard lock(mutex_);
    std::erase_if(links_, [link](const auto& held) { return held.get() == link; });
}

std::vector<std::shared_ptr<PageLink>> AppEvents::links() const {
    std::lock_guard lock(mutex_);
    return links_;
}

void AppEvents::emit(std::string_view name, const Json& payload) const {
    const std::string text = compact(payload);
    for (const auto& link : links()) link->deliver_event(name, text);
}

void AppEvents::send_channel(std::uint64_t channel, const Json& message) const {
    const std::string text = compact(message);
    for (const auto& link : links()) link->deliver_channel(channel, text);
}

void Channel::send(const Json& message) const {
    if (routed_) {
        if (auto page = page_.lock()) page->deliver_channel_of(document_, id_, compact(message));
        return;
    }
    if (events_ != nullptr) events_->send_channel(id_, message);
}

}  // namespace quorvane::desktop
