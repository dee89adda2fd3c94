/*
 * Runs an agent turn by handing it to a host: run_payload gathers history, prompt, settings and
 * tool ids into a RelayTurn and turns the reply into an AgentRunResult. History is extended only
 * after a successful reply.
 */
#include "quorvane/agents/relay_agent.hpp"

namespace quorvane::agents {

Result<AgentRunResult> RelayAgent::run_payload(AgentInput input, std::stop_token stop) {
    if (stop.stop_requested()) return fail(flow_cancelled());
    Message user{llm_core::Role::User, payload_to_user_message(input.text, input.images), {}, {}};

    RelayTurn turn;
    turn.messages = history_ ? history_->snapshot() : std::vector<Message>{};
    // A copy, because the message is needed again for the history after the reply.
    turn.messages.push_back(user);
    {
        std::lock_guard lock(override_mu_);
        // An override that was set wins even when it is empty. The lock ends before the host runs,
        // so set_system_prompt need not wait for a turn.
        turn.system_prompt = prompt_override_.value_or(config_.system_prompt);
    }
    turn.agent_id = config_.id;
    turn.agent_name = config_.name;
    turn.model = model_;
    turn.reasoning_format = config_.reasoning_format;
    for (const auto& tool : config_.tools) turn.tools.push_back(tool.id);
    turn.input_note = input.system_prefix;
    turn.temperature = config_.temperature;
    turn.callbacks = callbacks_;
    turn.cancel = cancel_;
    turn.max_steps = config_.max_steps;
    turn.can_stop_feedback = config_.can_stop_feedback;

    auto reply = host_->run_turn(turn);
    // Returns before the history is touched, so a failed turn leaves no unanswered user message.
    if (!reply) return fail(std::move(reply.error()));
    if (history_) {
        std::vector<Message> group{std::move(user)};
        if (reply->transcript.empty()) {
            group.push_back(Message::assistant(reply->text));
        } else {
            group.insert(group.end(), reply->transcript.begin(), reply->transcript.end());
        }
        // User message and answer go in as one group.
        history_->append(std::move(group));
    }
    AgentPayload payload{reply->text, std::move(reply->tool_results), {}};
    // The text is copied before the payload is moved; braces evaluate left to right.
    return AgentRunResult{payload.text, std::move(payload), reply->stop};
}

void RelayAgent::set_system_prompt(std::string text) {
    std::lock_guard lock(override_mu_);
    prompt_override_ = std::move(text);
}

void RelayAgent::clear_memory() {
    if (history_) history_->clear();
}

}  // namespace quorvane::agents
