#include "quorvane/server/media_editor/inbox.hpp"

#include <atomic>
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

std::string inbox_new_id() {
    static std::atomic<std::uint64_t> counter{0};
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (auto left = static_cast<std::uint64_t>(nanos); left > 0; left /= 16) hex.insert(hex.begin(), kHex[left % 16]);
    if (hex.empty()) hex = "0";
    return hex + "-" + std::to_string(counter.fetch_add(1));
}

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
