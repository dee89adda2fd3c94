// Reads beside the store lock: reader connections, snapshots, the project
// switch that keeps reads off a store going away.
#include "quorvane/core/store/store_lock.hpp"

#include "store_log_capture.hpp"
#include "store_test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvane::core {
namespace {

using namespace std::chrono_literals;
using testing::ok;

// Guards against a hang only: every wait below is for an event that comes
// at once when the code is right.
constexpr auto kHangGuard = 60s;

// Runs `fn` on a thread of its own and says whether it finished (it is left
// to finish, or not, when the test gives up).
bool finishes(std::function<void()> fn) {
    auto done = std::async(std::launch::async, std::move(fn));
    return done.wait_for(kHangGuard) == std::future_status::ready;
}

// A one-shot signal between threads.
class Signal {
public:
    void raise() {
        std::lock_guard lock(mutex_);
        raised_ = true;
        cv_.notify_all();
    }
    bool wait() {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, kHangGuard, [&] { return raised_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool raised_ = false;
};

std::optional<std::string> value_of(Store& store, const std::string& key) { return ok(store.get_ui_state(key)); }

class StoreReaders : public testing::StoreTest {
protected:
    void SetUp() override {
        lock.emplace(open_index());
        auto guard = lock_store(*lock);
        ok(guard->set_ui_state("k.project", "first"));
        ok(guard->set_metadata("project_root", "/first"));
    }
    std::optional<StoreLock> lock;
};

TEST_F(StoreReaders, AReadGetsAReadOnlyConnectionOfItsOwnBesideTheWriter) {
    auto read = read_store(*lock);
    EXPECT_FALSE(read.holds_lock());
    EXPECT_EQ(value_of(*read, "k.project"), "first");
    EXPECT_EQ(ok(read->project_root()), std::filesystem::path("/first"));

    auto refused = read->set_ui_state("k.project", "changed");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, Error::Kind::Database);
    EXPECT_EQ(lock->open_readers(), 1u);
}

TEST_F(StoreReaders, ReadsGoOnWhileAWriteTransactionIsHeldAndSeeTheLastCommit) {
    auto guard = lock_store(*lock);
    ok(guard->set_ui_state("k.committed", "yes"));
    ASSERT_TRUE(guard->connection().exec("BEGIN IMMEDIATE"));
    ok(guard->set_ui_state("k.project", "uncommitted"));

    std::optional<std::string> seen;
    std::optional<std::string> committed;
    ASSERT_TRUE(finishes([&] {
        auto read = read_store(*lock);
        seen = value_of(*read, "k.project");
        committed = value_of(*read, "k.committed");
    })) << "a read waited for the lock's holder";
    EXPECT_EQ(seen, "first");
    EXPECT_EQ(committed, "yes");

    ASSERT_TRUE(guard->connection().exec("COMMIT"));
    auto read = read_store(*lock);
    EXPECT_EQ(value_of(*read, "k.project"), "uncommitted");
}

TEST_F(StoreReaders, ReadsNeverWaitForEachOther) {
    // Every reader holds its read until all of them hold one.
    constexpr int kReaders = 4;
    std::mutex mutex;
    std::condition_variable all_in;
    int inside = 0;
    bool all_met = true;
    std::vector<std::thread> readers;
    for (int i = 0; i < kReaders; ++i) {
        readers.emplace_back([&] {
            auto read = read_store(*lock);
            EXPECT_EQ(value_of(*read, "k.project"), "first");
            std::unique_lock hold(mutex);
            ++inside;
            all_in.notify_all();
            if (!all_in.wait_for(hold, kHangGuard, [&] { return inside == kReaders; })) all_met = false;
        });
    }
    for (auto& t : readers) t.join();
    EXPECT_TRUE(all_met) << "reads queued behind each other";
    EXPECT_EQ(lock->open_readers(), static_cast<std::size_t>(kReaders));
    // A later read reuses a parked connection.
    { auto again = read_store(*lock); }
    EXPECT_EQ(lock->open_readers(), static_cast<std::size_t>(kReaders));
}

TEST_F(StoreReaders, ASnapshotHoldsForTheWholeReadWhileWritersCommit) {
    auto read = read_store(*lock);
    EXPECT_EQ(value_of(*read, "k.project"), "first");
    {
        auto guard = lock_store(*lock);
        ok(guard->set_ui_state("k.project", "second"));
    }
    EXPECT_EQ(value_of(*read, "k.project"), "first") << "one read, one moment";
    auto moved = std::move(read);  // a moved guard keeps its snapshot
    EXPECT_EQ(value_of(*moved, "k.project"), "first");
}

TEST_F(StoreReaders, ASwitchWaitsForTheReadsInFlightAndLaterReadsSeeTheNewStore) {
    Store next = open_index("next");
    ok(next.set_ui_state("k.project", "second"));
    ok(next.set_metadata("project_root", "/second"));
    const auto generation = lock->generation();

    auto read = read_store(*lock);
    Signal switching;
    std::atomic<bool> switched{false};
    auto switcher = std::async(std::launch::async, [&] {
        auto guard = lock_store(*lock);
        switching.raise();
        Store previous = guard.replace_store(std::move(next));
        switched = true;
    });
    ASSERT_TRUE(switching.wait());
    // The switch is under way and waits for this read, which still reads the
    // store it began on.
    EXPECT_EQ(value_of(*read, "k.project"), "first");
    EXPECT_EQ(ok(read->project_root()), std::filesystem::path("/first"));
    EXPECT_FALSE(switched);
    { auto done = std::move(read); }

    ASSERT_EQ(switcher.wait_for(kHangGuard), std::future_status::ready);
    EXPECT_TRUE(switched);
    EXPECT_EQ(lock->generation(), generation + 1);
    EXPECT_EQ(lock->open_readers(), 0u) << "the old store's readers are closed";
    auto after = read_store(*lock);
    EXPECT_FALSE(after.holds_lock());
    EXPECT_EQ(value_of(*after, "k.project"), "second");
    EXPECT_EQ(ok(after->project_root()), std::filesystem::path("/second"));
}

TEST_F(StoreReaders, AStoreInMemoryIsReadUnderTheLock) {
    {
        auto guard = lock_store(*lock);
        Store memory_store = memory();
        ok(memory_store.set_ui_state("k.project", "in memory"));
        Store previous = guard.replace_store(std::move(memory_store));
    }
    auto read = read_store(*lock);
    EXPECT_TRUE(read.holds_lock());
    EXPECT_EQ(value_of(*read, "k.project"), "in memory");
    EXPECT_TRUE(store_lock_holder().has_value());
}

// A reindex puts a store in memory in place while it moves the index files.
// The reads that queued for the lock meanwhile must not take turns under it
// once the file store is back: each reads beside the lock, all at once.
TEST_F(StoreReaders, ReadsQueuedBehindAStoreInMemoryReadBesideTheLockOnceTheFilesAreBack) {
    auto guard = lock_store(*lock);
    Store live = guard.replace_store(memory());

    constexpr int kReaders = 3;
    std::mutex mutex;
    std::condition_variable all_in;
    int holding = 0;
    auto reader = [&] {
        auto read = read_store(*lock);
        std::unique_lock held(mutex);
        ++holding;
        all_in.notify_all();
        // Only reads that do not hold the lock can all be here at once.
        const bool together = all_in.wait_for(held, kHangGuard, [&] { return holding == kReaders; });
        return std::pair{together && !read.holds_lock(), value_of(*read, "k.project")};
    };
    std::vector<std::future<std::pair<bool, std::optional<std::string>>>> reads;
    for (int i = 0; i < kReaders; ++i) reads.push_back(std::async(std::launch::async, reader));
    const auto give_up = std::chrono::steady_clock::now() + kHangGuard;
    while (lock->waiting() < kReaders && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    ASSERT_EQ(lock->waiting(), static_cast<std::size_t>(kReaders));

    Store placeholder = guard.replace_store(std::move(live));
    { auto released = std::move(guard); }
    for (auto& read : reads) {
        ASSERT_EQ(read.wait_for(kHangGuard), std::future_status::ready);
        const auto [beside_the_lock, value] = read.get();
        EXPECT_TRUE(beside_the_lock);
        EXPECT_EQ(value, "first");
    }
}

TEST_F(StoreReaders, AReaderThatCannotOpenFallsBackToTheLockAndSaysSoOnce) {
    testing::LogCapture logs;
    // The project state file is gone from under the writer, so a reader
    // cannot attach it (a writer would create it again; a reader may not).
    std::filesystem::remove(index_path().parent_path() / "user_state.db");
    for (int i = 0; i < 2; ++i) {
        auto read = read_store(*lock);
        EXPECT_TRUE(read.holds_lock());
        EXPECT_EQ(value_of(*read, "k.project"), "first") << "the writer's connection still reads the unlinked file";
    }
    EXPECT_EQ(logs.lines("quorvane_core::store::lock").size(), 1u);
    EXPECT_EQ(lock->open_readers(), 0u);
}

TEST_F(StoreReaders, TheProjectRootIsKeptBetweenWritesAndSwitches) {
    EXPECT_EQ(ok(read_project_root(*lock)), std::filesystem::path("/first"));
    EXPECT_EQ(ok(read_project_root(*lock)), std::filesystem::path("/first"));
    {
        auto guard = lock_store(*lock);
        ok(guard->set_metadata("project_root", "/moved"));
    }
    EXPECT_EQ(ok(read_project_root(*lock)), std::filesystem::path("/moved")) << "a write through the lock is seen";
    {
        auto guard = lock_store(*lock);
        ASSERT_TRUE(guard->connection().exec("DELETE FROM metadata"));
    }
    auto missing = read_project_root(*lock);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, Error::Kind::NotFound);
    {
        Store next = open_index("next");
        ok(next.set_metadata("project_root", "/second"));
        auto guard = lock_store(*lock);
        Store previous = guard.replace_store(std::move(next));
    }
    EXPECT_EQ(ok(read_project_root(*lock)), std::filesystem::path("/second")) << "a switch is seen";
}

TEST_F(StoreReaders, ReadersShareTheWritersMemoCache) {
    auto value = std::make_shared<const int>(7);
    {
        auto guard = lock_store(*lock);
        guard->memo_put<int>("answer", "stamp", value);
    }
    auto read = read_store(*lock);
    EXPECT_EQ(read->memo_get<int>("answer", "stamp"), value);
    EXPECT_EQ(read->memo_get<int>("answer", "another stamp"), nullptr);
}

}  // namespace
}  // namespace quorvane::core

