#pragma once
// Making a flow document from the page runnable: tool identifiers become
// tool names, each agent node's model selection is bound to an endpoint
// (the bridged models of the page, then the connected providers of
// USER/providers.json, then USER/custom-models.json), the bindings are
// written into the nodes and the document is read as a flow. Keys never
// appear in an error text.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "quorvane/agents/flow_document.hpp"
#include "quorvane/base/error.hpp"
#include "quorvane/llm_core/manager.hpp"
#include "quorvane/relay/run_body.hpp"

namespace quorvane::desktop::composer {

using relay::ModelBinding;
using BridgedModels = std::map<std::string, ModelBinding>;

void normalize_flow_tool_ids(nlohmann::json& document);
std::optional<std::string> node_model_selection(const nlohmann::json& node);
// `user_dir` is the folder of providers.json and custom-models.json.
Result<ModelBinding> resolve_model_binding(const nlohmann::json& node, const std::string& selection,
                                           const BridgedModels& bridged, const std::filesystem::path& user_dir);

struct PreparedRun {
    agents::FlowDefinition flow;
    llm_core::LlmManager models;  // one OpenAI-compatible provider per selection, named by it
};
struct PreparedRelayRun {
    agents::FlowDefinition flow;
    BridgedModels bindings;  // selection -> binding
};

Result<PreparedRun> prepare_flow_run(nlohmann::json document, const BridgedModels& bridged,
                                     const std::filesystem::path& user_dir);
Result<PreparedRelayRun> prepare_relay_flow_run(nlohmann::json document, const BridgedModels& bridged,
                                                const std::filesystem::path& user_dir);

}  // namespace quorvane::desktop::composer
