#pragma once
// The conversations whose agent runner this server holds now. A turn holds
// its conversation from the runner's start until the runner is reaped; the
// agent records ask before they settle a conversation's running work as
// interrupted, so a second window that asks does not end the first window's
// work while its runner still runs.
//
//   LiveTurnHold held = live_turns().hold(conversation_id);   // released when dropped
//   if (!live_turns().holds(conversation_id)) sweep(...);
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace quorvane::server {

class LiveTurns;

// One turn's hold on its conversation; movable, released once.
class LiveTurnHold {
public:
    LiveTurnHold() = default;
    LiveTurnHold(LiveTurnHold&& other) noexcept;
    LiveTurnHold& operator=(LiveTurnHold&& other) noexcept;
    LiveTurnHold(const LiveTurnHold&) = delete;
    LiveTurnHold& operator=(const LiveTurnHold&) = delete;
    ~LiveTurnHold();

    void release();

private:
    friend class LiveTurns;
    LiveTurnHold(LiveTurns* owner, std::string conversation_id)
        : owner_(owner), conversation_id_(std::move(conversation_id)) {}

    LiveTurns* owner_ = nullptr;
    std::string conversation_id_;
};

class LiveTurns {
public:
    // An empty id holds nothing (a turn that names no conversation).
    LiveTurnHold hold(std::string conversation_id);
    bool holds(std::string_view conversation_id) const;

private:
    friend class LiveTurnHold;
    void drop(const std::string& conversation_id);

    mutable std::mutex mutex_;
    std::map<std::string, std::size_t, std::less<>> counts_;
};

// The server's one table (process-wide, like its running turns).
LiveTurns& live_turns();

}  // namespace quorvane::server
