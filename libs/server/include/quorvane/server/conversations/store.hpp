#pragma once
// The conversation store: conversations and their messages in
// conversations.db, per project, with the per-project session numbering.
//
//   auto saved = QV_TRY(save_conversation(root, "c1", std::move(input)));
//   auto list = QV_TRY(list_conversations(root));   // newest first; empty without data
//
// Every project-level operation takes the project root (or the companion's
// folder), tests a conversation id with plain_file_name, opens its own
// connection and drops it. Readers answer their empty result without
// creating the database; writers create it.
//
// A conversation is one `conversations` row and one `messages` row per
// message, keyed by the conversation and the message's own "id", so a save
// rewrites only what changed (an unchanged message keeps its row and its
// slept_at mark) and never touches another conversation's messages, whatever
// ids they share.
//
// Conversation ids are global keys, so a save never reaches into another
// project: a conversation id stored under another project is refused with
// Conflict and nothing is written.
//
// Every save raises the conversation's revision by one. A save that names the
// revision it read (ConversationInput::revision) is refused with Stale when
// the stored one differs, so two windows of one conversation cannot wipe each
// other's turns: the later one reads again, merges and saves again.
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/base/sqlite.hpp"
#include "quorvane/server/conversations/conversation_error.hpp"
#include "quorvane/server/conversations/records.hpp"
#include "quorvane/server/conversations/schema.hpp"

namespace quorvane::server {

// ---- project-level operations ------------------------------------------------------

// The project's conversations, most recently updated first.
Result<std::vector<ConversationSummary>> list_conversations(const std::filesystem::path& root);
// None when there is no data or no such conversation in this project.
Result<std::optional<StoredConversation>> read_conversation(const std::filesystem::path& root, std::string_view id);
// Saves the conversation's whole state in one IMMEDIATE transaction (the
// stored row is read inside it, so two first saves of one conversation never
// both take a session number) and answers what was stored. Refuses, before
// anything is written: a bad id (InvalidInput), a new conversation whose
// platform is neither "code" nor "companion" (InvalidInput), an id stored
// under another project (Conflict), a revision that is not the stored one
// (Stale; a conversation without a row is at revision 0).
Result<StoredConversation> save_conversation(const std::filesystem::path& root, std::string_view id,
                                             ConversationInput input);
Result<std::optional<std::string>> read_conversation_title(const std::filesystem::path& root, std::string_view id);
// The project's next session number; 1 without data or without a project row.
Result<std::int64_t> read_session_counter(const std::filesystem::path& root);
// The largest counter a caller may set: one below the end, where the
// counter stops (take_session_number).
inline constexpr std::int64_t kLargestSessionCounter = std::numeric_limits<std::int64_t>::max() - 1;
// Stores and answers max(n, 1).
Result<std::int64_t> set_session_counter(const std::filesystem::path& root, std::int64_t n);
// Deletes the conversation of this project with its agent tasks and the
// spawns that name it (spawns of its tasks, events, its messages and import
// sources go by cascade) in one transaction; false when the project has no such conversation or there is
// no data. Tasks of another conversation, or of another project, stay.
Result<bool> delete_conversation(const std::filesystem::path& root, std::string_view id);
// Conversations whose source is "claude_code_import"; 0 without data.
Result<std::int64_t> count_imported_conversations(const std::filesystem::path& root);
// Deletes them (their messages and import sources go by cascade); 0 without data.
Result<std::int64_t> delete_imported_conversations(const std::filesystem::path& root);

// ---- row operations on an open connection ---------------------------------------------
// Shared by the save, the legacy import and the transcript import. SQLite
// errors come back unchanged (the callers report them as the store's).

// The row fields of one message document: none without a text "id".
struct MessageRow {
    std::string id;
    std::optional<std::string> kind;
    std::optional<std::string> tool_id;     // "toolId"
    std::optional<std::int64_t> timestamp;  // only a whole number that fits 64 bits
    std::string payload;                    // the whole document, stored_json_text
};
std::optional<MessageRow> message_row_fields(const JsonValue& message);

// INSERT INTO projects ... ON CONFLICT(id) DO UPDATE SET path, updated_at.
Status upsert_project_row(const ConversationPaths& paths, base::Connection& conn, std::string_view time);
// Reads the project's next_session_number n, stores n + 1 (n itself at the
// largest 64-bit number, where the counter stops), answers n. The project
// row must exist.
Result<std::int64_t> take_session_number(const ConversationPaths& paths, base::Connection& conn);
// The conversation's session number (none when NULL); NotFound "Query returned
// no rows" when the conversation is not in the project.
Result<std::optional<std::int64_t>> conversation_session_number(base::Connection& conn, std::string_view id,
                                                                std::string_view project_id);
// COALESCE(MAX(seq), -1) + 1 over the conversation's messages.
Result<std::int64_t> next_message_seq(base::Connection& conn, std::string_view conversation_id);
Result<std::int64_t> count_messages(base::Connection& conn, std::string_view conversation_id);
// Writes the message row; a stored row is rewritten only when its payload,
// seq or conversation differ. Nothing for a document without a text "id".
Status upsert_message_row(base::Connection& conn, std::string_view conversation_id, std::string_view project_id,
                          std::int64_t seq, const JsonValue& message);
// Replaces the conversation row (INSERT OR REPLACE) and all its message rows.
Status write_stored_conversation(const ConversationPaths& paths, base::Connection& conn,
                                 const StoredConversation& record);
// The project id under which a conversation id is stored, if any.
Result<std::optional<std::string>> conversation_owner(base::Connection& conn, std::string_view id);

}  // namespace quorvane::server
