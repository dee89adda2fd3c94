/*
 * Builds the server's router from a fixed table of route areas and wraps it in layers that each
 * request passes through. build_router lets every area register its routes, then any extra routes
 * from the options, and only then sets the default body limit, the fallback and the layers. A
 * ServeGate shared with the start-up code holds requests back until open() is called. Work that
 * should not run on an I/O thread, such as waiting at the gate or coding a large answer, is turned
 * away there with would_block.
 */
#include "quorvane/server/app/route_table.hpp"

#include "quorvane/net/content_coding.hpp"

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "quorvane/server/bridge/bridge_routes.hpp"
#include "quorvane/server/claude/account_routes.hpp"
#include "quorvane/server/claude/claude_login.hpp"
#include "quorvane/server/claude/home_door.hpp"
#include "quorvane/server/diagnostics/diagnostics_routes.hpp"
#include "quorvane/server/guards/cors.hpp"
#include "quorvane/server/guards/local_token.hpp"
#include "quorvane/server/page/page_files.hpp"
#include "quorvane/server/guards/origin_guard.hpp"
#include "quorvane/server/common/panics.hpp"
#include "quorvane/server/projects/project_routes.hpp"
#include "quorvane/server/system_jobs/system_jobs.hpp"
#include "quorvane/server/events/event_routes.hpp"
#include "quorvane/server/user_state/preferences.hpp"
#include "quorvane/server/user_state/ui_state.hpp"
#include "quorvane/server/graph/graph_routes.hpp"
#include "quorvane/server/search/intel.hpp"
#include "quorvane/server/projects/project_open.hpp"
#include "quorvane/server/live_preview/live_server.hpp"
#include "quorvane/server/files/browse.hpp"
#include "quorvane/server/user_state/channels.hpp"
#include "quorvane/server/files/file_ops.hpp"
#include "quorvane/server/files/file_routes.hpp"
#include "quorvane/server/files/raw_files.hpp"
#include "quorvane/server/projects/marks.hpp"
#include "quorvane/server/projects/rebuild.hpp"
#include "quorvane/server/search/search_routes.hpp"
#include "quorvane/server/checkpoints/checkpoint_routes.hpp"
#include "quorvane/server/conversations/routes.hpp"
#include "quorvane/server/agents/routes.hpp"
#include "quorvane/server/providers/provider_routes.hpp"
#include "quorvane/server/runner/answer_routes.hpp"
#include "quorvane/server/lsp/lsp_routes.hpp"
#include "quorvane/server/versions/version_routes.hpp"
#include "quorvane/server/runner/claude_routes.hpp"
#include "quorvane/server/tools/native_tools.hpp"
#include "quorvane/server/studio_tools/studio_tools.hpp"
#include "quorvane/server/tools/tool_routes.hpp"
#include "quorvane/server/user_records/commands.hpp"
#include "quorvane/server/custom_tools/custom_tool_store.hpp"
#include "quorvane/server/plugins/plugins.hpp"
#include "quorvane/server/user_records/instructions.hpp"
#include "quorvane/server/agent_conversations/routes.hpp"
#include "quorvane/server/memory_sleep/routes.hpp"
#include "quorvane/server/memory_ingest/routes.hpp"
#include "quorvane/server/claude_import/routes.hpp"
#include "quorvane/server/stats/routes.hpp"
#include "quorvane/server/project_api/project_api_routes.hpp"
#include "quorvane/server/terminal/terminal_routes.hpp"
#include "quorvane/server/mcp/mcp_routes.hpp"
#include "quorvane/server/scripts/scripts_routes.hpp"
#include "quorvane/server/auth/auth_routes.hpp"
#include "quorvane/server/bifrost/hub.hpp"
#include "quorvane/server/browser_bridge/browser_bridge.hpp"
#include "quorvane/server/images/image_routes.hpp"
#include "quorvane/server/media_editor/media_open.hpp"
#include "quorvane/server/media_editor/project_routes.hpp"
#include "quorvane/server/media_editor/scene_routes.hpp"
#include "quorvane/server/media_editor/user_assets.hpp"
#include "quorvane/server/video/video_routes.hpp"
#include "quorvane/server/three_d/three_d_routes.hpp"
#include "quorvane/server/hearing/hearing_routes.hpp"
#include "quorvane/server/speech/speech_routes.hpp"

