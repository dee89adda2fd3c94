/*
 * Builds the state object the server's parts share and later fills in the server's own address.
 * `make_app_state` moves what the caller prepared into shared holders and creates the rest empty
 * or idle; `set_server_port` completes it once the port is known.
 */
#include "quorvane/server/app/assemble_state.hpp"

#include "quorvane/server/bifrost/hub.hpp"
#include "quorvane/server/browser_bridge/browser_bridge.hpp"
#include "quorvane/server/conversations/secret_mask.hpp"
#include "quorvane/server/mcp/mcp_host.hpp"
#include "quorvane/server/scripts/runner.hpp"
#include "quorvane/server/claude_import/job.hpp"
#include "quorvane/server/memory_ingest/job.hpp"

namespace quorvane::server {

std::unique_ptr<AppState> make_app_state(AppStateParts parts) {
    auto state = std::make_unique<AppState>();
    // In the order start-up makes them.
    state->store = std::make_shared<core::StoreLock>(std::move(parts.store));
    state->watched_root = std::make_shared<Guarded<std::filesystem::path>>(std::move(parts.root));
    state->watch_generation = std::make_shared<std::atomic<std::uint64_t>>(0);
    state->active_project_slot =
        std::make_shared<Guarded<std::optional<ActiveProject>>>(std::move(parts.active_project));
    state->live_servers = std::make_shared<Guarded<std::map<std::uint16_t, LiveServerEntry>>>();
    state->reindex_running = std::make_shared<std::atomic<bool>>(false);
    state->background_rebuilds = std::make_shared<std::atomic<int>>(0);
    state->mcp = std::make_shared<McpTable>();
    // The secrets are fetched inside the callback, so each answer is masked with those known at
    // that moment, not at start-up.
    state->mcp->set_answer_mask([](nlohmann::json& answer) { mask_secrets(answer, studio_secrets()); });
    state->hub = std::make_shared<HubState>();
    state->browser_bridge = std::make_shared<BrowserBridgeState>();
    state->sign_in = std::make_shared<Guarded<std::optional<std::shared_ptr<PendingSignIn>>>>();
    state->ingest_job = make_ingest_job_slot();
    // Has to precede the script registry and the import job, which are both handed
    // `state->events`.
    state->events = std::move(parts.events);
    state->scripts = std::make_shared<ScriptRegistry>(state->events);
    state->import_job = make_import_job_slot(state->events);
    state->registry_path = std::move(parts.registry_path);
    return state;
}

void set_server_port(AppState& state, std::uint16_t port) {
    state.base_url = "http://127.0.0.1:" + std::to_string(port);
    state.sync_url = state.base_url + "/api/claude/synced";
}

}  // namespace quorvane::server
