#pragma once
// The scripts door of the agents' script tools: package scripts and saved
// scripts through the server's run registry and saved-scripts store. Agents
// may run a saved script only when it is not dangerous and its
// agents_may_run is set; their placeholder values are quoted for the
// script's shell so a value stays one word.

#include <memory>

#include "quorvane/agent_tools/executor/doors.hpp"

namespace quorvane::server {

class ScriptRegistry;

std::shared_ptr<agent_tools::ScriptsDoor> make_scripts_door(std::shared_ptr<ScriptRegistry> registry);

}  // namespace quorvane::server
