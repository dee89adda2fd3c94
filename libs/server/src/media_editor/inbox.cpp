/*
 * Holds uploaded pictures in one process-wide map, keyed by id, until they are fetched, dropped or
 * found too old. inbox_put checks the limits and stores, inbox_take hands a picture out once, and
 * inbox_remove clears one that was not fetched. These three take the same mutex and keep the byte
 * total equal to the sizes in the map.
 */
#include "quorvane/server/media_editor/inbox.hpp"

#include <map>
#include <mutex>

#include "quorvane/base/file_io.hpp"
#include "quorvane/server/common/user_folders.hpp"

namespace quorvane::server {

namespace {

struct Inbox {
    std::mutex mutex;
    std::map<std::string, InboxPicture, std::less<>> pictures;
    std::size_t bytes = 0;

    void erase(std::map<std::string, InboxPicture, std::less<>>::iterator it) {
        bytes -= it->second.file.size();
        pictures.erase(it);
    }
};

Inbox& inbox() {
    static Inbox* const one = new Inbox();  // lives until exit: handlers may still run at shutdown
    return *one;
}

}  // namespace

Result<std::filesystem::path> media_incoming_dir() {
    std::filesystem::path folder = home_data_dir() / "mediaeditor" / "incoming";
    QV_TRY(base::ensure_private_dir(folder));
    return folder;
}

// Pictures past kInboxKeep are cleared only here, on the next put; no timer runs. False means a
// limit is met: the file passed in is consumed all the same, and an earlier picture under this id
// has already been dropped.
bool inbox_put(const std::string& id, std::string type, StagedFile file) {
    auto& box = inbox();
    std::lock_guard lock(box.mutex);
    const auto now = std::chrono::steady_clock::now();
    for (auto it = box.pictures.begin(); it != box.pictures.end();) {
        auto next = std::next(it);
        if (now - it->second.staged >= kInboxKeep) box.erase(it);
        it = next;
    }
    if (auto same = box.pictures.find(id); same != box.pictures.end()) box.erase(same);
    if (box.pictures.size() >= kInboxMaxPictures || box.bytes + file.size() > kInboxMaxBytes) return false;
    box.bytes += file.size();
    box.pictures.emplace(id, InboxPicture{std::move(type), std::move(file), now});
    return true;
}

std::optional<InboxPicture> inbox_take(std::string_view id) {
    auto& box = inbox();
    std::lock_guard lock(box.mutex);
    auto it = box.pictures.find(id);
    if (it == box.pictures.end()) return std::nullopt;
    std::optional<InboxPicture> picture(std::move(it->second));
    box.bytes -= picture->file.size();
    box.pictures.erase(it);
    return picture;
}

void inbox_remove(std::string_view id) {
    auto& box = inbox();
    std::lock_guard lock(box.mutex);
    if (auto it = box.pictures.find(id); it != box.pictures.end()) box.erase(it);
}

}  // namespace quorvane::server
