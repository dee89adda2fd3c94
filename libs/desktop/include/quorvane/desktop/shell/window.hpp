#pragma once
// The main window: one undecorated, transparent, maximised GTK window around
// a WebKit web view on the embedded page (or the development page), with
// the bridge, the page's API base script and the quorvane:// scheme that
// serves assets and native calls. GTK and WebKit are touched on the main
// thread only; other threads hand their work to it.
#include <functional>
#include <optional>
#include <string>

#include "quorvane/desktop/commands/command_host.hpp"
#include "quorvane/desktop/context/app_context.hpp"

namespace quorvane::desktop {

struct WindowOptions {
    std::string init_script;             // runs before the page's scripts (the API base); may be empty
    std::optional<std::string> dev_url;  // load this instead of the embedded page
    // Runs once the window exists, before the page loads (start-up starts the
    // server's output forwarding here).
    std::function<void()> on_window_ready;
};

// The development switch: QUORVANE_DESKTOP_DEV=1 loads the context's
// development address.
bool dev_switch_on();

// The origin ("http://localhost:5173") of a development address.
std::string origin_of_url(std::string_view url);

// Opens the window and runs the GTK loop until the last window closes or
// SIGTERM/SIGINT arrives, then runs the exit handling. Returns the exit
// status: 0, or 1 with "error while running Quorvane Studio: …" on stderr
// when GTK cannot start.
int run_main_window(CommandHost& host, const AppContext& context, const WindowOptions& options);

// Brings the main window forward (raised, shown, given the focus) on the main
// loop, then calls `done` there. Asked before the window exists, the window
// opens in front anyway; once the loop has ended, nothing runs.
void present_main_window(std::function<void()> done);

}  // namespace quorvane::desktop
