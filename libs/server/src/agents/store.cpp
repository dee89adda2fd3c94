/*
 * Stores agent tasks, their spawns and the spawns' events in the conversations database, scoped to
 * the project in `ConversationPaths`. The recording, appending and closing functions check the
 * ids, open the database and work inside one immediate transaction that is committed last, so an
 * error on the way returns without a commit. Readers first ask whether there is any conversation
 * data and return an empty result if not. The two conversation listings are readers that may also
 * write, since they mark running records that nobody claims as interrupted.
 */
#include "quorvane/server/agents/store.hpp"

#include <algorithm>
#include <utility>

#include "quorvane/base/text.hpp"
#include "quorvane/server/agents/rows.hpp"

namespace quorvane::server {

namespace {

// Names the id but not the project that holds it.
Error taken_elsewhere(std::string_view what, std::string_view id) {
    return Error(Error::Kind::Conflict,
                 std::string(what) + " " + base::debug_quoted(id) + " belongs to another project");
}

// The opened database for a reader, or none when there is nothing to read.
Result<std::optional<base::Connection>> open_for_reading(const ConversationPaths& paths) {
    // Asked before opening, so that a read for a project without conversation data ends here and
    // opens no database.
    if (!QV_TRY(conversation_data_present(paths))) return std::optional<base::Connection>();
    return std::optional(QV_TRY(open_conversations_db(paths)));
}

// The first spawn of a task creates its row as running, with the spawn's start time. Later spawns
// change nothing but a missing intent: if the stored intent is null, "tidy tests" fills it, and a
// later "other" is ignored. Status is left alone, so a spawn recorded after the task was closed
// does not reopen it.
Status upsert_task(base::Connection& conn, const ConversationPaths& paths, const AgentSpawnInput& input) {
    // The project condition on the update is the second guard: the owner was
    // checked in this transaction already.
    auto task = QV_TRY(conn.prepare(
        "INSERT INTO agent_tasks (task_id, conversation_id, project_id, origin, intent, status, started_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, 'running', ?6) "
        "ON CONFLICT(task_id) DO UPDATE SET intent = COALESCE(agent_tasks.intent, excluded.intent) "
        "WHERE agent_tasks.project_id = excluded.project_id"));
    QV_TRY(task.bind_all(input.task.task_id, input.conversation_id, paths.project_id,
                         input.task.origin.value_or(std::string(kUnknownOrigin)), input.task.intent,
                         input.started_at_ms));
    QV_TRY(task.run());
    return ok();
}

// A repeated spawn refreshes its description, and here the new value wins, the reverse of the
// task's intent: label "A" followed by null stays "A", followed by "B" becomes "B". The agent type
// is replaced outright, while task, conversation, status and start time keep their first values.
Status upsert_spawn(base::Connection& conn, const ConversationPaths& paths, const AgentSpawnInput& input) {
    auto spawn = QV_TRY(conn.prepare(
        "INSERT INTO agent_spawns (spawn_id, task_id, conversation_id, project_id, agent_type, label, brief, status, "
        "source, started_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'running', ?8, ?9) "
        "ON CONFLICT(spawn_id) DO UPDATE SET agent_type = excluded.agent_type, "
        "label = COALESCE(excluded.label, agent_spawns.label), brief = COALESCE(excluded.brief, agent_spawns.brief), "
        "source = COALESCE(excluded.source, agent_spawns.source) "
        "WHERE agent_spawns.project_id = excluded.project_id"));
    QV_TRY(spawn.bind_all(input.spawn_id, input.task.task_id, input.conversation_id, paths.project_id, input.agent_type,
                          stored_text(input.label), stored_text(input.brief), input.source, input.started_at_ms));
    QV_TRY(spawn.run());
    return ok();
}

// The answer is whether a row came back, so `step` is returned directly.
Result<bool> spawn_of_project_exists(base::Connection& conn, std::string_view spawn_id, std::string_view project_id) {
    auto query = QV_TRY(conn.prepare("SELECT 1 FROM agent_spawns WHERE spawn_id = ?1 AND project_id = ?2"));
    QV_TRY(query.bind_all(spawn_id, project_id));
    return query.step();
}

// The caller picks `seq` and must do so in the transaction that read the last one; otherwise two
// writers could give the same number to different events.
Status insert_event(base::Connection& conn, std::string_view spawn_id, std::int64_t seq,
                    const AgentSpawnEventInput& event) {
    auto insert =
        QV_TRY(conn.prepare("INSERT INTO agent_spawn_events (spawn_id, seq, event_type, tool_id, timestamp, payload) "
                            "VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
    QV_TRY(insert.bind_all(spawn_id, seq, event.event_type, event.tool_id, event.timestamp_ms,
                           stored_json_text(event.payload)));
    QV_TRY(insert.run());
    return ok();
}

// An empty list makes nothing live, so a listing without a held runner then interrupts whatever is
// still running.
bool is_live(const std::vector<std::string>& live, std::string_view id) {
    return std::find(live.begin(), live.end(), id) != live.end();
}

// Marks a task of the conversation and its running spawns of the same
// conversation interrupted; each statement commits on its own.
Status sweep_task(base::Connection& conn, const ConversationPaths& paths, std::string_view conversation_id,
                  std::string_view task_id, std::int64_t now_ms) {
    // The test for 'running' in the UPDATE, not the earlier read, is what protects a task closed
    // in the meantime.
    auto task =
        QV_TRY(conn.prepare("UPDATE agent_tasks SET status = 'interrupted', ended_at = ?2 "
                            "WHERE task_id = ?1 AND project_id = ?3 AND conversation_id = ?4 AND status = 'running'"));
    QV_TRY(task.bind_all(task_id, now_ms, paths.project_id, conversation_id));
    QV_TRY(task.run());
    // Running spawns are found by their task id and go along with the task; the live list is not
    // consulted for them.
    auto spawns =
        QV_TRY(conn.prepare("UPDATE agent_spawns SET status = 'interrupted', ended_at = ?2 "
                            "WHERE task_id = ?1 AND project_id = ?3 AND conversation_id = ?4 AND status = 'running'"));
    QV_TRY(spawns.bind_all(task_id, now_ms, paths.project_id, conversation_id));
    QV_TRY(spawns.run());
    return ok();
}

// Touches this one spawn and leaves its task as it is, even if no other spawn of the task is
// running.
Status sweep_spawn(base::Connection& conn, const ConversationPaths& paths, std::string_view conversation_id,
                   std::string_view spawn_id, std::int64_t now_ms) {
    auto spawn =
        QV_TRY(conn.prepare("UPDATE agent_spawns SET status = 'interrupted', ended_at = ?2 "
                            "WHERE spawn_id = ?1 AND project_id = ?3 AND conversation_id = ?4 AND status = 'running'"));
    QV_TRY(spawn.bind_all(spawn_id, now_ms, paths.project_id, conversation_id));
    QV_TRY(spawn.run());
    return ok();
}

// Reads the conversation's records, sweeps the running ones that are not live
// and, when it swept any, reads them again so the answer is what is stored
// (a close that came in between keeps its own status).
template <typename Record, typename Read, typename IdOf, typename Sweep>
Result<std::vector<Record>> list_and_sweep(const ConversationPaths& paths, std::string_view conversation_id,
                                           const std::vector<std::string>& live, bool run_held, Read read, IdOf id_of,
                                           Sweep sweep) {
    auto conn = QV_TRY(open_for_reading(paths));
    if (!conn) return std::vector<Record>();
    std::vector<Record> records = QV_TRY_DB(read(*conn, conversation_id, paths.project_id));
    // The live ids come from one caller and cannot speak for a runner held for another, so nothing
    // is judged abandoned while one is held.
    if (run_held) return records;
    bool swept = false;
    for (const Record& record : records) {
        // Of three records, one done, one running and live, one running and unnamed, just the
        // third is swept.
        if (record.status != kAgentRunning || is_live(live, id_of(record))) continue;
        QV_TRY_DB(sweep(*conn, paths, conversation_id, id_of(record)));
        swept = true;
    }
    // Without a sweep the first read still stands and the second query is saved.
    if (!swept) return records;
    return QV_TRY_DB(read(*conn, conversation_id, paths.project_id));
}

}  // namespace

Status record_agent_spawn(const ConversationPaths& paths, const AgentSpawnInput& input) {
    // Both ids are checked before the database is opened, so a refused id leaves nothing behind.
    QV_TRY(plain_file_name(input.spawn_id));
    QV_TRY(plain_file_name(input.task.task_id));
    base::Connection conn = QV_TRY(open_conversations_db(paths));
    // An immediate transaction takes the write lock at the start, so no other writer can claim
    // either id between the owner checks and the upserts.
    auto tx = QV_TRY_DB(base::Transaction::begin(conn, base::TransactionKind::Immediate));
    // This check turns a foreign id into a conflict. The upsert alone would match no row and
    // report success without storing anything.
    if (auto owner = QV_TRY_DB(agent_task_owner(conn, input.task.task_id)); owner && *owner != paths.project_id)
        return std::unexpected(taken_elsewhere("agent task", input.task.task_id));
    // Read before the upsert and kept, because it also tells further down whether the spawn is
    // new; after the upsert a row would exist either way.
    auto spawn_owner = QV_TRY_DB(agent_spawn_owner(conn, input.spawn_id));
    if (spawn_owner && *spawn_owner != paths.project_id)
        return std::unexpected(taken_elsewhere("agent spawn", input.spawn_id));
    QV_TRY_DB(upsert_task(conn, paths, input));
    QV_TRY_DB(upsert_spawn(conn, paths, input));
    // Counts a spawn the first time it is recorded: posting `a`, `b` and `a` again leaves the
    // total at 2.
    if (!spawn_owner) {
        auto count = QV_TRY_DB(conn.prepare(
            "UPDATE agent_tasks SET agents_total = agents_total + 1 WHERE task_id = ?1 AND project_id = ?2"));
        QV_TRY_DB(count.bind_all(input.task.task_id, paths.project_id));
        QV_TRY_DB(count.run());
    }
    QV_TRY_DB(tx.commit());
    return {};
}

Result<std::size_t> append_agent_spawn_events(const ConversationPaths& paths, std::string_view spawn_id,
                                              const std::vector<AgentSpawnEventInput>& events) {
    QV_TRY(plain_file_name(spawn_id));
    // An empty batch returns before the database is opened, so it succeeds with 0 even for a spawn
    // that does not exist.
    if (events.empty()) return 0;
    base::Connection conn = QV_TRY(open_conversations_db(paths));
    auto tx = QV_TRY_DB(base::Transaction::begin(conn, base::TransactionKind::Immediate));
    // Must come before the inserts, which carry just the spawn id and know nothing of the project.
    if (!QV_TRY_DB(spawn_of_project_exists(conn, spawn_id, paths.project_id)))
        return std::unexpected(Error(Error::Kind::NotFound, "no such agent spawn: " + std::string(spawn_id)));
    // Read under the write lock, so the numbers counted up from here cannot be taken by another
    // batch.
    std::int64_t seq = QV_TRY_DB(last_event_seq(conn, spawn_id));
    std::size_t stored = 0;
    for (const auto& event : events) {
        // With the last number two below the limit and five events, two are stored, the second at
        // the limit itself. The third stops the loop and adds 5 - 2 = 3 to `dropped_events`. A
        // batch that arrives at the limit is counted as dropped whole.
        if (seq >= kSpawnEventLimit) {
            auto dropped = QV_TRY_DB(conn.prepare(
                "UPDATE agent_spawns SET dropped_events = dropped_events + ?2 WHERE spawn_id = ?1 AND project_id = ?3"));
            QV_TRY_DB(dropped.bind_all(spawn_id, static_cast<std::int64_t>(events.size() - stored), paths.project_id));
            QV_TRY_DB(dropped.run());
            // Leaves the loop, not the function, so that the stored events and the dropped count
            // are committed together.
            break;
        }
        // Incremented before use, as `seq` holds the last number taken.
        QV_TRY_DB(insert_event(conn, spawn_id, ++seq, event));
        ++stored;
    }
    QV_TRY_DB(tx.commit());
    return stored;
}

// The current status is not a condition, so a close also replaces 'interrupted' on a spawn that a
// listing swept too early, and a second close replaces the first. A null report keeps the stored
// one; status, tokens and end time are overwritten.
Result<bool> close_agent_spawn(const ConversationPaths& paths, std::string_view spawn_id,
                               const AgentSpawnClose& close) {
    QV_TRY(plain_file_name(spawn_id));
    base::Connection conn = QV_TRY(open_conversations_db(paths));
    auto tx = QV_TRY_DB(base::Transaction::begin(conn, base::TransactionKind::Immediate));
    auto update = QV_TRY_DB(
        conn.prepare("UPDATE agent_spawns SET status = ?3, report = COALESCE(?4, report), tokens = ?5, ended_at = ?6 "
                     "WHERE spawn_id = ?1 AND project_id = ?2"));
    QV_TRY_DB(update.bind_all(spawn_id, paths.project_id, close.status, stored_text(close.report), close.tokens,
                              close.ended_at_ms));
    const std::int64_t changed = QV_TRY_DB(update.run());
    QV_TRY_DB(tx.commit());
    // False means that this project has no such spawn. Closing again with the same values still
    // counts as a changed row.
    return changed > 0;
}

Result<bool> close_agent_task(const ConversationPaths& paths, std::string_view task_id, const AgentTaskClose& close) {
    QV_TRY(plain_file_name(task_id));
    base::Connection conn = QV_TRY(open_conversations_db(paths));
    auto tx = QV_TRY_DB(base::Transaction::begin(conn, base::TransactionKind::Immediate));
    auto update = QV_TRY_DB(conn.prepare(
        "UPDATE agent_tasks SET status = ?3, tokens = ?4, ended_at = ?5 WHERE task_id = ?1 AND project_id = ?2"));
    QV_TRY_DB(update.bind_all(task_id, paths.project_id, close.status, close.tokens, close.ended_at_ms));
    const bool changed = QV_TRY_DB(update.run()) > 0;
    // Spawns are touched only when the task was found in this project. Those still running are
    // interrupted with the task's end time, while finished ones keep their status: done and
    // running become done and interrupted.
    if (changed) {
        auto spawns =
            QV_TRY_DB(conn.prepare("UPDATE agent_spawns SET status = 'interrupted', ended_at = ?2 "
                                   "WHERE task_id = ?1 AND project_id = ?3 AND status = 'running'"));
        QV_TRY_DB(spawns.bind_all(task_id, close.ended_at_ms, paths.project_id));
        QV_TRY_DB(spawns.run());
    }
    QV_TRY_DB(tx.commit());
    return changed;
}

Result<std::optional<AgentSpawnDetail>> read_agent_spawn(const ConversationPaths& paths, std::string_view spawn_id) {
    QV_TRY(plain_file_name(spawn_id));
    auto conn = QV_TRY(open_for_reading(paths));
    if (!conn) return std::optional<AgentSpawnDetail>();
    // Doubles as the project check for the events, which are read by spawn id alone.
    auto spawn = QV_TRY_DB(read_spawn_of_project(*conn, spawn_id, paths.project_id));
    if (!spawn) return std::optional<AgentSpawnDetail>();
    AgentSpawnDetail detail{std::move(*spawn), {}};
    // One set of secrets serves all payloads of this read.
    const ShownSecrets shown;
    for (auto& stored : QV_TRY_DB(read_spawn_events(*conn, spawn_id))) {
        // A payload that cannot be parsed fails the whole read, not just its own event.
        detail.events.push_back(AgentSpawnEvent{stored.id, stored.seq, std::move(stored.event_type),
                                                std::move(stored.tool_id), stored.timestamp_ms,
                                                QV_TRY(parse_stored_json(stored.payload, shown))});
    }
    return std::optional(std::move(detail));
}

Result<std::optional<AgentTaskDetail>> read_agent_task(const ConversationPaths& paths, std::string_view task_id) {
    QV_TRY(plain_file_name(task_id));
    auto conn = QV_TRY(open_for_reading(paths));
    if (!conn) return std::optional<AgentTaskDetail>();
    auto task = QV_TRY_DB(read_task_of_project(*conn, task_id, paths.project_id));
    if (!task) return std::optional<AgentTaskDetail>();
    // The spawns come as records without their events; those are read one spawn at a time through
    // `read_agent_spawn`.
    return std::optional(
        AgentTaskDetail{std::move(*task), QV_TRY_DB(read_spawns_of_task(*conn, task_id, paths.project_id))});
}

// The time is captured once, so all tasks swept by one listing, and their spawns, get the same end
// time. The id function returns a reference into the record, which stays valid because the list
// outlives the sweep.
Result<std::vector<AgentTaskRecord>> list_conversation_agent_tasks(const ConversationPaths& paths,
                                                                   std::string_view conversation_id,
                                                                   const std::vector<std::string>& live,
                                                                   std::int64_t now_ms, bool run_held) {
    return list_and_sweep<AgentTaskRecord>(
        paths, conversation_id, live, run_held, read_tasks_of_conversation,
        [](const AgentTaskRecord& task) -> const std::string& { return task.task_id; },
        [now_ms](base::Connection& conn, const ConversationPaths& p, std::string_view conversation,
                 std::string_view id) { return sweep_task(conn, p, conversation, id, now_ms); });
}

// Sweeps spawn by spawn and never changes a task; tasks are settled by the task listing or by a
// close.
Result<std::vector<AgentSpawnRecord>> list_conversation_agent_spawns(const ConversationPaths& paths,
                                                                     std::string_view conversation_id,
                                                                     const std::vector<std::string>& live,
                                                                     std::int64_t now_ms, bool run_held) {
    return list_and_sweep<AgentSpawnRecord>(
        paths, conversation_id, live, run_held, read_spawns_of_conversation,
        [](const AgentSpawnRecord& spawn) -> const std::string& { return spawn.spawn_id; },
        [now_ms](base::Connection& conn, const ConversationPaths& p, std::string_view conversation,
                 std::string_view id) { return sweep_spawn(conn, p, conversation, id, now_ms); });
}

}  // namespace quorvane::server
