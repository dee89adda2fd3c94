#include "quorvane/server/conversations/rows.hpp"

#include <sqlite3.h>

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
    if (col < 0 || col >= row.column_count())
        return fail(Error::Kind::Database, "Invalid column index: " + std::to_string(col));
    return sqlite3_column_type(row.raw(), col);
}

Error wrong_class(const base::Statement& row, int col, int type) {
    return Error(Error::Kind::Database, "Invalid column type " + std::string(storage_class_name(type)) +
                                            " at index: " + std::to_string(col) + ", name: " + row.column_name(col));
}

// Checks the parameters, binds them in order and steps once.
template <typename... Params>
Result<bool> step_once(base::Statement& statement, const Params&... params) {
    QV_TRY(check_parameter_count(statement, static_cast<int>(sizeof...(Params))));
    QV_TRY(statement.bind_all(params...));
    return statement.step();
}

}  // namespace

Result<std::string> text_column(const base::Statement& row, int col) {
    const int type = QV_TRY(storage_class(row, col));
    if (type != SQLITE_TEXT) return std::unexpected(wrong_class(row, col, type));
    return row.column_text(col);
}

Result<std::optional<std::string>> optional_text_column(const base::Statement& row, int col) {
    const int type = QV_TRY(storage_class(row, col));
    if (type == SQLITE_NULL) return std::optional<std::string>();
    if (type != SQLITE_TEXT) return std::unexpected(wrong_class(row, col, type));
    return std::optional(row.column_text(col));
}

Result<std::int64_t> integer_column(const base::Statement& row, int col) {
    const int type = QV_TRY(storage_class(row, col));
    if (type != SQLITE_INTEGER) return std::unexpected(wrong_class(row, col, type));
    return row.column_int64(col);
}

Result<std::optional<std::int64_t>> optional_integer_column(const base::Statement& row, int col) {
    const int type = QV_TRY(storage_class(row, col));
    if (type == SQLITE_NULL) return std::optional<std::int64_t>();
    if (type != SQLITE_INTEGER) return std::unexpected(wrong_class(row, col, type));
    return std::optional(row.column_int64(col));
}

Result<bool> flag_column(const base::Statement& row, int col) { return QV_TRY(integer_column(row, col)) != 0; }

Result<std::optional<double>> optional_real_column(const base::Statement& row, int col) {
    const int type = QV_TRY(storage_class(row, col));
    if (type == SQLITE_NULL) return std::optional<double>();
    if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) return std::unexpected(wrong_class(row, col, type));
    return std::optional(row.column_double(col));
}

Status check_parameter_count(const base::Statement& statement, int count) {
    const int needed = sqlite3_bind_parameter_count(statement.raw());
    if (needed != count)
        return fail(Error::Kind::Database, "Wrong number of parameters passed to query. Got " + std::to_string(count) +
                                               ", needed " + std::to_string(needed));
    return ok();
}

Result<std::optional<std::string>> read_meta_value(base::Connection& conn, std::string_view key) {
    auto row = QV_TRY(conn.prepare("SELECT value FROM meta WHERE key = ?1"));
    if (!QV_TRY(step_once(row, key))) return std::optional<std::string>();
    return std::optional(QV_TRY(text_column(row, 0)));
}

Result<bool> project_row_exists(base::Connection& conn, std::string_view project_id) {
    auto row = QV_TRY(conn.prepare("SELECT EXISTS(SELECT 1 FROM projects WHERE id = ?1)"));
    if (!QV_TRY(step_once(row, project_id))) return false;
    return flag_column(row, 0);
}

Result<std::optional<std::string>> read_title_row(base::Connection& conn, std::string_view id,
                                                  std::string_view project_id) {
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
    auto row = QV_TRY(conn.prepare(
        "SELECT title, created_at, updated_at, usage, cli_conversation_id, model_selection, source, session_number, "
        "platform FROM conversations WHERE id = ?1 AND project_id = ?2"));
    if (!QV_TRY(step_once(row, id, project_id))) return std::optional<ConversationRow>();
    ConversationRow out;
    out.title = QV_TRY(text_column(row, 0));
    out.created_at = QV_TRY(text_column(row, 1));
    out.updated_at = QV_TRY(text_column(row, 2));
    out.usage = QV_TRY(optional_text_column(row, 3));
    out.cli_conversation_id = QV_TRY(optional_text_column(row, 4));
    out.model_selection = QV_TRY(optional_text_column(row, 5));
    out.source = QV_TRY(optional_text_column(row, 6));
    out.session_number = QV_TRY(optional_integer_column(row, 7));
    out.platform = QV_TRY(text_column(row, 8));
    return std::optional(std::move(out));
}

