#pragma once
// The routes of agent tasks and spawns:
//   POST /api/agents/spawns                 AgentSpawnInput        -> 204 (records the task too)
//   POST /api/agents/spawns/{id}/events     {"events":[...]}       -> {"written": n, "sent": m}
//   POST /api/agents/spawns/{id}/close      AgentSpawnClose        -> 204, 404 "Agent spawn {} not found"
//   POST /api/agents/tasks/{id}/close       AgentTaskClose         -> 204, 404 "Agent task {} not found"
//   GET  /api/agents/spawns/{id}[?project=] AgentSpawnDetail       or 404 "Agent spawn {} not found"
//   GET  /api/agents/tasks/{id}[?project=]  AgentTaskDetail        or 404 "Agent task {} not found"
//   GET  /api/conversations/{id}/agents[?project=&live=]       [AgentSpawnRecord]
//   GET  /api/conversations/{id}/agent-tasks[?project=&live=]  [AgentTaskRecord]
// The POST routes work in the active project (400 "no active project"
// without one); a close status other than "done" or "failed" is 400 before
// the project is looked at. The GET routes read the registered project named
// by `project`, else the active one; a conversation's listings mark running
// work not named in `live` interrupted (none without a project: []). Store failures go through
// kConversationStoreReplies.
#include "quorvane/server/common/routes.hpp"

namespace quorvane::server {

void register_agent_routes(Routes& routes);

}  // namespace quorvane::server
