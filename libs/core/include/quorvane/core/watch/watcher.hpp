#pragma once
// The file watcher: keeps the active project's index current while files
// change outside the studio's own writes.
//
// `FileWatcher` watches a project folder through inotify (one watch per kept
// folder; folders the walk would skip get none), follows new and moved
// folders, tells its reader of a queue overflow (whose answer is the
// catch-up against the index a run's start makes), and debounces: a path
// quiet for 500 ms is delivered "settled" in a batch; a path that keeps
// changing is delivered "continuing" every 500 ms until it settles.
//
// `watch_project` runs on a thread of its own: it filters each settled path
// with the walk's rules, drops repeats whose modification time, size, file
// and status change have not moved, turns the rest into `WatchEvent`s and applies them to the index
// with `handle_fs_events`. It restarts itself when `watched_root` or
// `watch_generation` moves; a run that cannot start is logged and retried
// with back-off, never given up.
#include <quorvane/core/bus.hpp>
#include <quorvane/core/core_error.hpp>
#include <quorvane/core/index/parsed_file.hpp>
#include <quorvane/core/store/store.hpp>
#include <quorvane/core/store/store_lock.hpp>
#include <quorvane/fs/watch_filter.hpp>
#include <quorvane/languages/registry.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace quorvane::core {

using languages::LanguageRegistry;

// One change of one path (absolute, as the watcher reported it, as UTF-8 text).
struct WatchEvent {
    enum class Kind { FileChanged, FileDeleted, DirectoryCreated, DirectoryDeleted, Ignored };
    Kind kind = Kind::Ignored;
    std::string path;  // empty for Ignored

    // The debug form: `FileChanged { path: "/p/a.rs" }`, `Ignored`.
    std::string debug_text() const;
    bool operator==(const WatchEvent&) const = default;
};

// A path's last-modification time and size, with what no tool sets: the
// file it is (a file renamed over another keeps its own times and may have
// the other's size) and its last status change (a rewrite that puts the old
// time back, as `cp -p` and `rsync -a` do, still moves it).
struct FileFingerprint {
    std::filesystem::file_time_type modified{};
    std::uintmax_t size = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t changed_ns = 0;
    bool operator==(const FileFingerprint&) const = default;
};

// The changes handled in one run, by path.
using SeenFingerprints = std::unordered_map<std::string, FileFingerprint>;

struct FingerprintCheck {
    enum class Status { Unreadable, Unchanged, Changed };
    Status status = Status::Unreadable;
    FileFingerprint fingerprint;  // the current one, for Changed
};

// Compares the path's current fingerprint with the one remembered in `seen`.
FingerprintCheck check_fingerprint(const SeenFingerprints& seen, const std::filesystem::path& path);

// What the index holds for a path.
enum class IndexedAs { Nothing, File, Directory };

// A path that exists is a folder or a file by what it is now. A path that is
// gone is what the index held for it; when the index held nothing, a name
// with an extension is taken for a file and any other for a folder.
WatchEvent classify_watch_event(const std::filesystem::path& path, bool exists, IndexedAs indexed = IndexedAs::Nothing);

// A file row for the path, or file rows or a folder row under it. Needs the
// store lock.
IndexedAs indexed_as(Store& store, const std::filesystem::path& path);

// ---- The debounced watcher -------------------------------------------------

enum class ChangeKind { Settled, Continuing };

struct WatchChange {
    std::filesystem::path path;
    ChangeKind kind = ChangeKind::Settled;
};

// Events were lost (the kernel's queue overflowed, or resync was asked for):
// the reader answers with catch_up and the index's files as they are now,
// `recheck` being the time of the last event that did arrive (less the file
// clock's coarseness). Only the reader holds the index.
struct WatchEventsLost {
    std::filesystem::file_time_type recheck;
};

// A batch of changed paths, an error of the watcher (an Error whose display
// is its message alone), or lost events.
using WatchMessage = std::variant<std::vector<WatchChange>, Error, WatchEventsLost>;

class FileWatcher {
public:
    static constexpr std::chrono::milliseconds kDebounce{500};

    ~FileWatcher();  // stops watching
    FileWatcher(const FileWatcher&) = delete;
    FileWatcher& operator=(const FileWatcher&) = delete;

    enum class Receive { Message, Timeout, Closed };
    // Waits up to `timeout` for the next message. Closed when the watcher
    // stopped for good (its inotify descriptor failed).
    Receive receive(WatchMessage& out, std::chrono::milliseconds timeout);

    // Whether a folder has an inotify watch now.
    bool is_watching(const std::filesystem::path& dir) const;

