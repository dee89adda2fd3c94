/*
 * Declares a mutex-guarded queue of finished requests and the JSON form of one entry.
 */
#pragma once
// The API's in-memory log of its latest 500 requests, numbered from 1.
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvane::api {

struct RequestLogEntry {
    std::uint64_t seq = 0;
    std::string at;
    std::string method;
    std::string path;
    std::uint16_t status = 0;
    std::uint64_t ms = 0;
    // The three optional texts are filled from the notes an answer carries: WhyNote, SentNote and
    // SaidNote.
    std::optional<std::string> error;
    std::optional<std::string> body;
    std::optional<std::string> log;
};

class RequestLog {
public:
    static constexpr std::size_t kCapacity = 500;

    void log_request(std::string method, std::string path, std::uint16_t status, std::uint64_t ms,
                     std::optional<std::string> error, std::optional<std::string> body, std::optional<std::string> log);
    std::vector<RequestLogEntry> recent_requests(std::uint64_t after) const;

private:
    // Mutable so that recent_requests, which is const, can lock it as log_request does; it guards
    // both the counter and the queue.
    mutable std::mutex mutex_;
    std::uint64_t next_seq_ = 0;
    std::deque<RequestLogEntry> entries_;
};

nlohmann::json request_log_json(const RequestLogEntry& entry);

}  // namespace quorvane::api
