/*
 * Exercises the watcher at two levels: helpers that classify a path, compare fingerprints or
 * handle one event are called directly, while other tests run watch_project on its own thread over
 * a temporary folder. In the threaded tests a disk change reaches FakeIndex through the watcher,
 * and the outcome is read back from the event bus. The test thread and the watcher share the
 * store, the watched root and the generation counter, so these go through a lock or an atomic.
 * Tests that change files under a running watcher wait for WatchStarted first.
 */
#include <gtest/gtest.h>

#include <quorvane/testing/temp_dir.hpp>
#include <quorvane/testing/wait_until.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include <sys/stat.h>

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/hash.hpp"
#include "quorvane/core/path.hpp"
#include "quorvane/core/watch/watcher.hpp"

namespace quorvane::core {
namespace {

using namespace std::chrono_literals;
using quorvane::testing::ScopedEnv;
using quorvane::testing::TempDir;

TEST(WatchEvents, ClassifyByWhatExistsOrWhatTheIndexHeld) {
    TempDir dir;
    dir.write("a.rs", "");
    // The exists flag alone does not tell a file from a folder, so both entries marked as existing
    // are really made on disk. The extension in "release.2" shows that the name must not decide
    // while the entry is there.
    std::filesystem::create_directories(dir / "release.2");
    struct Case {
        std::string rel;
        bool exists;
        IndexedAs indexed;
        WatchEvent::Kind expected;
    };
    // For a path that is gone, what the index held comes first and the name is only a fallback.
    // With nothing indexed, "gone.rs" counts as a file and "Makefile", having no extension, as a
    // folder; the last two cases reverse both guesses through the index.
    for (const auto& c : {Case{"a.rs", true, IndexedAs::Nothing, WatchEvent::Kind::FileChanged},
                          Case{"release.2", true, IndexedAs::Nothing, WatchEvent::Kind::DirectoryCreated},
                          Case{"gone.rs", false, IndexedAs::Nothing, WatchEvent::Kind::FileDeleted},
                          Case{"Makefile", false, IndexedAs::Nothing, WatchEvent::Kind::DirectoryDeleted},
                          Case{"release.3", false, IndexedAs::Directory, WatchEvent::Kind::DirectoryDeleted},
                          Case{"Makefile", false, IndexedAs::File, WatchEvent::Kind::FileDeleted}}) {
        const auto event = classify_watch_event(dir / c.rel, c.exists, c.indexed);
        EXPECT_EQ(event.kind, c.expected) << c.rel;
        EXPECT_EQ(event.path, (dir / c.rel).string());
    }
}

TEST(WatchEvents, DebugText) {
    EXPECT_EQ((WatchEvent{WatchEvent::Kind::FileChanged, "/p/a.rs"}.debug_text()),
              R"(FileChanged { path: "/p/a.rs" })");
    // The path holds a bare quote and a bare backslash; the raw string shows each one escaped with
    // a backslash in the output.
    EXPECT_EQ((WatchEvent{WatchEvent::Kind::DirectoryDeleted, "/p/q\"x\\y"}.debug_text()),
              R"(DirectoryDeleted { path: "/p/q\"x\\y" })");
    EXPECT_EQ(WatchEvent{}.debug_text(), "Ignored");
}

TEST(WatchEvents, FingerprintDropsRepeats) {
    TempDir dir;
    const auto file = dir.write("a.rs", "one");
    SeenFingerprints seen;
    // The map is still empty, and a path without an entry counts as Changed. The test records the
    // returned fingerprint itself before it checks again.
    auto first = check_fingerprint(seen, file);
    ASSERT_EQ(first.status, FingerprintCheck::Status::Changed);
    EXPECT_EQ(first.fingerprint.size, 3u);
    seen[file.string()] = first.fingerprint;
    EXPECT_EQ(check_fingerprint(seen, file).status, FingerprintCheck::Status::Unchanged);
    // Five bytes instead of three, so the size differs even if both writes get the same
    // modification time.
    dir.write("a.rs", "three");
    EXPECT_EQ(check_fingerprint(seen, file).status, FingerprintCheck::Status::Changed);
    EXPECT_EQ(check_fingerprint(seen, dir / "missing").status, FingerprintCheck::Status::Unreadable);

    // Another file of the same size and time renamed over it is a change.
    const auto other = dir.write("b.rs", "seven");
    // "seven" is as long as "three", and with the time copied over neither size nor modification
    // time can reveal the swap.
    std::filesystem::last_write_time(other, std::filesystem::last_write_time(file));
    // Has to happen before the rename. The map still holds the fingerprint of "one", whose size of
    // 3 would make the last check succeed for the wrong reason.
    seen[file.string()] = check_fingerprint(seen, file).fingerprint;
    std::filesystem::rename(other, file);
    EXPECT_EQ(check_fingerprint(seen, file).status, FingerprintCheck::Status::Changed);
}

// Index writers that keep file rows in the store and record their calls.
struct FakeIndex {
    // Guards stored and forgotten, which the callbacks fill on the watcher's thread while a test
    // may be reading them.
    std::mutex mutex;
    std::vector<std::string> stored;
    std::vector<std::string> forgotten;
    bool fail_forget = false;

