#include "quorvane/server/agents/records.hpp"

#include <array>
#include <utility>

#include "quorvane/base/json_members.hpp"

namespace quorvane::server {

namespace {

constexpr std::array<std::string_view, 3> kTaskRefFields{"task_id", "origin", "intent"};
constexpr std::array<std::string_view, 8> kSpawnInputFields{"spawn_id", "task",  "conversation_id", "agent_type",
                                                            "label",    "brief", "source",          "started_at_ms"};
constexpr std::array<std::string_view, 4> kEventFields{"event_type", "tool_id", "timestamp_ms", "payload"};
constexpr std::array<std::string_view, 1> kBatchFields{"events"};
constexpr std::array<std::string_view, 4> kSpawnCloseFields{"status", "report", "tokens", "ended_at_ms"};
constexpr std::array<std::string_view, 3> kTaskCloseFields{"status", "tokens", "ended_at_ms"};

template <typename T>
void put_present(base::OrderedJson& out, const char* name, const std::optional<T>& value) {
    if (value) out[name] = *value;
}

// `events`: empty when absent; otherwise a list of event records.
Result<std::vector<AgentSpawnEventInput>> event_list(const base::OrderedJson& object) {
    std::vector<AgentSpawnEventInput> events;
    const base::OrderedJson* list = QV_TRY(base::find_member_as(object, "events", base::Presence::Defaulted));
    if (!list) return events;
    if (!list->is_array())
        return std::unexpected(base::member_type_error(*list, "a sequence", base::json_member_path(object, "events")));
    events.reserve(list->size());
    for (const auto& element : *list) events.push_back(QV_TRY(AgentSpawnEventInput::from_json(element)));
    return events;
}

}  // namespace

Result<AgentTaskRef> AgentTaskRef::from_json(const base::OrderedJson& value) {
    const base::OrderedJson object = QV_TRY(record_object(value, "AgentTaskRef", kTaskRefFields));
    AgentTaskRef ref;
    ref.task_id = QV_TRY(base::required_string(object, "task_id"));
    ref.origin = QV_TRY(base::optional_string(object, "origin"));
    ref.intent = QV_TRY(base::optional_string(object, "intent"));
    return ref;
}

Result<AgentSpawnInput> AgentSpawnInput::read(std::string_view text) {
    const base::OrderedJson object = QV_TRY(base::read_record(text, kSpawnInputFields, "struct AgentSpawnInput"));
    AgentSpawnInput input;
    input.spawn_id = QV_TRY(base::required_string(object, "spawn_id"));
    input.task = QV_TRY(AgentTaskRef::from_json(QV_TRY(base::required_value(object, "task"))));
    input.conversation_id = QV_TRY(base::required_string(object, "conversation_id"));
    input.agent_type = QV_TRY(base::required_string(object, "agent_type"));
    input.label = QV_TRY(base::optional_string(object, "label"));
    input.brief = QV_TRY(base::optional_string(object, "brief"));
    input.source = QV_TRY(base::optional_string(object, "source"));
    input.started_at_ms = QV_TRY(required_int64(object, "started_at_ms"));
    return input;
}

Result<AgentSpawnEventInput> AgentSpawnEventInput::from_json(const base::OrderedJson& value) {
    const base::OrderedJson object = QV_TRY(record_object(value, "AgentSpawnEventInput", kEventFields));
    AgentSpawnEventInput event;
    event.event_type = QV_TRY(base::required_string(object, "event_type"));
    event.tool_id = QV_TRY(base::optional_string(object, "tool_id"));
    event.timestamp_ms = QV_TRY(optional_int64(object, "timestamp_ms"));
    event.payload = JsonValue(QV_TRY(base::required_value(object, "payload")));
    return event;
}

Result<EventBatch> EventBatch::read(std::string_view text) {
    const base::OrderedJson object = QV_TRY(base::read_record(text, kBatchFields, "struct EventBatch"));
    return EventBatch{QV_TRY(event_list(object))};
}

Result<AgentSpawnClose> AgentSpawnClose::read(std::string_view text) {
    const base::OrderedJson object = QV_TRY(base::read_record(text, kSpawnCloseFields, "struct AgentSpawnClose"));
    AgentSpawnClose close;
    close.status = QV_TRY(base::required_string(object, "status"));
    close.report = QV_TRY(base::optional_string(object, "report"));
    close.tokens = QV_TRY(defaulted_int64(object, "tokens", 0));
    close.ended_at_ms = QV_TRY(required_int64(object, "ended_at_ms"));
    return close;
}

Result<AgentTaskClose> AgentTaskClose::read(std::string_view text) {
    const base::OrderedJson object = QV_TRY(base::read_record(text, kTaskCloseFields, "struct AgentTaskClose"));
    AgentTaskClose close;
    close.status = QV_TRY(base::required_string(object, "status"));
    close.tokens = QV_TRY(defaulted_int64(object, "tokens", 0));
    close.ended_at_ms = QV_TRY(required_int64(object, "ended_at_ms"));
    return close;
}

void to_json(base::OrderedJson& out, const AgentTaskRecord& record) {
    out = base::OrderedJson::object();
    out["task_id"] = record.task_id;
    out["conversation_id"] = record.conversation_id;
    out["origin"] = record.origin;
    put_present(out, "intent", record.intent);
    out["status"] = record.status;
    out["agents_total"] = record.agents_total;
    out["tokens"] = record.tokens;
    out["started_at_ms"] = record.started_at_ms;
    put_present(out, "ended_at_ms", record.ended_at_ms);
}

void to_json(base::OrderedJson& out, const AgentSpawnRecord& record) {
    out = base::OrderedJson::object();
    out["spawn_id"] = record.spawn_id;
    out["task_id"] = record.task_id;
    out["conversation_id"] = record.conversation_id;
    out["agent_type"] = record.agent_type;
    put_present(out, "label", record.label);
    put_present(out, "brief", record.brief);
    put_present(out, "report", record.report);
    out["status"] = record.status;
    out["tokens"] = record.tokens;
    out["dropped_events"] = record.dropped_events;
    put_present(out, "source", record.source);
    out["started_at_ms"] = record.started_at_ms;
    put_present(out, "ended_at_ms", record.ended_at_ms);
    out["event_count"] = record.event_count;
}

void to_json(base::OrderedJson& out, const AgentSpawnEvent& record) {
    out = base::OrderedJson::object();
    out["id"] = record.id;
    out["seq"] = record.seq;
    out["event_type"] = record.event_type;
    put_present(out, "tool_id", record.tool_id);
    put_present(out, "timestamp_ms", record.timestamp_ms);
    out["payload"] = base::OrderedJson(record.payload);
}

void to_json(base::OrderedJson& out, const AgentTaskDetail& record) {
    to_json(out, record.task);
    base::OrderedJson agents = base::OrderedJson::array();
    for (const auto& spawn : record.agents) agents.push_back(base::OrderedJson(spawn));
    out["agents"] = std::move(agents);
}

void to_json(base::OrderedJson& out, const AgentSpawnDetail& record) {
    to_json(out, record.spawn);
    base::OrderedJson events = base::OrderedJson::array();
    for (const auto& event : record.events) events.push_back(base::OrderedJson(event));
    out["events"] = std::move(events);
}

bool is_closing_status(std::string_view status) { return status == kAgentDone || status == kAgentFailed; }

}  // namespace quorvane::server
