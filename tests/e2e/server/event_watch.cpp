#include "event_watch.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "quorvane/net/sse_reader.hpp"

namespace quorvane::server::e2e {

using namespace std::chrono_literals;

EventWatch::EventWatch(const Server& server) {
    net::ClientRequest request =
        net::ClientRequest::get("http://127.0.0.1:" + std::to_string(server.port()) + "/api/events");
    request.headers.set("x-quorvane-token", server.door_token());
    thread_ = std::thread([this, request] {
        net::SseReader reader;
        (void)client_.stream(
            request,
            [&](std::string_view chunk) {
                auto messages = reader.push(chunk);
                std::lock_guard lock(mutex_);
                for (auto& m : messages) {
                    auto event = nlohmann::json::parse(m.data, nullptr, false);
                    if (event.is_object() && event.contains("type") && event["type"].is_string()) {
                        types_.push_back(event["type"].get<std::string>());
                        events_.push_back(std::move(event));
                    }
                }
                changed_.notify_all();
                return !stop_;
            },
            {}, &cancel_);
    });
    // The stream is subscribed once an event published now reaches it.
    for (int i = 0; i < 100 && !wait_for("PreferenceChanged", 1, 200ms); ++i) {
        server.send(Server::Call{.method = "PUT",
                                 .path = "/api/preferences/e2e-probe",
                                 .headers = {{"Content-Type", "application/json"}},
                                 .body = "1"});
    }
}

EventWatch::~EventWatch() {
    stop_ = true;
    cancel_.cancel();
    thread_.join();
}

bool EventWatch::wait_for(std::string_view type, int count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return std::count(types_.begin(), types_.end(), type) >= count; });
}

bool EventWatch::wait_for(std::string_view type, const std::function<bool(const nlohmann::json&)>& matches,
                          std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
        return std::any_of(events_.begin(), events_.end(), [&](const nlohmann::json& event) {
            return event["type"] == type && matches(event.value("payload", nlohmann::json()));
        });
    });
}

std::vector<nlohmann::json> EventWatch::payloads(std::string_view type) {
    std::lock_guard lock(mutex_);
    std::vector<nlohmann::json> out;
    for (const auto& event : events_) {
        if (event["type"] == type) out.push_back(event.value("payload", nlohmann::json()));
    }
    return out;
}

std::vector<std::string> EventWatch::types() {
    std::lock_guard lock(mutex_);
    return types_;
}

void open_and_index(const Server& server, const std::filesystem::path& project) {
    EventWatch events(server);
    auto opened = server.send({.method = "POST",
                               .path = "/api/projects/open",
                               .headers = {{"Content-Type", "application/json"}},
                               .body = nlohmann::json{{"path", project.string()}}.dump()});
    ASSERT_EQ(opened.status, 200) << opened.body;
    ASSERT_TRUE(events.wait_for("IndexCompleted")) << "the index of " << project << " was not built";
}

}  // namespace quorvane::server::e2e
