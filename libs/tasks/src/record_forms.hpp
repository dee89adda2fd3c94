#pragma once
// The tables of the task model's records: each record's key, reading rule and
// writing rule per field, in the order the record is written, and the shortest
// array its positional form accepts; the spellings of every enumeration and
// tag. One table drives reading from text, reading from a value and writing.
#include <array>
#include <string_view>

#include "quorvane/tasks/completion_reason.hpp"
#include "quorvane/tasks/proposal.hpp"
#include "quorvane/tasks/request_bodies.hpp"
#include "quorvane/tasks/run_record.hpp"
#include "quorvane/tasks/task_document.hpp"
#include "quorvane/tasks/trigger.hpp"
#include "quorvane/base/record_form.hpp"

// The forms are specialisations of the mapper's templates, so they live in
// its namespace; this header is the task library's own, included by its
// readers only, and names the task model's types unqualified.
namespace quorvane::base::form {

using namespace ::quorvane::tasks;

// ---- Enumerations ----

template <>
struct EnumForm<OverlapPolicy> {
    static constexpr std::string_view expecting = "enum OverlapPolicy";
    static constexpr std::array<std::string_view, 2> spellings{"skip", "allow"};
};
template <>
struct EnumForm<ResultMode> {
    static constexpr std::string_view expecting = "enum ResultMode";
    static constexpr std::array<std::string_view, 2> spellings{"text", "data"};
};
template <>
struct EnumForm<CronZone> {
    static constexpr std::string_view expecting = "enum CronZone";
    static constexpr std::array<std::string_view, 2> spellings{"local", "utc"};
};
template <>
struct EnumForm<TaskMoment> {
    static constexpr std::string_view expecting = "enum TaskMoment";
    static constexpr std::array<std::string_view, 2> spellings{"start", "end"};
};
template <>
struct EnumForm<ChangeStatus> {
    static constexpr std::string_view expecting = "enum ChangeStatus";
    static constexpr std::array<std::string_view, 3> spellings{"pending", "approved", "rejected"};
};
template <>
struct EnumForm<RemoteFireStatus> {
    static constexpr std::string_view expecting = "enum RemoteFireStatus";
    static constexpr std::array<std::string_view, 3> spellings{"pending", "started", "refused"};
};
template <>
struct EnumForm<CompletionReason> {
    static constexpr std::string_view expecting = "enum CompletionReason";
    static constexpr std::array<std::string_view, 3> spellings{"final_answer", "stop_feedback", "max_steps"};
};

// ---- Triggers ----

template <>
struct RecordForm<trigger::Cron> {
    static constexpr std::string_view expecting = "struct variant TriggerSpec::Cron";
    static constexpr std::size_t array_minimum = 1;
    static constexpr std::array fields{
        field<&trigger::Cron::expr>("expr", Req),
        field<&trigger::Cron::tz>("tz", Def, Omit),
    };
};
template <>
struct RecordForm<trigger::Event> {
    static constexpr std::string_view expecting = "struct variant TriggerSpec::Event";
    static constexpr std::size_t array_minimum = 1;
    static constexpr std::array fields{field<&trigger::Event::topic>("topic", Req)};
};
template <>
struct RecordForm<trigger::Webhook> {
    static constexpr std::string_view expecting = "struct variant TriggerSpec::Webhook";
    static constexpr std::size_t array_minimum = 1;
    static constexpr std::array fields{field<&trigger::Webhook::slug>("slug", Req)};
};
template <>
struct RecordForm<trigger::Task> {
    static constexpr std::string_view expecting = "struct variant TriggerSpec::Task";
    static constexpr std::size_t array_minimum = 2;
    static constexpr std::array fields{
        field<&trigger::Task::task>("task", Req),
        field<&trigger::Task::on>("on", Req),
    };
};
template <>
struct TaggedForm<TriggerSpec> {
    static constexpr std::string_view expecting = "internally tagged enum TriggerSpec";
    static constexpr std::string_view tag = "type";
    static constexpr std::array<std::string_view, 4> spellings{"cron", "event", "webhook", "task"};
};

// ---- Fire causes ----

template <>
struct RecordForm<fire_cause::Cron> {
    static constexpr std::string_view expecting = "struct variant FireCause::Cron";
    static constexpr std::size_t array_minimum = 1;
    static constexpr std::array fields{field<&fire_cause::Cron::scheduled_for>("scheduled_for", Req)};
};
template <>
struct RecordForm<fire_cause::Event> {
    static constexpr std::string_view expecting = "struct variant FireCause::Event";
    static constexpr std::size_t array_minimum = 1;
    static constexpr std::array fields{field<&fire_cause::Event::topic>("topic", Req)};
};
template <>
struct RecordForm<fire_cause::Webhook> {
    static constexpr std::string_view expecting = "struct variant FireCause::Webhook";
    static constexpr std::size_t array_minimum = 1;
    static constexpr std::array fields{field<&fire_cause::Webhook::slug>("slug", Req)};
};
template <>
struct RecordForm<fire_cause::Manual> {
    static constexpr std::string_view expecting = "struct variant FireCause::Manual";
    static constexpr std::size_t array_minimum = 1;
    static constexpr std::array fields{field<&fire_cause::Manual::initiator>("initiator", Req)};
};
template <>
struct RecordForm<fire_cause::Task> {
    static constexpr std::string_view expecting = "struct variant FireCause::Task";
    static constexpr std::size_t array_minimum = 4;
    static constexpr std::array fields{
        field<&fire_cause::Task::task>("task", Req),
        field<&fire_cause::Task::run>("run", Req),
        field<&fire_cause::Task::on>("on", Req),
        field<&fire_cause::Task::link>("link", Req),
    };
};
template <>
struct TaggedForm<FireCause> {
    static constexpr std::string_view expecting = "internally tagged enum FireCause";
    static constexpr std::string_view tag = "type";
    static constexpr std::array<std::string_view, 5> spellings{"cron", "event", "webhook", "manual", "task"};
};

// ---- Run states ----

#define QV_TASKS_UNIT_ALTERNATIVE(Type, Name)                 \
    template <>                                               \
    struct RecordForm<Type> {                                 \
        static constexpr std::string_view expecting = Name;   \
        static constexpr std::size_t array_minimum = 0;       \
        static constexpr std::array<Field<Type>, 0> fields{}; \
    }

QV_TASKS_UNIT_ALTERNATIVE(run_state::Running, "unit variant RunState::Running");
QV_TASKS_UNIT_ALTERNATIVE(run_state::Succeeded, "unit variant RunState::Succeeded");
QV_TASKS_UNIT_ALTERNATIVE(run_state::TimedOut, "unit variant RunState::TimedOut");
QV_TASKS_UNIT_ALTERNATIVE(run_state::Cancelled, "unit variant RunState::Cancelled");
QV_TASKS_UNIT_ALTERNATIVE(run_state::SkippedOverlap, "unit variant RunState::SkippedOverlap");

template <>
struct RecordForm<run_state::Failed> {
    static constexpr std::string_view expecting = "struct variant RunState::Failed";
    static constexpr std::size_t array_minimum = 1;
    static constexpr std::array fields{field<&run_state::Failed::exit_code>("exit_code", Opt)};
};
template <>
struct RecordForm<run_state::Errored> {
    static constexpr std::string_view expecting = "struct variant RunState::Errored";
    static constexpr std::size_t array_minimum = 1;
    static constexpr std::array fields{
        field<&run_state::Errored::message>("message", Req),
        field<&run_state::Errored::reaped_by>("reaped_by", Opt, Omit),
    };
};
template <>
struct RecordForm<run_state::Skipped> {
    static constexpr std::string_view expecting = "struct variant RunState::Skipped";
    static constexpr std::size_t array_minimum = 1;
    static constexpr std::array fields{field<&run_state::Skipped::reason>("reason", Req)};
};
template <>
struct TaggedForm<RunState> {
    static constexpr std::string_view expecting = "internally tagged enum RunState";
    static constexpr std::string_view tag = "state";
    static constexpr std::array<std::string_view, 8> spellings{"running",   "succeeded", "failed",          "timed_out",
                                                               "cancelled", "errored",   "skipped_overlap", "skipped"};
};

// ---- Run records ----

template <>
struct RecordForm<FiredBy> {
    static constexpr std::string_view expecting = "struct FiredBy";
    static constexpr std::size_t array_minimum = 2;
    static constexpr std::array fields{
        field<&FiredBy::source>("source", Req),
        field<&FiredBy::cause>("cause", Req),
    };
};
template <>
struct RecordForm<ResultFile> {
    static constexpr std::string_view expecting = "struct ResultFile";
    static constexpr std::size_t array_minimum = 3;
    static constexpr std::array fields{
        field<&ResultFile::path>("path", Req),
        field<&ResultFile::kind>("kind", Opt, Omit),
        field<&ResultFile::bytes>("bytes", Req),
    };
};
template <>
struct RecordForm<RunResult> {
    static constexpr std::string_view expecting = "struct RunResult";
    static constexpr std::size_t array_minimum = 1;
    static constexpr std::array fields{
        field<&RunResult::data>("data", Req),
        field<&RunResult::files>("files", Def, Omit),
    };
};
template <>
struct RecordForm<TaskRun> {
    static constexpr std::string_view expecting = "struct TaskRun";
    static constexpr std::size_t array_minimum = 9;
    static constexpr std::array fields{
        field<&TaskRun::id>("id", Req),
        field<&TaskRun::task_id>("task_id", Req),
        field<&TaskRun::task_name>("task_name", Req),
        field<&TaskRun::task_kind>("task_kind", Req),
        field<&TaskRun::fired_by>("fired_by", Req),
        field<&TaskRun::started_at>("started_at", Req),
        field<&TaskRun::finished_at>("finished_at", Opt),
        field<&TaskRun::state>("state", Req),
        field<&TaskRun::output_tail>("output_tail", Opt),
        field<&TaskRun::run_dir>("run_dir", Opt, Omit),
        field<&TaskRun::result>("result", Opt, Omit),
    };
};

// ---- Proposals, change requests, remote fires ----

template <>
struct RecordForm<Proposal> {
    static constexpr std::string_view expecting = "struct Proposal";
    static constexpr std::size_t array_minimum = 4;
    static constexpr std::array fields{
        field<&Proposal::by>("by", Req),
        field<&Proposal::conversation_id>("conversation_id", Opt, Omit),
        field<&Proposal::reason>("reason", Opt, Omit),
        field<&Proposal::proposed_at>("proposed_at", Req),
        field<&Proposal::memory>("memory", Def, Omit),
    };
};
template <>
struct RecordForm<TaskPatch> {
    static constexpr std::string_view expecting = "struct TaskPatch";
    static constexpr std::size_t array_minimum = 0;
    static constexpr std::array fields{
        field<&TaskPatch::name>("name", Opt, Omit),
        field<&TaskPatch::payload>("payload", Opt, Omit),
        field<&TaskPatch::triggers>("triggers", Opt, Omit),
        field<&TaskPatch::timeout_secs>("timeout_secs", Opt, Omit),
    };
};

QV_TASKS_UNIT_ALTERNATIVE(change::Enable, "unit variant Change::Enable");
QV_TASKS_UNIT_ALTERNATIVE(change::Disable, "unit variant Change::Disable");
QV_TASKS_UNIT_ALTERNATIVE(change::Delete, "unit variant Change::Delete");
QV_TASKS_UNIT_ALTERNATIVE(change::RunNow, "unit variant Change::RunNow");
#undef QV_TASKS_UNIT_ALTERNATIVE

template <>
struct RecordForm<change::Edit> {
    static constexpr std::string_view expecting = "struct variant Change::Edit";
    static constexpr std::size_t array_minimum = 1;
    static constexpr std::array fields{field<&change::Edit::patch>("patch", Req)};
};
template <>
struct TaggedForm<Change> {
    static constexpr std::string_view expecting = "internally tagged enum Change";
    static constexpr std::string_view tag = "action";
    static constexpr std::array<std::string_view, 5> spellings{"edit", "enable", "disable", "delete", "run_now"};
};
template <>
struct RecordForm<ChangeRequest> {
    static constexpr std::string_view expecting = "struct ChangeRequest";
    static constexpr std::size_t array_minimum = 7;
    static constexpr std::array fields{
        field<&ChangeRequest::id>("id", Req),
        field<&ChangeRequest::by>("by", Req),
        field<&ChangeRequest::conversation_id>("conversation_id", Opt, Omit),
        field<&ChangeRequest::reason>("reason", Opt, Omit),
        field<&ChangeRequest::proposed_at>("proposed_at", Req),
        field<&ChangeRequest::change>("change", Req),
        field<&ChangeRequest::status>("status", Req),
        field<&ChangeRequest::decided_at>("decided_at", Opt, Omit),
    };
};
template <>
struct RecordForm<RemoteFire> {
    static constexpr std::string_view expecting = "struct RemoteFire";
    static constexpr std::size_t array_minimum = 4;
    static constexpr std::array fields{
        field<&RemoteFire::id>("id", Req),
        field<&RemoteFire::by>("by", Req),
        field<&RemoteFire::requested_at>("requested_at", Req),
        field<&RemoteFire::status>("status", Req),
        field<&RemoteFire::run_id>("run_id", Opt, Omit),
        field<&RemoteFire::reason>("reason", Opt, Omit),
        field<&RemoteFire::answered_at>("answered_at", Opt, Omit),
        field<&RemoteFire::finished_at>("finished_at", Opt, Omit),
        field<&RemoteFire::cause>("cause", Opt, Omit),
    };
};

// ---- The task document ----

template <>
struct RecordForm<ExecutionSpec> {
    static constexpr std::string_view expecting = "struct ExecutionSpec";
    static constexpr std::size_t array_minimum = 5;
    static constexpr std::array fields{
        field<&ExecutionSpec::device>("device", Opt, Omit),       field<&ExecutionSpec::workdir>("workdir", Opt),
        field<&ExecutionSpec::data_dir>("data_dir", Opt, Omit),   field<&ExecutionSpec::env>("env", Def, Omit),
        field<&ExecutionSpec::timeout_secs>("timeout_secs", Opt), field<&ExecutionSpec::overlap>("overlap", Def),
    };
};
template <>
struct RecordForm<ScopeSpec> {
    static constexpr std::string_view expecting = "struct ScopeSpec";
    static constexpr std::size_t array_minimum = 0;
    static constexpr std::array fields{
        field<&ScopeSpec::project>("project", Opt, Omit),
        field<&ScopeSpec::requires_project_loaded>("requires_project_loaded", Def),
    };
};
template <>
struct RecordForm<Origin> {
    static constexpr std::string_view expecting = "struct Origin";
    static constexpr std::size_t array_minimum = 2;
    static constexpr std::array fields{
        field<&Origin::created_by>("created_by", Req),
        field<&Origin::created_at>("created_at", Req),
    };
};
template <>
struct RecordForm<ResultSpec> {
    static constexpr std::string_view expecting = "struct ResultSpec";
    static constexpr std::size_t array_minimum = 1;
    static constexpr std::array fields{
        field<&ResultSpec::mode>("mode", Req),
        field<&ResultSpec::shape>("shape", Opt, Omit),
    };
};
template <>
struct RecordForm<ChannelSpec> {
    static constexpr std::string_view expecting = "struct ChannelSpec";
    static constexpr std::size_t array_minimum = 1;
    static constexpr std::array fields{field<&ChannelSpec::shared>("shared", Req)};
};
template <>
struct RecordForm<TaskDocument> {
    static constexpr std::string_view expecting = "struct TaskDocument";
    static constexpr std::size_t array_minimum = 10;
    static constexpr std::array fields{
        field<&TaskDocument::schema_version>("schema_version", Req),
        field<&TaskDocument::id>("id", Req),
        field<&TaskDocument::name>("name", Req),
        field<&TaskDocument::kind>("kind", Req),
        field<&TaskDocument::payload>("payload", Req),
        field<&TaskDocument::execution>("execution", Req),
        field<&TaskDocument::scope>("scope", Def),
        field<&TaskDocument::triggers>("triggers", Req),
        field<&TaskDocument::enabled>("enabled", Req),
        field<&TaskDocument::origin>("origin", Req),
        field<&TaskDocument::proposal>("proposal", Opt, Omit),
        field<&TaskDocument::change_request>("change_request", Opt, Omit),
        field<&TaskDocument::result>("result", Opt, Omit),
        field<&TaskDocument::archived_at>("archived_at", Opt, Omit),
        field<&TaskDocument::remote_fire>("remote_fire", Opt, Omit),
        field<&TaskDocument::channel>("channel", Opt, Omit),
    };
};

// ---- The task daemon's request bodies ----

template <>
struct RecordForm<FireBody> {
    static constexpr std::string_view expecting = "struct FireBody";
    static constexpr std::size_t array_minimum = 4;
    static constexpr std::array fields{
        field<&FireBody::source>("source", Opt, Omit),
        field<&FireBody::initiator>("initiator", Opt, Omit),
        field<&FireBody::cause>("cause", Opt, Omit),
        field<&FireBody::topic>("topic", Opt, Omit),
    };
};
template <>
struct RecordForm<DecideBody> {
    static constexpr std::string_view expecting = "struct DecideBody";
    static constexpr std::size_t array_minimum = 2;
    static constexpr std::array fields{
        field<&DecideBody::initiator>("initiator", Opt, Omit),
        field<&DecideBody::memory_agent>("memory_agent", Opt, Omit),
    };
};
template <>
struct RecordForm<TokenBody> {
    static constexpr std::string_view expecting = "struct TokenBody";
    static constexpr std::size_t array_minimum = 1;
    static constexpr std::array fields{field<&TokenBody::token>("token", Req)};
};
template <>
struct RecordForm<PresenceBody> {
    static constexpr std::string_view expecting = "struct PresenceBody";
    static constexpr std::size_t array_minimum = 1;
    static constexpr std::array fields{
        field<&PresenceBody::reporter>("reporter", Req),
        field<&PresenceBody::projects>("projects", Def),
        field<&PresenceBody::server>("server", Opt, Omit),
    };
};

}  // namespace quorvane::base::form
