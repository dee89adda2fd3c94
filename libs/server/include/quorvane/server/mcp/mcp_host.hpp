#pragma once
// The MCP host: one entry per server of the user's list, brought in line
// with the list by a sync at the start of each MCP request. Nothing runs on
// a schedule and nothing starts before the first such request.
#include <chrono>
#include <cstdint>
#include <future>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/server/mcp/mcp_client.hpp"

namespace quorvane::server {

namespace mcp {

struct Connected {
    std::shared_ptr<McpClient> client;
};
struct Failed {
    Clock::time_point since;
    std::string message;
};
struct Disabled {};
using ServerState = std::variant<Connected, Failed, Disabled>;

struct ServerEntry {
    ServerState state;
    std::string fingerprint;  // the entry's configuration, compact, keys sorted
};

inline constexpr auto kInitializeTimeout = std::chrono::seconds(10);
inline constexpr auto kListToolsTimeout = std::chrono::seconds(15);
inline constexpr auto kCallTimeout = std::chrono::seconds(120);
inline constexpr auto kRetryAfter = std::chrono::seconds(30);

// Starts one server and runs the initialize exchange.
ServerState mcp_host_start(const std::string& name, const nlohmann::json& config);

// Every page of "tools/list" under one 15 s limit; the failure sentence otherwise.
Result<std::vector<nlohmann::json>> mcp_host_list_tools(McpClient& client);

}  // namespace mcp

// The host's entry table (AppState::mcp).
class McpTable {
public:
    McpTable() = default;
    // Ends every session and waits (8 s at most) for the stdio servers to end
    // and be reaped and the HTTP sessions' goodbyes to be sent.
    ~McpTable();
    McpTable(const McpTable&) = delete;
    McpTable& operator=(const McpTable&) = delete;

    // Reads the list, drops what is gone, starts what is missing or changed
    // (a failed server again after 30 s, or at once with `force`) and waits
    // for the starts it began. A server another sync is already starting
    // with the same entry is left to that start, so it is never started
    // twice at once and a slow handshake holds up only the sync that began
    // it; each start's result is stored as it comes, unless the list has
    // dropped or changed the server since. The table itself is never locked
    // while a server starts.
    void sync(bool force);
    // Waits for the start of `name` that a sync has begun, if any.
    void await_start(const std::string& name) const;
    // The names of the entries and of the servers being started.
    std::vector<std::string> names() const;
    // The entry becomes Failed with `message` while it still holds `client`, the
    // session the failure came from; a session started since stays as it is.
    void mark_failed(const std::string& name, const mcp::McpClient& client, const std::string& message);
    // A copy of the entries (sessions shared, not copied).
    std::map<std::string, mcp::ServerEntry> snapshot() const;
    std::optional<mcp::ServerEntry> find(const std::string& name) const;

    // What a tool's answer goes through before it is passed on: the server
    // sets the studio's own secrets mask (the one a conversation's save
    // applies), once, before it serves; unset, the answer is as it came.
    using AnswerMask = std::function<void(nlohmann::json&)>;
    void set_answer_mask(AnswerMask mask) { answer_mask_ = std::move(mask); }
    void mask_answer(nlohmann::json& answer) const {
        if (answer_mask_) answer_mask_(answer);
    }

private:
    AnswerMask answer_mask_;
    struct Starting {
        std::string fingerprint;
        std::uint64_t generation = 0;
        std::shared_future<void> done;
    };

    mutable std::mutex mutex_;
    std::map<std::string, mcp::ServerEntry> entries_;
    std::map<std::string, Starting> starting_;  // the start whose result the entry waits for
    std::uint64_t generations_ = 0;
};

}  // namespace quorvane::server
