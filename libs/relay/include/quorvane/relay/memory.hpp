#pragma once
// The memory door client: the one request form of every memory door call,
// the dress before an agent works, the registry one flow run's agents share,
// the sleep at the end of the run and the one-line account of what changed.
//
//   POST {api}/api/v1/memory/agents/{agent}/dress       {"query"}
//   POST {api}/api/v1/memory/agents/{agent}/sleep/run   {"calls","custom_model","project_path"?,"recalled","run_id"}
//
// The agent id goes into the path percent-encoded as one segment; an empty
// id is refused before anything is sent.
#include <chrono>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"

namespace quorvane::net {
class HttpClient;
class CancelToken;
}  // namespace quorvane::net

namespace quorvane::relay {

// "/api/v1/memory/agents/{agent}" + `rest`, the agent encoded as one path
// segment; an error for an empty agent id.
Result<std::string> memory_agent_path(std::string_view agent_id, std::string_view rest);

// One POST with a new client whose whole-call limit is `time_limit`.
Result<nlohmann::json> memory_door_request(const std::string& token, const std::string& path,
                                           const nlohmann::json& body, std::chrono::milliseconds time_limit);
// The same with the caller's client; `cancel` abandons the call.
Result<nlohmann::json> memory_door_send(const net::HttpClient& client, const std::string& token,
                                        const std::string& path, const nlohmann::json& body,
                                        const net::CancelToken* cancel = nullptr);

struct SleepCall {
    std::string prompt;
    std::string answer;
    std::vector<std::string> tool_trail;
};

struct MemoryEntry {
    std::string agent;
    std::vector<SleepCall> calls;
    std::vector<std::string> recalled;
};

// The memories one flow run's agents wear, shared by all of them.
class RunMemories {
public:
    RunMemories(std::string token, std::string run_id, std::optional<std::string> project_path)
        : token_(std::move(token)), run_id_(std::move(run_id)), project_path_(std::move(project_path)) {}

    const std::string& token() const { return token_; }
    const std::string& run_id() const { return run_id_; }
    const std::optional<std::string>& project_path() const { return project_path_; }

    std::vector<MemoryEntry> entries() const;
    // Adds the names the entry does not hold yet (creating the entry).
    void note_recalled(const std::string& agent, const std::vector<std::string>& names);
    void record(const std::string& agent, SleepCall call);

private:
    MemoryEntry& entry_locked(const std::string& agent);

    std::string token_;
    std::string run_id_;
    std::optional<std::string> project_path_;
    mutable std::mutex mutex_;
    std::vector<MemoryEntry> entries_;
};

// Dresses the agent on a worker thread; the future gives the block text or
// the error message.
std::future<Result<std::string>> dress_memory(std::shared_ptr<RunMemories> memories, std::string agent,
                                              std::string input);
void record_sleep_call(RunMemories& memories, const std::string& agent, SleepCall call);
bool has_sleep_calls(const RunMemories& memories);
// Why the run that a sleep follows is ending ("the run was cancelled"), or
// none while it goes on.
using SleepStop = std::function<std::optional<std::string>()>;

// One change line per entry that has calls, in entry order. Once `stopped`
// (asked before the first call, then every 50 ms) gives a reason, the call in
// flight is abandoned and what is left is not slept:
// "memory: {agent} · not slept — {reason}".
std::vector<std::string> sleep_memories(const RunMemories& memories, const nlohmann::json& sleep_model,
                                        const SleepStop& stopped = {});

// "memory: {name} · {n} carved · {n} updated[ · {n} protected][ · {n} dropped]"
// or "memory: {name} · {error}".
std::string format_memory_changes(const nlohmann::json& changes);

}  // namespace quorvane::relay
