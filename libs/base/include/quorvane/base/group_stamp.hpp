#pragma once
// A child's process group as it was when it started, kept so that a program
// restarted after a crash can end what its predecessor left running, and
// only that: the group id, the start time of the group's leader and the boot
// it started in. Linux never hands a group id out again while any process
// still uses it, and a recycled id belongs to a process with another start
// time (or to another boot), so a stamp never names a stranger's group.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace quorvane::base {

struct GroupStamp {
    pid_t group = 0;
    std::uint64_t leader_start = 0;  // clock ticks after boot (/proc/<pid>/stat field 22)
    std::string boot_id;             // /proc/sys/kernel/random/boot_id

    bool operator==(const GroupStamp&) const = default;
};

// This boot's id; none when the kernel does not tell it.
std::optional<std::string> current_boot_id();

// When process `pid` started, in clock ticks after boot; none when it is gone.
std::optional<std::uint64_t> process_start_time(pid_t pid);

// The stamp of the group `leader` leads; none when the leader is already gone
// or the boot id cannot be read.
std::optional<GroupStamp> stamp_group(pid_t leader);

// True when the stamped group still runs in this boot and is the one that
// was stamped: its leader is there with the stamped start time, or the
// leader is gone and processes of the group are left.
bool stamped_group_alive(const GroupStamp& stamp);

// Sends SIGKILL to the stamped group when stamped_group_alive; true when it did.
bool kill_stamped_group(const GroupStamp& stamp);

}  // namespace quorvane::base
