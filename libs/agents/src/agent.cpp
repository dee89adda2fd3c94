// Agent construction, the run loop and tool execution. The model call of one
// step is in model_call.cpp.
#include "quorvane/agents/agent.hpp"

#include <chrono>
#include <cstdio>

#include "quorvane/agents/response_parser.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/sdk/model_registry.hpp"

namespace quorvane::agents {

namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time cannot skew a duration. The cast drops
// fractions: 1.9 ms gives 1.
std::uint64_t millis_since(Clock::time_point start) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Turns the configured model name into a provider and a model id, in place. A registry entry wins;
// otherwise the name is split at its first colon, so "a:b:c" becomes provider "a" and model id
// "b:c". With no model set, or a name without a colon, the provider and model id already in the
// config stay in force.
void resolve_model(AgentConfig& config) {
    if (!config.model) return;
    const std::string& model = *config.model;
    const auto registry = sdk::model_registry_load();
    if (auto found = sdk::model_registry_find(registry, model)) {
        config.provider = found->provider;
        config.model_id = found->model_id;
        return;
    }
    if (const auto colon = model.find(':'); colon != std::string::npos) {
        config.provider = model.substr(0, colon);
        config.model_id = model.substr(colon + 1);
        std::fprintf(stderr, "Warning: Model '%s' not found in config, using alias as model_id\n", model.c_str());
    } else {
        std::fprintf(stderr, "Warning: Could not parse unified model ID '%s'\n", model.c_str());
    }
}

}  // namespace

std::string StopFeedbackTool::description() const {
    return "Call this tool when you are satisfied with the result and want to stop the feedback loop. Only "
           "available to designated critic agents.";
}

// The function-tool schema the model sees. It requires a "reason" argument so that the model
// states one, though execute() stops the loop whatever the arguments hold.
nlohmann::json StopFeedbackTool::definition() const {
    nlohmann::json reason{{"type", "string"}, {"description", "Brief explanation of why the output is satisfactory"}};
    nlohmann::json parameters{{"type", "object"},
                              {"properties", nlohmann::json{{"reason", reason}}},
                              {"required", nlohmann::json::array({"reason"})}};
    nlohmann::json function{{"name", "stop_feedback"},
                            {"description",
                             "Stop the feedback loop. Call this when the output meets the quality criteria and no "
                             "further iterations are needed."},
                            {"parameters", parameters}};
    return nlohmann::json{{"type", "function"}, {"function", function}};
}

// Only raises the flag shared with the agent. The run goes on until run_loop reads the flag, after
// the remaining tool calls of the same step.
quorvane::Result<std::string> StopFeedbackTool::execute(const std::string&) const {
    signal_->exchange(true);
    return std::string("Feedback loop stop signal sent.");
}

std::shared_ptr<Agent> Agent::create(AgentConfig config, llm_core::LlmManager llm, sdk::ToolsManager tools,
                                     CallbackHandle callbacks) {
    return std::make_shared<Agent>(std::move(config), std::move(llm), std::move(tools), std::move(callbacks));
}

// Works on config_, since the parameter has been moved from by then. stop_signal_ exists only for
// agents allowed to stop feedback, and its null state is what run_loop tests. A null callbacks
// handle is replaced by a new manager because run_loop dereferences it.
Agent::Agent(AgentConfig config, llm_core::LlmManager llm, sdk::ToolsManager tools, CallbackHandle callbacks)
    : config_(std::move(config)), llm_(std::move(llm)), tools_(std::move(tools)), callbacks_(std::move(callbacks)) {
    resolve_model(config_);
    if (config_.can_stop_feedback) stop_signal_ = std::make_shared<std::atomic<bool>>(false);
    if (!callbacks_) callbacks_ = CallbackManager::create();
}

// The memory takes over the system prompt along with the history, which is why run_loop adds
// config_.system_prompt itself only when there is no memory.
void Agent::with_memory(HistoryHandle history) {
    memory_ = std::make_shared<ConversationMemory>(config_.system_prompt, std::move(history));
}

void Agent::with_worn_memory(std::shared_ptr<MemoryDoor> door, std::string memory) {
    worn_door_ = std::move(door);
    worn_memory_ = std::move(memory);
}

// Reaches the model through the memory; for an agent without one the call changes nothing and the
// configured prompt stays in use.
void Agent::set_system_prompt(std::string text) {
    if (memory_) memory_->set_replacement_prompt(std::move(text));
}

void Agent::clear_memory() {
    if (memory_) memory_->clear();
}

