#pragma once
// Waiting in tests on a condition instead of for a fixed time: the condition
// is checked again after each short pause until it holds or the limit passes.
// A test that waits this way takes as long as the awaited thing takes, and the
// limit is only the point where it gives up.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace quorvane::testing {

// True as soon as `condition` holds; false when it still does not after `limit`.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit);

// The state letter of process `pid` ('R', 'S', 'Z' for a zombie ...), none
// once it is gone. A process may end between the open and the read of its
// /proc files: these readers take that for "gone", never throw.
std::optional<char> process_state(pid_t pid);

// The parent of process `pid`, 0 once it is gone.
pid_t process_parent(pid_t pid);

// The command line of process `pid`, its arguments separated by NULs; empty
// once it is gone.
std::string process_command_line(pid_t pid);

// True when process `pid` has ended: it no longer exists or is a zombie.
bool process_ended(pid_t pid);

// The live (not zombie) processes of process group `group`.
std::vector<pid_t> process_group_members(pid_t group);

// The process id a program wrote to `file` as one line ("$$" echoed), once
// the line is there whole; none before.
std::optional<pid_t> read_pid_file(const std::filesystem::path& file);

// Whether process group `group`, its id as a test reads it from a file, has
// a live process left; false for a text that is no id.
bool group_running(const std::string& group);

// Kills process group `group` (once the test has learnt it) at the end of
// the scope, so that a test that fails halfway leaves nothing running. Given
// an optional, it reads it at the end (the test may learn the group later);
// given an id, it keeps that id.
class KillGroupAtEnd {
public:
    explicit KillGroupAtEnd(const std::optional<pid_t>& group) : group_(group) {}
    explicit KillGroupAtEnd(pid_t group) : own_(group), group_(own_) {}
    // a temporary optional would be gone before the end
    explicit KillGroupAtEnd(std::optional<pid_t>&&) = delete;
    ~KillGroupAtEnd();
    KillGroupAtEnd(const KillGroupAtEnd&) = delete;
    KillGroupAtEnd& operator=(const KillGroupAtEnd&) = delete;

private:
    std::optional<pid_t> own_;
    const std::optional<pid_t>& group_;
};

}  // namespace quorvane::testing
