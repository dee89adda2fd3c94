// The debounced inotify watcher behind `create_watcher`.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/hash.hpp"
#include "quorvane/core/index/parser.hpp"
#include "quorvane/core/watch/watcher.hpp"

namespace quorvane::core {
namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM |
                                     IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW |
                                     IN_EXCL_UNLINK;
constexpr std::chrono::milliseconds kTick{125};

std::string errno_text(int err) { return std::system_category().message(err); }

// The folder whose rules an ignore file holds: a `.gitignore` or `.ignore`
// file's own folder, or the project root for the repository's `info/exclude`
// (the only file the watcher sees inside the git folder).
std::optional<stdfs::path> rules_folder(const stdfs::path& file, const stdfs::path& info_dir, const stdfs::path& root) {
    const auto& name = file.filename().native();
    if (name == ".gitignore" || name == ".ignore") return file.parent_path();
    if (name == "exclude" && !info_dir.empty() && file.parent_path() == info_dir) return root;
    return std::nullopt;
}

// Opens the folder `name` inside the open folder `holder`, never through a
// link; -1 (errno set) when it is not a folder there.
int open_folder_in(int holder, const char* name) {
    return ::openat(holder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool is_real_dir(const stdfs::path& path) {
    std::error_code ec;
    return stdfs::symlink_status(path, ec).type() == stdfs::file_type::directory;
}

// The messages between the watcher thread and its reader.
class EventQueue {
public:
    void push(WatchMessage message) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(message));
        }
        cv_.notify_one();
    }
    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        cv_.notify_all();
    }
    FileWatcher::Receive receive(WatchMessage& out, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, timeout, [&] { return !queue_.empty() || closed_; });
        if (!queue_.empty()) {
            out = std::move(queue_.front());
            queue_.pop_front();
            return FileWatcher::Receive::Message;
        }
        return closed_ ? FileWatcher::Receive::Closed : FileWatcher::Receive::Timeout;
    }

    // The messages not yet received, taken.
    std::deque<WatchMessage> take_all() {
        std::lock_guard lock(mutex_);
        return std::exchange(queue_, {});
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<WatchMessage> queue_;
    bool closed_ = false;
};

// Paths waiting for their quiet time, in the order they first changed.
class Debouncer {
public:
    void touch(const stdfs::path& path, Clock::time_point now) {
        auto [it, inserted] = index_.try_emplace(path.native(), order_.size());
        if (inserted) {
            order_.push_back(Pending{path, now, now});
        } else {
            order_[it->second].last = now;
        }
    }
    bool empty() const { return order_.empty(); }
    std::vector<stdfs::path> paths() const {
        std::vector<stdfs::path> out;
        out.reserve(order_.size());
        for (const auto& p : order_) out.push_back(p.path);
        return out;
    }

    // Paths quiet for the debounce time (settled) and paths that have kept
    // changing for it since they were last reported (continuing).
    std::vector<WatchChange> take_due(Clock::time_point now) {
        std::vector<WatchChange> batch;
        auto settled = [&](const Pending& p) { return now - p.last >= FileWatcher::kDebounce; };
        for (auto& p : order_) {
            if (settled(p)) {
                batch.push_back({p.path, ChangeKind::Settled});
            } else if (now - p.since >= FileWatcher::kDebounce) {
                batch.push_back({p.path, ChangeKind::Continuing});
                p.since = now;
            }
        }
        if (std::erase_if(order_, settled) > 0) {
            index_.clear();
            for (std::size_t i = 0; i < order_.size(); ++i) index_.emplace(order_[i].path.native(), i);
        }
        return batch;
    }

private:
    struct Pending {
        stdfs::path path;
        Clock::time_point since;  // first change, or the last continuing report
        Clock::time_point last;   // latest change
    };
    std::vector<Pending> order_;
    std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace

struct FileWatcher::Impl {
    stdfs::path root;
    std::shared_ptr<fs::WatchPathFilter> filter;
    int inotify_fd = -1;
    int wake_fd = -1;
    EventQueue channel;
    std::thread thread;

