/*
 * Keeps a project's conversations and their messages in an SQLite database found from the
 * project's root. The project-level functions resolve the root to paths, open a connection of
 * their own and work through the row operations, which take an open connection so that a caller
 * can join several in one transaction. Functions that only look at stored data first ask whether
 * there is any, and answer an empty result if not. A save settles the values to store, checks
 * owner and revision, and then writes the project, the conversation and its messages in that order
 * inside one transaction.
 */
#include "quorvane/server/conversations/store.hpp"

#include <limits>
#include <utility>

#include "quorvane/base/log.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/server/conversations/rows.hpp"

namespace quorvane::server {

namespace {

namespace stdfs = std::filesystem;

auto log() { return base::logger("quorvane_server::global_data::conversations"); }

// The paths of a root and whether a reader has anything to read.
struct ReadScope {
    ConversationPaths paths;
    // When false, the functions that use this scope give their empty answer (no entries, no value,
    // 0, or 1 for the session counter) without opening the database.
    bool present = false;
};

Result<ReadScope> read_scope(const stdfs::path& root) {
    ReadScope scope{QV_TRY(conversations_db_path(root))};
    scope.present = QV_TRY(conversation_data_present(scope.paths));
    return scope;
}

// The stored values a save settles, and whether the conversation is new.
struct SaveValues {
    // True when this project has no row for the id. Only then can a save take a session number or
    // use the input's platform.
    bool is_new = true;
    // settle_values leaves this at 0; save_in_transaction fills in the number that follows the
    // stored revision.
    std::int64_t revision = 0;
    std::string created_at;
    std::string updated_at;
    std::optional<std::string> cli_conversation_id;
    std::optional<std::string> source;
    std::optional<std::int64_t> session_number;
    std::string platform;
    std::optional<std::string> usage_text;
    std::optional<std::string> selection_text;
};

// Merges the input with the stored row without touching the database. What the input leaves out is
// treated differently by member: the CLI conversation id falls back to the stored one and
// updated_at to `now`, while usage and model selection have no fallback, so a save without them
// clears what was stored.
Result<SaveValues> settle_values(const std::optional<KeptValues>& stored, const ConversationInput& input,
                                 const std::string& now) {
    SaveValues values;
    values.is_new = !stored;
    values.updated_at = input.updated_at.value_or(now);
    values.cli_conversation_id = input.cli_conversation_id;
    if (stored) {
        // The stored row keeps its own created_at, source, platform and number.
        values.created_at = input.created_at.value_or(stored->created_at);
        if (!values.cli_conversation_id) values.cli_conversation_id = stored->cli_conversation_id;
        values.source = stored->source;
        values.session_number = stored->session_number;
        values.platform = stored->platform;
    } else {
        values.created_at = input.created_at.value_or(now);
        values.platform = input.platform.value_or(std::string(kDefaultPlatform));
        // Only a new conversation comes here. For a stored one the input's platform is ignored,
        // even if it is a word this check would refuse.
        if (values.platform != "code" && values.platform != "companion")
            return std::unexpected(Error(Error::Kind::InvalidInput, "platform must be \"code\" or \"companion\", not " +
                                                                        base::debug_quoted(values.platform)));
    }
    if (input.usage) values.usage_text = stored_json_text(*input.usage);
    if (input.model_selection) values.selection_text = stored_json_text(*input.model_selection);
    return values;
}

Error conflict(std::string message) { return Error(Error::Kind::Conflict, std::move(message)); }

// The revision stored for the conversation in this project; 0 when it has no row.
Result<std::int64_t> stored_revision(base::Connection& conn, std::string_view id, std::string_view project_id) {
    auto query = QV_TRY(conn.prepare("SELECT revision FROM conversations WHERE id = ?1 AND project_id = ?2"));
    QV_TRY(query.bind_all(id, project_id));
    // A missing row counts as revision 0, so the first save stores revision 1.
    if (!QV_TRY(query.step())) return 0;
    return integer_column(query, 0);
}

// The conflict target is the id alone, without the project, so the caller must already have ruled
// out a row of another project. The update list has neither project_id nor platform, and the
// statement does not name source at all, so a save leaves those three as they are in a stored row.
Status write_conversation_row(base::Connection& conn, const ConversationPaths& paths, std::string_view id,
                              const ConversationInput& input, const SaveValues& values) {
    auto row = QV_TRY(conn.prepare(
        "INSERT INTO conversations (id, project_id, title, created_at, updated_at, usage, cli_conversation_id, "
        "model_selection, session_number, platform, revision) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) "
        "ON CONFLICT(id) DO UPDATE SET title = excluded.title, updated_at = excluded.updated_at, "
        "usage = excluded.usage, cli_conversation_id = excluded.cli_conversation_id, "
        "model_selection = excluded.model_selection, session_number = excluded.session_number, "
        "revision = excluded.revision"));
    QV_TRY(row.bind_all(id, paths.project_id, stored_text(input.title), values.created_at, values.updated_at,
                        values.usage_text, values.cli_conversation_id, values.selection_text, values.session_number,
                        values.platform, values.revision));
    QV_TRY(row.run());
    return ok();
}

Status write_message_row(base::Connection& conn, std::string_view conversation_id, std::string_view project_id,
                         std::int64_t seq, const MessageRow& row) {
    // The WHERE skips the update when payload and seq are both unchanged, so saving a long
    // conversation with one new message at its end rewrites none of the old rows. Kind, tool id
    // and timestamp need no comparison of their own, because message_row_fields takes them from
    // the same message as the payload.
    auto upsert = QV_TRY(conn.prepare(
        "INSERT INTO messages (id, conversation_id, project_id, seq, kind, tool_id, timestamp, payload) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
        "ON CONFLICT(conversation_id, id) DO UPDATE SET project_id = excluded.project_id, "
        "seq = excluded.seq, kind = excluded.kind, tool_id = excluded.tool_id, timestamp = excluded.timestamp, "
        "payload = excluded.payload "
        "WHERE messages.payload <> excluded.payload OR messages.seq <> excluded.seq"));
    QV_TRY(
        upsert.bind_all(row.id, conversation_id, project_id, seq, row.kind, row.tool_id, row.timestamp, row.payload));
    QV_TRY(upsert.run());
    return ok();
}

// The whole save inside its transaction; answers the values it stored.
Result<SaveValues> save_in_transaction(base::Connection& conn, const ConversationPaths& paths, std::string_view id,
                                       const ConversationInput& input, const std::string& now) {
    // This read is limited to the project, so finding nothing means either that the id is new or
    // that another project holds it; the owner lookup tells the two apart. Without it, the upsert
    // that matches on the id alone would write over the other project's conversation.
    auto stored = QV_TRY_DB(read_kept_values(conn, id, paths.project_id));
    if (!stored) {
        if (auto owner = QV_TRY_DB(conversation_owner(conn, id)); owner && *owner != paths.project_id)
            return std::unexpected(conflict("conversation " + base::debug_quoted(id) +
                                            " belongs to another project; save it under a new id"));
    }
    const std::int64_t revision = QV_TRY_DB(stored_revision(conn, id, paths.project_id));
    // Guards against two editors overwriting each other. With the row at revision 4, an input that
    // carries 4 passes and stores 5, while one that carries 3 is refused as Stale before anything
    // is written. An input without a revision skips the check.
    if (input.revision && *input.revision != revision)
        return std::unexpected(Error(Error::Kind::Stale, "conversation " + base::debug_quoted(id) +
                                                             " was saved again since revision " +
                                                             std::to_string(*input.revision) + " was read (it is at " +
                                                             std::to_string(revision) + ")"));
    SaveValues values = QV_TRY(settle_values(stored, input, now));
    // At the largest 64-bit value the revision stays where it is, because adding one would be
    // signed overflow, which is undefined in C++.
    values.revision = revision == std::numeric_limits<std::int64_t>::max() ? revision : revision + 1;

    // Holds one entry for each input message, empty for those that get no row, so that an index
    // here is still the message's position in the input.
    std::vector<std::optional<MessageRow>> rows;
    rows.reserve(input.messages.size());
    nlohmann::json ids = nlohmann::json::array();
    for (const auto& message : input.messages) {
        rows.push_back(message_row_fields(message));
        if (rows.back()) ids.push_back(rows.back()->id);
    }
    // The replace handler matters: with the default strict one, dump throws on invalid UTF-8
    // instead of answering a text.
    const std::string ids_text = ids.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

    // This must come before the session number is taken. The counter is a column of the project
    // row, and take_session_number fails with NotFound when that row does not exist.
    QV_TRY_DB(upsert_project_row(paths, conn, now));
    if (input.model_selection && is_home_selection(*input.model_selection)) {
        values.session_number.reset();  // a home-companion conversation carries none
    } else if (values.is_new) {
        // Reached only by a new conversation that is not a home one. A later save keeps the number
        // that settle_values copied from the row, so saving again uses up no numbers.
        values.session_number = QV_TRY_DB(take_session_number(paths, conn));
    }
    QV_TRY_DB(write_conversation_row(conn, paths, id, input, values));
    // Skipped messages leave gaps: of three messages whose second has no id, the stored seq values
    // are 0 and 2. Reads only sort by seq, so a gap changes nothing for them. When an id occurs
    // twice, the later message overwrites the row of the earlier one and its seq.
    for (std::size_t seq = 0; seq < rows.size(); ++seq) {
        if (rows[seq])
            QV_TRY_DB(write_message_row(conn, id, paths.project_id, static_cast<std::int64_t>(seq), *rows[seq]));
    }
    // `ids` received one entry for each message with an id, repeats included, so the difference is
    // the number skipped: 5 messages with 3 ids give 2.
    const std::size_t without_id = rows.size() - ids.size();
    if (without_id > 0)
        log()->warn("conversation {}: {} of {} messages in a save had no id and were not stored",
                    base::escape_control_chars(id), without_id, rows.size());

    // The input is the whole conversation, so stored messages it does not name are removed. With
    // no ids the text is `[]`, NOT IN holds for each row, and all messages of the conversation go.
    // Passing the ids as one JSON parameter keeps their number clear of SQLite's limit on bound
    // parameters.
    auto remove = QV_TRY_DB(conn.prepare(
        "DELETE FROM messages WHERE conversation_id = ?1 AND id NOT IN (SELECT value FROM json_each(?2))"));
    QV_TRY_DB(remove.bind_all(id, ids_text));
    const std::int64_t removed = QV_TRY_DB(remove.run());
    if (removed > 0 && !rows.empty()) {
        log()->info("conversation {}: a save of {} messages removed {} stored ones it did not carry",
                    base::escape_control_chars(id), rows.size(), removed);
    } else if (removed > 0) {
        log()->warn("conversation {}: a save with no messages removed all {} stored ones",
                    base::escape_control_chars(id), removed);
    }
    return values;
}

Result<std::int64_t> count_query(base::Connection& conn, std::string_view sql, std::string_view a, std::string_view b) {
    auto query = QV_TRY(conn.prepare(sql));
    QV_TRY(query.bind_all(a, b));
    if (!QV_TRY(query.step())) return 0;
    return integer_column(query, 0);
}

}  // namespace

// ---- row operations -------------------------------------------------------------------

std::optional<MessageRow> message_row_fields(const JsonValue& message) {
    // Only an object with a text id can become a row, because the id is half of the key that
    // messages are upserted on. Kind, tool id and timestamp are copies that queries can use; the
    // payload holds the whole message, and read_conversation rebuilds messages from the payload
    // alone.
    if (!message.is_object()) return std::nullopt;
    auto id = message.find("id");
    if (id == message.end() || !id->is_string()) return std::nullopt;
    MessageRow row;
    row.id = id->get<std::string>();
    // A member of another type counts as missing, so a numeric `toolId` leaves the column without
    // a value rather than failing the save.
    auto text_member = [&](const char* name) -> std::optional<std::string> {
        auto it = message.find(name);
        if (it == message.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    row.kind = text_member("kind");
    row.tool_id = text_member("toolId");
    if (auto ts = message.find("timestamp"); ts != message.end()) {
        // nlohmann::json answers true to is_number_integer for unsigned values as well, and its
        // parser stores non-negative integers as unsigned, so the two cases are split here. Values
        // up to 9223372036854775807 are kept. A larger one, a fraction or a text leaves the
        // timestamp empty.
        if (ts->is_number_integer() && !ts->is_number_unsigned()) {
            row.timestamp = ts->get<std::int64_t>();
        } else if (ts->is_number_unsigned() && ts->get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max()) {
            row.timestamp = static_cast<std::int64_t>(ts->get<std::uint64_t>());
        }
    }
    row.payload = stored_json_text(message);
    return row;
}

// On insert the one time fills both columns. On a conflict created_at is not in the update list
// and keeps its first value, while path is refreshed to the one the project has now.
Status upsert_project_row(const ConversationPaths& paths, base::Connection& conn, std::string_view time) {
    auto row =
        QV_TRY(conn.prepare("INSERT INTO projects (id, path, created_at, updated_at) VALUES (?1, ?2, ?3, ?3) "
                            "ON CONFLICT(id) DO UPDATE SET path = excluded.path, updated_at = excluded.updated_at"));
    QV_TRY(row.bind_all(paths.project_id, paths.project_path, time));
    QV_TRY(row.run());
    return ok();
}

// Hands out the current counter and stores the one after it: with 7 stored, the caller gets 7 and
// the next caller 8. The read and the update are separate statements, so the caller must hold a
// write transaction, as save_conversation does, or two savers could be given the same number.
Result<std::int64_t> take_session_number(const ConversationPaths& paths, base::Connection& conn) {
    auto next = QV_TRY(read_next_session_number(conn, paths.project_id));
    if (!next) return fail(Error::Kind::NotFound, "Query returned no rows");
    // The counter stops at its end: the last number is given again rather
    // than wrapped to a negative one, so no save is ever refused for it.
    const std::int64_t following = *next == std::numeric_limits<std::int64_t>::max() ? *next : *next + 1;
    auto advance = QV_TRY(conn.prepare("UPDATE projects SET next_session_number = ?2 WHERE id = ?1"));
    QV_TRY(advance.bind_all(paths.project_id, following));
    QV_TRY(advance.run());
    return *next;
}

Result<std::optional<std::int64_t>> conversation_session_number(base::Connection& conn, std::string_view id,
                                                                std::string_view project_id) {
    auto query = QV_TRY(conn.prepare("SELECT session_number FROM conversations WHERE id = ?1 AND project_id = ?2"));
    QV_TRY(query.bind_all(id, project_id));
    // The two kinds of nothing differ: a conversation this project does not have is a NotFound
    // error, while one that has no number is a success with an empty value.
    if (!QV_TRY(query.step())) return fail(Error::Kind::NotFound, "Query returned no rows");
    return optional_integer_column(query, 0);
}

Result<std::int64_t> next_message_seq(base::Connection& conn, std::string_view conversation_id) {
    // MAX over no messages is NULL, which COALESCE turns into -1, so the first message gets 0;
    // with a highest seq of 4 the answer is 5. Counting the rows instead could repeat a seq that
    // is in use, because seq values may have gaps.
    auto query = QV_TRY(conn.prepare("SELECT COALESCE(MAX(seq), -1) + 1 FROM messages WHERE conversation_id = ?1"));
    QV_TRY(query.bind(1, conversation_id));
    QV_TRY(query.step());
    return integer_column(query, 0);
}

Result<std::int64_t> count_messages(base::Connection& conn, std::string_view conversation_id) {
    auto query = QV_TRY(conn.prepare("SELECT COUNT(*) FROM messages WHERE conversation_id = ?1"));
    // An aggregate without GROUP BY gives exactly one row, even for an unknown conversation, so
    // the result of the step needs no test.
    QV_TRY(query.bind(1, conversation_id));
    QV_TRY(query.step());
    return integer_column(query, 0);
}

Status upsert_message_row(base::Connection& conn, std::string_view conversation_id, std::string_view project_id,
                          std::int64_t seq, const JsonValue& message) {
    auto row = message_row_fields(message);
    // A message without a text id is passed over and counts as success. Nothing is logged here,
    // unlike in save_in_transaction.
    if (!row) return ok();
    return write_message_row(conn, conversation_id, project_id, seq, *row);
}

// Stores a complete record as it is given, with its own source, times and session number. It
// checks neither owner nor revision and does not move the session counter. It also begins no
// transaction, so the caller needs one if the row and its messages are to change together.
Status write_stored_conversation(const ConversationPaths& paths, base::Connection& conn,
                                 const StoredConversation& record) {
    auto row = QV_TRY(
        conn.prepare("INSERT OR REPLACE INTO conversations (id, project_id, title, created_at, updated_at, usage, "
                     "cli_conversation_id, model_selection, source, session_number, platform) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)"));
    std::optional<std::string> usage;
    std::optional<std::string> selection;
    if (record.usage) usage = stored_json_text(*record.usage);
    if (record.model_selection) selection = stored_json_text(*record.model_selection);
    QV_TRY(row.bind_all(record.id, paths.project_id, stored_text(record.title), record.created_at, record.updated_at,
                        usage, record.cli_conversation_id, selection, record.source, record.session_number,
                        record.platform));
    QV_TRY(row.run());
    // The old messages are cleared first so that none outlives the record being written; the loop
    // then numbers the new ones by their position from 0.
    auto clear = QV_TRY(conn.prepare("DELETE FROM messages WHERE conversation_id = ?1"));
    QV_TRY(clear.bind(1, record.id));
    QV_TRY(clear.run());
    for (std::size_t seq = 0; seq < record.messages.size(); ++seq)
        QV_TRY(upsert_message_row(conn, record.id, paths.project_id, static_cast<std::int64_t>(seq),
                                  record.messages[seq]));
    return ok();
}

Result<std::optional<std::string>> conversation_owner(base::Connection& conn, std::string_view id) {
    // There is no project filter here, so the answer is whichever project holds the id, and an
    // empty value when none does.
    auto query = QV_TRY(conn.prepare("SELECT project_id FROM conversations WHERE id = ?1"));
    QV_TRY(query.bind(1, id));
    if (!QV_TRY(query.step())) return std::optional<std::string>();
    return std::optional(QV_TRY(text_column(query, 0)));
}

// ---- project-level operations --------------------------------------------------------

Result<std::vector<ConversationSummary>> list_conversations(const stdfs::path& root) {
    const ReadScope scope = QV_TRY(read_scope(root));
    std::vector<ConversationSummary> out;
    if (!scope.present) return out;
    const ShownSecrets shown;
    base::Connection conn = QV_TRY(open_conversations_db(scope.paths));
    // The two subqueries are answered from idx_messages_conv_kind_time alone.
    auto rows = QV_TRY_DB(conn.prepare(
        "SELECT c.id, c.title, c.created_at, c.updated_at, "
        "(SELECT COUNT(*) FROM messages m WHERE m.conversation_id = c.id AND m.kind = 'user_prompt'), "
        "c.source, c.session_number, "
        "(SELECT MAX(m.timestamp) FROM messages m WHERE m.conversation_id = c.id AND m.kind = 'user_prompt'), "
        "c.platform FROM conversations c WHERE c.project_id = ?1 ORDER BY c.updated_at DESC"));
    QV_TRY_DB(rows.bind(1, scope.paths.project_id));
    while (QV_TRY_DB(rows.step())) {
        ConversationSummary summary;
        // The targets stand in the order of the SELECT list, so a column added to one must be
        // added at the same place in the other. A conversation without user prompts has a turn
        // count of 0 and no last prompt time, as MAX gives NULL there.
        QV_TRY_DB(read_columns(rows, summary.id, summary.title, summary.created_at, summary.updated_at,
                               summary.turn_count, summary.source, summary.session_number, summary.last_prompt_at,
                               summary.platform));
        summary.title = shown.text(std::move(summary.title));
        out.push_back(std::move(summary));
    }
    return out;
}

Result<std::optional<StoredConversation>> read_conversation(const stdfs::path& root, std::string_view id) {
    // The id is checked before any path or database work. A refused id is an error, which keeps it
    // distinct from the empty value that means the conversation was not found.
    QV_TRY(plain_file_name(id));
    const ReadScope scope = QV_TRY(read_scope(root));
    if (!scope.present) return std::optional<StoredConversation>();
    base::Connection conn = QV_TRY(open_conversations_db(scope.paths));
    // One read transaction: the revision answered is the one of the messages answered.
    auto tx = QV_TRY_DB(base::Transaction::begin(conn, base::TransactionKind::Deferred));
    auto row = QV_TRY_DB(read_conversation_row(conn, id, scope.paths.project_id));
    if (!row) return std::optional<StoredConversation>();
    const ShownSecrets shown;
    StoredConversation record;
    record.id = std::string(id);
    record.title = shown.text(std::move(row->title));
    record.created_at = std::move(row->created_at);
    record.updated_at = std::move(row->updated_at);
    if (row->usage) record.usage = QV_TRY(parse_stored_json(*row->usage, shown));
    record.cli_conversation_id = std::move(row->cli_conversation_id);
    if (row->model_selection) record.model_selection = QV_TRY(parse_stored_json(*row->model_selection, shown));
    record.source = std::move(row->source);
    record.session_number = row->session_number;
    record.platform = std::move(row->platform);
    auto payloads = QV_TRY_DB(conn.prepare("SELECT payload FROM messages WHERE conversation_id = ?1 ORDER BY seq"));
    QV_TRY_DB(payloads.bind(1, id));
    // A payload that cannot be parsed fails the whole read, rather than giving a conversation with
    // a message silently left out.
    while (QV_TRY_DB(payloads.step()))
        record.messages.push_back(QV_TRY(parse_stored_json(QV_TRY_DB(text_column(payloads, 0)), shown)));
    record.revision = QV_TRY_DB(stored_revision(conn, id, scope.paths.project_id));
    QV_TRY_DB(tx.commit());
    return std::optional(std::move(record));
}

Result<StoredConversation> save_conversation(const stdfs::path& root, std::string_view id, ConversationInput input) {
    const ConversationPaths paths = QV_TRY(conversations_db_path(root));
    QV_TRY(plain_file_name(id));
    base::Connection conn = QV_TRY(open_conversations_db(paths));
    const std::string now = now_millis_text();
    // Immediate takes SQLite's write lock at the start, so no other writer can change the
    // revision, the owner or the session counter between the checks and the writes that rely on
    // them.
    auto tx = QV_TRY_DB(base::Transaction::begin(conn, base::TransactionKind::Immediate));
    SaveValues values = QV_TRY(save_in_transaction(conn, paths, id, input, now));
    QV_TRY_DB(tx.commit());

    // The answer is put together from the input and the settled values without reading the row
    // back, so its messages include any that had no id and were not stored. The input can be moved
    // from only now, because the save above reads it.
    StoredConversation saved;
    saved.id = std::string(id);
    saved.title = std::move(input.title);
    saved.created_at = std::move(values.created_at);
    saved.updated_at = std::move(values.updated_at);
    saved.messages = std::move(input.messages);
    saved.usage = std::move(input.usage);
    saved.cli_conversation_id = std::move(values.cli_conversation_id);
    saved.model_selection = std::move(input.model_selection);
    saved.source = std::move(values.source);
    saved.session_number = values.session_number;
    saved.platform = std::move(values.platform);
    saved.revision = values.revision;
    return saved;
}

Result<std::optional<std::string>> read_conversation_title(const stdfs::path& root, std::string_view id) {
    QV_TRY(plain_file_name(id));
    const ReadScope scope = QV_TRY(read_scope(root));
    if (!scope.present) return std::optional<std::string>();
    base::Connection conn = QV_TRY(open_conversations_db(scope.paths));
    return ShownSecrets().text(QV_TRY_DB(read_title_row(conn, id, scope.paths.project_id)));
}

Result<std::int64_t> read_session_counter(const stdfs::path& root) {
    const ReadScope scope = QV_TRY(read_scope(root));
    if (!scope.present) return 1;
    base::Connection conn = QV_TRY(open_conversations_db(scope.paths));
    // A project that has no row yet also answers 1, the lowest value set_session_counter stores.
    return QV_TRY_DB(read_next_session_number(conn, scope.paths.project_id)).value_or(1);
}

Result<std::int64_t> set_session_counter(const stdfs::path& root, std::int64_t n) {
    const ConversationPaths paths = QV_TRY(conversations_db_path(root));
    base::Connection conn = QV_TRY(open_conversations_db(paths));
    // Zero and negative input are raised to 1, so -5 stores 1. The answer is the stored value,
    // which lets the caller see the change.
    const std::int64_t value = std::max<std::int64_t>(n, 1);
    // The UPDATE below matches nothing for a project without a row, so the row is created first.
    QV_TRY_DB(upsert_project_row(paths, conn, now_millis_text()));
    auto set = QV_TRY_DB(conn.prepare("UPDATE projects SET next_session_number = ?2 WHERE id = ?1"));
    QV_TRY_DB(set.bind_all(paths.project_id, value));
    QV_TRY_DB(set.run());
    return value;
}

Result<bool> delete_conversation(const stdfs::path& root, std::string_view id) {
    const ConversationPaths paths = QV_TRY(conversations_db_path(root));
    QV_TRY(plain_file_name(id));
    if (!QV_TRY(conversation_data_present(paths))) return false;
    base::Connection conn = QV_TRY(open_conversations_db(paths));
    auto tx = QV_TRY_DB(base::Transaction::begin(conn, base::TransactionKind::Deferred));
    // This delete and the two after it share the transaction, so the tasks, the spawns and the
    // conversation go together or not at all.
    auto tasks = QV_TRY_DB(conn.prepare("DELETE FROM agent_tasks WHERE conversation_id = ?1 AND project_id = ?2"));
    QV_TRY_DB(tasks.bind_all(id, paths.project_id));
    QV_TRY_DB(tasks.run());
    // A spawn names its conversation itself; one filed under a task of another
    // conversation goes with the conversation it names.
    auto spawns = QV_TRY_DB(conn.prepare("DELETE FROM agent_spawns WHERE conversation_id = ?1 AND project_id = ?2"));
    QV_TRY_DB(spawns.bind_all(id, paths.project_id));
    QV_TRY_DB(spawns.run());
    auto conversation = QV_TRY_DB(conn.prepare("DELETE FROM conversations WHERE id = ?1 AND project_id = ?2"));
    QV_TRY_DB(conversation.bind_all(id, paths.project_id));
    const std::int64_t removed = QV_TRY_DB(conversation.run());
    QV_TRY_DB(tx.commit());
    // Only the conversation row decides the answer: tasks or spawns filed under the id may have
    // been deleted even when this is false.
    return removed > 0;
}

Result<std::int64_t> count_imported_conversations(const stdfs::path& root) {
    const ReadScope scope = QV_TRY(read_scope(root));
    if (!scope.present) return 0;
    base::Connection conn = QV_TRY(open_conversations_db(scope.paths));
    return QV_TRY_DB(count_query(conn, "SELECT COUNT(*) FROM conversations WHERE project_id = ?1 AND source = ?2",
                                 scope.paths.project_id, kImportedSource));
}

Result<std::int64_t> delete_imported_conversations(const stdfs::path& root) {
    const ReadScope scope = QV_TRY(read_scope(root));
    if (!scope.present) return 0;
    base::Connection conn = QV_TRY(open_conversations_db(scope.paths));
    // A row without a source stays, because NULL equals nothing in an SQL comparison.
    auto remove = QV_TRY_DB(conn.prepare("DELETE FROM conversations WHERE project_id = ?1 AND source = ?2"));
    QV_TRY_DB(remove.bind_all(scope.paths.project_id, kImportedSource));
    return QV_TRY_DB(remove.run());
}

}  // namespace quorvane::server
