/*
 * Reads rows of the conversation database into C++ values and refuses a value whose SQLite storage
 * class does not fit, where SQLite itself would convert it silently. The query functions prepare a
 * statement, let step_once check, bind and step it, then read the columns into a value or struct
 * by position. Where a query returns an optional, no row gives an empty one, while a wrong type or
 * a database failure gives an error. Two helpers at the end cut long text and gather the names of
 * remembered tools.
 */
#include "quorvane/server/conversations/rows.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <initializer_list>

#include "quorvane/base/text.hpp"

namespace quorvane::server {

namespace {

std::string_view storage_class_name(int type) {
    switch (type) {
        case SQLITE_INTEGER: return "Integer";
        case SQLITE_FLOAT: return "Real";
        case SQLITE_TEXT: return "Text";
        case SQLITE_BLOB: return "Blob";
        default: return "Null";
    }
}

// The storage class of a column of the current row, or the error for a
// column outside the row.
Result<int> storage_class(const base::Statement& row, int col) {
    // SQLite leaves the result for a column outside the row undefined, so the index is tested
    // first.
    if (col < 0 || col >= row.column_count())
        return fail(Error::Kind::Database, "Invalid column index: " + std::to_string(col));
    // Must be asked before the value is read: after a sqlite3_column_* call has converted a value,
    // the reported type is undefined.
    return sqlite3_column_type(row.raw(), col);
}

// Names the class that was found: a text in column 3 named `total` gives "Invalid column type Text
// at index: 3, name: total".
Error wrong_class(const base::Statement& row, int col, int type) {
    return Error(Error::Kind::Database, "Invalid column type " + std::string(storage_class_name(type)) +
                                            " at index: " + std::to_string(col) + ", name: " + row.column_name(col));
}

// The column's value when its storage class is one of `classes`.
template <typename Value>
Result<Value> typed(const base::Statement& row, int col, std::initializer_list<int> classes,
                    Value (base::Statement::*read)(int) const) {
    // The class is settled before `read` runs, because SQLite's own readers would turn the text
    // '12abc' into the integer 12 or a NULL into 0.
    const int type = QV_TRY(storage_class(row, col));
    if (std::find(classes.begin(), classes.end(), type) == classes.end())
        return std::unexpected(wrong_class(row, col, type));
    return (row.*read)(col);
}

// None for a NULL, else as `typed`.
template <typename Value>
Result<std::optional<Value>> typed_or_null(const base::Statement& row, int col, std::initializer_list<int> classes,
                                           Value (base::Statement::*read)(int) const) {
    // NULL is handled first, as `typed` would reject it: SQLITE_NULL is in none of the class lists
    // passed here.
    if (QV_TRY(storage_class(row, col)) == SQLITE_NULL) return std::optional<Value>();
    return std::optional<Value>(QV_TRY(typed(row, col, classes, read)));
}

// Checks the parameters, binds them in order and steps once.
template <typename... Params>
Result<bool> step_once(base::Statement& statement, const Params&... params) {
    // SQLite treats a parameter that was never bound as NULL, and `= NULL` matches no row, so a
    // missing argument would look like a missing record.
    QV_TRY(check_parameter_count(statement, static_cast<int>(sizeof...(Params))));
    QV_TRY(statement.bind_all(params...));
    // True leaves the statement standing on its first row, ready for the column readers; false
    // means there is no row.
    return statement.step();
}

}  // namespace

Result<std::string> text_column(const base::Statement& row, int col) {
    return typed(row, col, {SQLITE_TEXT}, &base::Statement::column_text);
}

Result<std::optional<std::string>> optional_text_column(const base::Statement& row, int col) {
    return typed_or_null(row, col, {SQLITE_TEXT}, &base::Statement::column_text);
}

Result<std::int64_t> integer_column(const base::Statement& row, int col) {
    return typed(row, col, {SQLITE_INTEGER}, &base::Statement::column_int64);
}

Result<std::optional<std::int64_t>> optional_integer_column(const base::Statement& row, int col) {
    return typed_or_null(row, col, {SQLITE_INTEGER}, &base::Statement::column_int64);
}

// Any number but 0 is true. A NULL is an error here, not false.
Result<bool> flag_column(const base::Statement& row, int col) { return QV_TRY(integer_column(row, col)) != 0; }

Result<std::optional<double>> optional_real_column(const base::Statement& row, int col) {
    // An integer is accepted too and comes out as a double, 3 as 3.0; a text stays an error.
    return typed_or_null(row, col, {SQLITE_INTEGER, SQLITE_FLOAT}, &base::Statement::column_double);
}

namespace {

// Stores a column reader's value into its member.
template <typename T>
Status store(Result<T> value, T& out) {
    // On an error `out` keeps the value it had.
    if (!value) return std::unexpected(std::move(value.error()));
    out = std::move(*value);
    return ok();
}

}  // namespace

// The target's type picks the overload, so changing a struct member from a plain string to an
// optional one also changes whether NULL is accepted.
Status read_column(const base::Statement& row, int col, std::string& out) { return store(text_column(row, col), out); }
Status read_column(const base::Statement& row, int col, std::optional<std::string>& out) {
    return store(optional_text_column(row, col), out);
}
Status read_column(const base::Statement& row, int col, std::int64_t& out) {
    return store(integer_column(row, col), out);
}
Status read_column(const base::Statement& row, int col, std::optional<std::int64_t>& out) {
    return store(optional_integer_column(row, col), out);
}
Status read_column(const base::Statement& row, int col, bool& out) { return store(flag_column(row, col), out); }
Status read_column(const base::Statement& row, int col, std::optional<double>& out) {
    return store(optional_real_column(row, col), out);
}

Status check_parameter_count(const base::Statement& statement, int count) {
    // SQLite returns the highest parameter number, so `?1` used twice in a statement counts once.
    const int needed = sqlite3_bind_parameter_count(statement.raw());
    if (needed != count)
        return fail(Error::Kind::Database, "Wrong number of parameters passed to query. Got " + std::to_string(count) +
                                               ", needed " + std::to_string(needed));
    return ok();
}

Result<std::optional<std::string>> read_meta_value(base::Connection& conn, std::string_view key) {
    auto row = QV_TRY(conn.prepare("SELECT value FROM meta WHERE key = ?1"));
    // A key that is absent gives an empty optional, but a key stored with NULL, which the table
    // permits, is an error from text_column.
    if (!QV_TRY(step_once(row, key))) return std::optional<std::string>();
    return std::optional(QV_TRY(text_column(row, 0)));
}

Result<bool> project_row_exists(base::Connection& conn, std::string_view project_id) {
    // EXISTS yields exactly one row holding 0 or 1, so the answer is in the column, not in whether
    // a row came.
    auto row = QV_TRY(conn.prepare("SELECT EXISTS(SELECT 1 FROM projects WHERE id = ?1)"));
    if (!QV_TRY(step_once(row, project_id))) return false;
    return flag_column(row, 0);
}

Result<std::optional<std::string>> read_title_row(base::Connection& conn, std::string_view id,
                                                  std::string_view project_id) {
    // Both ids must match: a conversation of another project reads as absent.
    auto row = QV_TRY(conn.prepare("SELECT title FROM conversations WHERE id = ?1 AND project_id = ?2"));
    if (!QV_TRY(step_once(row, id, project_id))) return std::optional<std::string>();
    return std::optional(QV_TRY(text_column(row, 0)));
}

Result<std::optional<std::int64_t>> read_next_session_number(base::Connection& conn, std::string_view project_id) {
    auto row = QV_TRY(conn.prepare("SELECT next_session_number FROM projects WHERE id = ?1"));
    if (!QV_TRY(step_once(row, project_id))) return std::optional<std::int64_t>();
    return std::optional(QV_TRY(integer_column(row, 0)));
}

Result<std::optional<ConversationRow>> read_conversation_row(base::Connection& conn, std::string_view id,
                                                             std::string_view project_id) {
    // The SELECT list and the arguments of read_columns pair up by position. A column added to one
    // must be added at the same place in the other.
    auto row = QV_TRY(conn.prepare(
        "SELECT title, created_at, updated_at, usage, cli_conversation_id, model_selection, source, session_number, "
        "platform FROM conversations WHERE id = ?1 AND project_id = ?2"));
    if (!QV_TRY(step_once(row, id, project_id))) return std::optional<ConversationRow>();
    ConversationRow out;
    QV_TRY(read_columns(row, out.title, out.created_at, out.updated_at, out.usage, out.cli_conversation_id,
                        out.model_selection, out.source, out.session_number, out.platform));
    return std::optional(std::move(out));
}

Result<std::optional<KeptValues>> read_kept_values(base::Connection& conn, std::string_view id,
                                                   std::string_view project_id) {
    auto row = QV_TRY(
        conn.prepare("SELECT created_at, cli_conversation_id, source, session_number, platform FROM conversations "
                     "WHERE id = ?1 AND project_id = ?2"));
    if (!QV_TRY(step_once(row, id, project_id))) return std::optional<KeptValues>();
    KeptValues out;
    QV_TRY(read_columns(row, out.created_at, out.cli_conversation_id, out.source, out.session_number, out.platform));
    return std::optional(std::move(out));
}

Result<std::optional<MessageWithConversation>> read_message_with_conversation(base::Connection& conn,
                                                                              std::string_view message_id,
                                                                              std::string_view project_id) {
    // The inner join drops a message whose conversation row is gone, so title and model selection
    // belong to an existing conversation.
    auto row = QV_TRY(conn.prepare(
        "SELECT m.payload, m.kind, m.timestamp, m.conversation_id, c.title, c.model_selection FROM messages m "
        "JOIN conversations c ON c.id = m.conversation_id WHERE m.id = ?1 AND m.project_id = ?2"));
    if (!QV_TRY(step_once(row, message_id, project_id))) return std::optional<MessageWithConversation>();
    MessageWithConversation out;
    QV_TRY(
        read_columns(row, out.payload, out.kind, out.timestamp, out.conversation_id, out.title, out.model_selection));
    return std::optional(std::move(out));
}

Result<std::optional<IngestRun>> read_last_ingest_run(base::Connection& conn, std::string_view project_id) {
    // The latest start wins; of two runs started at the same time the larger id is taken, so the
    // choice does not vary.
    auto row = QV_TRY(conn.prepare(
        "SELECT id, status, total, done, slept, skipped, failed, created, updated, error, started_at, finished_at, "
        "last_title, input_tokens, output_tokens, cost_usd, protected FROM memory_ingest_runs WHERE project_id = ?1 "
        "ORDER BY started_at DESC, id DESC LIMIT 1"));
    if (!QV_TRY(step_once(row, project_id))) return std::optional<IngestRun>();
    IngestRun run;
    QV_TRY(read_columns(row, run.id, run.status, run.total, run.done, run.slept, run.skipped, run.failed, run.created,
                        run.updated, run.error, run.started_at_ms, run.finished_at_ms, run.last_title, run.input_tokens,
                        run.output_tokens, run.cost_usd, run.protected_count));
    return std::optional(std::move(run));
}

std::string cut_text(std::string_view text, std::size_t limit) {
    // Characters are counted, not bytes, and the note comes on top of the limit: "remember" with
    // limit 5 gives "remem", a line break and a note that ends in "[cut at 5 of 8 characters]".
    // Text of exactly `limit` characters stays whole.
    const std::size_t count = base::char_count(text);
    if (count <= limit) return std::string(text);
    std::string out(base::truncate_chars(text, limit));
    out += "\n\xe2\x80\xa6 [cut at " + std::to_string(limit) + " of " + std::to_string(count) + " characters]";
    return out;
}

std::set<std::string, std::less<>> remembered_tools(const std::filesystem::path& folder,
                                                    const ToolMemorySources& sources) {
    std::set<std::string, std::less<>> names;
    if (sources.native_remembered) {
        // Either source may be absent; the set merges names that both supply.
        for (auto& name : sources.native_remembered()) names.insert(std::move(name));
    }
    if (sources.custom_tools) {
        // A failure to list the custom tools is passed over, and the native names are still
        // returned.
        if (auto tools = sources.custom_tools(folder)) {
            for (auto& tool : *tools) {
                if (tool.remember) names.insert(std::move(tool.name));
            }
        }
    }
    return names;
}

}  // namespace quorvane::server