    mutable std::mutex watches_mutex;
    std::unordered_map<int, stdfs::path> path_of;   // watch descriptor -> folder
    std::unordered_map<std::string, int> watch_of;  // folder -> watch descriptor
    int root_wd = -1;
    stdfs::path info_dir;  // the root repository's `info` folder, watched for `exclude`
    bool root_gone = false;
    std::atomic<bool> stopping{false};
    std::atomic<bool> resync_requested{false};
    std::mutex catch_up_mutex;
    struct CatchUp {
        std::filesystem::file_time_type recheck;
        std::unordered_map<std::string, IndexedFile> indexed;
        std::vector<stdfs::path> carried;
    };
    std::optional<CatchUp> catch_up_asked;  // under catch_up_mutex

    Debouncer pending;
    std::filesystem::file_time_type last_event_time = std::filesystem::file_time_type::clock::now();

    ~Impl() {
        join();
        if (inotify_fd >= 0) ::close(inotify_fd);
        if (wake_fd >= 0) ::close(wake_fd);
    }

    void join() {
        if (!thread.joinable()) return;
        stopping = true;
        wake();
        thread.join();
    }

    // See FileWatcher::stop. Runs once the thread has ended, so what it
    // reads is no longer shared.
    std::vector<stdfs::path> stop() {
        join();
        if (inotify_fd >= 0 && !root_gone) (void)drain();
        std::vector<stdfs::path> out = pending.paths();
        for (auto& message : channel.take_all()) {
            if (auto* batch = std::get_if<std::vector<WatchChange>>(&message)) {
                for (auto& change : *batch) out.push_back(std::move(change.path));
            }
        }
        return out;
    }

