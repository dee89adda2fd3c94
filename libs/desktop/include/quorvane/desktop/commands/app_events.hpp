#pragma once
// What native code sends to the page without being asked: application events
// (to every page, by name) and messages on a channel the page passed with a
// call. The window delivers them into its web view; the dev program prints
// them. Both may be called from any thread.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/desktop/commands/native_call.hpp"

namespace quorvane::desktop {

// Where events and channel messages go; texts are compact JSON.
class PageLink {
public:
    virtual ~PageLink() = default;
    virtual void deliver_event(std::string_view name, const std::string& payload_json) = 0;
    virtual void deliver_channel(std::uint64_t channel, const std::string& message_json) = 0;
    // The document the page shows, counted up each time another takes its
    // place (a reload, which numbers its channels from 1 again); 0 for a
    // page that never changes.
    virtual std::uint64_t document() const { return 0; }
    // A message for a channel of `document`: once another document took its
    // place, it goes nowhere.
    virtual void deliver_channel_of(std::uint64_t document, std::uint64_t channel, const std::string& message_json) {
        if (document == this->document()) deliver_channel(channel, message_json);
    }
};

class AppEvents {
public:
    void attach(std::shared_ptr<PageLink> link);
    // A page that went (its window closed) hears nothing more.
    void detach(const PageLink* link);
    // Sends the event to every attached page; a page that is gone is passed over.
    void emit(std::string_view name, const Json& payload) const;
    void send_channel(std::uint64_t channel, const Json& message) const;

private:
    std::vector<std::shared_ptr<PageLink>> links() const;

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<PageLink>> links_;
};

// A page channel passed as an argument ({"__channel": n}). Messages reach
// the page's handler in the order sent, also after the call has answered.
// Each page numbers its own channels, so a channel made with the page that
// passed it speaks to that page's document alone (and to nothing once the
// page went or shows another document); one made without goes to every
// attached page (the dev program).
class Channel {
public:
    Channel() = default;
    Channel(std::uint64_t id, const AppEvents* events, std::shared_ptr<PageLink> page = nullptr,
            std::uint64_t document = 0)
        : id_(id), events_(events), page_(page), routed_(page != nullptr), document_(document) {}
    std::uint64_t id() const { return id_; }
    void send(const Json& message) const;

private:
    std::uint64_t id_ = 0;
    const AppEvents* events_ = nullptr;
    std::weak_ptr<PageLink> page_;
    bool routed_ = false;
    std::uint64_t document_ = 0;
};

}  // namespace quorvane::desktop
