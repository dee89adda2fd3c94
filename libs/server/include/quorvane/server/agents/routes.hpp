#pragma once
// The routes of agent tasks and spawns:
//   POST /api/agents/spawns                 AgentSpawnInput        -> 204 (records the task too)
//   POST /api/agents/spawns/{id}/events     {"events":[...]}       -> {"written": n, "sent": m}
//   POST /api/agents/spawns/{id}/close      AgentSpawnClose        -> 204, 404 "Agent spawn {} not found"
//   POST /api/agents/tasks/{id}/close       AgentTaskClose         -> 204, 404 "Agent task {} not found"
//   GET  /api/agents/spawns/{id}[?project=] AgentSpawnDetail       or 404 "Agent spawn {} not found"
//   GET  /api/agents/tasks/{id}[?project=]  AgentTaskDetail        or 404 "Agent task {} not found"
// The POST routes work in the active project (400 "no active project"
// without one); a close status other than "done" or "failed" is 400 before
// the project is looked at. The GET routes read the registered project named
// by `project`, else the active one. Store failures go through
// conversation_store_error.
#include "quorvane/server/app/route_table.hpp"

namespace quorvane::server {

void register_agent_routes(Routes& routes);

}  // namespace quorvane::server
