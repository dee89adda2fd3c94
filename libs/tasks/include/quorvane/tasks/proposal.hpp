#pragma once
// What an agent or another device asks of a task, carried in the task
// document until someone decides: a proposed task (`Proposal`), the one
// change an agent asked for (`ChangeRequest` with its `Change` and, for an
// edit, a `TaskPatch`), and a request to run the task on another device
// (`RemoteFire`). JSON forms: record_reader.hpp.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/tasks/date_time.hpp"
#include "quorvane/tasks/run_record.hpp"
#include "quorvane/tasks/trigger.hpp"

namespace quorvane::tasks {

struct Proposal {
    std::string by;                              // the proposing agent
    std::optional<std::string> conversation_id;  // left out when none
    std::optional<std::string> reason;           // left out when none
    DateTime proposed_at;
    bool memory = false;  // the task gets a memory of its own once approved; written only when true
    bool operator==(const Proposal&) const = default;
};

// Written "pending" / "approved" / "rejected".
enum class ChangeStatus { Pending, Approved, Rejected };

// The fields of a task that an approved edit changes; an absent field keeps
// the task's value. `payload` is merged into the task's payload key by key.
struct TaskPatch {
    std::optional<std::string> name;
    std::optional<nlohmann::json::object_t> payload;
    std::optional<std::vector<TriggerSpec>> triggers;
    std::optional<std::uint64_t> timeout_secs;
    bool operator==(const TaskPatch&) const = default;
};

// The change asked for: an object tagged by its member `action`.
namespace change {

struct Edit {
    TaskPatch patch;
    bool operator==(const Edit&) const = default;
};
struct Enable {
    bool operator==(const Enable&) const = default;
};
struct Disable {
    bool operator==(const Disable&) const = default;
};
struct Delete {
    bool operator==(const Delete&) const = default;
};
struct RunNow {
    bool operator==(const RunNow&) const = default;
};

}  // namespace change

// The alternatives in the order of their tags: edit, enable, disable, delete, run_now.
using Change = std::variant<change::Edit, change::Enable, change::Disable, change::Delete, change::RunNow>;

struct ChangeRequest {
    std::string id;
    std::string by;
    std::optional<std::string> conversation_id;  // left out when none
    std::optional<std::string> reason;           // left out when none
    DateTime proposed_at;
    Change change;
    ChangeStatus status = ChangeStatus::Pending;
    std::optional<DateTime> decided_at;  // left out when none
    bool operator==(const ChangeRequest&) const = default;
};

// Written "pending" / "started" / "refused".
enum class RemoteFireStatus { Pending, Started, Refused };

struct RemoteFire {
    std::string id;
    std::string by;
    DateTime requested_at;
    RemoteFireStatus status = RemoteFireStatus::Pending;
    std::optional<std::string> run_id;  // the run the request started
    std::optional<std::string> reason;  // the answer's reason (for a refusal)
    std::optional<DateTime> answered_at;
    std::optional<DateTime> finished_at;  // the end of the started run
    std::optional<FireCause> cause;       // the cause the fired run is to carry
    bool operator==(const RemoteFire&) const = default;
};

std::string_view to_string(ChangeStatus status);
std::string_view to_string(RemoteFireStatus status);

struct TaskDocument;

// Applies an approved edit to `document`, in this order: `name` replaces the
// name; `payload` is set into the document's payload key by key (a payload
// that is not an object is first replaced by an empty one; a null value is
// set, not removed; one level deep); `triggers` replaces the whole list;
// `timeout_secs` sets the execution's time limit. Absent fields change nothing.
// The caller validates the changed document before saving it.
void apply_task_patch(TaskDocument& document, const TaskPatch& patch);

}  // namespace quorvane::tasks
