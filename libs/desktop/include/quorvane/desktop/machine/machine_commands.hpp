#pragma once
// The bodies of machine_sample and machine_stop.
#include "quorvane/desktop/commands/command_bodies.hpp"

namespace quorvane::desktop::machine {

void plug_machine_commands(CommandBodies& bodies);

}  // namespace quorvane::desktop::machine
