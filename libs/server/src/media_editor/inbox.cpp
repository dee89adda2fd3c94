#include "quorvane/server/media_editor/inbox.hpp"

#include <map>
#include <mutex>

namespace quorvane::server {

namespace {

struct Inbox {
    std::mutex mutex;
    std::map<std::string, InboxPicture, std::less<>> pictures;
    std::size_t bytes = 0;

    void erase(std::map<std::string, InboxPicture, std::less<>>::iterator it) {
        bytes -= it->second.bytes.size();
        pictures.erase(it);
    }
};

Inbox& inbox() {
    static Inbox* const one = new Inbox();  // lives until exit: handlers may still run at shutdown
    return *one;
}

}  // namespace

bool inbox_put(const std::string& id, std::string type, std::string bytes) {
    auto& box = inbox();
    std::lock_guard lock(box.mutex);
    const auto now = std::chrono::steady_clock::now();
    for (auto it = box.pictures.begin(); it != box.pictures.end();) {
        auto next = std::next(it);
        if (now - it->second.staged >= kInboxKeep) box.erase(it);
        it = next;
    }
    if (auto same = box.pictures.find(id); same != box.pictures.end()) box.erase(same);
    if (box.pictures.size() >= kInboxMaxPictures || box.bytes + bytes.size() > kInboxMaxBytes) return false;
    box.bytes += bytes.size();
    box.pictures.emplace(id, InboxPicture{std::move(type), std::move(bytes), now});
    return true;
}

std::optional<InboxPicture> inbox_take(std::string_view id) {
    auto& box = inbox();
    std::lock_guard lock(box.mutex);
    auto it = box.pictures.find(id);
    if (it == box.pictures.end()) return std::nullopt;
    InboxPicture picture = std::move(it->second);
    box.bytes -= picture.bytes.size();
    box.pictures.erase(it);
    return picture;
}

void inbox_remove(std::string_view id) {
    auto& box = inbox();
    std::lock_guard lock(box.mutex);
    if (auto it = box.pictures.find(id); it != box.pictures.end()) box.erase(it);
}

}  // namespace quorvane::server
