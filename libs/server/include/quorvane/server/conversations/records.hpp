#pragma once
// The records of the conversation store and their JSON forms.
//
// Body and file records are read strictly: from a JSON object (members they
// do not know are ignored, a member given twice is "duplicate field `x`", a
// required one missing "missing field `x`", an optional one that is null
// counts as absent) or from a JSON array of their field values in declared
// order. Shape errors are Error::Kind::InvalidInput and text that is not JSON
// Error::Kind::Parse, as base/json_members.hpp describes, so the JSON body
// reader answers them 422 and 400.
//
// JSON that the store keeps in text columns (message payloads, usage, model
// selections) is compact, with the members of every object in ascending byte
// order of their names and invalid UTF-8 replaced (stored_json_text). What
// a store keeps never holds the studio's own secrets: stored_json_text and
// stored_text put "[key]" in their place (secret_mask.hpp), so a save, an
// import or a sub-agent's record written by any route leaves none in the
// file, its search or its exports.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"
#include "quorvane/net/extract.hpp"
#include "quorvane/server/conversations/conversation_error.hpp"
#include "quorvane/server/conversations/secret_mask.hpp"
#include "quorvane/base/json_members.hpp"

namespace quorvane::server {

// A JSON document kept whole by the store (messages, usage, model selections).
using JsonValue = nlohmann::json;

// The platform of a conversation that names none.
inline constexpr std::string_view kDefaultPlatform = "code";
// The `source` of conversations that the transcript import made.
inline constexpr std::string_view kImportedSource = "claude_code_import";

// One conversation with its messages, as stored and as the read route answers
// it; also the file form of the earlier file-per-conversation store.
struct StoredConversation {
    std::string id;
    std::string title;
    std::string created_at;  // decimal Unix milliseconds
    std::string updated_at;
    std::vector<JsonValue> messages;
    std::optional<JsonValue> usage;
    std::optional<std::string> cli_conversation_id;
    std::optional<JsonValue> model_selection;
    std::optional<std::string> source;
    std::optional<std::int64_t> session_number;
    std::string platform{kDefaultPlatform};
    // Grows by one with every save; a save that names the revision it read
    // is refused when another save came in between. Not in the file form.
    std::int64_t revision = 0;

    // The eleven fields above; `messages` defaults to empty, `platform` to "code".
    static Result<StoredConversation> from_json(const base::OrderedJson& value);
    static Result<StoredConversation> read(std::string_view text);
};
// Members in declared order (revision last); the five optional ones only when present.
void to_json(base::OrderedJson& out, const StoredConversation& record);

// The body of a conversation save: the conversation's whole current state.
struct ConversationInput {
    std::string title;
    std::optional<std::string> created_at;
    std::optional<std::string> updated_at;
    std::vector<JsonValue> messages;  // default empty; null is refused
    std::optional<JsonValue> usage;
    std::optional<std::string> cli_conversation_id;
    std::optional<JsonValue> model_selection;
    std::optional<std::string> platform;
    // The conversation's revision the saving page last read (0: it read none,
    // the conversation is new to it). Absent: the save replaces whatever is
    // stored, as saves did before revisions.
    std::optional<std::int64_t> revision;

    static Result<ConversationInput> from_json(const base::OrderedJson& value);
    static Result<ConversationInput> read(std::string_view text);
};

// The query of most conversation routes: `project` and `place`, both optional.
struct PlaceQuery {
    std::optional<std::string> project;
    std::optional<std::string> place;

    // place exactly "companion" (case-sensitive).
    bool is_companion() const { return place && *place == "companion"; }
};
void read_query(net::QueryReader& reader, PlaceQuery& query);

// The query of the message search: `q` (required), `project`, `place`,
// `exclude` (a conversation left out) and `limit`.
struct SearchQuery {
    std::string q;
    PlaceQuery scope;
    std::optional<std::string> exclude;
    std::optional<std::uint64_t> limit;

    // 6 when absent, 1 for 0, at most 20.
    std::size_t effective_limit() const;
};
void read_query(net::QueryReader& reader, SearchQuery& query);

// The query of a conversation's agent records: `project`, `place` (as in
// PlaceQuery) and `live`, the comma-separated ids of the work the page still
// sees running.
struct AgentsQuery {
    std::optional<std::string> project;
    std::optional<std::string> place;
    std::optional<std::string> live;

