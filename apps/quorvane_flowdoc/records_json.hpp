#pragma once
// The read records of a flow document written out whole, for `check`: every
// field under its document key (absent optional ones as null), kinds by their
// canonical name, and the agent settings under their own field names.
#include <nlohmann/json.hpp>

#include "quorvane/agents/agent_config.hpp"
#include "quorvane/agents/flow_document.hpp"

namespace flowdoc {

nlohmann::ordered_json flow_record(const quorvane::agents::FlowDefinition& flow);
nlohmann::ordered_json agent_config_record(const quorvane::agents::AgentConfig& config);

}  // namespace flowdoc
