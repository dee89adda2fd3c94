#pragma once
// Work for the GTK main thread. GTK and WebKit may only be called from the
// thread that runs the default main context's loop; other threads (task
// pool, output forwarders) queue their calls here.
#include <functional>

namespace quorvane::desktop {

// Queues `fn` onto the default main context; it runs on the thread that
// iterates that context (gtk_main), never on the caller's, even when called
// before the loop runs or from the main thread itself. Work queued after the
// loop has ended never runs.
void run_on_main_loop(std::function<void()> fn);

// One pass of the default main context on the calling thread (waiting for
// work when `wait`); true when something ran. For loops that are not gtk_main.
bool iterate_main_loop(bool wait);

}  // namespace quorvane::desktop
