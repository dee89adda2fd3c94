/*
 * Exercises a work gate's limits: turns run out, a returned turn goes to a waiter, and a full
 * queue refuses without waiting.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>

#include "quorvane/api/work_gate.hpp"

namespace quorvane::api {
namespace {

using namespace std::chrono_literals;

TEST(WorkGate, TurnsAreTakenGivenBackAndRefusedPastTheQueue) {
    WorkGate gate(2, 1);
    std::optional<WorkGate::Turn> first = gate.enter(0s);
    std::optional<WorkGate::Turn> second = gate.enter(0s);
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_FALSE(gate.enter(0s)) << "no turn free and no patience";

    // One may wait; it gets the turn the first gives back.
    auto waiting = std::async(std::launch::async, [&] { return gate.enter(30s).has_value(); });
    // Passes whether this runs before or after the other thread reaches enter, since `second`
    // still holds its turn either way.
    first.reset();
    EXPECT_TRUE(waiting.get());

    WorkGate closed(1, 0);
    auto only = closed.enter(0s);
    ASSERT_TRUE(only);
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_FALSE(closed.enter(30s)) << "a full queue refuses at once";
    // Had the call waited out its 30s patience, this 5s bound would fail.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
}

}  // namespace
}  // namespace quorvane::api
