#pragma once
// Reads GET /api/events of a running server on a thread of its own.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "quorvane/net/client.hpp"

namespace quorvane::server::e2e {

class EventReader {
public:
    // Opens `url` (which carries its ticket) and collects the bytes.
    explicit EventReader(std::string url);
    ~EventReader();
    EventReader(const EventReader&) = delete;
    EventReader& operator=(const EventReader&) = delete;

    using Clock = std::chrono::steady_clock;
    // Waits until `done(bytes)` holds, the stream ends or `limit` passes.
    bool wait_for(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds limit);
    std::string bytes() const;
    // When the bytes last grew.
    Clock::time_point last_growth() const;
    int status() const;
    std::string header(const std::string& name) const;

private:
    net::HttpClient client_;
    net::CancelToken cancel_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string bytes_;
    Clock::time_point last_growth_ = Clock::now();
    int status_ = 0;
    net::Headers headers_;
    bool stop_ = false;
    bool ended_ = false;
    std::thread thread_;
};

// How often `piece` occurs in `text`.
std::size_t count_of(const std::string& text, const std::string& piece);

}  // namespace quorvane::server::e2e