    WatchIndexOps ops() {
        // The callbacks capture this, so the FakeIndex has to outlive every copy of the returned
        // operations.
        return WatchIndexOps{
            [this](const ParsedFile& parsed, Store& store, EventSink&) -> Result<bool> {
                // The row is written before the path is recorded. Later events depend on that row:
                // it is what makes a second save of the same file a modification.
                QV_TRY(store.upsert_file(parsed.path,
                                         parsed.language.empty() ? std::nullopt : std::optional(parsed.language),
                                         parsed.language_version, parsed.hash, parsed.mtime, std::nullopt));
                std::lock_guard lock(mutex);
                stored.push_back(parsed.path);
                return true;
            },
            [this](Store& store, std::string_view path) -> Status {
                // Fails before the store is touched, so the row stays and the path is not listed
                // as forgotten.
                if (fail_forget) return fail(database_error("disk I/O error"));
                QV_TRY(store.delete_file(path));
                std::lock_guard lock(mutex);
                forgotten.emplace_back(path);
                return {};
            },
            {},
            {}};
    }
};

class WatchProjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto store = Store::open_in_memory();
        ASSERT_TRUE(store) << display(store.error());
        ASSERT_TRUE(store->set_metadata("project_root", dir_.path().string()));
        lock_ = std::make_unique<StoreLock>(std::move(*store));
        // Subscribing before any watcher thread exists means its first WatchStarted cannot be
        // missed.
        receiver_ = bus_.subscribe();
    }
    // Assigning an empty jthread requests stop on the running one and joins it, so the watcher has
    // ended before the fixture's members are destroyed.
    void TearDown() override { thread_ = {}; }

    void start(const std::filesystem::path& root, OpenWatchRun open = {}) {
        if (!open) open = [this](const std::filesystem::path&) -> Result<WatchIndexOps> { return index_.ops(); };
        // The callback and the root are set before the thread starts, because the thread uses both
        // from its first moment. open_ is read there without a lock and must not be replaced while
        // the watcher runs.
        open_ = std::move(open);
        set_watched_root(root);
        // root is captured by value, as the caller's path may be a temporary that is gone before
        // the thread ends.
        thread_ = std::jthread([this, root](std::stop_token stop) {
            watch_project(
                root,
                [this] {
                    std::lock_guard lock(root_mutex_);
                    return watched_root_;
                },
                generation_, *lock_, bus_, open_, stop);
        });
    }

    // Events until one satisfies `done` or the time is up.
    std::vector<CoreEvent> events_until(std::chrono::milliseconds limit,
                                        const std::function<bool(const CoreEvent&)>& done = {}) {
        // Without `done` this listens for the whole limit. With it, a match is the last element,
        // which is why callers look at back(); a time-out returns whatever came so far, possibly
        // nothing or no match. Events taken here are not seen by a later call.
        std::vector<CoreEvent> out;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            // Waiting in short slices lets the loop look at the clock again, so the limit is
            // overrun by roughly one slice at most.
            auto r = receiver_.recv_for(50ms);
            if (!r.is_event()) continue;
            out.push_back(*r.event);
            if (done && done(out.back())) break;
        }
        return out;
    }

    void set_watched_root(const std::filesystem::path& root) {
        std::lock_guard lock(root_mutex_);
        watched_root_ = root;
    }

    // Stores a file as an index build leaves it: its modification second and
    // the hash of its bytes, so the watcher's first catch-up finds it current.
    void index_as_on_disk(const char* rel) {
        const auto path = dir_ / rel;
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << rel;
        const auto text = base::read_file(path);
        ASSERT_TRUE(text) << rel;
        auto guard = lock_store(*lock_);
        // Rows are keyed by the full path, whereas the events and ensure_directory_chain use paths
        // relative to the project root.
        ASSERT_TRUE(guard->upsert_file(path.string(), "rust", 0, base::blake3_hex(*text),
                                       static_cast<std::int64_t>(st.st_mtim.tv_sec), std::nullopt));
    }

    static std::function<bool(const CoreEvent&)> is_started(const std::filesystem::path& root) {
        return [root](const CoreEvent& e) {
            auto* s = e.get_if<events::WatchStarted>();
            return s && s->root == root.string();
        };
    }

    TempDir home_;
    // Both variables take their value from home_, so it must stay declared above them. They point
    // configuration lookups at an empty temporary folder instead of the user's own.
    ScopedEnv home_env_{"HOME", home_.path().string()};
    ScopedEnv xdg_env_{"XDG_CONFIG_HOME", (home_.path() / ".config").string()};
    TempDir dir_;
    EventBus bus_;
    EventReceiver receiver_;
    std::unique_ptr<StoreLock> lock_;
    FakeIndex index_;
    std::mutex root_mutex_;
    std::filesystem::path watched_root_;
    // Raising this makes the watcher start again even when the root stays the same.
    std::atomic<std::uint64_t> generation_{0};
    OpenWatchRun open_;
    // Declared last and therefore destroyed first, while everything the thread refers to still
    // exists.
    std::jthread thread_;
};

