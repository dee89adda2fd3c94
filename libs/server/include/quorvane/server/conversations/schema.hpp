#pragma once
// conversations.db: where it lies, how a connection is opened, its schema and
// the migrations that every opening performs.
//
//   auto paths = QV_TRY(conversations_db_path(root));
//   if (!QV_TRY(conversation_data_present(paths))) return {};   // readers never create the file
//   base::Connection conn = QV_TRY(open_conversations_db(paths));
//
// One file in the user data folder keeps the conversations of every project
// (and of the companion's folder); every row that belongs to a project carries
// its project id. There is no pool and no long-lived connection: each store
// operation opens its own connection on the thread that runs it (the blocking
// pool) and drops it at the end.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "quorvane/base/sqlite.hpp"
#include "quorvane/server/conversations/conversation_error.hpp"

namespace quorvane::server {

// What every operation computes first from a project root (or the companion's folder).
struct ConversationPaths {
    std::filesystem::path db_path;     // ~/.quorvane/conversations.db
    std::string project_id;            // core::project_key_for_root of the root
    std::string project_path;          // the root as text (invalid UTF-8 replaced)
    std::filesystem::path legacy_dir;  // ~/.quorvane/WORKSPACE/<project id>/conversations
};

inline constexpr std::string_view kConversationsDbName = "conversations.db";

Result<ConversationPaths> conversations_db_path(const std::filesystem::path& root);

// True when the database file exists, or else when the legacy folder holds an
// entry whose extension is exactly "json". A legacy folder that exists but
// cannot be listed is an error.
Result<bool> conversation_data_present(const ConversationPaths& paths);

// Opens (creating the folder and the file when missing) with WAL, a 5000 ms
// busy time-out and foreign keys on, then: migrate_agent_spawns,
// migrate_message_keys, the schema batch, the column adds, the project's one-time legacy import and its
// session-number backfill.
Result<base::Connection> open_conversations_db(const ConversationPaths& paths);

// Drops agent_spawn_events and agent_spawns when agent_spawns still has its
// shape from before agent tasks (no column task_id); the schema batch then
// recreates both, empty. Logs the drop with the numbers of rows lost.
Status migrate_agent_spawns(base::Connection& conn);

// Message rows are keyed by (conversation_id, id), so two conversations may
// hold the same message id and a save of one never moves or removes the
// other's row. A database from before keyed them by id alone: its table is
// copied whole (every row that has its conversation, every column) into one
// of the new key, once, under the write lock.
Status migrate_message_keys(base::Connection& conn);

// ALTER TABLE {table} ADD COLUMN {column} {declaration} unless the table has
// a column of that exact name. Table and column must be plain identifiers.
Status add_missing_column(base::Connection& conn, std::string_view table, std::string_view column,
                          std::string_view declaration);

// Numbers the project's conversations that have no session number (oldest
// first, home-companion ones left out) from the project's next number on (or
// past the highest number already given, when that is higher), leaves the
// counter at the next free number, and records
// "session_numbers:{project id}" = the count; once per project, and
// only once the project has a row. One IMMEDIATE transaction: an interruption
// leaves nothing half-numbered.
Status backfill_session_numbers(const ConversationPaths& paths, base::Connection& conn);

// The expressions of the partial index idx_messages_tool_calls. A query that
// wants the index must spell them exactly so.
inline constexpr std::string_view kToolCallValidExpr = "json_valid(payload)";
inline constexpr std::string_view kToolCallNameExpr =
    "CASE WHEN json_valid(payload) THEN json_extract(payload, '$.name') END";
inline constexpr std::string_view kToolCallErrorExpr =
    "CASE WHEN json_valid(payload) THEN json_extract(payload, '$.status') = 'error' END";

// The whole schema: CREATE TABLE / CREATE INDEX IF NOT EXISTS, in order.
extern const std::string_view kConversationsSchema;

}  // namespace quorvane::server
