/*
 * Holds the SELECT statements over the agent tables and turns their rows into records. A reader
 * builds its SQL, has `bound` prepare and bind it, and hands the statement to `one_row` or
 * `all_rows`, which step it and call a row function. The record lookups filter by project id,
 * while the owner, event and sequence lookups go by the task or spawn id alone and leave the
 * project check to the caller.
 */
#include "quorvane/server/agents/rows.hpp"

#include <utility>

#include "quorvane/server/conversations/rows.hpp"
#include "quorvane/server/conversations/secret_mask.hpp"

namespace quorvane::server {

namespace {

// Prepares `sql`, checks and binds the parameters in order.
template <typename... Params>
Result<base::Statement> bound(base::Connection& conn, std::string_view sql, const Params&... params) {
    auto statement = QV_TRY(conn.prepare(sql));
    // Compared before binding, so SQL and arguments that have drifted apart end in an error: a
    // text with ?1 and ?2 needs exactly two arguments.
    QV_TRY(check_parameter_count(statement, static_cast<int>(sizeof...(Params))));
    QV_TRY(statement.bind_all(params...));
    return statement;
}

// Takes the statement by value and so owns it while stepping. No rows give an empty vector, and an
// error at a later row discards the rows gathered so far.
template <typename Record, typename ReadRow>
Result<std::vector<Record>> all_rows(base::Statement statement, ReadRow read_row) {
    std::vector<Record> out;
    while (QV_TRY(statement.step())) out.push_back(QV_TRY(read_row(statement)));
    return out;
}

// A missing row is a success with an empty optional, apart from a database error. A second row is
// never looked for; the callers select by an id that is unique in its table, as the store's ON
// CONFLICT clauses require.
template <typename Record, typename ReadRow>
Result<std::optional<Record>> one_row(base::Statement statement, ReadRow read_row) {
    if (!QV_TRY(statement.step())) return std::optional<Record>();
    return std::optional<Record>(QV_TRY(read_row(statement)));
}

// `where` becomes part of the SQL as it stands, so pass fixed text with placeholders and bind the
// values.
std::string select_tasks(std::string_view where) {
    return "SELECT " + std::string(kAgentTaskColumns) + " FROM agent_tasks WHERE " + std::string(where);
}

// The table is aliased, so conditions and orderings passed in name their columns with `s.`.
std::string select_spawns(std::string_view where) {
    return "SELECT " + std::string(kAgentSpawnColumns) + " FROM agent_spawns s WHERE " + std::string(where);
}

// An empty optional means that no row has this id, which callers take as an id still free to use.
Result<std::optional<std::string>> owner(base::Connection& conn, std::string_view sql, std::string_view id) {
    auto query = QV_TRY(bound(conn, sql, id));
    if (!QV_TRY(query.step())) return std::optional<std::string>();
    return std::optional(QV_TRY(text_column(query, 0)));
}

}  // namespace

Result<AgentTaskRecord> read_agent_task_row(const base::Statement& row) {
    AgentTaskRecord task;
    // The fields are filled by position, so their order has to match `kAgentTaskColumns`.
    QV_TRY(read_columns(row, task.task_id, task.conversation_id, task.origin, task.intent, task.status,
                        task.agents_total, task.tokens, task.started_at_ms, task.ended_at_ms));
    return task;
}

Result<AgentSpawnRecord> read_agent_spawn_row(const base::Statement& row) {
    AgentSpawnRecord spawn;
    QV_TRY(read_columns(row, spawn.spawn_id, spawn.task_id, spawn.conversation_id, spawn.agent_type, spawn.label,
                        spawn.brief, spawn.report, spawn.status, spawn.tokens, spawn.dropped_events, spawn.source,
                        spawn.started_at_ms, spawn.ended_at_ms, spawn.event_count));
    // A record kept before the studio knew a secret it quotes is shown without it.
    const ShownSecrets shown;
    // Masking changes the returned record, not the stored row. Doing it here covers single reads
    // and listings alike.
    spawn.label = shown.text(std::move(spawn.label));
    spawn.brief = shown.text(std::move(spawn.brief));
    spawn.report = shown.text(std::move(spawn.report));
    return spawn;
}

// The payload stays the stored text; `read_agent_spawn` parses it and applies the secrets at that
// point.
Result<StoredSpawnEvent> read_agent_spawn_event_row(const base::Statement& row) {
    StoredSpawnEvent event;
    QV_TRY(read_columns(row, event.id, event.seq, event.event_type, event.tool_id, event.timestamp_ms, event.payload));
    return event;
}

// A task of another project looks the same as a missing one: both give an empty optional.
Result<std::optional<AgentTaskRecord>> read_task_of_project(base::Connection& conn, std::string_view task_id,
                                                            std::string_view project_id) {
    return one_row<AgentTaskRecord>(
        QV_TRY(bound(conn, select_tasks("task_id = ?1 AND project_id = ?2"), task_id, project_id)),
        read_agent_task_row);
}

Result<std::optional<AgentSpawnRecord>> read_spawn_of_project(base::Connection& conn, std::string_view spawn_id,
                                                              std::string_view project_id) {
    return one_row<AgentSpawnRecord>(
        QV_TRY(bound(conn, select_spawns("s.spawn_id = ?1 AND s.project_id = ?2"), spawn_id, project_id)),
        read_agent_spawn_row);
}

// The id breaks ties in start time, which keeps the order stable: spawns `b` and `a` both started
// at 1000 come out as `a`, `b`.
Result<std::vector<AgentSpawnRecord>> read_spawns_of_task(base::Connection& conn, std::string_view task_id,
                                                          std::string_view project_id) {
    return all_rows<AgentSpawnRecord>(
        QV_TRY(bound(conn,
                     select_spawns("s.task_id = ?1 AND s.project_id = ?2 ORDER BY s.started_at ASC, s.spawn_id ASC"),
                     task_id, project_id)),
        read_agent_spawn_row);
}

Result<std::vector<AgentTaskRecord>> read_tasks_of_conversation(base::Connection& conn,
                                                                std::string_view conversation_id,
                                                                std::string_view project_id) {
    return all_rows<AgentTaskRecord>(
        QV_TRY(bound(conn,
                     select_tasks("conversation_id = ?1 AND project_id = ?2 ORDER BY started_at ASC, task_id ASC"),
                     conversation_id, project_id)),
        read_agent_task_row);
}

// Matches the conversation id stored on the spawn itself, without going through its task.
Result<std::vector<AgentSpawnRecord>> read_spawns_of_conversation(base::Connection& conn,
                                                                  std::string_view conversation_id,
                                                                  std::string_view project_id) {
    return all_rows<AgentSpawnRecord>(QV_TRY(bound(conn,
                                                   select_spawns("s.conversation_id = ?1 AND s.project_id = ?2 "
                                                                 "ORDER BY s.started_at ASC, s.spawn_id ASC"),
                                                   conversation_id, project_id)),
                                      read_agent_spawn_row);
}

// Has no project filter, so check first that the spawn belongs to the project, as
// `read_agent_spawn` does.
Result<std::vector<StoredSpawnEvent>> read_spawn_events(base::Connection& conn, std::string_view spawn_id) {
    return all_rows<StoredSpawnEvent>(
        QV_TRY(bound(conn,
                     "SELECT id, seq, event_type, tool_id, timestamp, payload FROM agent_spawn_events "
                     "WHERE spawn_id = ?1 ORDER BY seq ASC",
                     spawn_id)),
        read_agent_spawn_event_row);
}

// Searches across projects on purpose: ids are unique over the whole table, so a write must learn
// when another project holds the id.
Result<std::optional<std::string>> agent_task_owner(base::Connection& conn, std::string_view task_id) {
    return owner(conn, "SELECT project_id FROM agent_tasks WHERE task_id = ?1", task_id);
}

Result<std::optional<std::string>> agent_spawn_owner(base::Connection& conn, std::string_view spawn_id) {
    return owner(conn, "SELECT project_id FROM agent_spawns WHERE spawn_id = ?1", spawn_id);
}

// Gives 0 for a spawn without events, so the first one stored gets 1. The aggregate yields a row
// even then, which is why the result of `step` is not tested.
Result<std::int64_t> last_event_seq(base::Connection& conn, std::string_view spawn_id) {
    auto query =
        QV_TRY(bound(conn, "SELECT COALESCE(MAX(seq), 0) FROM agent_spawn_events WHERE spawn_id = ?1", spawn_id));
    QV_TRY(query.step());
    return integer_column(query, 0);
}

}  // namespace quorvane::server
