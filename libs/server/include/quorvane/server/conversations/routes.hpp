#pragma once
// The conversation routes:
//   PUT /api/conversations/{id}[?place=companion]   ConversationInput -> {"id","updated_at"[,"session_number"]}
//   GET /api/companion/place                        {"path": the companion's folder}, created on first use
// A save goes to the companion's folder when place=companion or the body's
// platform is "companion", else to the active project (400 "no active
// project" without one); store failures are answered by conversation_store_error.
#include "quorvane/server/app/route_table.hpp"

namespace quorvane::server {

void register_conversation_routes(Routes& routes);

}  // namespace quorvane::server
