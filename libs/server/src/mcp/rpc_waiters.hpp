#pragma once
// Requests waiting for their answers, by id, shared by the transports.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "quorvane/server/mcp/mcp_client.hpp"

namespace quorvane::server::mcp {

// The text of a JSON-RPC error object.
inline std::string rpc_error_text(const nlohmann::json& error) {
    std::string message = error.is_object() && error.contains("message") && error["message"].is_string()
                              ? error["message"].get<std::string>()
                              : error.dump();
    if (error.is_object() && error.contains("code")) message = "Mcp error: " + error["code"].dump() + ": " + message;
    return message;
}

class RpcWaiters {
public:
    std::int64_t open() {
        std::lock_guard lock(mutex_);
        const std::int64_t id = next_id_++;
        slots_[id];
        return id;
    }
    // Hands an answer (a message with "result" or "error") to its waiter.
    void answer(const nlohmann::json& message) {
        if (!message.contains("id") || !message["id"].is_number_integer()) return;
        std::lock_guard lock(mutex_);
        auto it = slots_.find(message["id"].get<std::int64_t>());
        if (it == slots_.end()) return;
        it->second = message;
        changed_.notify_all();
    }
    // Every waiter fails from now on.
    void end(std::string why) {
        std::lock_guard lock(mutex_);
        ended_ = std::move(why);
        changed_.notify_all();
    }
    bool ended() const {
        std::lock_guard lock(mutex_);
        return ended_.has_value();
    }
    // The answer to `id`; a time-out at `deadline`, or call_abandoned() once
    // `gone` (looked at every kGoneLook) says the asker left.
    Result<nlohmann::json> wait(std::int64_t id, Clock::time_point deadline, const AskerGone& gone = {}) {
        std::unique_lock lock(mutex_);
        const auto came = [&] { return slots_[id].has_value() || ended_; };
        bool done = false;
        bool abandoned = false;
        if (!gone) {
            done = changed_.wait_until(lock, deadline, came);
        } else {
            while (!(done = changed_.wait_until(lock, std::min(deadline, Clock::now() + kGoneLook), came))) {
                if (Clock::now() >= deadline) break;
                if ((abandoned = gone())) break;
            }
        }
        std::optional<nlohmann::json> message = std::move(slots_[id]);
        slots_.erase(id);
        if (message) {
            if (message->contains("error")) return std::unexpected(call_failed(rpc_error_text((*message)["error"])));
            return message->value("result", nlohmann::json(nullptr));
        }
        if (abandoned) return std::unexpected(call_abandoned());
        if (!done) return std::unexpected(call_timed_out());
        return std::unexpected(call_failed(*ended_));
    }

    static constexpr std::chrono::milliseconds kGoneLook{100};

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::int64_t, std::optional<nlohmann::json>> slots_;
    std::int64_t next_id_ = 1;
    std::optional<std::string> ended_;
};

}  // namespace quorvane::server::mcp
