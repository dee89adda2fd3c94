/*
 * Checks the lock that guards a store: who is recorded as its holder, what it logs, and what state
 * it leaves for the next caller. Callers are told apart by file name and line, so several tests
 * work out the line of their own lock_store call. Log lines are read back through a LogCapture,
 * which has to exist before the lock is used.
 */
#include "quorvane/core/store/store_lock.hpp"

#include "store_log_capture.hpp"
#include "store_test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

namespace quorvane::core {
namespace {

using namespace std::chrono_literals;
using testing::ok;

const std::string kTarget = "quorvane_core::store::lock";

TEST(CallerText, KeepsTheFileNameAndLine) {
    const auto here = std::source_location::current();
    EXPECT_EQ(caller_text(here), "store_lock_test.cpp:" + std::to_string(here.line()));
}

class StoreLockTest : public testing::StoreTest {
protected:
    // The store is opened from the test's index, so a second open_index call reads the same data
    // through another connection.
    StoreLock lock{open_index()};
};

TEST_F(StoreLockTest, RecordsTheHolderAndNumbersAcquisitions) {
    EXPECT_EQ(store_lock_holder(), std::nullopt);
    std::uint64_t first = 0;
    {
        auto guard = lock_store(lock);
        // Must stay directly below the lock_store call, whose line is the one recorded.
        const int line = __LINE__ - 1;
        first = guard.sequence();
        const auto holder = store_lock_holder();
        ASSERT_TRUE(holder);
        EXPECT_EQ(holder->caller, "store_lock_test.cpp:" + std::to_string(line));
        // The time held is worked out at each request, so a later look must give a larger value
        // than the copy taken before.
        std::this_thread::sleep_for(5ms);
        EXPECT_GT(store_lock_holder()->held, holder->held);
    }
    EXPECT_EQ(store_lock_holder(), std::nullopt);
    auto next = lock_store(lock);
    EXPECT_EQ(next.sequence(), first + 1);
}

TEST_F(StoreLockTest, LogsLongHoldsAndTheWaitsBehindThem) {
    testing::LogCapture logs;
    { auto quick = lock_store(lock); }
    EXPECT_TRUE(logs.lines(kTarget).empty());

    // The flag also publishes holder_line, a plain int: it is written before the flag is set and
    // read after the flag was seen.
    std::atomic<bool> holding{false};
    int holder_line = 0;
    std::thread holder([&] {
        holder_line = __LINE__ + 1;
        auto guard = lock_store(lock);
        holding = true;
        // Long enough for the hold to be logged, with 100ms to spare for the waiter: its pattern
        // wants four digits, so it must start waiting early enough to wait at least 1000ms.
        std::this_thread::sleep_for(1100ms);
    });
    while (!holding) std::this_thread::sleep_for(1ms);
    { auto waiter = lock_store(lock); }
    holder.join();

    const auto lines = logs.lines(kTarget);
    ASSERT_EQ(lines.size(), 2u);
    const std::string holder_text = "store_lock_test.cpp:" + std::to_string(holder_line);
    // The hold is logged before the lock is handed on, so before the wait.
    EXPECT_TRUE(std::regex_match(lines[0].text, std::regex("store lock: " + holder_text + " held it for 1[0-9]{3}ms")))
        << lines[0].text;
    EXPECT_TRUE(
        std::regex_match(lines[1].text, std::regex("store lock: store_lock_test\\.cpp:[0-9]+ waited [0-9]{4}ms; " +
                                                   holder_text + " had it when the wait began")))
        << lines[1].text;
    EXPECT_EQ(lines[1].level, spdlog::level::info);
}

TEST_F(StoreLockTest, AHolderThatThrowsInATransactionDoesNotSwallowTheNextWrite) {
    testing::LogCapture logs;
    try {
        auto guard = lock_store(lock);
        ASSERT_TRUE(guard->connection().exec("BEGIN IMMEDIATE").has_value());
        ok(guard->set_ui_state("editor.lost", "never committed"));
        // The guard is destroyed as the exception passes through, with its transaction still open.
        // The release rolls it back and warns; the next lock_store finds the poison, clears it and
        // logs an error.
        throw std::runtime_error("handler failed");
    } catch (const std::runtime_error&) {}

    {
        auto guard = lock_store(lock);
        EXPECT_FALSE(guard->in_transaction());
        ok(guard->set_ui_state("editor.kept", "committed"));
    }

    // Another connection sees the second write, and not the first.
    Store other = open_index();
    EXPECT_EQ(ok(other.get_ui_state("editor.kept")), "committed");
    EXPECT_EQ(ok(other.get_ui_state("editor.lost")), std::nullopt);

    const auto lines = logs.lines(kTarget);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, spdlog::level::warn);
    EXPECT_NE(lines[0].text.find("released it with a transaction open; rolled it back"), std::string::npos);
    EXPECT_EQ(lines[1].level, spdlog::level::err);
    EXPECT_TRUE(lines[1].text.starts_with("store lock: a panic left it poisoned; cleared at store_lock_test.cpp:"))
        << lines[1].text;

    // Poisoning is cleared once.
    { auto again = lock_store(lock); }
    EXPECT_EQ(logs.lines(kTarget).size(), 2u);
}

TEST_F(StoreLockTest, TheStoreCanBeReplacedWhileHeld) {
    auto guard = lock_store(lock);
    ok(guard->set_metadata("project_root", "/old"));
    *guard = StoreLockTest::memory();
    EXPECT_EQ(ok(guard->get_metadata("project_root")), std::nullopt);
}

}  // namespace
}  // namespace quorvane::core
