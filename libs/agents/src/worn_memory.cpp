/*
 * Wraps another runner with a memory: fetches a block for the input, hands it on as the system
 * prefix, and records successful runs.
 */
#include "quorvane/agents/worn_memory.hpp"

#include <chrono>

namespace quorvane::agents {

Result<AgentRunResult> WornMemoryRunner::run_payload(AgentInput input, std::stop_token stop) {
    const auto started = std::chrono::steady_clock::now();
    auto block = door_->put_on(memory_, input.text);
    if (!block) {
        std::string text = "memory could not be put on: " + block.error().message;
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        // The inner runner has not started, so the failure event is sent here in its name.
        callbacks_->emit(
            FlowEvent{inner_->id(), "agent",
                      events::AgentFailed{inner_->name(), text, static_cast<std::uint64_t>(elapsed.count())}});
        return fail(flow_error(std::move(text)));
    }
    // Replaces any prefix the caller gave.
    input.system_prefix = std::move(*block);
    // Copied because the input is moved away on the next line.
    const std::string input_text = input.text;
    auto result = inner_->run_payload(std::move(input), std::move(stop));
    if (result) door_->record(memory_, WornRunRecord{input_text, result->text});
    return result;
}

}  // namespace quorvane::agents
