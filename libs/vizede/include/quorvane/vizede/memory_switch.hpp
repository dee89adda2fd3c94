#pragma once
// The user's Quorvane Memory switch (Settings → Privacy) as every task run
// obeys it: a run that wears a memory while the switch is off goes on
// without it, and its output says so.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/agents/flow_document.hpp"
#include "quorvane/tasks/runner.hpp"

namespace quorvane::vizede {

// For a run that wears `memories` (their names, in order): none while the
// user's Quorvane Memory is on, read as the run starts; else the line its
// output ends with, the run going without them (no memory tools, nothing
// recalled from or written back to the memory service, no sleep). A setting
// that cannot be read counts as off. Asks nothing when `memories` is empty.
std::optional<std::string> memory_withheld_line(const std::vector<std::string>& memories);

// Takes every worn memory off the flow's agents; answers the names taken off,
// each once, in node order.
std::vector<std::string> take_memories_off(agents::FlowDefinition& flow);

// A handle whose exit's output ends with "--- " and `line`, below what the
// run wrote.
std::unique_ptr<tasks::RunHandle> ending_with_line(std::unique_ptr<tasks::RunHandle> inner, std::string line);

}  // namespace quorvane::vizede
