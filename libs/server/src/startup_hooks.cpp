// Where each part of the server wires its start-up steps in. A part that
// lands adds its assignment here; unset hooks are skipped.
#include "quorvane/server/server_main.hpp"

#include <optional>
#include <string>

#include "quorvane/server/install_report.hpp"
#include "quorvane/server/log_ship.hpp"
#include "quorvane/server/project_entries.hpp"
#include "quorvane/server/server_log.hpp"

namespace quorvane::server {

StartupHooks default_startup_hooks() {
    StartupHooks hooks;
    hooks.init_log = [] { init_server_log(); };
    hooks.start_log_ship = [](std::shared_ptr<const std::filesystem::path> registry) {
        start_log_ship(registry ? std::optional<std::filesystem::path>(*registry) : std::nullopt);
    };
    hooks.flush_log_ship = [](std::chrono::milliseconds limit) { flush_log_ship(limit); };
    hooks.start_install_report = [](std::string_view reason) { start_install_report(std::string(reason)); };
    // hooks.start_file_watcher   = the "file-watcher" thread
    hooks.registry = project_registry_services();
    return hooks;
}

}  // namespace quorvane::server
