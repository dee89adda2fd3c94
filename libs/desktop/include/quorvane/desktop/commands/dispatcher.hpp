#pragma once
// The one entry of every native command call.
#include <span>
#include <string_view>

#include "quorvane/desktop/commands/native_call.hpp"

namespace quorvane::desktop {

enum class CommandRuns { AtOnce, Task };

struct CommandInfo {
    std::string_view name;
    CommandRuns runs;
};

// The 36 commands, in table order.
std::span<const CommandInfo> native_commands();

// Matches the name exactly (byte for byte) against the table. Unknown: the
// call is left unanswered and false comes back; the caller answers
// unknown_command_message. Known: true, and the call is answered exactly
// once - before this returns for at-once rows, from the task pool for task
// rows. A failure never escapes and never stops later calls.
bool dispatch_native_command(NativeCall call);

// "Command {} not found".
std::string unknown_command_message(std::string_view name);

}  // namespace quorvane::desktop
