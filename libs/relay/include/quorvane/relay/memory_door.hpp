#pragma once
// The flows runtime's door to a run's memories: agents that wear a memory
// put it on (dress) before they work and record each finished run for the
// sleep after the flow. The task daemon and the desktop give it to their
// flow runners.
#include <memory>

#include "quorvane/agents/agent.hpp"
#include "quorvane/relay/memory.hpp"

namespace quorvane::relay {

std::shared_ptr<agents::MemoryDoor> memory_door(std::shared_ptr<RunMemories> memories);

}  // namespace quorvane::relay
