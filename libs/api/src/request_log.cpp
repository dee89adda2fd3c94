/*
 * Keeps the latest requests in a bounded queue in memory and hands them out as copies or as JSON.
 * Writers number and append entries under one mutex, and a reader passes the last seq it saw to
 * get just the newer ones.
 */
#include "quorvane/api/request_log.hpp"

#include "quorvane/api/record_ids.hpp"

namespace quorvane::api {

void RequestLog::log_request(std::string method, std::string path, std::uint16_t status, std::uint64_t ms,
                             std::optional<std::string> error, std::optional<std::string> body,
                             std::optional<std::string> log) {
    RequestLogEntry entry{0,  now_text(),       std::move(method), std::move(path), status,
                          ms, std::move(error), std::move(body),   std::move(log)};
    std::lock_guard lock(mutex_);
    // Numbered under the same lock as the append, so the queue stays in ascending seq order.
    entry.seq = ++next_seq_;
    if (entries_.size() >= kCapacity) entries_.pop_front();
    entries_.push_back(std::move(entry));
}

std::vector<RequestLogEntry> RequestLog::recent_requests(std::uint64_t after) const {
    std::lock_guard lock(mutex_);
    std::vector<RequestLogEntry> out;
    for (const auto& e : entries_)
        if (e.seq > after) out.push_back(e);
    return out;
}

nlohmann::json request_log_json(const RequestLogEntry& e) {
    nlohmann::json out{{"seq", e.seq},   {"at", e.at},         {"method", e.method},
                       {"path", e.path}, {"status", e.status}, {"ms", e.ms}};
    // An unset optional leaves its key out instead of writing null.
    if (e.error) out["error"] = *e.error;
    if (e.body) out["body"] = *e.body;
    if (e.log) out["log"] = *e.log;
    return out;
}

}  // namespace quorvane::api
