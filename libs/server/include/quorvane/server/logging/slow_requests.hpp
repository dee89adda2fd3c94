#pragma once
// The slow-request log: a layer that leaves requests and responses alone and
// logs the ones that were slow (1 s or more), still running (after 5 s, with
// who holds the store lock), failed (5xx), refused (4xx except 404) or
// dropped unanswered, labelled with the matched route pattern.
#include <chrono>
#include <string>
#include <string_view>

#include "quorvane/net/router.hpp"

namespace quorvane::server {

struct SlowRequestTimes {
    std::chrono::milliseconds slow{1000};
    std::chrono::milliseconds still_running{5000};
};

// "<METHOD> <pattern>", or "<METHOD> (no route)" when no route matched.
std::string route_label(const net::Request& request);

// " (store lock: file.cpp:42 for 1234ms)" or " (store lock: free)".
std::string store_lock_note();

// The "request failed" (5xx, error level) or "request refused" (4xx but 404,
// info level) line, with the response's ErrorNote or "(the handler gave no
// message)"; nothing for other statuses.
void log_failed_request(std::string_view label, const net::Response& response,
                        std::chrono::steady_clock::duration elapsed);

net::Layer make_slow_requests_layer(SlowRequestTimes times = {});

}  // namespace quorvane::server