    void wake() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake_fd, &one, sizeof one);
    }

    bool skip_dir(const stdfs::path& dir) const { return filter && filter->is_ignored(dir, true); }

    // Adds one watch on the folder open as `fd` (named `dir`); the error text
    // when it failed. The watch is added through the descriptor, so it is on
    // the folder that was opened, whatever its path names by now.
    std::optional<std::string> add_watch(const stdfs::path& dir, int fd, bool* added = nullptr) {
        const std::string by_fd = "/proc/self/fd/" + std::to_string(fd);
        int wd = ::inotify_add_watch(inotify_fd, by_fd.c_str(), kWatchMask & ~IN_DONT_FOLLOW);
        int err = errno;
        if (wd < 0 && err == ENOENT) {
            // No /proc: watch by path, and keep the watch only when the path
            // still names the opened folder.
            wd = ::inotify_add_watch(inotify_fd, dir.c_str(), kWatchMask);
            err = errno;
            struct stat opened {
            }, named{};
            const bool same = ::fstat(fd, &opened) == 0 &&
                              ::fstatat(AT_FDCWD, dir.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                              opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
            if (wd >= 0 && !same) {
                std::lock_guard lock(watches_mutex);
                if (!path_of.contains(wd)) ::inotify_rm_watch(inotify_fd, wd);
                return std::nullopt;
            }
        }
        if (wd < 0) {
            if (err == ENOENT || err == ENOTDIR) return std::nullopt;  // gone meanwhile
            if (err == ENOSPC) {
                return "Failed to watch " + dir.string() +
                       ": the inotify watch limit is reached (raise fs.inotify.max_user_watches)";
            }
            return "Failed to watch " + dir.string() + ": " + errno_text(err);
        }
        std::lock_guard lock(watches_mutex);
        auto old = path_of.find(wd);
        if (old != path_of.end()) watch_of.erase(old->second.native());
        if (added) *added = old == path_of.end() || old->second != dir;
        path_of[wd] = dir;
        watch_of[dir.native()] = wd;
        return std::nullopt;
    }

    // Opens a folder of the project from the root, one name at a time,
    // refusing links; -1 (errno set) when that fails. No folder stays open
    // (an open folder is not reported removed until it is closed).
    int open_in_root(const stdfs::path& dir) const {
        const auto relative = dir.lexically_relative(root);
        if (relative.empty()) {
            errno = ENOENT;
            return -1;
        }
        int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        for (const auto& part : relative) {
            if (fd < 0 || part == "." || part.empty()) continue;
            if (part == "..") {
                ::close(fd);
                errno = ENOENT;
                return -1;
            }
            const int next = open_folder_in(fd, part.c_str());
            const int err = errno;
            ::close(fd);
            fd = next;
            errno = err;
        }
        return fd;
    }

    // Watches `dir` and the kept folders below it; `on_dir` sees every kept
    // folder (and whether its watch is new), `on_file` every regular file.
    // Each folder is opened by name in its holder's open handle and watched
    // through its own handle, so a folder swapped for a link meanwhile is
    // left out rather than followed.
    void watch_tree(const stdfs::path& dir, std::vector<std::string>& errors,
                    const std::function<void(const stdfs::path&, bool added)>& on_dir = {},
                    const std::function<void(const stdfs::path&)>& on_file = {}) {
        const int fd = open_in_root(dir);
        if (fd < 0) {
            if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP)
                errors.push_back("Failed to watch " + dir.string() + ": " + errno_text(errno));
            return;
        }
        watch_open_tree(dir, fd, errors, on_dir, on_file);
    }

    // watch_tree for a folder open as `fd` (taken).
    void watch_open_tree(const stdfs::path& dir, int fd, std::vector<std::string>& errors,
                         const std::function<void(const stdfs::path&, bool added)>& on_dir,
                         const std::function<void(const stdfs::path&)>& on_file) {
        bool added = false;
        if (auto error = add_watch(dir, fd, &added)) {
            ::close(fd);
            errors.push_back(std::move(*error));
            return;
        }
        if (on_dir) on_dir(dir, added);
        DIR* listing = ::fdopendir(fd);
        if (!listing) {
            ::close(fd);
            return;
        }
        while (const dirent* entry = ::readdir(listing)) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN) {
                struct stat st {};
                if (::fstatat(::dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
            }
            const stdfs::path child = dir / name;
            if (type == DT_DIR) {
                if (skip_dir(child)) continue;
                const int child_fd = open_folder_in(::dirfd(listing), entry->d_name);
                if (child_fd >= 0) {
                    watch_open_tree(child, child_fd, errors, on_dir, on_file);
                } else if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP) {
                    errors.push_back("Failed to watch " + child.string() + ": " + errno_text(errno));
                }
            } else if (on_file && type == DT_REG) {
                on_file(child);
            }
        }
        ::closedir(listing);
    }

    void unwatch_tree(const stdfs::path& dir) {
        std::lock_guard lock(watches_mutex);
        const std::string prefix = dir.native() + "/";
        for (auto it = path_of.begin(); it != path_of.end();) {
            const auto& p = it->second.native();
            if (p == dir.native() || p.starts_with(prefix)) {
                ::inotify_rm_watch(inotify_fd, it->first);
                watch_of.erase(p);
                it = path_of.erase(it);
            } else {
                ++it;
            }
        }
    }

    // A full watch budget fails every folder alike: a few messages and a count.
    void report_errors(std::vector<std::string>& errors) {
        constexpr std::size_t kShown = 3;
        for (std::size_t i = 0; i < errors.size() && i < kShown; ++i) channel.push(other_error(std::move(errors[i])));
        if (errors.size() > kShown) {
            channel.push(other_error("... and " + std::to_string(errors.size() - kShown) +
                                     " more folders could not be watched"));
        }
        errors.clear();
    }

    // Events were lost: the reader answers with a catch-up against the index
    // as it is now, the one a run's start makes, so whatever times the files
    // were given (an archive unpacked, a copy that keeps times) they are
    // taken in. Saves within the second of the last event that did arrive
    // have their bytes compared.
    void events_lost() { channel.push(WatchEventsLost{last_event_time - std::chrono::seconds(2)}); }

    // Reports the files the index does not hold as they are: absent from it,
    // of another modification second (older ones too: an archive unpacked or
    // a copy that keeps times), or of the same second from the recheck on and
    // other bytes (saved again within that second); and the files it holds
    // that are gone (the topmost folder gone, or now a link or a file, above
    // one, whose removal forgets what is below it).
    void catch_up(Clock::time_point now, const CatchUp& asked) {
        // By whole seconds, as the index keeps them.
        const auto second_of = [](std::filesystem::file_time_type at) {
            return std::chrono::floor<std::chrono::seconds>(std::chrono::file_clock::to_sys(at))
                .time_since_epoch()
                .count();
        };
        const std::int64_t recheck = second_of(asked.recheck);
        // An ignore file written while no event told of it (lost events, a
        // run starting) left its folder's cached rules as they were.
        if (filter) filter->forget_all_rules();
        std::vector<std::string> errors;
        watch_tree(root, errors, {}, [&](const stdfs::path& f) {
            struct stat st {};
            if (::lstat(f.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
            const std::int64_t second = st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::int64_t>(st.st_mtim.tv_sec);
            const auto indexed = asked.indexed.find(f.native());
            // Ignored files the index never holds are not reported at every start.
            if (indexed == asked.indexed.end() && filter && filter->is_ignored(f, false)) return;
            if (indexed == asked.indexed.end() || indexed->second.second != second) {
                pending.touch(f, now);
                return;
            }
            // Older than the run's own moments: the second the index holds is
            // the file's, unless its status changed since: a file renamed over
            // another keeps its own times (and may have the other's size), but
            // the rename moves its status change, which no tool sets back.
            const std::int64_t status_changed =
                st.st_ctim.tv_sec < 0 ? 0 : static_cast<std::int64_t>(st.st_ctim.tv_sec);
            if (second < recheck && status_changed < recheck) return;
            // A file past what a parse reads whole is simply taken again.
            const auto text = base::read_file(f, kMaxSourceFileBytes);
            if (!text || base::blake3_hex(*text) != indexed->second.hash) pending.touch(f, now);
        });
        report_errors(errors);
        // Whether each folder between the root and an indexed file is still
        // a folder, asked once a folder: one gone, or replaced by a link or a
        // file, is reported as itself (its handling forgets what the index
        // holds below it). A path through a link would name the link's
        // target and look present.
        std::unordered_map<std::string, bool> still_folder;
        const auto replaced_holder = [&](const stdfs::path& file) -> std::optional<stdfs::path> {
            std::vector<stdfs::path> holders;
            for (stdfs::path at = file.parent_path(); at != root && at.has_relative_path() && at != at.parent_path();
                 at = at.parent_path()) {
                holders.push_back(at);
            }
            for (auto it = holders.rbegin(); it != holders.rend(); ++it) {
                auto [known, asked_now] = still_folder.try_emplace(it->native(), false);
                if (asked_now) {
                    struct stat st {};
                    known->second = ::lstat(it->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
                }
                if (!known->second) return *it;
            }
            return std::nullopt;
        };
        // The ignore files reported for indexed files their rules now name.
        std::unordered_set<std::string> rules_reported;
        for (const auto& [path, row] : asked.indexed) {
            (void)row;
            if (filter && filter->is_ignored(path, false)) {
                report_rules_above(path, now, rules_reported);
                continue;
            }
            if (auto holder = replaced_holder(path)) {
                pending.touch(*holder, now);
                continue;
            }
            struct stat st {};
            if (::lstat(path.c_str(), &st) == 0) {
                // A folder, a link or another kind of entry took the file's
                // name: reported, it is handled as what it is now.
                if (!S_ISREG(st.st_mode)) pending.touch(path, now);
                continue;
            }
            if (errno == ENOENT) pending.touch(path, now);
        }
        const std::string below_root = root.native() + "/";
        for (const auto& path : asked.carried) {
            if (path == root || path.native().starts_with(below_root)) pending.touch(path, now);
        }
    }

    // An indexed file that the rules name now: an ignore file was written
    // while no watch saw it (the studio closed, the kernel's queue full, a
    // run restarting), and the walk above left it unreported, as it leaves
    // every ignored file the index does not hold. The ignore files on the
    // way from the root to it are reported, and their handling takes out
    // what their rules name, folders whole, as when the watch sees them
    // written.
    void report_rules_above(const stdfs::path& file, Clock::time_point now, std::unordered_set<std::string>& reported) {
        const auto report = [&](const stdfs::path& rules) {
            struct stat st {};
            if (::lstat(rules.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
            if (reported.insert(rules.native()).second) pending.touch(rules, now);
        };
        const std::string below_root = root.native() + "/";
        if (!file.native().starts_with(below_root)) return;
        if (!info_dir.empty()) report(info_dir / "exclude");
        for (stdfs::path folder = file.parent_path();; folder = folder.parent_path()) {
            report(folder / ".gitignore");
            report(folder / ".ignore");
            if (folder == root || !folder.native().starts_with(below_root)) break;
        }
    }

    // New rules in an ignore file may un-ignore folders: watch them, and
    // report them so their files reach the index.
    void rescan_after_ignore_change(const stdfs::path& ignore_file, const stdfs::path& dir, Clock::time_point now) {
        if (filter) filter->forget_ignore_file(ignore_file);
        if (!is_real_dir(dir) || (dir != root && skip_dir(dir))) return;
        std::vector<std::string> errors;
        watch_tree(dir, errors, [&](const stdfs::path& d, bool added) {
            if (added) pending.touch(d, now);
        });
        report_errors(errors);
    }

    void handle_event(const inotify_event& ev, Clock::time_point now) {
        if (ev.mask & IN_Q_OVERFLOW) {
            channel.push(other_error("Event queue overflowed; rescanning " + root.string()));
            events_lost();
            return;
        }
        stdfs::path dir;
        {
            std::lock_guard lock(watches_mutex);
            auto it = path_of.find(ev.wd);
            if (it == path_of.end()) return;
            dir = it->second;
            if (ev.mask & IN_IGNORED) {
                watch_of.erase(it->second.native());
                path_of.erase(it);
                return;
            }
        }
        if (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
            // A folder's parent reports it. The root has none inside the
            // project: its removal is told, not applied to the index, and
            // ends this watcher (a new start waits for the folder to return).
            if (ev.wd == root_wd) {
                channel.push(other_error("The watched folder " + root.string() + " was removed or moved"));
                root_gone = true;
            }
            return;
        }
        const stdfs::path path = ev.len > 0 ? dir / ev.name : dir;
        const bool is_dir = ev.mask & IN_ISDIR;
        if (is_dir && (ev.mask & IN_MOVED_FROM)) unwatch_tree(path);
        // A stopped watcher only gathers what changed for the next run, which
        // walks new folders itself.
        if (is_dir && (ev.mask & (IN_CREATE | IN_MOVED_TO)) && !stopping && !skip_dir(path)) {
            std::vector<std::string> errors;
            watch_tree(path, errors);
            report_errors(errors);
        }
        pending.touch(path, now);
    }

    // Reads every waiting event; false when the descriptor failed.
    bool drain() {
        alignas(inotify_event) char buffer[64 * 1024];
        while (true) {
            const ssize_t n = ::read(inotify_fd, buffer, sizeof buffer);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN) return true;
                channel.push(other_error("Reading file events failed: " + errno_text(errno)));
                return false;
            }
            if (n == 0) return true;
            const auto now = Clock::now();
            bool overflowed = false;
            for (ssize_t off = 0; off < n;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buffer + off);
                overflowed = overflowed || (ev->mask & IN_Q_OVERFLOW);
                handle_event(*ev, now);
                off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            }
            if (!overflowed) last_event_time = std::filesystem::file_time_type::clock::now();
        }
    }

    void flush(Clock::time_point now) {
        auto batch = pending.take_due(now);
        if (batch.empty()) return;
        for (const auto& change : batch) {
            if (change.kind != ChangeKind::Settled) continue;
            if (auto dir = rules_folder(change.path, info_dir, root))
                rescan_after_ignore_change(change.path, *dir, now);
        }
        channel.push(std::move(batch));
    }

    void run() {
        pollfd fds[2] = {{inotify_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        while (true) {
            const int timeout = pending.empty() ? -1 : static_cast<int>(kTick.count());
            const int r = ::poll(fds, 2, timeout);
            if (r < 0 && errno != EINTR) {
                channel.push(other_error("Waiting for file events failed: " + errno_text(errno)));
                break;
            }
            if (fds[1].revents & POLLIN) {
                std::uint64_t count = 0;
                [[maybe_unused]] auto n = ::read(wake_fd, &count, sizeof count);
                if (stopping) break;
                if (resync_requested.exchange(false)) events_lost();
                std::optional<CatchUp> asked;
                {
                    std::lock_guard lock(catch_up_mutex);
                    asked = std::exchange(catch_up_asked, std::nullopt);
                }
                if (asked) catch_up(Clock::now(), *asked);
            }
            if ((fds[0].revents & POLLIN) && !drain()) break;
            if (root_gone) break;
            if (fds[0].revents & (POLLERR | POLLNVAL)) {
                channel.push(other_error("The inotify descriptor failed"));
                break;
            }
            flush(Clock::now());
        }
        channel.close();
    }
};

FileWatcher::FileWatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

void FileWatcher::resync() {
    impl_->resync_requested = true;
    impl_->wake();
}
void FileWatcher::catch_up(std::filesystem::file_time_type recheck,
                           std::unordered_map<std::string, IndexedFile> indexed,
                           std::vector<std::filesystem::path> carried) {
    {
        std::lock_guard lock(impl_->catch_up_mutex);
        auto& asked = impl_->catch_up_asked;
        if (asked) {
            recheck = std::min(asked->recheck, recheck);
            carried.insert(carried.end(), std::make_move_iterator(asked->carried.begin()),
                           std::make_move_iterator(asked->carried.end()));
        }
        asked = Impl::CatchUp{recheck, std::move(indexed), std::move(carried)};
    }
    impl_->wake();
}
std::vector<std::filesystem::path> FileWatcher::stop() { return impl_->stop(); }
FileWatcher::~FileWatcher() = default;

FileWatcher::Receive FileWatcher::receive(WatchMessage& out, std::chrono::milliseconds timeout) {
    return impl_->channel.receive(out, timeout);
}

bool FileWatcher::is_watching(const stdfs::path& dir) const {
    std::lock_guard lock(impl_->watches_mutex);
    return impl_->watch_of.contains(dir.native());
}

Result<std::unique_ptr<FileWatcher>> create_watcher(const stdfs::path& root,
                                                    std::shared_ptr<fs::WatchPathFilter> filter) {
    auto impl = std::make_unique<FileWatcher::Impl>();
    impl->root = root;
    impl->filter = std::move(filter);
    impl->inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (impl->inotify_fd < 0) return fail(other_error("Failed to create watcher: " + errno_text(errno)));
    impl->wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (impl->wake_fd < 0) return fail(other_error("Failed to create watcher: " + errno_text(errno)));

    if (!is_real_dir(root)) {
        std::error_code ec;
        const bool exists = stdfs::exists(root, ec);
        return fail(other_error("Failed to watch directory: " + root.string() +
                                (exists ? ": " + errno_text(ENOTDIR) : ": " + errno_text(ENOENT))));
    }
    const int root_fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (root_fd < 0) {
        return fail(other_error("Failed to watch directory: " + root.string() + ": " + errno_text(errno)));
    }
    auto root_error = impl->add_watch(root, root_fd);
    ::close(root_fd);
    if (root_error) {
        const auto prefix = "Failed to watch " + root.string() + ": ";
        const auto reason = root_error->substr(std::min(root_error->size(), prefix.size()));
        return fail(other_error("Failed to watch directory: " + root.string() + ": " + reason));
    }
    if (!impl->watch_of.contains(root.native())) {
        return fail(other_error("Failed to watch directory: " + root.string() + ": " + errno_text(ENOENT)));
    }
    impl->root_wd = impl->watch_of.at(root.native());
    std::vector<std::string> errors;
    impl->watch_tree(root, errors);
    // The git folder is hidden and unwatched, but its `info/exclude` holds
    // ignore rules: one more watch keeps them current.
    if (auto repo = fs::repository_dir(root)) {
        const auto info = *repo / "info";
        if (const int fd = ::open(info.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); fd >= 0) {
            if (!impl->add_watch(info, fd)) impl->info_dir = info;
            ::close(fd);
        }
    }
    impl->report_errors(errors);

    auto* raw = impl.get();
    impl->thread = std::thread([raw] { raw->run(); });
    return std::unique_ptr<FileWatcher>(new FileWatcher(std::move(impl)));
}

}  // namespace quorvane::core
