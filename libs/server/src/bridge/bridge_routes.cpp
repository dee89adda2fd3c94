/*
 * Serves the bridge over HTTP: its status, how to reach a model, which models can be used, and
 * chat completions. The listing asks the runner for providers and then for the models of those
 * that are switched on. A chat request is read, prepared and started, and each step can end it
 * with an error answer. The started call is then either streamed from a thread of its own or
 * collected into one JSON reply.
 */
#include "quorvane/server/bridge/bridge_routes.hpp"

#include <pthread.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "quorvane/base/log.hpp"
#include "quorvane/net/extract.hpp"
#include "quorvane/net/response.hpp"
#include "quorvane/net/sse.hpp"
#include "quorvane/sdk/runner_request.hpp"
#include "quorvane/server/guards/local_token.hpp"
#include "quorvane/server/common/routes.hpp"
#include "quorvane/server/bridge/bridged_call.hpp"
#include "quorvane/server/providers/cli_switches.hpp"
#include "quorvane/server/runner/runner_credentials.hpp"

namespace quorvane::server {

namespace {

using Json = nlohmann::json;

// The frames queued ahead of a slow client before the runner's reading waits.
constexpr std::size_t kStreamFrames = 64;

struct BindingQuery {
    std::optional<std::string> model;
};
void read_query(net::QueryReader& reader, BindingQuery& query) { reader.optional("model", query.model); }

// The answer of a one-shot runner request, or null when it failed.
Json ask_runner(std::string_view provider, std::string_view op) {
    auto answer = sdk::timed_runner_request(Json::object(), provider, op, runner_credentials());
    return answer ? std::move(*answer) : Json();
}

net::Response stream_response(StartedBridgeCall call) {
    auto channel = net::SseChannel::create(kStreamFrames);
    net::SseOptions options;
    options.keep_alive = std::chrono::milliseconds(0);
    net::Response response = net::Response::sse(channel, options);
    response.headers.set("Cache-Control", "no-cache");
    auto stream = std::make_shared<BridgeStream>(std::move(call));
    // A client that goes away stops the runner, which ends the reading below.
    channel->on_close(stream->stopper());
    // The thread is detached and outlives this function, so it holds the stream and the channel
    // itself. The response is returned at once, while frames are still being read.
    std::thread([stream = std::move(stream), channel]() mutable {
        ::pthread_setname_np(::pthread_self(), "bridge-stream");
        while (auto frame = stream->next_frame()) {
            // A refused frame ends the reading early; the close and the reset below still run, so
            // the runner is ended on this path too.
            if (!channel->send_raw(std::move(*frame))) break;
        }
        // The answer ends at once; a runner that finished its run gets its
        // moment to leave afterwards, and one still running is stopped.
        channel->close();
        stream.reset();
    }).detach();
    return response;
}

}  // namespace

RouteResult bridge_status(AppState&, net::Request&) { return net::Response::json(Json{{"enabled", true}}); }

RouteResult bridge_binding(AppState& state, net::Request& request) {
    auto query = QV_TRY(net::query<BindingQuery>(request));
    const std::string name = query.model.value_or("");
    auto model = llm_core::parse_bridge_model(name);
    if (!model) return bridge_error_response(404, name + " is not a bridge model");
    // The switch check gives a sentence when the provider is off and nothing when it is on, which
    // is why the listing below tests for its absence.
    if (auto off = check_provider_switch(model->provider)) return bridge_error_response(404, *off);
    // The server always has its own per-boot token; no built-in key is handed out.
    auto target = llm_core::bridge_target(name, state.base_url, local_token().value_or(""));
    if (!target) return bridge_error_response(404, name + " is not a bridge model");
    return net::Response::json(target->to_json());
}

RouteResult bridge_models(AppState&, net::Request&) {
    std::vector<std::string> providers;
    if (!check_provider_switch("claude_code")) providers.emplace_back("claude_code");
    const Json listed = ask_runner("", "list-providers");
    // The list is const, and operator[] on a const nlohmann object needs the key to exist, so
    // contains has to come first.
    if (listed.is_object() && listed.contains("providers") && listed["providers"].is_array()) {
        for (const auto& entry : listed["providers"]) {
            // Only a literal true counts as installed; a missing key, 1 or the string "true"
            // leaves the provider out.
            if (!entry.is_object() || entry.value("installed", Json()) != Json(true)) continue;
            if (!entry.contains("id") || !entry["id"].is_string()) continue;
            const std::string id = entry["id"].get<std::string>();
            if (!check_provider_switch(id)) providers.push_back(id);
        }
    }
    Json data = Json::array();
    for (const auto& provider : providers) {
        const Json models = ask_runner(provider, "list-models");
        // A provider that gives no usable answer is passed over, and the others are still listed.
        if (!models.is_object() || !models.contains("models") || !models["models"].is_array()) continue;
        for (const auto& entry : models["models"]) {
            if (!entry.is_object() || !entry.contains("id") || !entry["id"].is_string()) continue;
            const std::string id = entry["id"].get<std::string>();
            if (id.empty()) continue;
            // The id carries its provider, so model m of claude_code is listed as claude_code/m,
            // the form a chat request has to name. An entry without a label gets a null
            // display_name.
            data.push_back(Json{{"display_name", entry.contains("label") ? entry["label"] : Json()},
                                {"id", provider + "/" + id},
                                {"object", "model"},
                                {"owned_by", provider}});
        }
    }
    return net::Response::json(Json{{"data", std::move(data)}, {"object", "list"}});
}

RouteResult bridge_chat_completions(AppState&, net::Request& request) {
    static constexpr std::string_view kMembers[] = {"model", "messages", "stream"};
    auto body = QV_TRY(net::json_record(request, kMembers, "struct ChatRequest"));
    auto chat = llm_core::read_chat_request(body);
    if (!chat) return net::reject_json_data(chat.error().message);

    // Preparing starts no process, so an unknown model or a provider switched off is refused
    // before a runner exists.
    auto prepared = prepare_bridge_call(*chat);
    if (!prepared) return bridge_error_response(prepared.error().code, prepared.error().message);
    auto started = start_bridge_call(*prepared, runner_credentials());
    if (!started) return bridge_error_response(started.error().code, started.error().message);
    // For a stream the status is settled here, and a runner's later failure arrives as a frame
    // inside it. A collected call can still answer 502.
    if (prepared->stream) return stream_response(std::move(*started));

    CollectedReply reply = collect_bridged_call(std::move(*started), request.connection);
    net::Response response = net::Response::json(reply.body);
    response.status = reply.status;
    return response;
}

void register_bridge_routes(Routes& routes) {
    routes.get("/api/bridge/status", bridge_status);
    routes.get("/api/bridge/binding", bridge_binding);
    routes.get("/api/bridge/v1/models", bridge_models);
    routes.post("/api/bridge/v1/chat/completions", bridge_chat_completions);
}

}  // namespace quorvane::server
