#pragma once
// The record of agent work in conversations.db: a task (one unit of work that
// an agent of a conversation delegated), the spawns started for it, and each
// spawn's events.
//
//   const auto paths = QV_TRY(conversations_db_path(root));
//   QV_TRY(record_agent_spawn(paths, input));                      // task upsert + spawn upsert
//   auto written = QV_TRY(append_agent_spawn_events(paths, "s1", events));   // at most 500 per spawn
//   auto tasks = QV_TRY(list_conversation_agent_tasks(paths, "c1", live, now_ms));
//
// Every operation opens its own connection and drops it. Records belong to
// one project: every statement filters by the project id as well as by the
// record's id, so a task or spawn of another project is absent ("not found"),
// never read or changed, and a record id that another project holds is refused
// (Conflict) rather than taken over. Outside ids (spawn, task, conversation of
// a delete) must pass plain_file_name. Readers answer none or empty without
// creating the database; writers create it.
//
// Recording, appending and closing run in BEGIN IMMEDIATE transactions (the
// write lock is taken before the first read), so two batches of one spawn
// never hand out one sequence number and the 500-event cap holds under
// concurrent posts; a failure leaves the tables unchanged.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/server/agents/records.hpp"
#include "quorvane/server/conversations/conversation_error.hpp"
#include "quorvane/server/conversations/schema.hpp"

namespace quorvane::server {

// Events kept per spawn; later ones are only counted in dropped_events.
inline constexpr std::int64_t kSpawnEventLimit = 500;

// Creates the task when new (status running, origin "unknown" when none, the
// spawn's start time) or gives an existing task the intent it lacked; creates
// the spawn (running) or replaces its agent type and, when given, its label,
// brief and source. agents_total grows only for a spawn not seen before.
// Conflict when the task or spawn id belongs to another project.
Status record_agent_spawn(const ConversationPaths& paths, const AgentSpawnInput& input);

// Stores the events after the spawn's last one, up to the cap, and adds the
// rest of the batch to dropped_events; answers how many were stored. An empty
// batch answers 0 without opening anything. NotFound "no such agent spawn: {}"
// when the project has no such spawn.
Result<std::size_t> append_agent_spawn_events(const ConversationPaths& paths, std::string_view spawn_id,
                                              const std::vector<AgentSpawnEventInput>& events);

// Sets status, tokens and end time, and the report when one is given; false
// when the project has no such spawn. Closing changes nothing of the task.
Result<bool> close_agent_spawn(const ConversationPaths& paths, std::string_view spawn_id, const AgentSpawnClose& close);

// Sets the task's status, tokens and end time, and ends its spawns that are
// still running as interrupted at the same time; false when the project has
// no such task.
Result<bool> close_agent_task(const ConversationPaths& paths, std::string_view task_id, const AgentTaskClose& close);

// The spawn with its events; none when absent. Other "parse stored json: {}"
// when a stored payload is not JSON.
Result<std::optional<AgentSpawnDetail>> read_agent_spawn(const ConversationPaths& paths, std::string_view spawn_id);
// The task with its spawns; none when absent.
Result<std::optional<AgentTaskDetail>> read_agent_task(const ConversationPaths& paths, std::string_view task_id);

// The conversation's tasks (spawns), oldest first. Work of this conversation
// still marked running whose id is not in `live` ended without a close: it is
// marked interrupted at `now_ms` (a task with its running spawns of this
// conversation), each statement committing on its own, and answered so.
// While `run_held` (the server still holds a runner of this conversation,
// which may be another window's turn) nothing is marked: the work may still
// be running, whatever the asking window knows of it.
Result<std::vector<AgentTaskRecord>> list_conversation_agent_tasks(const ConversationPaths& paths,
                                                                   std::string_view conversation_id,
                                                                   const std::vector<std::string>& live,
                                                                   std::int64_t now_ms, bool run_held = false);
Result<std::vector<AgentSpawnRecord>> list_conversation_agent_spawns(const ConversationPaths& paths,
                                                                     std::string_view conversation_id,
                                                                     const std::vector<std::string>& live,
                                                                     std::int64_t now_ms, bool run_held = false);

}  // namespace quorvane::server
