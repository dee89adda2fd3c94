#pragma once
// Agent and flow task payloads, and where a task's model lives. Bindings
// come from the files the Studio's server keeps (USER/providers.json,
// USER/custom-models.json) or from a running server's model bridge, reached
// through its door file. The daemon never stores a binding; its key is a
// secret and never appears in a message or a log line.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "quorvane/relay/run_body.hpp"
#include "quorvane/tasks/task_error.hpp"

namespace quorvane::vizede {

using relay::ModelBinding;

struct AgentTaskPayload {
    std::string prompt;  // trimmed
    std::optional<std::string> model;
    std::optional<std::string> permission;
};

struct FlowTaskPayload {
    std::string flow_id;  // trimmed
    std::string input;
};

// Payload checks that read files but never the network: an "acp:" model
// that providers.json does not bind is left to the bridge when the run
// starts.
quorvane::Result<AgentTaskPayload> parse_agent_task_payload(const nlohmann::json& payload);
quorvane::Result<FlowTaskPayload> parse_flow_task_payload(const nlohmann::json& payload);

// A binding, a miss (none), or a runner error.
quorvane::Result<std::optional<ModelBinding>> load_provider_binding(const std::string& text,
                                                                    const std::string& model_id);
quorvane::Result<ModelBinding> load_custom_models(const std::string& text, const std::string& model_id);
// Asks the running servers' model bridges, newest door first, 10 s each.
quorvane::Result<ModelBinding> bridge_model_binding(const std::string& model_id);

// providers.json, then (for "acp:" models) the bridge, then
// custom-models.json. With `use_bridge` false an "acp:" model that
// providers.json does not bind gives none.
quorvane::Result<std::optional<ModelBinding>> resolve_model_binding(const std::string& model, bool use_bridge);
quorvane::Result<ModelBinding> resolve_model_binding(const std::string& model);

// The key Claude Code runs on instead of its own sign-in, as the server hands
// it to the studio's turns: the kept Anthropic connection's key, while
// "claude_code:api_key" is switched on (Settings → Models → CLI agents);
// none when it is off, or no key is kept (or providers.json does not read).
std::optional<std::string> claude_code_api_key();

}  // namespace quorvane::vizede
