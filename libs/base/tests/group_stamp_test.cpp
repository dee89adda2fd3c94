/*
 * Starts a sleeping child, stamps its process group and checks which stamps still let that group
 * be found or killed. The forged stamps must go first, since the true one ends the child with
 * SIGKILL.
 */
#include "quorvane/base/group_stamp.hpp"

#include <gtest/gtest.h>

#include <csignal>

#include "quorvane/base/child_process.hpp"

namespace quorvane::base {
namespace {

TEST(GroupStamp, OnlyTheStampedGroupOfThisBootIsKilled) {
    auto child = ChildProcess::spawn({"sleep", "301"}, {});
    ASSERT_TRUE(child) << child.error().message;
    const auto stamp = stamp_group(child->pgid());
    ASSERT_TRUE(stamp);
    EXPECT_EQ(stamp->group, child->pid());
    EXPECT_EQ(stamp->boot_id, current_boot_id());

    struct Case {
        const char* name;
        GroupStamp stamp;
    };
    // Each entry spoils one part of the true stamp or names a group that POSIX kill() treats
    // specially: 0 is the caller's own group, -1 every process it may signal.
    const Case strangers[] = {
        {"another boot", GroupStamp{stamp->group, stamp->leader_start, "another-boot"}},
        {"a recycled group id", GroupStamp{stamp->group, stamp->leader_start + 1, stamp->boot_id}},
        {"our own group", GroupStamp{0, 0, stamp->boot_id}},
        {"every process", GroupStamp{-1, 0, stamp->boot_id}},
    };
    for (const auto& c : strangers) {
        EXPECT_FALSE(stamped_group_alive(c.stamp)) << c.name;
        EXPECT_FALSE(kill_stamped_group(c.stamp)) << c.name;
    }
    // An empty result means the child has not exited, so no forged stamp reached it.
    EXPECT_FALSE(child->try_wait());

    EXPECT_TRUE(stamped_group_alive(*stamp));
    EXPECT_TRUE(kill_stamped_group(*stamp));
    const auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->signal, SIGKILL);
    EXPECT_FALSE(stamped_group_alive(*stamp)) << "nothing of the group is left";
}

}  // namespace
}  // namespace quorvane::base