namespace quorvane::server {

namespace {

// One exception to the default body limit. The pattern is a view and owns no text, so it must
// point at storage that outlives the table, as the string literals below do.
struct PathLimit {
    std::string_view pattern;
    std::size_t bytes;
};

// The size in the type must match the number of entries. One entry too many does not compile,
// while one too few leaves a zeroed element at the end, with an empty pattern and a limit of 0
// bytes.
constexpr std::array<PathLimit, 15> kPathBodyLimits{{
    {"/api/files/raw", 67'109'888},
    {"/api/images/generate", 94'333'332},
    {"/api/images/gallery", 67'108'864},
    {"/api/media/projects/{id}/session", 67'108'864},
    {"/api/media/projects/{id}/assets/{hash}", 75'498'496},
    {"/api/video/import", kNoBodyLimit},
    {"/api/three-d/animations/{name}", 134'218'752},
    {"/api/three-d/assets/{kind}/{name}", 134'218'752},
    {"/api/three-d/assets/{kind}/{name}/thumb", 2'098'176},
    {"/api/three-d/assets/{kind}/{name}/files/{file}", 67'109'888},
    {"/api/media/open", 67'109'888},
    {"/api/media/scaled", 67'109'888},
    {"/api/media/projects/{id}/scenes/session", 16'777'216},
    {"/api/media/projects/{id}/scenes/assets/{hash}", 167'773'184},
    {"/api/hearing/{provider}/transcribe", 34'564'096},
}};

// Every area of the table, in registration order. Add one line per area.
constexpr std::array kRouteAreas{
    RouteArea{"local tickets", &register_local_ticket_routes},
    RouteArea{"diagnostics", &register_diagnostics_routes},
    RouteArea{"projects", &register_project_routes},
    RouteArea{"files", &register_file_routes},
    RouteArea{"events", &register_event_routes},
    RouteArea{"ui state", &register_ui_state_routes},
    RouteArea{"preferences", &register_preference_routes},
    RouteArea{"system jobs", &register_system_job_routes},
    RouteArea{"graphs", &register_graph_routes},
    RouteArea{"code intelligence", &register_intel_routes},
    RouteArea{"project open", &register_project_open_routes},
    RouteArea{"project marks", &register_mark_routes},
    RouteArea{"index rebuild", &register_index_routes},
    RouteArea{"search", &register_search_routes},
    RouteArea{"file operations", &register_file_op_routes},
    RouteArea{"raw files", &register_raw_file_routes},
    RouteArea{"channels", &register_channel_routes},
    RouteArea{"browse", &register_browse_routes},
    RouteArea{"live preview", &register_live_server_routes},
    RouteArea{"checkpoints", &register_checkpoint_routes},
    RouteArea{"conversations", &register_conversation_routes},
    RouteArea{"agent records", &register_agent_routes},
    RouteArea{"model providers", &register_provider_routes},
    RouteArea{"runner answers", &register_runner_answer_routes},
    RouteArea{"language servers", &register_lsp_routes},
    RouteArea{"versions", &register_version_routes},
    RouteArea{"agent runner", &register_claude_routes},
    RouteArea{"model bridge", &register_bridge_routes},
    RouteArea{"agent account", &register_claude_account_routes},
    RouteArea{"agent sign-in", &register_claude_login_routes},
    RouteArea{"home doors", &register_home_door_routes},
    RouteArea{"agent tools", &register_tool_routes},
    RouteArea{"studio tools", &register_studio_tool_routes},
    RouteArea{"native tool switches", &register_native_tool_routes},
    RouteArea{"commands", &register_command_routes},
    RouteArea{"instructions", &register_instruction_routes},
    RouteArea{"custom tools", &register_custom_tool_routes},
    RouteArea{"plugins", &register_plugin_routes},
    RouteArea{"agent conversations", &register_agent_conversation_routes},
    RouteArea{"memory sleep", &register_memory_sleep_routes},
    RouteArea{"memory ingest", &register_memory_ingest_routes},
    RouteArea{"transcript import", &register_claude_import_routes},
    RouteArea{"usage statistics", &register_stats_routes},
    RouteArea{"project api", &register_project_api_routes},
    RouteArea{"terminals", &register_terminal_routes},
    RouteArea{"MCP host", &register_mcp_routes},
    RouteArea{"scripts", &register_scripts_routes},
    RouteArea{"sign-in", &register_auth_routes},
    RouteArea{"message hub", &register_bifrost_routes},
    RouteArea{"browser bridge", &register_browser_bridge_routes},
    RouteArea{"image generation", &register_image_routes},
    RouteArea{"media projects", &register_media_project_routes},
    RouteArea{"media scenes", &register_media_scene_routes},
    RouteArea{"media open", &register_media_open_routes},
    RouteArea{"user assets", &register_user_asset_routes},
    RouteArea{"video", &register_video_routes},
    RouteArea{"3D assets", &register_three_d_routes},
    RouteArea{"speech", &register_speech_routes},
    RouteArea{"hearing", &register_hearing_routes},
};

}  // namespace

// Finds the limit by comparing whole pattern texts, not by matching a request path.
// "/api/media/projects/{id}/session" gives 67,108,864, but a concrete path such as
// "/api/media/projects/7/session" equals no entry and gets kRouterBodyLimit. A placeholder renamed
// in a route must therefore be renamed in the table too, or the route silently falls back to the
// default.
std::size_t body_limit_for(std::string_view pattern) {
    for (const auto& entry : kPathBodyLimits) {
        if (entry.pattern == pattern) return entry.bytes;
    }
    return kRouterBodyLimit;
}

// The span points into a constant with static storage, so callers may keep it for as long as the
// process runs.
std::span<const RouteArea> route_areas() { return kRouteAreas; }

// What the threads at the gate share. The flag goes from false to true once and nothing here sets
// it back, which is why a reader that has seen true needs no further check.
struct ServeGate::State {
    mutable std::mutex mutex;
    mutable std::condition_variable opened;
    // Read on every request: no lock once the gate is open.
    std::atomic<bool> open = false;
};

std::shared_ptr<ServeGate::State> ServeGate::make_state() { return std::make_shared<State>(); }

// Can be called again without harm: the flag stays true and the notification finds nobody waiting.
void ServeGate::open() {
    {
        // The flag is atomic, yet it is set under the mutex. Otherwise the store and the
        // notification could both fall between a waiter's check of the flag and its going to
        // sleep, and that waiter would never wake.
        std::lock_guard lock(state_->mutex);
        state_->open = true;
    }
    // Notified after the lock is released, so woken threads do not run straight into a mutex that
    // is still held. All are woken because many requests may be waiting.
    state_->opened.notify_all();
}

// Blocks without a time limit until open() is called, and returns at once if that has already
// happened. The predicate also covers spurious wake-ups.
void ServeGate::wait() const {
    std::unique_lock lock(state_->mutex);
    state_->opened.wait(lock, [&] { return state_->open.load(); });
}

// The acquire load pairs with the store in open(): a request that sees true also sees what the
// opening thread wrote before it, such as the port and the allowed origins set during start-up.
bool ServeGate::is_open() const { return state_->open.load(std::memory_order_acquire); }

namespace {

// Larger answers are not coded on an I/O thread: the pool takes them.
constexpr std::size_t kCodeOnIoThreadMax = 256 * 1024;

// The size is known only once the inner handler has answered, so next runs first. On an I/O
// thread, a body of 262,144 bytes is still coded in place, while one of 262,145 gives would_block.
// Streaming answers, and requests whose accepted coding is identity, skip that detour whatever
// their size.
net::Response compression_layer(net::Request& request, const net::Next& next) {
    net::Response response = next(request);
    if (request.on_io_thread && response.body.size() > kCodeOnIoThreadMax && !response.is_streaming() &&
        net::accepted_coding(request) != net::ContentCoding::identity) {
        return net::Response::would_block();
    }
    net::compress_reply(request, response);
    return response;
}

}  // namespace

net::Router build_router(AppState& state, const RouterOptions& options) {
    net::Router router;
    Routes routes(router, state);
    for (const auto& area : route_areas()) area.add(routes);
    if (options.extra_routes) options.extra_routes(routes);

    router.body_limit(kRouterBodyLimit);
    // Paths of no route: the served page's files (--page), else 404.
    router.fallback(serve_page_file);
    if (options.gate) {
        // The lambda holds its own shared pointer, so the gate lives at least as long as the
        // layer.
        router.layer([gate = options.gate](net::Request& request, const net::Next& next) {
            if (!gate->is_open()) {
                // An I/O thread must not sleep here, since it would stop serving its other
                // connections; only other threads go on to wait().
                if (request.on_io_thread) return net::Response::would_block();
                gate->wait();
            }
            return next(request);
        });
    }
    // The order of these calls decides how the layers nest, so moving one changes which layers see
    // a request or an answer before it does.
    router.layer(compression_layer);
    router.layer(cors_layer);
    router.layer(origin_guard_layer);
    router.layer(local_token_guard);
    router.layer(make_slow_requests_layer(options.slow_times));
    router.layer(panic_catcher_layer);
    return router;
}

}  // namespace quorvane::server