TEST_F(WatchProjectTest, NewFileIsReindexedAndIgnoredWritesAreSilent) {
    dir_.write("node_modules/x.js", "x\n");
    start(dir_.path());
    ASSERT_FALSE(events_until(3s, is_started(dir_.path())).empty());

    // Written before new.rs, so a report about it would be likely to come first and upset the
    // check on events[0].
    dir_.write("node_modules/x.js", "changed\n");
    dir_.write("new.rs", "fn main() {}\n");
    const auto events = events_until(2s, [](const CoreEvent& e) { return e.get_if<events::WatchFileReindexed>(); });
    ASSERT_GE(events.size(), 2u);
    const auto* changed = events[0].get_if<events::FileChanged>();
    ASSERT_TRUE(changed) << events[0].to_json_text();
    EXPECT_EQ(changed->path, "new.rs");
    EXPECT_EQ(changed->kind, FileChangeKind::Created);
    const auto* reindexed = events.back().get_if<events::WatchFileReindexed>();
    ASSERT_TRUE(reindexed) << events.back().to_json_text();
    EXPECT_EQ(reindexed->path, "new.rs");
    EXPECT_EQ(reindexed->kind, FileChangeKind::Created);
    // One function in the file gives one symbol; the second save below has two functions and gives
    // 2.
    EXPECT_EQ(reindexed->symbols_count, 1u);
    for (const auto& e : events) EXPECT_EQ(e.to_json_text().find("node_modules"), std::string::npos);

    // Saved again: now a modification of a stored file.
    dir_.write("new.rs", "fn main() {}\nfn other() {}\n");
    const auto again = events_until(2s, [](const CoreEvent& e) { return e.get_if<events::WatchFileReindexed>(); });
    ASSERT_FALSE(again.empty());
    const auto* modified = again.back().get_if<events::WatchFileReindexed>();
    ASSERT_TRUE(modified);
    EXPECT_EQ(modified->kind, FileChangeKind::Modified);
    EXPECT_EQ(modified->symbols_count, 2u);
}

TEST_F(WatchProjectTest, DeletionsFollowWhatTheIndexHolds) {
    // A folder whose name has an extension, with an indexed file inside.
    dir_.write("release.2/notes.rs", "fn n() {}\n");
    dir_.write("gone.rs", "fn g() {}\n");
    for (const char* file : {"release.2/notes.rs", "gone.rs"}) index_as_on_disk(file);
    ASSERT_TRUE(lock_store(*lock_)->ensure_directory_chain("release.2"));
    start(dir_.path());
    ASSERT_FALSE(events_until(3s, is_started(dir_.path())).empty());

    // The folder is gone and its name has an extension, so only the directory record made above
    // identifies it as a folder.
    std::filesystem::remove_all(dir_ / "release.2");
    auto events = events_until(2s, [](const CoreEvent& e) { return e.get_if<events::StoreDirectoryRemoved>(); });
    ASSERT_FALSE(events.empty());
    const auto* removed_dir = events.back().get_if<events::StoreDirectoryRemoved>();
    ASSERT_TRUE(removed_dir);
    EXPECT_EQ(removed_dir->path, "release.2");
    {
        std::lock_guard lock(index_.mutex);
        // Removing the folder also forgets the file row beneath it, by full path, though the event
        // names the folder relative to the root.
        EXPECT_EQ(index_.forgotten, std::vector<std::string>{(dir_ / "release.2/notes.rs").string()});
    }

    // A removal that fails reports the deletion but not a removed row.
    index_.fail_forget = true;
    std::filesystem::remove(dir_ / "gone.rs");
    events = events_until(2s, [](const CoreEvent& e) {
        auto* c = e.get_if<events::FileChanged>();
        return c && c->kind == FileChangeKind::Deleted;
    });
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().get_if<events::FileChanged>()->path, "gone.rs");
    // No predicate, so this listens for the full second to catch a removal event that arrives
    // late.
    for (const auto& e : events_until(1s)) EXPECT_FALSE(e.get_if<events::StoreFileRemoved>()) << e.to_json_text();
}

