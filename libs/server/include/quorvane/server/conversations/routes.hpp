#pragma once
// The conversation routes (query `project` names a registered project's root
// byte for byte, `place=companion` the companion's folder; neither: the
// active project):
//   GET    /api/conversations[?project=&place=]            [ConversationSummary], newest first; [] without a folder
//   GET    /api/conversations/search?q=[&limit=&exclude=]  [MessageHit], best first (limit 6 by default, 0 -> 1, at most 20)
//   GET    /api/conversations/session-counter              {"next": n}; {"next": 1} without a folder
//   PUT    /api/conversations/session-counter  {"next": n} -> {"next": max(n, 1)} in the active project
//   GET    /api/conversations/messages/{id}                MessageHit, 404 "Message {} not found"
//   GET    /api/conversations/{id}                         StoredConversation, 404 "Conversation {} not found"
//   PUT    /api/conversations/{id}[?place=companion]       ConversationInput -> {"id","updated_at"[,"session_number"]}
//   DELETE /api/conversations/{id}[?place=companion]       204 (active project only), 404 "Conversation {} not found"
//   GET    /api/companion/place                            {"path": the companion's folder}, created on first use
// The two reads of one record answer 400 "no active project" without a
// folder. A save goes to the companion's folder when place=companion or the
// body's platform is "companion", else to the active project. The listing and
// the search answer store failures 500 "List conversations: {}" / "Search
// conversations: {}"; the other routes through kConversationStoreReplies.
#include "quorvane/server/common/routes.hpp"

namespace quorvane::server {

void register_conversation_routes(Routes& routes);

}  // namespace quorvane::server
