#pragma once
// The records of agent tasks, their spawns and the spawns' events: the bodies
// the page sends and the records read back from conversations.db.
//
//   auto input = QV_TRY(AgentSpawnInput::read(body));   // object, or the array of its values
//   base::OrderedJson answer = AgentTaskDetail{task, spawns};  // keys in declared order
//
// Bodies are read like the conversation records (conversations/records.hpp):
// unknown members ignored, a required one missing "missing field `x`", a
// top-level member given twice "duplicate field `x`", an optional one null
// counts as absent, and each record may also come as the JSON array of its
// field values in declared order. Records written back leave out optional
// members that are absent (never null).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/base/error.hpp"
#include "quorvane/server/conversations/records.hpp"

namespace quorvane::server {

// Status words of agent work.
inline constexpr std::string_view kAgentRunning = "running";
inline constexpr std::string_view kAgentDone = "done";
inline constexpr std::string_view kAgentFailed = "failed";
inline constexpr std::string_view kAgentInterrupted = "interrupted";
// The origin of a task recorded without one.
inline constexpr std::string_view kUnknownOrigin = "unknown";

// ---- bodies ------------------------------------------------------------------------

// The task a spawn belongs to: task_id, origin, intent.
struct AgentTaskRef {
    std::string task_id;
    std::optional<std::string> origin;
    std::optional<std::string> intent;

    static Result<AgentTaskRef> from_json(const base::OrderedJson& value);
};

// POST /api/agents/spawns: spawn_id, task, conversation_id, agent_type, label,
// brief, source, started_at_ms.
struct AgentSpawnInput {
    std::string spawn_id;
    AgentTaskRef task;
    std::string conversation_id;
    std::string agent_type;
    std::optional<std::string> label;
    std::optional<std::string> brief;
    std::optional<std::string> source;
    std::int64_t started_at_ms = 0;

    static Result<AgentSpawnInput> read(std::string_view text);
};

// One event of a spawn: event_type, tool_id, timestamp_ms, payload (any JSON
// value, null included; required).
struct AgentSpawnEventInput {
    std::string event_type;
    std::optional<std::string> tool_id;
    std::optional<std::int64_t> timestamp_ms;
    JsonValue payload;

    static Result<AgentSpawnEventInput> from_json(const base::OrderedJson& value);
};

// POST /api/agents/spawns/{id}/events: `events`, empty when absent.
struct EventBatch {
    std::vector<AgentSpawnEventInput> events;

    static Result<EventBatch> read(std::string_view text);
};

// POST /api/agents/spawns/{id}/close: status, report, tokens (0 when absent), ended_at_ms.
struct AgentSpawnClose {
    std::string status;
    std::optional<std::string> report;
    std::int64_t tokens = 0;
    std::int64_t ended_at_ms = 0;

    static Result<AgentSpawnClose> read(std::string_view text);
};

// POST /api/agents/tasks/{id}/close: status, tokens (0 when absent), ended_at_ms.
struct AgentTaskClose {
    std::string status;
    std::int64_t tokens = 0;
    std::int64_t ended_at_ms = 0;

    static Result<AgentTaskClose> read(std::string_view text);
};

// ---- records read back -----------------------------------------------------------------

struct AgentTaskRecord {
    std::string task_id;
    std::string conversation_id;
    std::string origin;
    std::optional<std::string> intent;
    std::string status;
    std::int64_t agents_total = 0;  // distinct spawns ever recorded for the task
    std::int64_t tokens = 0;
    std::int64_t started_at_ms = 0;
    std::optional<std::int64_t> ended_at_ms;

    bool operator==(const AgentTaskRecord&) const = default;
};
// task_id, conversation_id, origin, [intent], status, agents_total, tokens,
// started_at_ms, [ended_at_ms].
void to_json(base::OrderedJson& out, const AgentTaskRecord& record);

struct AgentSpawnRecord {
    std::string spawn_id;
    std::string task_id;
    std::string conversation_id;
    std::string agent_type;
    std::optional<std::string> label;
    std::optional<std::string> brief;
    std::optional<std::string> report;
    std::string status;
    std::int64_t tokens = 0;
    std::int64_t dropped_events = 0;  // events refused because the spawn held 500
    std::optional<std::string> source;
    std::int64_t started_at_ms = 0;
    std::optional<std::int64_t> ended_at_ms;
    std::int64_t event_count = 0;  // events stored

    bool operator==(const AgentSpawnRecord&) const = default;
};
// spawn_id, task_id, conversation_id, agent_type, [label], [brief], [report],
// status, tokens, dropped_events, [source], started_at_ms, [ended_at_ms], event_count.
void to_json(base::OrderedJson& out, const AgentSpawnRecord& record);

struct AgentSpawnEvent {
    std::int64_t id = 0;   // the row id
    std::int64_t seq = 0;  // 1 for a spawn's first event
    std::string event_type;
    std::optional<std::string> tool_id;
    std::optional<std::int64_t> timestamp_ms;
    JsonValue payload;

    bool operator==(const AgentSpawnEvent&) const = default;
};
// id, seq, event_type, [tool_id], [timestamp_ms], payload.
void to_json(base::OrderedJson& out, const AgentSpawnEvent& record);

// A task with its spawns in start order (then spawn id): the task's keys, then `agents`.
struct AgentTaskDetail {
    AgentTaskRecord task;
    std::vector<AgentSpawnRecord> agents;
};
void to_json(base::OrderedJson& out, const AgentTaskDetail& record);

// A spawn with its events in sequence order: the spawn's keys, then `events`.
struct AgentSpawnDetail {
    AgentSpawnRecord spawn;
    std::vector<AgentSpawnEvent> events;
};
void to_json(base::OrderedJson& out, const AgentSpawnDetail& record);

// True for the statuses a close may set: exactly "done" or "failed".
bool is_closing_status(std::string_view status);

}  // namespace quorvane::server