// Brackets the run for the worn memory's door: the input text before it, then either the answer
// with true or the displayed error with false.
Result<AgentRunResult> Agent::run_payload(AgentInput input, std::stop_token stop) {
    if (worn_door_) worn_door_->run_started(worn_memory_, input.text);
    auto result = run_loop(input, std::move(stop));
    if (worn_door_) {
        if (result) {
            worn_door_->run_finished(worn_memory_, result->text, true);
        } else {
            worn_door_->run_finished(worn_memory_, result.error().display(), false);
        }
    }
    return result;
}

// Puts the prefix directly in front of an existing leading system message, with no separator: "A.
// " before "B" gives one message "A. B". Without such a message a new one is inserted first. A
// missing or blank prefix returns the messages unchanged.
std::vector<Message> with_system_prompt(const std::vector<Message>& messages,
                                        const std::optional<std::string>& prompt) {
    if (!prompt || base::trim_unicode_whitespace(*prompt).empty()) return messages;
    std::vector<Message> out;
    out.reserve(messages.size() + 1);
    if (!messages.empty() && messages.front().role == llm_core::Role::System) {
        const auto& old = messages.front().content;
        out.push_back(Message::system(*prompt + (old.is_string() ? old.get<std::string>() : "")));
        out.insert(out.end(), messages.begin() + 1, messages.end());
    } else {
        out.push_back(Message::system(*prompt));
        out.insert(out.end(), messages.begin(), messages.end());
    }
    return out;
}

// Joins without a separator, so the first text must bring its own spacing. A blank first text is
// dropped whole, whitespace included.
std::string join_two_texts(const std::optional<std::string>& first, const std::string& second) {
    if (first && !base::trim_unicode_whitespace(*first).empty()) return *first + second;
    return second;
}

Result<AgentRunResult> Agent::run_loop(const AgentInput& input, std::stop_token stop) {
    const auto started = Clock::now();

    // The exchange lets only the first run register the tool, so repeated runs of one agent do not
    // add it again.
    if (config_.can_stop_feedback && stop_signal_ && !stop_tool_registered_.exchange(true)) {
        tools_.register_tool(std::make_shared<StopFeedbackTool>(stop_signal_));
    }
    // Clears a stop raised in an earlier run, which would otherwise end this one after its first
    // round of tools.
    if (stop_signal_) stop_signal_->store(false);

    const Message user{llm_core::Role::User, payload_to_user_message(input.text, input.images), {}, {}};
    std::vector<Message> conversation;
    if (memory_) {
        conversation = memory_->context_messages(user);
    } else {
        if (!config_.system_prompt.empty()) conversation.push_back(Message::system(config_.system_prompt));
        conversation.push_back(user);
    }

    emit_kind(events::AgentInit{config_.name, config_.provider, config_.model_id, input.text,
                                memory_ ? memory_->summary() : config_.system_prompt, config_.can_stop_feedback});

    std::optional<std::vector<nlohmann::json>> tool_definitions;
    // The optional stays empty when there are no tools, so the model call can tell "no tools" from
    // a list.
    if (auto definitions = tools_.get_tool_definitions(); !definitions.empty())
        tool_definitions = std::move(definitions);

    auto fail = [&](Error error) -> Result<AgentRunResult> {
        // A run abandoned from outside says nothing more: its outcome is discarded.
        if (!stop.stop_requested()) {
            emit_kind(events::AgentFailed{config_.name, error.display(), millis_since(started)});
        }
        return quorvane::fail(std::move(error));
    };
    // The prefix is added to a copy for each call. The conversation itself never holds it, so it
    // is not handed to the memory by remember().
    auto call = [&](std::uint32_t step) {
        return call_model_streaming(with_system_prompt(conversation, input.system_prefix), tool_definitions, step,
                                    stop);
    };
    auto complete = [&](AgentPayload payload, CompletionReason reason) -> Result<AgentRunResult> {
        emit_kind(events::AgentCompleted{config_.name, payload, reason, millis_since(started)});
        AgentRunResult result{payload.text, payload, reason == CompletionReason::StopFeedback};
        return result;
    };
    // Called only on the two successful ways out; a failed or cancelled run returns without
    // appending its messages.
    auto remember = [&] {
        if (!memory_) return;
        memory_->append_new(conversation);
        memory_->emit_updated(config_.id, *callbacks_);
    };

    // Step 0 runs before the loop, so max_steps limits rounds of tools, not model calls. With
    // max_steps 2 there can be calls 0, 1 and 2 with two tool rounds between them. If call 2 asks
    // for tools again, they are not run and its content becomes the answer.
    auto response = call(0);
    if (!response) return fail(std::move(response.error()));

    std::vector<ToolResultEntry> all_results;
    for (std::uint32_t count = 0; count < config_.max_steps;) {
        ++count;
        const std::uint32_t step_index = count - 1;
        if (!response->tool_calls || response->tool_calls->empty()) break;
        // The assistant message with the tool calls has to come before their results, which refer
        // back to it by call id.
        conversation.push_back(Message::assistant(response->content, response->tool_calls));
        for (const auto& tool_call : *response->tool_calls) {
            // Cancellation is checked between tools and again before the next model call; this
            // loop does not interrupt a tool that is already running.
            if (stop.stop_requested()) return fail(flow_cancelled());
            ToolOutcome outcome = execute_tool_call(tool_call);
            all_results.push_back(
                ToolResultEntry{tool_call.id, tool_call.function.name, outcome.text, outcome.success});
            conversation.push_back(Message::tool(tool_call.id, outcome.text));
        }
        // Checked after the whole round, so each tool call has its result message before the
        // conversation is remembered. The content is returned as the model wrote it, without
        // parse_agent_response.
        if (stop_signal_ && stop_signal_->load()) {
            remember();
            return complete(AgentPayload{response->content, all_results, {}}, CompletionReason::StopFeedback);
        }
        if (stop.stop_requested()) return fail(flow_cancelled());
        response = call(step_index + 1);
        if (!response) return fail(std::move(response.error()));
    }

    std::string answer = response->content;
    // Some replies carry their text only as reasoning; that is used when the content is blank.
    if (base::trim_unicode_whitespace(answer).empty()) answer = response->reasoning.value_or("");
    // Unwraps a JSON answer. {"content": "ok"} yields "ok" and, as is_stop defaults to true there,
    // completes as StopFeedback even if the stop tool was never called; plain text completes as
    // FinalAnswer.
    const ParsedResponse parsed = parse_agent_response(answer);
    const std::string final_text = payload_text(AgentPayload{parsed.content, all_results, {}}).text;
    // The unwrapped text is what the memory keeps, so later turns do not see the JSON wrapper.
    conversation.push_back(Message::assistant(final_text));
    remember();
    return complete(AgentPayload{final_text, std::move(all_results), {}},
                    parsed.is_stop ? CompletionReason::StopFeedback : CompletionReason::FinalAnswer);
}

