/*
 * Tracks which conversation messages sleep has already processed, using the slept_at column of the
 * messages table. One query lists the conversations that still hold unprocessed turns, a second
 * returns the turns of one conversation, and the stamping call then marks message ids as done.
 * Resetting clears the marks of a whole project, which makes its turns pending again. Text read
 * from the rows passes through ShownSecrets before it is returned. All four entry points look up
 * the database anew through open_ledger and share no state in memory.
 */
#include "quorvane/server/memory_sleep/ledger.hpp"

#include <chrono>
#include <utility>

#include "quorvane/base/json.hpp"
#include "quorvane/base/sqlite.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/base/time.hpp"
#include "quorvane/server/conversations/records.hpp"
#include "quorvane/server/conversations/schema.hpp"
#include "quorvane/server/conversations/secret_mask.hpp"
#include "quorvane/server/conversations/tool_call_summary.hpp"
#include "quorvane/server/conversations/remembered_tools.hpp"

namespace quorvane::server {

namespace {

namespace stdfs = std::filesystem;

constexpr std::size_t kToolTurnChars = 2000;
// Years 1..9999 are what an RFC 3339 date can hold.
constexpr std::int64_t kLastWrittenMillis = 253402300799999;

struct OpenedLedger {
    ConversationPaths paths;
    base::Connection conn;
};

// None when the machine has no conversation data yet: readers answer empty
// and writers 0 without creating the database.
Result<std::optional<OpenedLedger>> open_ledger(const stdfs::path& root) {
    ConversationPaths paths = QV_TRY(conversations_db_path(root));
    if (!QV_TRY(conversation_data_present(paths))) return std::nullopt;
    base::Connection conn = QV_TRY(open_conversations_db(paths));
    return std::optional(OpenedLedger{std::move(paths), std::move(conn)});
}

// A row kept before the studio knew a secret it quotes goes to the model without it.
std::optional<JsonValue> parsed_payload(const std::string& text, const ShownSecrets& shown) {
    auto value = parse_stored_json(text, shown);
    if (!value) return std::nullopt;
    return std::move(*value);
}

// Anything but an object with a string "text" gives an empty string, so a prompt or assistant turn
// with an odd payload is still listed, and its id can still be stamped.
std::string text_member(const std::optional<JsonValue>& payload) {
    if (!payload || !payload->is_object()) return {};
    auto it = payload->find("text");
    return it != payload->end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A blank string counts as missing: " m1 " gives "m1", while a string of spaces gives none. The
// trimmed view points into the payload, so it is copied before returning.
std::optional<std::string> trimmed_text_member(const JsonValue& payload, const char* name) {
    if (!payload.is_object()) return std::nullopt;
    auto it = payload.find(name);
    if (it == payload.end() || !it->is_string()) return std::nullopt;
    std::string_view trimmed = base::trim_unicode_whitespace(it->get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// Zero, negative and too late timestamps give none, which is written as a null time. For example,
// 253402300800000 is one millisecond past the limit and gives none.
std::optional<std::string> turn_time(std::optional<std::int64_t> timestamp) {
    if (!timestamp || *timestamp <= 0 || *timestamp > kLastWrittenMillis) return std::nullopt;
    const std::chrono::system_clock::time_point at{std::chrono::milliseconds(*timestamp)};
    return base::format_rfc3339_exact(at, "+00:00");
}

}  // namespace

void to_json(base::OrderedJson& out, const PendingSleepPass& record) {
    out = base::OrderedJson::object();
    out["id"] = record.id;
    out["title"] = record.title;
    if (record.memory_agent) {
        out["memory_agent"] = base::OrderedJson{{"id", record.memory_agent->id}, {"name", record.memory_agent->name}};
    } else {
        // The key is written even without an agent, so readers find null here and not an absent
        // member.
        out["memory_agent"] = nullptr;
    }
}

void to_json(base::OrderedJson& out, const SleepTurn& record) {
    out = base::OrderedJson::object();
    out["id"] = record.id;
    out["role"] = record.role;
    out["text"] = record.text;
    out["slept"] = record.slept;
    out["at"] = record.at ? base::OrderedJson(*record.at) : base::OrderedJson(nullptr);
    out["model"] = record.model ? base::OrderedJson(*record.model) : base::OrderedJson(nullptr);
}

// An "openai_compatible" run gives none even when it carries an sdkModel. A run_start with no
// provider, or one that isn't a string, still has its sdkModel read.
std::optional<std::string> stored_sdk_model(const JsonValue& run_start) {
    if (!run_start.is_object()) return std::nullopt;
    auto provider = run_start.find("provider");
    if (provider != run_start.end() && provider->is_string() &&
        provider->get_ref<const std::string&>() == "openai_compatible")
        return std::nullopt;
    return trimmed_text_member(run_start, "sdkModel");
}

Result<std::vector<PendingSleepPass>> pending_sleep_passes(const stdfs::path& root) {
    std::vector<PendingSleepPass> out;
    auto ledger = QV_TRY(open_ledger(root));
    if (!ledger) return out;
    // Only prompts and assistant turns make a conversation pending; one whose sole unstamped row
    // is a tool call isn't listed. The cast makes the order numeric, since as text "10" would sort
    // before "9", and the id settles ties so the order is stable.
    auto st = QV_TRY_DB(ledger->conn.prepare(
        "SELECT c.id, c.title, c.model_selection FROM conversations c WHERE c.project_id = ?1 AND EXISTS ("
        "SELECT 1 FROM messages m WHERE m.conversation_id = c.id AND m.kind IN ('user_prompt', 'assistant_turn') "
        "AND m.slept_at IS NULL) ORDER BY CAST(c.updated_at AS INTEGER) ASC, c.id ASC"));
    QV_TRY_DB(st.bind(1, ledger->paths.project_id));
    const ShownSecrets shown;
    while (QV_TRY_DB(st.step())) {
        std::optional<std::string> selection;
        if (!st.column_is_null(2)) selection = st.column_text(2);
        // This filter depends on the content of the selection, so it runs here after the query. A
        // conversation with a null selection stays in the list, without a memory agent.
        if (selection && home_flag(*selection)) continue;
        PendingSleepPass pass{st.column_text(0), shown.text(st.column_text(1)), std::nullopt};
        if (selection) pass.memory_agent = memory_agent_from_value(*selection);
        out.push_back(std::move(pass));
    }
    return out;
}

// None means there is no conversation data or the project has no such conversation; a known
// conversation without matching rows gives an empty list. Turns already slept are returned too,
// with their flag set, so the caller sees them as context and must check the flag to find the new
// ones.
Result<std::optional<std::vector<SleepTurn>>> pending_sleep_turns(const stdfs::path& root,
                                                                  std::string_view conversation_id,
                                                                  const ToolNameSet& remembered) {
    const std::string id = QV_TRY(plain_file_name(conversation_id));
    auto ledger = QV_TRY(open_ledger(root));
    if (!ledger) return std::nullopt;
    {
        // This lookup is what separates an unknown conversation from an empty one, because the
        // message query below would return no rows for both.
        auto known = QV_TRY_DB(ledger->conn.prepare("SELECT 1 FROM conversations WHERE id = ?1 AND project_id = ?2"));
        QV_TRY_DB(known.bind_all(id, ledger->paths.project_id));
        if (!QV_TRY_DB(known.step())) return std::nullopt;
    }
    // The order by seq matters beyond display: each run_start row sets the model for the rows that
    // follow it, so reading them out of order would assign the wrong model.
    auto st = QV_TRY_DB(ledger->conn.prepare(
        "SELECT id, kind, payload, slept_at, timestamp FROM messages WHERE conversation_id = ?1 AND project_id = ?2 "
        "AND kind IN ('user_prompt', 'assistant_turn', 'tool_call', 'run_start') ORDER BY seq"));
    QV_TRY_DB(st.bind_all(id, ledger->paths.project_id));
    std::vector<SleepTurn> turns;
    std::optional<std::string> run_model;
    const ShownSecrets shown;
    while (QV_TRY_DB(st.step())) {
        const std::string kind = st.column_is_null(1) ? std::string() : st.column_text(1);
        const auto payload = parsed_payload(st.column_text(2), shown);
        SleepTurn turn;
        turn.id = st.column_text(0);
        turn.slept = !st.column_is_null(3);
        turn.at = turn_time(st.column<std::optional<std::int64_t>>(4));
        // The model named in the row's own payload wins over that of the run. After a run_start
        // with "a", a turn naming "b" gets "b", and a following turn that names none gets "a"
        // again.
        const auto assistant_model = [&] {
            if (payload) {
                if (auto own = trimmed_text_member(*payload, "model")) return own;
            }
            return run_model;
        };
        if (kind == "run_start") {
            // The value is replaced even when this run names no usable model, so the model of an
            // earlier run doesn't carry over. The row itself produces no turn.
            run_model = payload ? stored_sdk_model(*payload) : std::nullopt;
            continue;
        }
        if (kind == "tool_call") {
            // A tool call becomes a turn only if its payload is an object with a string name, the
            // name is in the remembered set and a summary can be made. Otherwise the row is
            // dropped, unlike prompts and assistant turns, which are kept even with empty text.
            if (!payload || !payload->is_object()) continue;
            auto name = payload->find("name");
            if (name == payload->end() || !name->is_string()) continue;
            if (!is_remembered_tool_call(remembered, name->get_ref<const std::string&>())) continue;
            auto summary = summarize_tool_call(*payload, kToolTurnChars);
            if (!summary) continue;
            turn.role = "assistant";
            turn.text = "[tool] " + summary->text;
            turn.model = assistant_model();
        } else if (kind == "user_prompt") {
            turn.role = "user";
            turn.text = text_member(payload);
        } else {
            turn.role = "assistant";
            turn.text = text_member(payload);
            turn.model = assistant_model();
        }
        turns.push_back(std::move(turn));
    }
    return std::optional(std::move(turns));
}

Result<std::int64_t> mark_turn_slept(const stdfs::path& root, std::string_view conversation_id,
                                     const std::vector<std::string>& message_ids, std::int64_t slept_at_ms) {
    // The id is checked before the empty list is, so a malformed id fails even when there is
    // nothing to stamp.
    const std::string id = QV_TRY(plain_file_name(conversation_id));
    if (message_ids.empty()) return 0;
    auto ledger = QV_TRY(open_ledger(root));
    if (!ledger) return 0;
    auto tx = QV_TRY_DB(base::Transaction::begin(ledger->conn));
    // The first stamp stays, as only rows with a null slept_at change. Ids from another
    // conversation or project match nothing. There is no filter on kind, so tool call rows can be
    // stamped as well.
    auto st = QV_TRY_DB(ledger->conn.prepare(
        "UPDATE messages SET slept_at = ?1 WHERE id = ?2 AND conversation_id = ?3 AND project_id = ?4 "
        "AND slept_at IS NULL"));
    std::int64_t stamped = 0;
    for (const auto& message_id : message_ids) {
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so this
        // has to come before the bind in each round.
        st.reset();
        QV_TRY_DB(st.bind_all(slept_at_ms, message_id, id, ledger->paths.project_id));
        // The sum counts changed rows, not ids passed in: for a, a and b, with b already stamped,
        // the result is 1.
        stamped += QV_TRY_DB(st.run());
    }
    // The stamps of one call are committed together, and the count is returned only once that has
    // succeeded.
    QV_TRY_DB(tx.commit());
    return stamped;
}

Result<std::int64_t> reset_slept_marks(const stdfs::path& root) {
    auto ledger = QV_TRY(open_ledger(root));
    if (!ledger) return 0;
    // Testing for existing marks makes the result the number of marks cleared; a second call right
    // after the first returns 0.
    auto st = QV_TRY_DB(
        ledger->conn.prepare("UPDATE messages SET slept_at = NULL WHERE project_id = ?1 AND slept_at IS NOT NULL"));
    QV_TRY_DB(st.bind(1, ledger->paths.project_id));
    return QV_TRY_DB(st.run());
}

}  // namespace quorvane::server