// Events up to the one that reports `marker` re-indexed; the watcher handles
// changes in order, so everything caused before the marker was written is in.
std::function<bool(const CoreEvent&)> is_reindexed(std::string marker) {
    return [marker](const CoreEvent& e) {
        auto* r = e.get_if<events::WatchFileReindexed>();
        return r && r->path == marker;
    };
}

TEST_F(WatchProjectTest, ARemovedFolderTreeIsOneFolderRemovalWithoutPerFileEvents) {
    for (const char* file : {"pkg/a.rs", "pkg/sub/b.rs", "pkg/sub/deeper/c.rs"}) dir_.write(file, "fn f() {}\n");
    for (const char* file : {"pkg/a.rs", "pkg/sub/b.rs", "pkg/sub/deeper/c.rs"}) index_as_on_disk(file);
    ASSERT_TRUE(lock_store(*lock_)->ensure_directory_chain("pkg/sub/deeper"));
    start(dir_.path());
    ASSERT_FALSE(events_until(3s, is_started(dir_.path())).empty());

    std::filesystem::remove_all(dir_ / "pkg");
    dir_.write("marker.rs", "fn m() {}\n");
    // The first run's catch-up may take the marker up before the folder's
    // removal when it runs late: wait for both.
    bool marker = false;
    bool folder = false;
    // The flags keep their value between calls, so the two events may arrive in either order.
    const auto events = events_until(10s, [&](const CoreEvent& e) {
        marker = marker || is_reindexed("marker.rs")(e);
        folder = folder || e.get_if<events::StoreDirectoryRemoved>();
        return marker && folder;
    });
    ASSERT_TRUE(marker && folder);
    std::vector<std::string> removed_dirs;
    for (const auto& e : events) {
        if (auto* d = e.get_if<events::StoreDirectoryRemoved>()) removed_dirs.push_back(d->path);
        EXPECT_FALSE(e.get_if<events::StoreFileRemoved>()) << e.to_json_text();
        if (auto* c = e.get_if<events::FileChanged>()) {
            EXPECT_EQ(c->path, "marker.rs") << e.to_json_text();
        }
    }
    // Only the topmost folder is reported; pkg/sub and pkg/sub/deeper get no event of their own.
    EXPECT_EQ(removed_dirs, std::vector<std::string>{"pkg"});
    std::lock_guard lock(index_.mutex);
    // The three file rows are still forgotten one by one, even though no event mentions them.
    EXPECT_EQ(index_.forgotten.size(), 3u);
}

TEST_F(WatchProjectTest, LinksAreLeftAloneLikeTheIndexWalkLeavesThem) {
    TempDir outside;
    outside.write("lib.rs", "fn outside() {}\n");
    outside.write("deep/more.rs", "fn more() {}\n");
    start(dir_.path());
    ASSERT_FALSE(events_until(3s, is_started(dir_.path())).empty());

    std::filesystem::create_directory_symlink(outside.path(), dir_ / "ext");
    std::filesystem::create_symlink(outside / "lib.rs", dir_ / "one.rs");
    std::filesystem::create_directories(dir_ / "real");
    // A link inside a newly made real folder, so taking up that folder's contents must skip links
    // too.
    std::filesystem::create_directory_symlink(outside.path(), dir_ / "real" / "inner");
    dir_.write("real/own.rs", "fn own() {}\n");
    outside.write("lib.rs", "fn outside() {}\nfn changed() {}\n");
    dir_.write("marker.rs", "fn m() {}\n");
    const auto events = events_until(5s, is_reindexed("marker.rs"));
    ASSERT_FALSE(events.empty());
    // events_until also returns on a time-out, so this confirms that the marker really arrived and
    // the earlier changes were handled.
    ASSERT_TRUE(is_reindexed("marker.rs")(events.back()));
    std::lock_guard lock(index_.mutex);
    for (const auto& stored : index_.stored) {
        EXPECT_EQ(stored.find(outside.path().string()), std::string::npos) << stored;
        EXPECT_EQ(stored.find("/ext/"), std::string::npos) << stored;
        EXPECT_EQ(stored.find("one.rs"), std::string::npos) << stored;
        EXPECT_EQ(stored.find("inner"), std::string::npos) << stored;
    }
    // Without this the loop above would also succeed on an empty list.
    EXPECT_NE(std::find(index_.stored.begin(), index_.stored.end(), (dir_ / "marker.rs").string()),
              index_.stored.end());
}

