#include "quorvane/desktop/startup/run.hpp"

#include <cstdio>
#include <memory>
#include <thread>

#include "quorvane/base/child_process.hpp"
#include "quorvane/base/daemon_ports.hpp"
#include "quorvane/desktop/commands/command_host.hpp"
#include "quorvane/desktop/context/app_context.hpp"
#include "quorvane/desktop/commands/plugged_bodies.hpp"
#include "quorvane/desktop/recorder/project_folders.hpp"
#include "quorvane/desktop/shell/bridge_script.hpp"
#include "quorvane/desktop/shell/window.hpp"
#include "quorvane/desktop/startup/forwarding.hpp"
#include "quorvane/desktop/startup/media_plugins.hpp"
#include "quorvane/desktop/startup/runner_location.hpp"
#include "quorvane/desktop/startup/sidecars.hpp"
#include "quorvane/desktop/startup/single_instance.hpp"
#include "quorvane/desktop/updater/updater.hpp"

namespace quorvane::desktop {

int run_desktop() {
    base::ignore_sigpipe();
    // The user's one studio: its daemons end with its window, so a second
    // window would lose them under it. A later start shows the first window.
    auto instance = InstanceClaim::claim(present_main_window);
    switch (instance->outcome()) {
        case InstanceClaim::Outcome::HandedOver:
            std::fprintf(stderr, "[desktop] Quorvane Studio is already open — bringing its window forward\n");
            return 0;
        case InstanceClaim::Outcome::NoAnswer:
            std::fprintf(stderr, "[desktop] Quorvane Studio is already open but its window does not answer\n");
            return 1;
        case InstanceClaim::Outcome::Claimed:
        case InstanceClaim::Outcome::Unclaimed: break;
    }
    // Before any child exists, so every child inherits the settled runner.
    settle_sdk_runner_env(program_path());
    settle_media_plugin_path(program_path());

    // Built before anything else, on a thread with a stack of its own size.
    auto context = build_app_context_on_thread(embedded_assets());
    if (!context) {
        std::fprintf(stderr, "%s\n", context.error().message.c_str());
        return 101;
    }

    // The host lives until the process ends: the output forwarders and late
    // task answers may still reach it while the process winds down.
    auto* host = new CommandHost();
    ManagedStates& states = host->states();

    std::string token = new_local_token();
    auto server = start_server(token);
    auto local_token = std::make_shared<LocalToken>();
    std::string init_script;
    auto server_slot = std::make_shared<ServerProcess>();
    base::Fd server_out, server_err;
    if (server) {
        local_token->set(token);
        init_script = api_base_script(server->port);
        server_out = std::move(server->stdout_pipe);
        server_err = std::move(server->stderr_pipe);
        server_slot->put(std::move(server->child));
    }
    token.assign(token.size(), '\0');

    delete_dev_origins();

    auto radu_slot = std::make_shared<RaduProcess>();
    if (auto radu = start_optional_sidecar("quorvane_radu", base::kTriggerDaemonPort, "daemon"))
        radu_slot->put(std::move(*radu));
    auto vizede_slot = std::make_shared<VizedeProcess>();
    if (auto vizede = start_optional_sidecar("quorvane_vizede", base::kTaskDaemonPort, std::nullopt))
        vizede_slot->put(std::move(*vizede));

    states.manage(server_slot);
    states.manage(local_token);
    states.manage(radu_slot);
    states.manage(vizede_slot);
    register_default_states(states);
    // One that ends on its own is reaped then, not when the studio closes.
    watch_sidecars(states);
    // Recordings go only into projects the server has registered.
    if (auto files = states.get<screen_recorder::web::WebFiles>(); files && server)
        files->set_project_folders(screen_recorder::web::server_project_folders(server->port, local_token));
    plug_native_bodies(host->bodies());
    updater::plug_updater_commands(
        host->bodies(),
        {context->config.updater.endpoints.empty() ? std::string() : context->config.updater.endpoints.front(),
         context->config.updater.pubkey, context->package.version.text(),
         // The exit handling tells later starts (the new image among them)
         // to wait for our end instead of showing this window.
         updater::restart_into_image(*host, [context = &*context] { end_app_folder_processes(*context); })});
    // Later starts wait from here until our children are gone.
    host->on_exit([claim = instance.get()] { claim->closing(); });
    host->on_exit([host] { stop_sidecars(host->states()); });

    WindowOptions options;
    options.init_script = init_script;
    if (dev_switch_on()) options.dev_url = context->config.dev_url;
    auto pipes = std::make_shared<std::pair<base::Fd, base::Fd>>(std::move(server_out), std::move(server_err));
    options.on_window_ready = [host, pipes] {
        // Standard output first, then standard error; nobody joins them: each
        // ends with its stream.
        if (pipes->first)
            std::thread(forward_server_output, std::move(pipes->first), "stdout", std::cref(host->events())).detach();
        if (pipes->second)
            std::thread(forward_server_output, std::move(pipes->second), "stderr", std::cref(host->events())).detach();
    };
    const int status = run_main_window(*host, *context, options);
    // Also when the window could not open: the children go with us.
    host->run_exit_handling();
    return status;
}

}  // namespace quorvane::desktop
