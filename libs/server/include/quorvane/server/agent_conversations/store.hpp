#pragma once
// The conversations of plugin agents: ~/.quorvane/USER/agent-conversations.db.
//
//   auto saved = QV_TRY(save_agent_conversation("notes", "c1", input));   // summary as stored
//   auto one = QV_TRY(read_agent_conversation("notes", "c1"));            // none when unknown
//
// A conversation is an ordered list of rows (JSON values) that the page
// writes whole and reads back whole, at a revision that every save raises. Inline pictures ("data:image/..." texts
// of 64 bytes or more) leave the rows at each save: each is stored once by
// its SHA-256 and stands in the rows as "qv-pic:" + 64 hex digits; reads put
// them back. Every operation opens its own connection; only a save creates
// the file. A save or a delete is one transaction, so a failure leaves the
// earlier version and its pictures as they were.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/server/conversations/conversation_error.hpp"
#include "quorvane/server/conversations/records.hpp"

namespace quorvane::server {

inline constexpr std::string_view kPictureRefPrefix = "qv-pic:";

struct AgentConversationSummary {
    std::string id;
    std::string title;  // the custom title when set and not empty, else the derived one
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    std::int64_t turns = 0;

    bool operator==(const AgentConversationSummary&) const = default;
};
void to_json(base::OrderedJson& out, const AgentConversationSummary& record);

struct AgentConversation {
    AgentConversationSummary summary;
    std::int64_t slept = 0;
    std::vector<JsonValue> rows;
    std::int64_t revision = 0;  // raised by one at every save; 0 before any
};
// id, title, created_at, updated_at, turns, slept, rows, revision.
void to_json(base::OrderedJson& out, const AgentConversation& record);

// What a save stored: the summary's members, then the revision it made.
struct AgentConversationSaved {
    AgentConversationSummary summary;
    std::int64_t revision = 0;
};
void to_json(base::OrderedJson& out, const AgentConversationSaved& record);

// The body of a save: `rows` (required array), `slept` (default 0) and
// `revision`, the stored one the saving copy was read at (0: none read);
// absent, the save replaces whatever is stored.
struct AgentConversationInput {
    std::vector<JsonValue> rows;
    std::int64_t slept = 0;
    std::optional<std::int64_t> revision;
    static Result<AgentConversationInput> read(std::string_view text);
};

// The body of a patch: `slept` and `title`, each optional (null is absent).
struct AgentConversationPatch {
    std::optional<std::int64_t> slept;
    std::optional<std::string> title;
    static Result<AgentConversationPatch> read(std::string_view text);
};

// ~/.quorvane/USER/agent-conversations.db; NotFound "Cannot determine home
// directory" without a home folder. Creates nothing.
Result<std::filesystem::path> agent_conversations_db_path();

// The plugin id (validate_plugin_id's sentence) and the conversation id (1 to
// 64 bytes of ASCII letters, digits, '-', '_'), both as InvalidInput.
Status check_agent_conversation_ids(std::string_view plugin, std::string_view id);

// A row that is an object with "role" "user" and neither "event" nor "action" true.
bool is_user_turn(const JsonValue& row);
// The title of the first user turn with a non-blank text: its first line,
// trimmed, at most 80 characters (then "…"); empty when there is none.
std::string derived_agent_title(const std::vector<JsonValue>& rows);

Result<std::vector<AgentConversationSummary>> list_agent_conversations(std::string_view plugin);
Result<std::optional<AgentConversation>> read_agent_conversation(std::string_view plugin, std::string_view id);
// Refused with Stale, writing nothing, when the input names a revision that
// is not the stored one (another window saved the chat since it read it).
Result<AgentConversationSaved> save_agent_conversation(std::string_view plugin, std::string_view id,
                                                       const AgentConversationInput& input);
// False when the conversation (or the file) does not exist.
Result<bool> patch_agent_conversation(std::string_view plugin, std::string_view id,
                                      const AgentConversationPatch& patch);
// True when a conversation row was deleted.
Result<bool> delete_agent_conversation(std::string_view plugin, std::string_view id);

}  // namespace quorvane::server