TEST_F(WatchProjectTest, RestartsOnGenerationAndRootChanges) {
    TempDir other;
    start(dir_.path());
    ASSERT_FALSE(events_until(3s, is_started(dir_.path())).empty());

    generation_.fetch_add(1);
    EXPECT_FALSE(events_until(3s, is_started(dir_.path())).empty()) << "restart at the same root";

    // The generation is left alone here: the changed root is enough to cause the restart.
    set_watched_root(other.path());
    EXPECT_FALSE(events_until(3s, is_started(other.path())).empty()) << "restart at the new root";
}

// A removal the watcher of one root reports after another project was
// opened (its rows now in the store) is not that project's: nothing is
// forgotten and no event says so, as for a file changed there.
TEST_F(WatchProjectTest, ARemovalOutsideTheStoresRootIsIgnored) {
    dir_.write("gone.rs", "fn g() {}\n");
    index_as_on_disk("gone.rs");
    TempDir elsewhere;
    // From here the store belongs to another root, while the row for gone.rs is still in it.
    ASSERT_TRUE(lock_store(*lock_)->set_metadata("project_root", elsewhere.path().string()));
    std::filesystem::remove(dir_ / "gone.rs");
    auto ops = index_.ops();
    // Called directly with no watcher thread, so the checks below need no waiting. Ignoring the
    // event still counts as success.
    EXPECT_TRUE(handle_fs_events(WatchEvent{WatchEvent::Kind::FileDeleted, (dir_ / "gone.rs").string()}, *lock_, ops,
                                 languages::language_registry(), bus_));
    EXPECT_TRUE(index_.forgotten.empty());
    const auto row = lock_store(*lock_)->get_file((dir_ / "gone.rs").string());
    ASSERT_TRUE(row);
    // The outer result says the lookup worked, the inner optional that the row is still there.
    EXPECT_TRUE(row->has_value());
    for (auto r = receiver_.try_recv(); r.is_event(); r = receiver_.try_recv()) {
        ADD_FAILURE() << r.event->to_json_text();
    }
}

TEST_F(WatchProjectTest, ARemovedRootIsWatchedAgainWhenItReturns) {
    // A subfolder serves as root so that it can be removed and made again while dir_ stays.
    const auto root = dir_ / "project";
    std::filesystem::create_directories(root);
    std::atomic<int> attempts{0};
    start(root, [&](const std::filesystem::path&) -> Result<WatchIndexOps> {
        attempts.fetch_add(1);
        return index_.ops();
    });
    ASSERT_FALSE(events_until(3s, is_started(root)).empty());
    std::filesystem::remove_all(root);
    // The watcher notices and tries to start again while the root is away.
    ASSERT_TRUE(quorvane::testing::wait_until([&] { return attempts.load() >= 2; }, 10s));
    std::filesystem::create_directories(root);
    EXPECT_FALSE(events_until(6s, is_started(root)).empty());
}

TEST_F(WatchProjectTest, AFailedStartIsRetriedNotFatal) {
    TempDir other;
    std::atomic<int> attempts{0};
    start(dir_ / "missing", [&](const std::filesystem::path& root) -> Result<WatchIndexOps> {
        // Counts only tries at the missing folder, so the later start at the other root does not
        // add to the number.
        if (root == dir_ / "missing") attempts.fetch_add(1);
        return index_.ops();
    });
    // The first start fails (the folder is missing) and is tried again
    // after the back-off.
    events_until(2500ms);
    EXPECT_GE(attempts.load(), 2);

    // A new root is tried at once and works.
    set_watched_root(other.path());
    EXPECT_FALSE(events_until(3s, is_started(other.path())).empty());
}

}  // namespace
}  // namespace quorvane::core
