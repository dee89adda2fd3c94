#pragma once
// A task: one JSON document, `TaskDocument`, with the records nested in it:
// where and how it runs (`ExecutionSpec`, `OverlapPolicy`), its project
// (`ScopeSpec`), who made it (`Origin`), what its runs return (`ResultSpec`,
// `ResultMode`) and its shared channel (`ChannelSpec`). Triggers, proposals,
// change requests and remote fires: trigger.hpp, proposal.hpp. JSON forms:
// record_reader.hpp.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/tasks/date_time.hpp"
#include "quorvane/tasks/proposal.hpp"
#include "quorvane/tasks/trigger.hpp"

namespace quorvane::tasks {

// What a fire does while a run of the task is live. Written "skip" / "allow".
enum class OverlapPolicy { Skip, Allow };

struct ExecutionSpec {
    std::optional<std::string> device;          // left out when none
    std::optional<std::string> workdir;         // written null when none
    std::optional<std::string> data_dir;        // left out when none
    std::map<std::string, std::string> env;     // in byte order of the names; left out when empty
    std::optional<std::uint64_t> timeout_secs;  // written null when none
    OverlapPolicy overlap = OverlapPolicy::Skip;
    bool operator==(const ExecutionSpec&) const = default;
};

// How long a run of the task may take: `timeout_secs`, or none when there is
// none or it lies past a hundred years (no run lasts that long, and a deadline
// that far would not fit the clock: it would come at once).
inline std::optional<std::chrono::seconds> run_time_limit(const ExecutionSpec& execution) {
    constexpr std::uint64_t kBeyondAnyRun = 100ull * 366 * 24 * 3600;
    if (!execution.timeout_secs || *execution.timeout_secs > kBeyondAnyRun) return std::nullopt;
    return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(*execution.timeout_secs));
}

struct ScopeSpec {
    std::optional<std::string> project;  // the project's registered folder; left out when none
    bool requires_project_loaded = false;
    bool operator==(const ScopeSpec&) const = default;
};

struct Origin {
    std::string created_by;
    DateTime created_at;
    bool operator==(const Origin&) const = default;
};

// Written "text" / "data".
enum class ResultMode { Text, Data };

struct ResultSpec {
    ResultMode mode = ResultMode::Text;
    std::optional<nlohmann::json> shape;  // an example of the data; null reads as none; left out when none
    bool operator==(const ResultSpec&) const = default;
};

struct ChannelSpec {
    std::string shared;
    bool operator==(const ChannelSpec&) const = default;
};

struct TaskDocument {
    std::uint32_t schema_version = 0;
    std::string id;
    std::string name;
    std::string kind;        // the runner kind: "shell", "agent", "api", "agent_flow", "system", or any text
    nlohmann::json payload;  // any value, null included; the key is required
    ExecutionSpec execution;
    ScopeSpec scope;  // a missing key gives the empty scope; null is refused
    std::vector<TriggerSpec> triggers;
    bool enabled = false;
    Origin origin;
    std::optional<Proposal> proposal;
    std::optional<ChangeRequest> change_request;
    std::optional<ResultSpec> result;
    std::optional<DateTime> archived_at;
    std::optional<RemoteFire> remote_fire;
    std::optional<ChannelSpec> channel;
    bool operator==(const TaskDocument&) const = default;
};

std::string_view to_string(OverlapPolicy policy);
std::string_view to_string(ResultMode mode);

}  // namespace quorvane::tasks