// Turns every outcome, exceptions included, into text for the conversation, so a failing tool
// still gets its result message and its AfterToolCall event. Failures read "Tool error: " followed
// by the cause.
Agent::ToolOutcome Agent::execute_tool_call(const llm_core::ToolCall& call) {
    emit_kind(events::BeforeToolCall{call.function.name, call.function.arguments});
    const auto started = Clock::now();
    // A placeholder that each path through the try block below replaces.
    Result<std::string> result = fail(sdk::execution_failed("not run"));
    // A tool's own fault is the model's to read about, never the end of the run.
    try {
        result = tools_.execute_tool(call.function.name, call.function.arguments);
    } catch (const std::exception& e) {
        result = fail(sdk::execution_failed(e.what()));
    } catch (...) {
        result = fail(sdk::execution_failed("the tool failed"));
    }
    ToolOutcome outcome =
        result ? ToolOutcome{*result, true} : ToolOutcome{tool_error(result.error()).display(), false};
    emit_kind(events::AfterToolCall{call.function.name, outcome.text, outcome.success, millis_since(started)});
    return outcome;
}

// Whitespace is collapsed before counting, so the limit applies to the text as shown: 300
// characters stay whole, 301 become the first 300 and an ellipsis. A failed call reads "← search
// (failed): timeout".
std::string render_tool_result_line(const ToolResultEntry& result) {
    std::string text = base::collapse_unicode_whitespace(result.output);
    if (base::char_count(text) > 300) text = std::string(base::truncate_chars(text, 300)) + "\u2026";
    return "\u2190 " + result.tool_name + (result.success ? "" : " (failed)") + ": " + text;
}

// The match is exact and case-sensitive; any other text, the empty one included, means None.
llm_core::ReasoningFormat reasoning_format_of(std::string_view text) {
    if (text == "reasoning_content") return llm_core::ReasoningFormat::ReasoningContent;
    if (text == "think_tags") return llm_core::ReasoningFormat::ThinkTags;
    return llm_core::ReasoningFormat::None;
}

}  // namespace quorvane::agents
