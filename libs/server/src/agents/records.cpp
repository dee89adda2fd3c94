/*
 * Turns JSON bodies about agent tasks, spawns and their events into typed records, and writes
 * stored records back out as JSON. Each record has a RecordForm table that ties member names to
 * struct fields and says which may be absent; reading and writing both go through these tables.
 * The `read` functions start from request text, while the `from_json` ones take values already
 * parsed, for records nested in others: a spawn input reads its task that way, and a batch its
 * events. The field name lists must agree with the tables.
 */
#include "quorvane/server/agents/records.hpp"

#include <array>
#include <utility>

#include "quorvane/base/json_members.hpp"
#include "quorvane/base/record_form.hpp"

namespace quorvane::server {

namespace {

// A record may also arrive as the plain array of its values, where only position tells the members
// apart. Keep each of these lists in the same order as the fields of its RecordForm: a task given
// as ["t1", "chat", "fix"] is meant as task_id, origin and intent.
constexpr std::array<std::string_view, 3> kTaskRefFields{"task_id", "origin", "intent"};
constexpr std::array<std::string_view, 8> kSpawnInputFields{"spawn_id", "task",  "conversation_id", "agent_type",
                                                            "label",    "brief", "source",          "started_at_ms"};
constexpr std::array<std::string_view, 4> kEventFields{"event_type", "tool_id", "timestamp_ms", "payload"};
constexpr std::array<std::string_view, 1> kBatchFields{"events"};
constexpr std::array<std::string_view, 4> kSpawnCloseFields{"status", "report", "tokens", "ended_at_ms"};
constexpr std::array<std::string_view, 3> kTaskCloseFields{"status", "tokens", "ended_at_ms"};

// `task`: required, read from a copy of the member (which keeps the places
// of what lies inside but not its own), as an object or the array of its
// values.
Result<AgentTaskRef> read_task(const base::OrderedJson& object, std::string_view key) {
    // Goes through from_json, not straight to read_members, so that the array form is accepted for
    // the nested task as well.
    return AgentTaskRef::from_json(
        QV_TRY(base::form::member_field<base::OrderedJson>(object, key, base::Presence::Required)));
}

// `events`: empty when absent; otherwise a list of event records, each an
// object or the array of its values.
Result<std::vector<AgentSpawnEventInput>> read_events(const base::OrderedJson& object, std::string_view key) {
    std::vector<AgentSpawnEventInput> events;
    const base::OrderedJson* list = QV_TRY(base::find_member_as(object, key, base::Presence::Defaulted));
    // A null pointer means the member is absent, so a batch of {} is valid and simply has no
    // events.
    if (!list) return events;
    if (!list->is_array())
        return std::unexpected(base::member_type_error(*list, "a sequence", base::json_member_path(object, key)));
    events.reserve(list->size());
    // One bad event fails the whole batch: the error returns at once and the events read so far
    // are dropped with the vector.
    for (const auto& element : *list) events.push_back(QV_TRY(AgentSpawnEventInput::from_json(element)));
    return events;
}

// `payload`: any value, null included, but it must be there.
Result<JsonValue> read_payload(const base::OrderedJson& object, std::string_view key) {
    // Converts to JsonValue, the type the record holds; payload_json goes the other way. The two
    // are named as a pair in the RecordForms that carry a payload, and should change together.
    return JsonValue(QV_TRY(base::form::member_field<base::OrderedJson>(object, key, base::Presence::Required)));
}

base::OrderedJson payload_json(const JsonValue& payload) { return base::OrderedJson(payload); }

}  // namespace

}  // namespace quorvane::server