namespace quorvane::core {
namespace {

// Reads that ask at once for a value nobody keeps yet share the one that
// computes it: one value per index version, not one per reader connection.
TEST_F(StoreReaders, ReadsAskingAtOnceShareOneComputedValue) {
    constexpr int kReads = 6;
    std::mutex mutex;
    std::condition_variable cv;
    int arrived = 0;
    int computed = 0;
    Signal release;
    std::vector<std::shared_ptr<const int>> seen(kReads);
    std::vector<std::thread> threads;
    // The first read computes and waits until every other read has asked.
    for (int i = 0; i < kReads; ++i) {
        threads.emplace_back([&, i] {
            auto read = read_store(*lock);
            {
                std::lock_guard hold(mutex);
                ++arrived;
                cv.notify_all();
            }
            seen[static_cast<std::size_t>(i)] = ok(cached_for_read<int>(*read, "shared", [&]() -> Result<int> {
                {
                    std::lock_guard hold(mutex);
                    ++computed;
                }
                release.wait();
                return 42;
            }));
        });
    }
    {
        std::unique_lock hold(mutex);
        ASSERT_TRUE(cv.wait_for(hold, kHangGuard, [&] { return arrived == kReads; }));
    }
    release.raise();
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(computed, 1);
    for (const auto& value : seen) EXPECT_EQ(value, seen[0]);
    // The user's state written beside the index (a tab, a UI key) leaves the
    // value kept: no value read from the index depends on it.
    {
        auto guard = lock_store(*lock);
        ok(guard->set_ui_state("k.project", "second"));
        ok(guard->create_channel("t1", "a.c", "file", "file", "a.c", "visual"));
    }
    {
        auto read = read_store(*lock);
        EXPECT_EQ(ok(cached_for_read<int>(*read, "shared", []() -> Result<int> { return 43; })), seen[0]);
    }
    // A write to the index gives the next read a value of its own.
    {
        auto guard = lock_store(*lock);
        ok(guard->set_metadata("k.index", "second"));
    }
    auto read = read_store(*lock);
    EXPECT_NE(ok(cached_for_read<int>(*read, "shared", []() -> Result<int> { return 43; })), seen[0]);
}

}  // namespace
}  // namespace quorvane::core
