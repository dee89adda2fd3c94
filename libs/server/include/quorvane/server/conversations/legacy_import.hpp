#pragma once
// The one-time move of a project's conversations from the earlier
// file-per-conversation store (WORKSPACE/<project id>/conversations/*.json)
// into conversations.db. The files are never changed or removed.
#include "quorvane/base/sqlite.hpp"
#include "quorvane/server/conversations/conversation_error.hpp"
#include "quorvane/server/conversations/schema.hpp"

namespace quorvane::server {

// Once per project (meta key "migrated_legacy:{project id}" = '1'): reads
// every "*.json" file of the legacy folder as a StoredConversation and
// writes the readable ones, then marks the project, all in one IMMEDIATE
// transaction. Files that cannot be read or parsed are counted and logged
// once; a record whose id belongs to another project's conversation is left
// out and logged. A missing folder marks the project at once. A folder that
// cannot be listed, or a database failure, marks nothing.
Status run_meta_migration(const ConversationPaths& paths, base::Connection& conn);

}  // namespace quorvane::server
