#pragma once
// The routes of plugin agents' conversations (agent-conversations.db):
//   GET    /api/agent-conversations/{plugin}        -> [AgentConversationSummary], newest first
//   GET    /api/agent-conversations/{plugin}/{id}   -> AgentConversation, 404 "No such conversation"
//   PUT    /api/agent-conversations/{plugin}/{id}   AgentConversationInput -> AgentConversationSummary
//   PATCH  /api/agent-conversations/{plugin}/{id}   AgentConversationPatch -> {"ok":true}, 404 when unknown
//   DELETE /api/agent-conversations/{plugin}/{id}   -> {"deleted": bool}
// Store failures go through kConversationStoreReplies.
#include "quorvane/server/common/routes.hpp"

namespace quorvane::server {

void register_agent_conversation_routes(Routes& routes);

}  // namespace quorvane::server
