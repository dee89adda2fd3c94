// Where each part of the server wires its start-up steps in. A part that
// lands adds its assignment here; unset hooks are skipped.
#include "quorvane/server/server_main.hpp"

namespace quorvane::server {

StartupHooks default_startup_hooks() {
    StartupHooks hooks;
    // hooks.init_log             = the server log (log)
    // hooks.start_log_ship       = log shipping (modules/log_ship)
    // hooks.flush_log_ship       = its final delivery
    // hooks.start_install_report = the install report (modules/install_report)
    // hooks.start_file_watcher   = the "file-watcher" thread
    // hooks.registry             = the project registry services
    return hooks;
}

}  // namespace quorvane::server
