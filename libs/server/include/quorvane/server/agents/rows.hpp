#pragma once
// The row readers of the agent tables and the statements the agent store
// reads them with. Every statement that picks rows by an outside id also
// filters by the project id, so another project's task or spawn reads as
// absent.
//
//   auto spawn = QV_TRY(read_spawn_row_of_project(conn, "s1", project_id));   // none: not in this project
//
// Column types are strict (conversations/rows.hpp): a NULL in a column that
// must hold a value, or a value of another type, fails the read with a
// database error. Errors are the base layer's; the store reports them as
// "conversations db: {}".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/base/error.hpp"
#include "quorvane/base/sqlite.hpp"
#include "quorvane/server/agents/records.hpp"

namespace quorvane::server {

// The column lists of the reads, in record order; spawns read as table `s`.
inline constexpr std::string_view kAgentTaskColumns =
    "task_id, conversation_id, origin, intent, status, agents_total, tokens, started_at, ended_at";
inline constexpr std::string_view kAgentSpawnColumns =
    "s.spawn_id, s.task_id, s.conversation_id, s.agent_type, s.label, s.brief, s.report, s.status, s.tokens, "
    "s.dropped_events, s.source, s.started_at, s.ended_at, "
    "(SELECT COUNT(*) FROM agent_spawn_events e WHERE e.spawn_id = s.spawn_id)";

// One row of the column lists above.
Result<AgentTaskRecord> read_agent_task_row(const base::Statement& row);
Result<AgentSpawnRecord> read_agent_spawn_row(const base::Statement& row);
// id, seq, event_type, tool_id, timestamp, payload; the payload stays text.
struct StoredSpawnEvent {
    std::int64_t id = 0;
    std::int64_t seq = 0;
    std::string event_type;
    std::optional<std::string> tool_id;
    std::optional<std::int64_t> timestamp_ms;
    std::string payload;
};
Result<StoredSpawnEvent> read_agent_spawn_event_row(const base::Statement& row);

// ---- statements --------------------------------------------------------------------

Result<std::optional<AgentTaskRecord>> read_task_of_project(base::Connection& conn, std::string_view task_id,
                                                            std::string_view project_id);
Result<std::optional<AgentSpawnRecord>> read_spawn_of_project(base::Connection& conn, std::string_view spawn_id,
                                                              std::string_view project_id);
// The task's spawns of this project, by start time, then spawn id.
Result<std::vector<AgentSpawnRecord>> read_spawns_of_task(base::Connection& conn, std::string_view task_id,
                                                          std::string_view project_id);
// The conversation's tasks / spawns of this project, by start time, then id.
Result<std::vector<AgentTaskRecord>> read_tasks_of_conversation(base::Connection& conn,
                                                                std::string_view conversation_id,
                                                                std::string_view project_id);
Result<std::vector<AgentSpawnRecord>> read_spawns_of_conversation(base::Connection& conn,
                                                                  std::string_view conversation_id,
                                                                  std::string_view project_id);
// The spawn's events by sequence number.
Result<std::vector<StoredSpawnEvent>> read_spawn_events(base::Connection& conn, std::string_view spawn_id);

// The project that holds a task / spawn id, if any (the ids are keys of the
// whole file, so a new record must not take one another project holds).
Result<std::optional<std::string>> agent_task_owner(base::Connection& conn, std::string_view task_id);
Result<std::optional<std::string>> agent_spawn_owner(base::Connection& conn, std::string_view spawn_id);
// SELECT COALESCE(MAX(seq), 0) FROM agent_spawn_events WHERE spawn_id = ?1
Result<std::int64_t> last_event_seq(base::Connection& conn, std::string_view spawn_id);

}  // namespace quorvane::server
