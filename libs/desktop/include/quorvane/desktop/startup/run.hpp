#pragma once
// The desktop's start-up: the context, the managed states, the window and
// its run loop. Returns the program's exit status.
namespace quorvane::desktop {

int run_desktop();

}  // namespace quorvane::desktop
