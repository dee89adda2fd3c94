/*
 * Checks which log lines a request leaves behind: one for a refused or failed answer, and others
 * for a request that runs long. The tests that read lines hold a LogCapture and compare what it
 * gathered after calling log_failed_request or running a layer around a handler that sleeps. The
 * sleeps are real, so the limits in the last two tests are set well apart from the work time.
 */
#include <gtest/gtest.h>

#include <thread>

#include "quorvane/server/app/api_error.hpp"
#include "quorvane/server/logging/slow_requests.hpp"
#include "server_test_support.hpp"

namespace quorvane::server {
namespace {

using namespace std::chrono_literals;

TEST(SlowRequests, LabelsNameTheMatchedPatternOrNoRoute) {
    net::Request request;
    request.method = "PUT";
    request.matched_pattern = "/api/ui-state/{key}";
    EXPECT_EQ(route_label(request), "PUT /api/ui-state/{key}");
    request.matched_pattern.clear();
    EXPECT_EQ(route_label(request), "PUT (no route)");
}

TEST(SlowRequests, FailedAndRefusedLinesFollowTheStatusClass) {
    testing::LogCapture logs;
    struct Case {
        net::Response response;
        std::string expected;  // empty: no line
    };
    // A 409 or 405 is logged as INFO and a 500 as ERROR, but a 404 leaves no line although it is a
    // 4xx. The newline in the 500 message is written as a backslash and an n, which keeps the
    // event on one line.
    const Case cases[] = {
        {ApiError::conflict("busy now").into_response(),
         "INFO quorvane_server::slow_requests: request refused: GET /a -> 409 in 12ms: busy now"},
        {ApiError::internal("disk\nfull").into_response(),
         "ERROR quorvane_server::slow_requests: request failed: GET /a -> 500 in 12ms: disk\\nfull"},
        {net::Response::empty(405),
         "INFO quorvane_server::slow_requests: request refused: GET /a -> 405 in 12ms: (the handler gave no message)"},
        {ApiError::not_found("gone").into_response(), ""},
        {net::Response::empty(200), ""},
    };
    for (const auto& c : cases) {
        auto before = logs.lines().size();
        // 12'999us must show as 12ms, so the time is cut down to whole milliseconds and not
        // rounded.
        log_failed_request("GET /a", c.response, 12'999us);
        auto lines = logs.lines();
        if (c.expected.empty()) {
            EXPECT_EQ(lines.size(), before);
        } else {
            // Stops the test here on a mismatch, because back() on an empty vector is undefined.
            ASSERT_EQ(lines.size(), before + 1);
            EXPECT_EQ(lines.back(), c.expected);
        }
    }
}

TEST(SlowRequests, StoreLockNoteSaysFreeWhenNobodyHoldsIt) { EXPECT_EQ(store_lock_note(), " (store lock: free)"); }

net::Response through(const net::Layer& layer, std::chrono::milliseconds work, int status = 200) {
    net::Request request;
    request.method = "GET";
    request.matched_pattern = "/api/slow";
    return layer(request, [&](net::Request&) {
        std::this_thread::sleep_for(work);
        return net::Response::empty(status);
    });
}

TEST(SlowRequests, AQuickRequestLeavesNoLine) {
    testing::LogCapture logs;
    auto layer = make_slow_requests_layer({.slow = 2000ms, .still_running = 4000ms});
    EXPECT_EQ(through(layer, 0ms).status, 200);
    EXPECT_EQ(logs.count("quorvane_server::slow_requests"), 0u);
}

// 600 ms of work passes both limits: the 150 ms note comes while the handler still sleeps, so it
// has no status, and the slow line follows with 201.
TEST(SlowRequests, ALongRequestGetsOneStillRunningLineThenTheSlowLine) {
    testing::LogCapture logs;
    auto layer = make_slow_requests_layer({.slow = 100ms, .still_running = 150ms});
    EXPECT_EQ(through(layer, 600ms, 201).status, 201);
    auto running = logs.matching("request still running after 150ms: GET /api/slow (store lock: free)");
    EXPECT_EQ(running.size(), 1u);
    auto slow = logs.matching("slow request: GET /api/slow -> 201 in ");
    EXPECT_EQ(slow.size(), 1u);
}

}  // namespace
}  // namespace quorvane::server
