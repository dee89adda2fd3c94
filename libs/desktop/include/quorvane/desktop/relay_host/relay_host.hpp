#pragma once
// The relayed lane of a flow run: every model turn of a relayed agent goes to
// the remote service's run stream with the account token. The service drives
// the model; the tool calls it hands back run here on the run's workspace, and
// the stream's progress becomes the agent's flow events while it happens.
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/agents/relay_agent.hpp"
#include "quorvane/desktop/composer/flow_prep.hpp"
#include "quorvane/llm_core/message.hpp"

namespace quorvane::desktop::relay_host {

// The OpenAI form of a tool call: {"function":{"arguments","name"},"id","type"}.
nlohmann::json write_tool_call_function(const llm_core::ToolCall& call);
// A turn message as the run stream reads it: "role", "content", "tool_calls"
// when the message has a call list (also an empty one), "tool_call_id".
nlohmann::json turn_message_json(const llm_core::Message& message);

class RelayHost final : public agents::RelayHost {
public:
    // `token` is the account token (never logged); `bindings` maps a node's
    // model selection to where it is served. A request on `stop` (the run's
    // own stop) ends the programs the turns' tools have started.
    RelayHost(std::string token, std::optional<std::string> workspace_root, composer::BridgedModels bindings,
              std::stop_token stop = {})
        : token_(std::move(token)),
          workspace_root_(std::move(workspace_root)),
          bindings_(std::move(bindings)),
          stop_(std::move(stop)) {}

    // Blocks until the stream has ended and its worker has been joined.
    quorvane::Result<agents::RelayReply> run_turn(const agents::RelayTurn& turn) override;

private:
    std::string token_;
    std::optional<std::string> workspace_root_;
    composer::BridgedModels bindings_;
    std::stop_token stop_;
};

}  // namespace quorvane::desktop::relay_host
