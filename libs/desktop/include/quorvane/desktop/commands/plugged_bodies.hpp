#pragma once
// Every command body other areas have built, plugged into its slot: the one
// call start-up and the dev program make, so both serve the same commands.
#include "quorvane/desktop/commands/command_bodies.hpp"

namespace quorvane::desktop {

void plug_native_bodies(CommandBodies& bodies);

}  // namespace quorvane::desktop