    // Tells the reader that events were lost (a WatchEventsLost message), as
    // the watcher does by itself when the kernel's event queue overflowed;
    // the reader's catch_up then watches every kept folder again and reports
    // what the index does not hold. For callers that know events were lost.
    void resync();
    // The index's row of a file: its modification second and content hash.
    struct IndexedFile {
        std::int64_t second = 0;
        std::string hash;
    };
    // Asks the watcher thread to report every file the index does not hold
    // as it is now: absent from `indexed` (the index's files by path), with
    // another second (older or newer), or, from `recheck` on, with the same
    // second and other bytes (saved again within that second); and every
    // file `indexed` holds that is gone. What changed after the index last
    // looked and before the watches were set (a project opened, a rebuild
    // the watcher follows, the server started), whatever times the files
    // were given. `carried` are paths a run before this one saw change and
    // did not deliver (`stop`): each is reported as well, whatever its
    // times say (a file renamed over another of the same size and times).
    void catch_up(std::filesystem::file_time_type recheck, std::unordered_map<std::string, IndexedFile> indexed,
                  std::vector<std::filesystem::path> carried = {});

    // Stops watching and returns the paths whose changes the watcher saw and
    // did not deliver: those still waiting out their quiet time, those in
    // batches not yet received, and those of the events the kernel still
    // held. A run that restarts hands them to the next one's catch_up, so
    // a change in the moment of a restart is not lost.
    std::vector<std::filesystem::path> stop();

    struct Impl;

private:
    friend Result<std::unique_ptr<FileWatcher>> create_watcher(const std::filesystem::path&,
                                                               std::shared_ptr<fs::WatchPathFilter>);
    explicit FileWatcher(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Watches `root` and every folder below it that `filter` keeps (all folders
// without a filter). Errors: Other "Failed to create watcher: {}" or
// "Failed to watch directory: {}".
Result<std::unique_ptr<FileWatcher>> create_watcher(const std::filesystem::path& root,
                                                    std::shared_ptr<fs::WatchPathFilter> filter = nullptr);

// ---- Applying changes to the index -----------------------------------------

// The index build's writers, bound to one full-text index: all are called
// with the store lock held.
struct WatchIndexOps {
    // Writes one parsed file (rows, imports, full-text document), publishing
    // through the sink; true when written, false when skipped as unchanged.
    std::function<Result<bool>(const ParsedFile& parsed, Store& store, EventSink& sink)> store_parsed_file;
    // Removes one file from the store and the full-text index.
    std::function<Status(Store& store, std::string_view path)> forget_file;
    // Writes what the writers above held back since the last call (the
    // full-text documents of the files written and removed); none when they
    // hold nothing.
    std::function<Status(Store& store)> write_held;
    // Whether anything is held back now; none when they hold nothing.
    std::function<bool()> holding;
};

// Applies one event to the index; takes the store lock itself (the caller
// must not hold it). Whether the event was handled. `parsed`, when given, is
// the changed file already parsed (a batch's files are parsed on all cores
// first); otherwise a changed file is parsed here.
bool handle_fs_events(const WatchEvent& event, StoreLock& lock, const WatchIndexOps& ops,
                      const LanguageRegistry& registry, EventSink& sink, const Result<ParsedFile>* parsed = nullptr);

// Publishes FileChanged, writes the parsed file and, when written, publishes
// WatchFileReindexed. Called with the store lock held.
bool reindex_changed_file(Store& store, const ParsedFile& parsed, const std::filesystem::path& root,
                          std::string_view path, const WatchIndexOps& ops, EventSink& sink);

// ---- The watcher thread -------------------------------------------------------

// Reads the folder the watcher should watch (the server's `watched_root`
// cell, which the project-open route replaces). An empty path means "no
// change".
using WatchedRootReader = std::function<std::filesystem::path()>;

// Opens what one run at `root` needs (its full-text index) and returns the
// writers bound to it; they are dropped when the run ends.
using OpenWatchRun = std::function<Result<WatchIndexOps>(const std::filesystem::path& root)>;

// Watches `root` until `stop` is requested. Between messages (after a quiet
// second) it compares `watched_root` and `watch_generation` with the run's
// and restarts at the new root or generation. A run that cannot start is
// logged and retried with back-off (1 s doubling to 30 s, sooner when the
// root or generation moves). Publishes WatchStarted for every run.
void watch_project(const std::filesystem::path& root, const WatchedRootReader& watched_root,
                   const std::atomic<std::uint64_t>& watch_generation, StoreLock& lock, EventSink& sink,
                   const OpenWatchRun& open_run, std::stop_token stop);

}  // namespace quorvane::core