Result<std::optional<KeptValues>> read_kept_values(base::Connection& conn, std::string_view id,
                                                   std::string_view project_id) {
    auto row = QV_TRY(conn.prepare(
        "SELECT created_at, cli_conversation_id, source, session_number, platform FROM conversations "
        "WHERE id = ?1 AND project_id = ?2"));
    if (!QV_TRY(step_once(row, id, project_id))) return std::optional<KeptValues>();
    KeptValues out;
    out.created_at = QV_TRY(text_column(row, 0));
    out.cli_conversation_id = QV_TRY(optional_text_column(row, 1));
    out.source = QV_TRY(optional_text_column(row, 2));
    out.session_number = QV_TRY(optional_integer_column(row, 3));
    out.platform = QV_TRY(text_column(row, 4));
    return std::optional(std::move(out));
}

Result<std::optional<MessageWithConversation>> read_message_with_conversation(base::Connection& conn,
                                                                              std::string_view message_id,
                                                                              std::string_view project_id) {
    auto row = QV_TRY(conn.prepare(
        "SELECT m.payload, m.kind, m.timestamp, m.conversation_id, c.title, c.model_selection FROM messages m "
        "JOIN conversations c ON c.id = m.conversation_id WHERE m.id = ?1 AND m.project_id = ?2"));
    if (!QV_TRY(step_once(row, message_id, project_id))) return std::optional<MessageWithConversation>();
    MessageWithConversation out;
    out.payload = QV_TRY(text_column(row, 0));
    out.kind = QV_TRY(optional_text_column(row, 1));
    out.timestamp = QV_TRY(optional_integer_column(row, 2));
    out.conversation_id = QV_TRY(text_column(row, 3));
    out.title = QV_TRY(text_column(row, 4));
    out.model_selection = QV_TRY(optional_text_column(row, 5));
    return std::optional(std::move(out));
}

Result<std::optional<IngestRun>> read_last_ingest_run(base::Connection& conn, std::string_view project_id) {
    auto row = QV_TRY(conn.prepare(
        "SELECT id, status, total, done, slept, skipped, failed, created, updated, error, started_at, finished_at, "
        "last_title, input_tokens, output_tokens, cost_usd, protected FROM memory_ingest_runs WHERE project_id = ?1 "
        "ORDER BY started_at DESC, id DESC LIMIT 1"));
    if (!QV_TRY(step_once(row, project_id))) return std::optional<IngestRun>();
    IngestRun run;
    run.id = QV_TRY(text_column(row, 0));
    run.status = QV_TRY(text_column(row, 1));
    run.total = QV_TRY(integer_column(row, 2));
    run.done = QV_TRY(integer_column(row, 3));
    run.slept = QV_TRY(integer_column(row, 4));
    run.skipped = QV_TRY(integer_column(row, 5));
    run.failed = QV_TRY(integer_column(row, 6));
    run.created = QV_TRY(integer_column(row, 7));
    run.updated = QV_TRY(integer_column(row, 8));
    run.error = QV_TRY(optional_text_column(row, 9));
    run.started_at_ms = QV_TRY(integer_column(row, 10));
    run.finished_at_ms = QV_TRY(optional_integer_column(row, 11));
    run.last_title = QV_TRY(optional_text_column(row, 12));
    run.input_tokens = QV_TRY(integer_column(row, 13));
    run.output_tokens = QV_TRY(integer_column(row, 14));
    run.cost_usd = QV_TRY(optional_real_column(row, 15));
    run.protected_count = QV_TRY(integer_column(row, 16));
    return std::optional(std::move(run));
}

std::string cut_text(std::string_view text, std::size_t limit) {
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
        for (auto& name : sources.native_remembered()) names.insert(std::move(name));
    }
    if (sources.custom_tools) {
        if (auto tools = sources.custom_tools(folder)) {
            for (auto& tool : *tools) {
                if (tool.remember) names.insert(std::move(tool.name));
            }
        }
    }
    return names;
}

}  // namespace quorvane::server
