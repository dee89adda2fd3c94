// Work handed to the GTK thread runs there, also when it is handed over
// before the loop runs (the server's output forwarders start then).
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "quorvane/desktop/shell/main_loop.hpp"

namespace quorvane::desktop {
namespace {

TEST(MainLoop, WorkQueuedBeforeTheLoopRunsRunsOnTheLoopsThreadNeverTheCallers) {
    const auto loop_thread = std::this_thread::get_id();
    std::optional<std::thread::id> from_other, from_here;
    std::thread([&] { run_on_main_loop([&] { from_other = std::this_thread::get_id(); }); }).join();
    run_on_main_loop([&] { from_here = std::this_thread::get_id(); });
    EXPECT_FALSE(from_other) << "ran at once on the calling thread";
    EXPECT_FALSE(from_here) << "ran at once instead of from the loop";
    while (!from_other || !from_here) (void)iterate_main_loop(true);
    EXPECT_EQ(*from_other, loop_thread);
    EXPECT_EQ(*from_here, loop_thread);
}

}  // namespace
}  // namespace quorvane::desktop