    // `live` split at commas, each piece trimmed, empty pieces dropped.
    std::vector<std::string> live_ids() const;
};
void read_query(net::QueryReader& reader, AgentsQuery& query);

// The body and the answer of the session counter: the number the folder's
// next new conversation receives.
struct SessionCounter {
    std::int64_t next = 1;

    static Result<SessionCounter> read(std::string_view text);
};
void to_json(base::OrderedJson& out, const SessionCounter& record);

// One line of the conversation listing.
struct ConversationSummary {
    std::string id;
    std::string title;
    std::string created_at;
    std::string updated_at;
    std::int64_t turn_count = 0;  // messages of kind "user_prompt"
    std::optional<std::string> source;
    std::optional<std::int64_t> session_number;
    std::optional<std::int64_t> last_prompt_at;  // the latest user_prompt timestamp
    std::string platform;
};
// id, title, created_at, updated_at, turn_count, [source], [session_number],
// platform, [last_prompt_at].
void to_json(base::OrderedJson& out, const ConversationSummary& record);

// The answer of a save: id, updated_at, session_number when there is one,
// and the revision the save made.
struct ConversationSaved {
    std::string id;
    std::string updated_at;
    std::optional<std::int64_t> session_number;
    std::int64_t revision = 0;
};
void to_json(base::OrderedJson& out, const ConversationSaved& record);

// The memory agent named by a conversation's model selection.
struct MemoryAgent {
    std::string id;
    std::string name;

    bool operator==(const MemoryAgent&) const = default;
};
// The `memoryAgent` of a model selection text: its `id` trimmed (none when
// that is empty or not a text) and its `name` when a text, else the trimmed
// id. Text that is not JSON, or a selection without the member, gives none.
std::optional<MemoryAgent> memory_agent_from_value(std::string_view model_selection);

// One row of memory_ingest_runs.
struct IngestRun {
    std::string id;
    std::string status;
    std::int64_t total = 0;
    std::int64_t done = 0;
    std::int64_t slept = 0;
    std::int64_t skipped = 0;
    std::int64_t failed = 0;
    std::int64_t created = 0;
    std::int64_t updated = 0;
    std::optional<std::string> error;
    std::int64_t started_at_ms = 0;
    std::optional<std::int64_t> finished_at_ms;
    std::optional<std::string> last_title;
    std::int64_t input_tokens = 0;
    std::int64_t output_tokens = 0;
    std::optional<double> cost_usd;
    std::int64_t protected_count = 0;  // the column `protected`

    bool operator==(const IngestRun&) const = default;
};
// id, status, total, done, slept, skipped, failed, created, updated, protected,
// error, started_at_ms, finished_at_ms, last_title, input_tokens,
// output_tokens (absent ones null), then cost_usd only when present.
void to_json(base::OrderedJson& out, const IngestRun& record);

// ---- record reading shared with the agent records -----------------------------------

// The object form of a record given as an object, or as the array of its field
// values in declared order (elements past the array's end are absent; more
// elements than fields is refused); anything else is an invalid type
// "expected struct {record}".
Result<base::OrderedJson> record_object(const base::OrderedJson& value, std::string_view record,
                                        std::span<const std::string_view> fields);

// ---- stored JSON text -------------------------------------------------------------

// Compact text, members sorted at every depth, invalid UTF-8 replaced, each
// text in it (not a member name) with the studio's secrets as "[key]".
std::string stored_json_text(const JsonValue& value);
// A text column (a title, a brief, a report) with the studio's secrets as "[key]".
std::string stored_text(std::string text);
std::optional<std::string> stored_text(std::optional<std::string> text);
// A text column read back; Other "parse stored json: {}" when it is not JSON.
Result<JsonValue> parse_stored_json(std::string_view text);
// As above, shown as a reader shows it (ShownSecrets: a row kept before its
// secret was known has it as "[key]").
Result<JsonValue> parse_stored_json(std::string_view text, const ShownSecrets& shown);
// True when the text is a JSON object whose member "home" is the boolean true.
bool home_flag(std::string_view model_selection);
bool is_home_selection(const JsonValue& model_selection);
// The current Unix time in milliseconds as decimal text; "0" before 1970.
std::string now_millis_text();

}  // namespace quorvane::server
