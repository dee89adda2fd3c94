#pragma once
// The bodies of recorder_start, recorder_stop and the three recording-file
// commands (recorder_supported is answered by the dispatcher itself).
#include "quorvane/desktop/commands/command_bodies.hpp"

namespace quorvane::desktop::screen_recorder {

void plug_recorder_commands(CommandBodies& bodies);

}  // namespace quorvane::desktop::screen_recorder
