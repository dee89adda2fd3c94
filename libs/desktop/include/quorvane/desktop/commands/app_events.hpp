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
// passed it speaks to that page alone (and to nothing once it went); one
// made without goes to every attached page (the dev program).
class Channel {
public:
    Channel() = default;
    Channel(std::uint64_t id, const AppEvents* events, std::shared_ptr<PageLink> page = nullptr)
        : id_(id), events_(events), page_(page), routed_(page != nullptr) {}
    std::uint64_t id() const { return id_; }
    void send(const Json& message) const;

private:
    std::uint64_t id_ = 0;
    const AppEvents* events_ = nullptr;
    std::weak_ptr<PageLink> page_;
    bool routed_ = false;
};

}  // namespace quorvane::desktop
