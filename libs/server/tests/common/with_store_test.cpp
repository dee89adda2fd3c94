/*
 * Checks how a callable given to the application state is run against the store and how its
 * outcome comes back to a route. The first fixture uses an in-memory store and covers the locked
 * path: error mapping, the recorded caller, release order, exceptions, contention and a full
 * thread pool. The second keeps its store in a file and covers the read path, which takes no store
 * lock and refuses writes. In both, SetUp opens the store first and then moves it into the state,
 * so from then on the tests reach it through that state.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <condition_variable>
#include <mutex>

#include "quorvane/net/blocking_pool.hpp"

#include "quorvane/core/store/store_lock.hpp"
#include "quorvane/server/app/assemble_state.hpp"
#include "quorvane/server/common/with_store.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "server_test_support.hpp"

namespace quorvane::server {
namespace {

class WithStore : public ::testing::Test {
protected:
    void SetUp() override {
        // The result has to be checked before it is dereferenced and moved. ASSERT_TRUE ends SetUp
        // on failure, so a store that did not open is never moved into the state.
        auto store = core::Store::open_in_memory();
        ASSERT_TRUE(store);
        state = make_app_state(AppStateParts{std::move(*store), "/p", std::nullopt, std::make_shared<core::EventBus>(),
                                             std::make_shared<const std::filesystem::path>("/h/projects.json")});
    }
    std::unique_ptr<AppState> state;
};

TEST_F(WithStore, StoreResultsBecomeApiResultsWithTheStoreErrorMapping) {
    auto value = state->with_store([](core::Store& store) { return store.get_ui_state("never.written"); });
    ASSERT_TRUE(value);
    // There are two layers here: the outer result says the call worked, and the optional inside it
    // is empty because the key was never written. A missing key is therefore a success without a
    // value, not a 404.
    EXPECT_FALSE(value->has_value());

    ASSERT_TRUE(state->with_store([](core::Store& store) { return store.set_ui_state("a.b", "1"); }));
    auto stored = state->with_store([](core::Store& store) { return store.get_ui_state("a.b"); });
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ(**stored, "1");

    struct Case {
        quorvane::Error error;
        int status;
        std::string message;
    };
    // Three of the kinds keep their message unchanged and differ in status alone. The database
    // kind also gains a prefix, so "disk I/O error" arrives as "Database error: disk I/O error"
    // with status 500.
    const Case cases[] = {
        {core::not_found_error("No channel c1"), 404, "No channel c1"},
        {core::refused_error("bad key"), 400, "bad key"},
        {core::conflict_error("busy"), 409, "busy"},
        {core::database_error("disk I/O error"), 500, "Database error: disk I/O error"},
    };
    for (const auto& c : cases) {
        // The explicit return type is needed, because std::unexpected by itself does not name the
        // result type it belongs to. The error is copied into the callable.
        auto result =
            state->with_store([error = c.error](core::Store&) -> quorvane::Status { return std::unexpected(error); });
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().status(), c.status) << c.message;
        EXPECT_EQ(result.error().message(), c.message);
    }
}

TEST_F(WithStore, PlainValuesAndApiResultsPassThrough) {
    auto plain = state->with_store([](core::Store&) { return 41 + 1; });
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, 42);

    // A callable that already returns an ApiResult is not wrapped a second time: the 400 is read
    // straight from the outer result's error, with no inner result to unpack.
    auto refused =
        state->with_store([](core::Store&) -> ApiResult<int> { return std::unexpected(ApiError::bad_request("no")); });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().status(), 400);

    int ran = 0;
    // A callable that returns nothing still yields a result that can be tested for success. The
    // counter shows that it ran exactly once.
    auto nothing = state->with_store([&ran](core::Store&) { ++ran; });
    EXPECT_TRUE(nothing);
    EXPECT_EQ(ran, 1);
}

TEST_F(WithStore, TheWorkHoldsTheLockInTheCallersName) {
    // This must stay directly above the with_store call. The lock records the line on which that
    // call starts, so a line inserted between the two would break the comparison below.
    const int line = __LINE__ + 1;
    auto seen = state->with_store([&](core::Store&) {
        auto holder = core::store_lock_holder();
        return holder ? holder->caller : std::string();
    });
    ASSERT_TRUE(seen);
    EXPECT_EQ(*seen, "with_store_test.cpp:" + std::to_string(line));
    EXPECT_FALSE(core::store_lock_holder()) << "the lock is released before the route goes on";
}

TEST_F(WithStore, TheWorksInputsAreGoneBeforeTheLockIsReleased) {
    // The destructor notes whether the store lock is held at the moment the object dies, which
    // makes the order of destruction and unlocking visible to the test.
    struct Probe {
        bool* lock_held_at_destruction;
        ~Probe() { *lock_held_at_destruction = core::store_lock_holder().has_value(); }
    };
    bool held = false;
    // The temporary Probe dies at the end of this statement and writes false, as no lock is held
    // yet. A later true can therefore come only from the shared copy that is destroyed inside the
    // call.
    auto input = std::make_shared<Probe>(Probe{&held});
    std::weak_ptr<Probe> watch = input;
    // Moving the pointer in leaves the callable as the sole owner. The expired weak pointer then
    // proves that the input is gone, and the flag proves that the lock was still held when it
    // went.
    ASSERT_TRUE(state->with_store([input = std::move(input)](core::Store&) {}));
    EXPECT_TRUE(watch.expired());
    EXPECT_TRUE(held);
}

TEST_F(WithStore, APanicInTheWorkIsAJoinErrorAndTheNextWorkRunsNormally) {
    testing::LogCapture logs;
    auto failed = state->with_store([](core::Store&) -> int { throw std::runtime_error("boom"); });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().status(), 500);
    // The exception does not escape to the caller. Its text is carried inside the join error's
    // message, and it is logged as well.
    EXPECT_EQ(failed.error().message(), "Task join error: task panicked with message \"boom\"");
    EXPECT_TRUE(logs.any_contains("boom"));

    auto after = state->with_store([](core::Store& store) { return store.set_ui_state("k.x", "2"); });
    EXPECT_TRUE(after);
    EXPECT_TRUE(logs.any_contains("poisoned")) << "the next holder clears the mark the panic left";
}

TEST_F(WithStore, ConcurrentWorkIsSerialisedByTheStoreLock) {
    // Counts the callables running at one moment. If two of the 8 threads' 160 calls overlapped,
    // the increment would give 2 and the final check for 1 would fail.
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    std::vector<std::thread> routes;
    for (int i = 0; i < 8; ++i) {
        routes.emplace_back([&] {
            for (int j = 0; j < 20; ++j) {
                auto r = state->with_store([&](core::Store& store) {
                    int now = ++inside;
                    most = std::max(most.load(), now);
                    auto s = store.set_ui_state("n.key", std::to_string(j));
                    --inside;
                    return s;
                });
                EXPECT_TRUE(r);
            }
        });
    }
    for (auto& t : routes) t.join();
    EXPECT_EQ(most.load(), 1);
}

TEST_F(WithStore, RoutesFillingTheWholePoolStillGetTheirStoreWorkDone) {
    // Every pool thread is a route waiting for its store work (the pool's cap
    // is 512); none is left to run that work, so the routes run it themselves.
    constexpr int kRoutes = 512;
    std::atomic<int> done{0};
    std::atomic<int> waiting{0};
    std::mutex mutex;
    std::condition_variable all_done;
    for (int i = 0; i < kRoutes; ++i) {
        // The loop index is captured by value because it changes while the tasks run. The
        // counters, mutex and condition variable are shared by reference.
        net::spawn_blocking([&, i] {
            // Hold the thread until every route holds one.
            ++waiting;
            while (waiting.load() < kRoutes) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            auto r =
                state->with_store([i](core::Store& store) { return store.set_ui_state("pool.k", std::to_string(i)); });
            EXPECT_TRUE(r);
            // The increment happens under the mutex, so the last route cannot notify between the
            // waiting thread's test of the condition and its going to sleep.
            std::lock_guard lock(mutex);
            if (++done == kRoutes) all_done.notify_all();
        });
    }
    std::unique_lock lock(mutex);
    // The time limit turns a deadlock into a failed expectation instead of a test that hangs.
    EXPECT_TRUE(all_done.wait_for(lock, std::chrono::seconds(60), [&] { return done == kRoutes; }));
}

}  // namespace
}  // namespace quorvane::server

namespace quorvane::server {
namespace {

// Reads on a store in a file, as the server keeps it.
class WithStoreRead : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder is made before the store is opened in it, and the value is written before the
        // store is moved into the state, so the reads have something to find.
        std::filesystem::create_directories(dir.path() / "index");
        auto store = core::Store::open(dir.path() / "index" / "quorvane.db");
        ASSERT_TRUE(store) << store.error().display();
        ASSERT_TRUE(store->set_ui_state("k.read", "stored"));
        state = make_app_state(AppStateParts{std::move(*store), dir.path(), std::nullopt,
                                             std::make_shared<core::EventBus>(),
                                             std::make_shared<const std::filesystem::path>("/h/projects.json")});
    }
    // Declaration order matters: the HOME override reads the path of the folder above it.
    // Destruction runs in reverse, so the state goes before the folder that holds its database.
    quorvane::testing::TempDir home;
    quorvane::testing::ScopedEnv home_env{"HOME", home.path().string()};
    quorvane::testing::TempDir dir;
    std::unique_ptr<AppState> state;
};

TEST_F(WithStoreRead, TheWorkReadsASnapshotWithoutTheLock) {
    auto seen = state->with_store_read([](core::Store& store) {
        return std::make_pair(core::store_lock_holder().has_value(), store.get_ui_state("k.read"));
    });
    ASSERT_TRUE(seen);
    EXPECT_FALSE(seen->first) << "a read holds no store lock";
    ASSERT_TRUE(seen->second && *seen->second);
    EXPECT_EQ(**seen->second, "stored");

    // While another call holds the lock, a read still answers.
    auto held = core::lock_store(*state->store);
    // The lock taken above is still held here and stays so until the test ends, so this answer
    // cannot have depended on acquiring it.
    auto during = state->with_store_read([](core::Store& store) { return store.get_ui_state("k.read"); });
    ASSERT_TRUE(during && *during);
    EXPECT_EQ(**during, "stored");
}

TEST_F(WithStoreRead, AWriteInAReadIsAnErrorAndAPanicAJoinError) {
    auto write = state->with_store_read([](core::Store& store) { return store.set_ui_state("k.read", "changed"); });
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error().status(), 500);
    EXPECT_NE(write.error().message().find("readonly"), std::string::npos) << write.error().message();

    testing::LogCapture logs;
    auto failed = state->with_store_read([](core::Store&) -> int { throw std::runtime_error("read boom"); });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "Task join error: task panicked with message \"read boom\"");
    EXPECT_TRUE(logs.any_contains("read boom"));

    auto after = state->with_store_read([](core::Store& store) { return store.get_ui_state("k.read"); });
    ASSERT_TRUE(after && *after);
    // The old value shows that the refused write changed nothing, and that reads go on working
    // after one has thrown.
    EXPECT_EQ(**after, "stored");
    EXPECT_FALSE(logs.any_contains("poisoned")) << "a read leaves no mark on the lock";
}

}  // namespace
}  // namespace quorvane::server
