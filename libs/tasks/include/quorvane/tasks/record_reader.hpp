#pragma once
// The JSON forms of every record of the task model, read and written by one
// table per record (src/record_forms.hpp), through the record mapper of
// base (quorvane/base/record_form.hpp).
//
// Reading, from text or from an already parsed value:
//  - a record is an object; its keys are matched exactly and may come in any
//    order; unknown keys are skipped whatever they hold and are not kept;
//  - a field key given twice is refused: "duplicate field `id`" (from text
//    only: a parsed value already kept the last of two equal keys; inside the
//    free values `payload`, `shape`, `data` and the `env` map the last wins);
//  - when the object ends, the first required field missing in table order
//    is refused: "missing field `id`"; optional fields take their defaults,
//    and a field whose default is none also reads null as none;
//  - a value of the wrong type: "invalid type: null, expected struct
//    ScopeSpec"; a whole number outside its field's range: "invalid value:
//    integer `-1`, expected u32"; an enumeration or tag spelled otherwise:
//    "unknown variant `Skip`, expected `skip` or `allow`";
//  - tagged records (`TriggerSpec`, `FireCause`, `RunState`, `Change`) find
//    their tag (`type`, `state`, `action`) anywhere in the object;
//  - a plain record may also be an array of its field values in table order,
//    at least as long as its array minimum: "invalid length 1, expected
//    struct Origin with 2 elements";
//  - text nests arrays and objects at most kRecordDepthLimit levels deep (the
//    limit holds while parsing), and every refusal from text ends with
//    " at line L column C".
// A read stops at the first fault and keeps nothing. Refusals are
// Error::Kind::Parse for text that is not JSON or nests too deep, and
// Error::Kind::InvalidInput for everything else.
//
// Writing cannot fail: compact or pretty (two spaces a level) text with the
// keys in table order (a tag first), or a JSON value, whose objects keep
// their keys in byte order. Objects inside free values are always written in
// byte order of their keys; date-times as RFC 3339 in UTC with `Z`.
//
// Instantiated for every record of the model: TaskDocument, ExecutionSpec,
// ScopeSpec, Origin, ResultSpec, ChannelSpec, TriggerSpec, Proposal,
// ChangeRequest, Change, TaskPatch, RemoteFire, TaskRun, FiredBy, FireCause,
// RunState, RunResult, ResultFile, FireBody, DecideBody, TokenBody,
// PresenceBody; the enumerations OverlapPolicy, ResultMode, CronZone,
// TaskMoment, ChangeStatus, RemoteFireStatus, CompletionReason; and lists
// (std::vector) of TaskDocument, TaskRun and TriggerSpec.
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"
#include "quorvane/tasks/completion_reason.hpp"
#include "quorvane/tasks/proposal.hpp"
#include "quorvane/tasks/request_bodies.hpp"
#include "quorvane/tasks/run_record.hpp"
#include "quorvane/tasks/task_document.hpp"
#include "quorvane/tasks/trigger.hpp"

namespace quorvane::tasks {

// Deepest nesting of arrays and objects read: 127 levels, the outermost
// counting as the first.
inline constexpr std::size_t kRecordDepthLimit = 127;

enum class JsonLayout { Compact, Pretty };

template <typename Record>
Result<Record> read_json(std::string_view text);

// The same with the path of the member a refusal is about in front of its
// sentence ("execution.timeout_secs: invalid type: ..."; "triggers[0]" for an
// element), as the daemon's request readers answer.
template <typename Record>
Result<Record> read_json_naming_member(std::string_view text);

// From an already parsed value (no places in the messages); a value deeper
// than kRecordDepthLimit is refused here too.
template <typename Record>
Result<Record> from_value(const nlohmann::json& value);
template <typename Record>
Result<Record> from_value(const nlohmann::ordered_json& value);

template <typename Record>
std::string write_json(const Record& record, JsonLayout layout = JsonLayout::Compact);

template <typename Record>
nlohmann::json to_value(const Record& record);

}  // namespace quorvane::tasks