namespace quorvane::base::form {

// Only the id is required, so origin and intent may be missing here although AgentTaskRecord
// always carries an origin.
template <>
struct RecordForm<server::AgentTaskRef> {
    using R = server::AgentTaskRef;
    static constexpr std::string_view expecting = "struct AgentTaskRef";
    static constexpr std::array fields{
        field<&R::task_id>("task_id", Req),
        field<&R::origin>("origin", Opt),
        field<&R::intent>("intent", Opt),
    };
};

// `task` is given a reader but no writer, since this record is read from requests and has no
// to_json here.
template <>
struct RecordForm<server::AgentSpawnInput> {
    using R = server::AgentSpawnInput;
    static constexpr std::string_view expecting = "struct AgentSpawnInput";
    static constexpr std::array fields{
        field<&R::spawn_id>("spawn_id", Req),
        field<&R::task, server::read_task>("task", Req),
        field<&R::conversation_id>("conversation_id", Req),
        field<&R::agent_type>("agent_type", Req),
        field<&R::label>("label", Opt),
        field<&R::brief>("brief", Opt),
        field<&R::source>("source", Opt),
        field<&R::started_at_ms>("started_at_ms", Req),
    };
};

// Describes an event as it comes in. It has no id or seq; those appear only in AgentSpawnEvent,
// the stored form.
template <>
struct RecordForm<server::AgentSpawnEventInput> {
    using R = server::AgentSpawnEventInput;
    static constexpr std::string_view expecting = "struct AgentSpawnEventInput";
    static constexpr std::array fields{
        field<&R::event_type>("event_type", Req),
        field<&R::tool_id>("tool_id", Opt),
        field<&R::timestamp_ms>("timestamp_ms", Opt),
        field<&R::payload, server::read_payload, server::payload_json>("payload", Req),
    };
};

// `events` needs its own reader because the elements are records that may come in either form,
// object or array.
template <>
struct RecordForm<server::EventBatch> {
    static constexpr std::string_view expecting = "struct EventBatch";
    static constexpr std::array fields{
        field<&server::EventBatch::events, server::read_events>("events", Def),
    };
};

// `tokens` may be left out and then takes its default, whereas the end time must be given by the
// caller; no clock is consulted here.
template <>
struct RecordForm<server::AgentSpawnClose> {
    using R = server::AgentSpawnClose;
    static constexpr std::string_view expecting = "struct AgentSpawnClose";
    static constexpr std::array fields{
        field<&R::status>("status", Req),
        field<&R::report>("report", Opt),
        field<&R::tokens>("tokens", Def),
        field<&R::ended_at_ms>("ended_at_ms", Req),
    };
};

// Like the spawn's close but without a report, so its array form has three values and `tokens`
// comes second, not third.
template <>
struct RecordForm<server::AgentTaskClose> {
    using R = server::AgentTaskClose;
    static constexpr std::string_view expecting = "struct AgentTaskClose";
    static constexpr std::array fields{
        field<&R::status>("status", Req),
        field<&R::tokens>("tokens", Def),
        field<&R::ended_at_ms>("ended_at_ms", Req),
    };
};

// The records read back are only written; absent optional members are left out.
template <>
struct RecordForm<server::AgentTaskRecord> {
    using R = server::AgentTaskRecord;
    static constexpr std::string_view expecting = "struct AgentTaskRecord";
    // `origin` is required here and optional in AgentTaskRef, so whatever fills this record must
    // supply a value when the task named none.
    static constexpr std::array fields{
        field<&R::task_id>("task_id", Req),
        field<&R::conversation_id>("conversation_id", Req),
        field<&R::origin>("origin", Req),
        field<&R::intent>("intent", Opt, Omit),
        field<&R::status>("status", Req),
        field<&R::agents_total>("agents_total", Req),
        field<&R::tokens>("tokens", Req),
        field<&R::started_at_ms>("started_at_ms", Req),
        field<&R::ended_at_ms>("ended_at_ms", Opt, Omit),
    };
};

template <>
struct RecordForm<server::AgentSpawnRecord> {
    using R = server::AgentSpawnRecord;
    static constexpr std::string_view expecting = "struct AgentSpawnRecord";
    // The counters have no Omit, so `tokens`, `dropped_events` and `event_count` stay in the
    // output even at zero. The texts and the end time vanish when unset, which is how a reader of
    // the JSON sees a spawn with no end time.
    static constexpr std::array fields{
        field<&R::spawn_id>("spawn_id", Req),
        field<&R::task_id>("task_id", Req),
        field<&R::conversation_id>("conversation_id", Req),
        field<&R::agent_type>("agent_type", Req),
        field<&R::label>("label", Opt, Omit),
        field<&R::brief>("brief", Opt, Omit),
        field<&R::report>("report", Opt, Omit),
        field<&R::status>("status", Req),
        field<&R::tokens>("tokens", Req),
        field<&R::dropped_events>("dropped_events", Req),
        field<&R::source>("source", Opt, Omit),
        field<&R::started_at_ms>("started_at_ms", Req),
        field<&R::ended_at_ms>("ended_at_ms", Opt, Omit),
        field<&R::event_count>("event_count", Req),
    };
};

template <>
struct RecordForm<server::AgentSpawnEvent> {
    using R = server::AgentSpawnEvent;
    static constexpr std::string_view expecting = "struct AgentSpawnEvent";
    // `payload` is required and not optional, so an event whose payload is null still writes the
    // key, while an absent `tool_id` or `timestamp_ms` leaves no key at all.
    static constexpr std::array fields{
        field<&R::id>("id", Req),
        field<&R::seq>("seq", Req),
        field<&R::event_type>("event_type", Req),
        field<&R::tool_id>("tool_id", Opt, Omit),
        field<&R::timestamp_ms>("timestamp_ms", Opt, Omit),
        field<&R::payload, server::read_payload, server::payload_json>("payload", Req),
    };
};

}  // namespace quorvane::base::form

