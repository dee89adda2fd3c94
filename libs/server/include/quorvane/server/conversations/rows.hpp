#pragma once
// The row readers of the conversation store: each turns the one row that a
// store query returns into typed values, and two text helpers that the
// store and the memory features share.
//
//   auto kept = QV_TRY(read_kept_values(conn, id, project_id));   // none: no such row
//
// Column types are strict: a value of another storage class (a NULL where a
// text is due, a text where a whole number is due) or a column outside the row
// is a database error, never a guessed default. Errors are the base layer's
// (Error::Kind::Database); the store reports them as "conversations db: {}".
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/base/error.hpp"
#include "quorvane/base/sqlite.hpp"
#include "quorvane/server/common/row_columns.hpp"
#include "quorvane/server/conversations/records.hpp"

namespace quorvane::server {

// ---- typed columns of the current row ------------------------------------------------
Result<std::string> text_column(const base::Statement& row, int col);
Result<std::optional<std::string>> optional_text_column(const base::Statement& row, int col);
Result<std::int64_t> integer_column(const base::Statement& row, int col);
Result<std::optional<std::int64_t>> optional_integer_column(const base::Statement& row, int col);
// An INTEGER, true when not 0.
Result<bool> flag_column(const base::Statement& row, int col);
// NULL, an INTEGER (as a real) or a REAL.
Result<std::optional<double>> optional_real_column(const base::Statement& row, int col);

// ---- one row into a record -----------------------------------------------------------
// Reads the current row into the members named, column 0 into the first, each by
// the strict reader of its type above (std::string, std::optional<std::string>,
// std::int64_t, std::optional<std::int64_t>, bool, std::optional<double>); the
// first column that fails stops the read with its error.
//
//   QV_TRY(read_columns(row, task.task_id, task.intent, task.tokens));   // columns 0, 1, 2
Status read_column(const base::Statement& row, int col, std::string& out);
Status read_column(const base::Statement& row, int col, std::optional<std::string>& out);
Status read_column(const base::Statement& row, int col, std::int64_t& out);
Status read_column(const base::Statement& row, int col, std::optional<std::int64_t>& out);
Status read_column(const base::Statement& row, int col, bool& out);
Status read_column(const base::Statement& row, int col, std::optional<double>& out);

template <typename... Members>
Status read_columns(const base::Statement& row, Members&... members) {
    return read_columns_from(
        0, [&](int col, auto& member) { return read_column(row, col, member); }, members...);
}

// Refuses a statement whose number of parameters is not `count`.
Status check_parameter_count(const base::Statement& statement, int count);

// ---- the single-row queries ---------------------------------------------------------

// SELECT value FROM meta WHERE key = ?1
Result<std::optional<std::string>> read_meta_value(base::Connection& conn, std::string_view key);
// SELECT EXISTS(SELECT 1 FROM projects WHERE id = ?1)
Result<bool> project_row_exists(base::Connection& conn, std::string_view project_id);
// SELECT title FROM conversations WHERE id = ?1 AND project_id = ?2
Result<std::optional<std::string>> read_title_row(base::Connection& conn, std::string_view id,
                                                  std::string_view project_id);
// SELECT next_session_number FROM projects WHERE id = ?1
Result<std::optional<std::int64_t>> read_next_session_number(base::Connection& conn, std::string_view project_id);

// The nine stored values of one conversation of a project.
struct ConversationRow {
    std::string title;
    std::string created_at;
    std::string updated_at;
    std::optional<std::string> usage;  // JSON text
    std::optional<std::string> cli_conversation_id;
    std::optional<std::string> model_selection;  // JSON text
    std::optional<std::string> source;
    std::optional<std::int64_t> session_number;
    std::string platform;
};
Result<std::optional<ConversationRow>> read_conversation_row(base::Connection& conn, std::string_view id,
                                                             std::string_view project_id);

// The five values that a later save of a conversation keeps.
struct KeptValues {
    std::string created_at;
    std::optional<std::string> cli_conversation_id;
    std::optional<std::string> source;
    std::optional<std::int64_t> session_number;
    std::string platform;
};
Result<std::optional<KeptValues>> read_kept_values(base::Connection& conn, std::string_view id,
                                                   std::string_view project_id);

// One message of a project with its conversation's title and model selection.
struct MessageWithConversation {
    std::string payload;
    std::optional<std::string> kind;
    std::optional<std::int64_t> timestamp;
    std::string conversation_id;
    std::string title;
    std::optional<std::string> model_selection;
};
Result<std::optional<MessageWithConversation>> read_message_with_conversation(base::Connection& conn,
                                                                              std::string_view message_id,
                                                                              std::string_view project_id);

// The latest memory-ingest run of a project (ORDER BY started_at DESC, id DESC).
Result<std::optional<IngestRun>> read_last_ingest_run(base::Connection& conn, std::string_view project_id);

// ---- text helpers ---------------------------------------------------------------------

// The text itself when it has at most `limit` characters (code points);
// otherwise its first `limit` characters, a line feed and
// "… [cut at {limit} of {count} characters]". Never splits a character.
std::string cut_text(std::string_view text, std::size_t limit);

// What the set of remembered tools is made from, given by the tool settings'
// owners: the `remembered` list of the native tool switches (agent-tools.json),
// and the custom tools of a folder (the user's and the folder's own) with
// their `remember` mark. Either may be left empty; it then adds nothing.
struct ToolMemorySources {
    struct CustomTool {
        std::string name;
        bool remember = false;
    };
    std::function<std::vector<std::string>()> native_remembered;
    std::function<Result<std::vector<CustomTool>>(const std::filesystem::path& folder)> custom_tools;
};

// The names of the tools whose calls are remembered for `folder`: the native
// remembered names and the custom tools marked `remember`. Custom tools that
// cannot be loaded are left out (the native names stay).
std::set<std::string, std::less<>> remembered_tools(const std::filesystem::path& folder,
                                                    const ToolMemorySources& sources);

}  // namespace quorvane::server
