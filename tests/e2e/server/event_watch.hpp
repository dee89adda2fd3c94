#pragma once
// Follows the real server's /api/events stream and keeps the events seen.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/net/client.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {

class EventWatch {
public:
    // Returns once the stream is subscribed: an event published now reaches it.
    explicit EventWatch(const Server& server);
    ~EventWatch();
    EventWatch(const EventWatch&) = delete;
    EventWatch& operator=(const EventWatch&) = delete;

    // Waits until `type` has been seen `count` times.
    bool wait_for(std::string_view type, int count = 1, std::chrono::milliseconds limit = std::chrono::seconds(60));
    // Waits until an event of `type` whose payload `matches` has been seen.
    bool wait_for(std::string_view type, const std::function<bool(const nlohmann::json&)>& matches,
                  std::chrono::milliseconds limit = std::chrono::seconds(60));
    std::vector<std::string> types();
    // The payloads of the events of `type` seen so far, in order.
    std::vector<nlohmann::json> payloads(std::string_view type);

private:
    net::HttpClient client_;
    net::CancelToken cancel_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> types_;
    std::vector<nlohmann::json> events_;
    std::thread thread_;
};

// Opens `project` through POST /api/projects/open and waits for its index to
// be built (IndexCompleted). Fails the calling test when either does not happen.
void open_and_index(const Server& server, const std::filesystem::path& project);

}  // namespace quorvane::server::e2e
