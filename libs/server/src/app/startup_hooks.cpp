// Where each part of the server wires its start-up steps in. A part that
// lands adds its assignment here; unset hooks are skipped.
#include "quorvane/server/app/server_main.hpp"

#include <optional>
#include <string>

#include "quorvane/agent_tools/shell/user_path.hpp"
#include "quorvane/core/index/indexer.hpp"
#include "quorvane/server/logging/install_report.hpp"
#include "quorvane/server/tools/tool_memory.hpp"
#include "quorvane/server/logging/log_ship.hpp"
#include "quorvane/server/projects/folder_watch.hpp"
#include "quorvane/server/projects/project_entries.hpp"
#include "quorvane/server/logging/server_log.hpp"
#include "quorvane/server/graph/graph_routes.hpp"
#include "quorvane/server/images/image_routes.hpp"
#include "quorvane/server/providers/image_vendors.hpp"
#include "quorvane/server/project_api/host.hpp"
#include "quorvane/net/blocking_pool.hpp"

namespace quorvane::server {

StartupHooks default_startup_hooks() {
    StartupHooks hooks;
    hooks.init_log = [] { init_server_log(); };
    hooks.start_log_ship = [](std::shared_ptr<const std::filesystem::path> registry) {
        start_log_ship(registry ? std::optional<std::filesystem::path>(*registry) : std::nullopt);
    };
    hooks.flush_log_ship = [](std::chrono::milliseconds limit) { flush_log_ship(limit); };
    hooks.start_install_report = [](std::string_view reason) { start_install_report(std::string(reason)); };
    hooks.warm_user_path = [] { agent_tools::warm_user_path(); };
    hooks.start_file_watcher = [](AppState& state, const std::filesystem::path& root) -> Status {
        auto watched = state.watched_root;
        auto started = core::start_file_watcher_thread(
            root,
            core::FileWatcherShared{[watched] { return watched->get(); }, state.watch_generation, state.store,
                                    state.events, announcing_project_folder(state.events, core::open_watch_run())});
        if (!started) return fail(Error::Kind::Internal, core::display(started.error()));
        return ok();
    };
    // The image catalogs are looked at after the key move, which may connect their vendors.
    hooks.move_image_keys = [] {
        move_image_keys_and_refresh();
        warm_image_catalogs();
    };
    hooks.registry = project_registry_services();
    hooks.fill_state = [](AppState& state) {
        state.tool_memory = user_tool_memory_sources();
        state.project_api = std::make_shared<ProjectApiHost>(state.events, ProjectApiHost::default_switch_dir());
    };
    // start_api_on_boot: the active project's API starts in the background;
    // the server does not wait for it.
    hooks.start_project_api = [](AppState& state) {
        // Beside it, the lookups of names with many definitions are answered ahead.
        start_answering_lookups_ahead(state);
        auto host = state.project_api;
        auto root = state.active_root();
        if (!host || !root) return;
        net::spawn_blocking([host, root = *root] { host->follow_active_project(root); });
    };
    hooks.stop_project_api = [] { stop_answering_lookups_ahead(); };
    return hooks;
}

}  // namespace quorvane::server
