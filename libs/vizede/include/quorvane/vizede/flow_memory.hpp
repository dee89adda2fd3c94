#pragma once
// The memories a flow task's agents wear: bound when the run starts (the
// account token, the run's shared registry), put on through the memory door
// before each worn agent works, and put to sleep after the run by the
// team's background model. The background model is resolved only when the
// run has something to sleep on, after the flow ended, never under the
// task-manager lock.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/agents/agent.hpp"
#include "quorvane/agents/flow_document.hpp"
#include "quorvane/relay/memory.hpp"
#include "quorvane/tasks/runner.hpp"
#include "quorvane/tasks/task_error.hpp"

namespace quorvane::vizede {

struct FlowMemoryBinding {
    std::shared_ptr<relay::RunMemories> memories;
};

// None when no agent of the flow wears a memory; a Runner error "this
// flow's agents wear a memory, which needs the server: {}" without a token.
quorvane::Result<std::optional<FlowMemoryBinding>> bind_flow_memory(const agents::FlowDefinition& flow,
                                                                    const std::optional<std::string>& workdir,
                                                                    const std::string& run_id);

// The background model as the sleep body's "custom_model", or why there is none.
Result<nlohmann::json> flow_sleep_model();

// After the run: nothing when no worn agent recorded a call; otherwise one
// change line per memory, or "memory: not slept — {}".
// The run's end (`stopped`: its cancel or its time limit) abandons the sleep.
std::vector<std::string> sleep_flow_memory(const FlowMemoryBinding& binding, const relay::SleepStop& stopped);

// The flows runtime's door to the run's memories.
std::shared_ptr<agents::MemoryDoor> flow_memory_door(std::shared_ptr<relay::RunMemories> memories);

}  // namespace quorvane::vizede
