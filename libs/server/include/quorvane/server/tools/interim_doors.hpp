#pragma once
// Doors for the services the server does not have yet (usage statistics,
// scripts): every operation fails with one sentence naming
// the missing service, so their tools are listed and answer plainly until the
// real door comes with its subsystem.
#include <memory>

#include "quorvane/agent_tools/executor/doors.hpp"

namespace quorvane::server {

std::shared_ptr<agent_tools::StatsDoor> interim_stats_door();
std::shared_ptr<agent_tools::ScriptsDoor> interim_scripts_door();

}  // namespace quorvane::server
