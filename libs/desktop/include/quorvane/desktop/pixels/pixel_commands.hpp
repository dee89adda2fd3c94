#pragma once
// The bodies of pixels_hold, pixels_heal, pixels_filter and pixels_release.
#include "quorvane/desktop/commands/command_bodies.hpp"

namespace quorvane::desktop::pixels {

// Plugs the four pixel commands into their slots; done at start-up, before
// the page can call.
void plug_pixel_commands(CommandBodies& bodies);

}  // namespace quorvane::desktop::pixels