namespace quorvane::server {

// record_object brings either accepted form to an object keyed by the listed names, which is what
// read_members needs; it must therefore run first.
Result<AgentTaskRef> AgentTaskRef::from_json(const base::OrderedJson& value) {
    const base::OrderedJson object = QV_TRY(record_object(value, "AgentTaskRef", kTaskRefFields));
    return base::form::read_members<AgentTaskRef>(object);
}

// Parses and checks the outer record only. The nested task is handled when read_members reaches
// that field and calls read_task, so its errors surface from the second step.
Result<AgentSpawnInput> AgentSpawnInput::read(std::string_view text) {
    const base::OrderedJson object = QV_TRY(base::read_record(text, kSpawnInputFields, "struct AgentSpawnInput"));
    return base::form::read_members<AgentSpawnInput>(object);
}

Result<AgentSpawnEventInput> AgentSpawnEventInput::from_json(const base::OrderedJson& value) {
    const base::OrderedJson object = QV_TRY(record_object(value, "AgentSpawnEventInput", kEventFields));
    return base::form::read_members<AgentSpawnEventInput>(object);
}

// The name list covers just the outer object; each event is checked against kEventFields in its
// own from_json.
Result<EventBatch> EventBatch::read(std::string_view text) {
    const base::OrderedJson object = QV_TRY(base::read_record(text, kBatchFields, "struct EventBatch"));
    return base::form::read_members<EventBatch>(object);
}

// The status is not compared with the closing values here; is_closing_status is the separate test
// for that.
Result<AgentSpawnClose> AgentSpawnClose::read(std::string_view text) {
    const base::OrderedJson object = QV_TRY(base::read_record(text, kSpawnCloseFields, "struct AgentSpawnClose"));
    return base::form::read_members<AgentSpawnClose>(object);
}

Result<AgentTaskClose> AgentTaskClose::read(std::string_view text) {
    const base::OrderedJson object = QV_TRY(base::read_record(text, kTaskCloseFields, "struct AgentTaskClose"));
    return base::form::read_members<AgentTaskClose>(object);
}

void to_json(base::OrderedJson& out, const AgentTaskRecord& record) { out = base::form::to_ordered_json(record); }

void to_json(base::OrderedJson& out, const AgentSpawnRecord& record) { out = base::form::to_ordered_json(record); }

void to_json(base::OrderedJson& out, const AgentSpawnEvent& record) { out = base::form::to_ordered_json(record); }

// The details add their list to the keys of the record they are about.
void to_json(base::OrderedJson& out, const AgentTaskDetail& record) {
    // The record goes first because its overload assigns `out` as a whole; a list added before it
    // would be lost. "agents" does not clash with the record's own keys, which have only
    // `agents_total`.
    to_json(out, record.task);
    out["agents"] = base::form::write_member_value(record.agents);
}

void to_json(base::OrderedJson& out, const AgentSpawnDetail& record) {
    // The same order is needed here. The record's `event_count` stays beside the list and is
    // written from the record, not worked out from the list's length.
    to_json(out, record.spawn);
    out["events"] = base::form::write_member_value(record.events);
}

// An exact comparison: other spellings, a different case or an empty string are not closing.
bool is_closing_status(std::string_view status) { return status == kAgentDone || status == kAgentFailed; }

}  // namespace quorvane::server
