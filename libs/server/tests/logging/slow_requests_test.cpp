/*
 * Checks which log line, if any, a request leaves, at three levels: the label and line formatters
 * called directly, the timing layer wrapped around a handler by hand, and the same layer in a
 * running server fed through a raw socket. Tests that look at the log open a capture first and
 * then count or match its lines. The direct layer tests set the handler's duration or a backdated
 * receive time against the two limits `slow` and `still_running`, so the margin between these
 * figures decides the outcome.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "quorvane/net/extract.hpp"
#include "quorvane/net/server.hpp"
#include "quorvane/server/common/api_error.hpp"
#include "quorvane/server/logging/slow_requests.hpp"
#include "quorvane/testing/raw_connection.hpp"
#include "server_test_support.hpp"

namespace quorvane::server {
namespace {

using namespace std::chrono_literals;

TEST(SlowRequests, LabelsNameTheMatchedPatternOrNoRoute) {
    net::Request request;
    request.method = "PUT";
    request.matched_pattern = "/api/ui-state/{key}";
    EXPECT_EQ(route_label(request), "PUT /api/ui-state/{key}");
    // An empty pattern stands for a request no route matched: the label keeps the method and puts
    // `(no route)` where the pattern was.
    request.matched_pattern.clear();
    EXPECT_EQ(route_label(request), "PUT (no route)");
}

TEST(SlowRequests, FailedAndRefusedLinesFollowTheStatusClass) {
    testing::LogCapture logs;
    struct Case {
        net::Response response;
        std::string expected;  // empty: no line
    };
    // The level follows the status: 409 and 405 give an INFO line, 500 an ERROR line, while 404
    // and 200 give none. The line feed in the 500 message is written as a backslash and an n, so
    // one failure stays on one line.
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
        // One capture serves the whole table, so the count from before the call tells this case's
        // line from those of earlier cases.
        auto before = logs.lines().size();
        // 12'999us must print as 12ms: the duration is cut to whole milliseconds, not rounded to
        // 13.
        log_failed_request("GET /a", c.response, 12'999us);
        auto lines = logs.lines();
        if (c.expected.empty()) {
            EXPECT_EQ(lines.size(), before);
        } else {
            ASSERT_EQ(lines.size(), before + 1);
            EXPECT_EQ(lines.back(), c.expected);
        }
    }
}

TEST(SlowRequests, StoreLockNoteSaysFreeWhenNobodyHoldsIt) { EXPECT_EQ(store_lock_note(), " (store lock: free)"); }

// Sends one GET through `layer` with a handler that sleeps for `work` and then answers `status`.
// The sleep is a lower bound only, so a test that expects no line needs a limit well above `work`.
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

TEST(SlowRequests, ALongRequestGetsOneStillRunningLineThenTheSlowLine) {
    testing::LogCapture logs;
    // The 600ms handler passes both limits: the first line is due at 150ms, while the handler
    // still sleeps, the second only after the answer, since it carries the status 201.
    auto layer = make_slow_requests_layer({.slow = 100ms, .still_running = 150ms});
    EXPECT_EQ(through(layer, 600ms, 201).status, 201);
    auto running = logs.matching("request still running after 150ms: GET /api/slow (store lock: free)");
    // One line although 600ms is four times the limit: the note is not repeated at each interval.
    EXPECT_EQ(running.size(), 1u);
    auto slow = logs.matching("slow request: GET /api/slow -> 201 in ");
    EXPECT_EQ(slow.size(), 1u);
}

// A request whose head the server read 1.5 s ago.
net::Request late_request(std::string method, std::string pattern) {
    net::Request request;
    request.method = std::move(method);
    request.matched_pattern = std::move(pattern);
    request.received_at = std::chrono::steady_clock::now() - 1500ms;
    return request;
}

TEST(SlowRequests, TheClockStartsWhenTheServerReadTheHead) {
    testing::LogCapture logs;
    // The handler returns at once, so only the 1500ms already on the clock can pass the 1000ms
    // limit; a clock started on entry to the layer would read about 0ms and leave no line.
    auto layer = make_slow_requests_layer({.slow = 1000ms, .still_running = 60000ms});
    // The body took that long to arrive.
    net::Request request = late_request("PUT", "/api/upload");
    layer(request, [](net::Request&) { return net::Response::empty(204); });
    // The final 1 is the first digit of the duration: 1500ms matches and so does 1999ms, which
    // leaves room for a slow machine.
    auto slow = logs.matching("slow request: PUT /api/upload -> 204 in 1");
    EXPECT_EQ(slow.size(), 1u);
}

// A quick route that would have to wait runs again on the blocking pool;
// only that run is the request's, so the first one leaves no line, however
// late it is.
TEST(SlowRequests, AnAnswerThatSendsTheRequestToThePoolLeavesNoLine) {
    testing::LogCapture logs;
    auto layer = make_slow_requests_layer({.slow = 1000ms, .still_running = 60000ms});
    net::Request request = late_request("GET", "/api/files/raw");
    request.on_io_thread = true;
    // At 1500ms against a limit of 1000ms this request would count as slow, so the silence comes
    // from the answer and not from the time.
    EXPECT_TRUE(layer(request, [](net::Request&) { return net::Response::would_block(); }).retry_on_pool);
    EXPECT_EQ(logs.count("quorvane_server::slow_requests"), 0u);
}

TEST(SlowRequests, AClientThatLeavesMidBodyLeavesTheDroppedLine) {
    testing::LogCapture logs;
    // Declared before the server and so destroyed after it, because the layer below sets it by
    // reference while a request is handled. It serves one request: a second `set_value()` would
    // throw.
    std::promise<void> finished;
    net::Router router;
    router.post("/api/upload", [](net::Request& request) {
        auto body = net::whole_body(request);
        return body ? net::Response::empty(204) : std::move(body).error();
    });
    router.layer([&](net::Request& request, const net::Next& next) {
        auto response = next(request);
        finished.set_value();
        return response;
    });
    router.layer(make_slow_requests_layer({.slow = 0ms, .still_running = 60000ms}));
    auto server = net::Server::start(std::move(router));
    ASSERT_TRUE(server);
    {
        auto conn = quorvane::testing::RawConnection::open((*server)->port());
        ASSERT_TRUE(conn);
        // The head announces 100 bytes and 10 follow. The connection closes at the end of this
        // block, so the handler's read of the body ends in an error.
        conn->send("POST /api/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\nonly ten b");
    }
    ASSERT_EQ(finished.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_EQ(logs.count("request dropped unanswered after "), 1u);
    // The duration stands between the two pieces of text checked here and above, so the line is
    // matched in parts.
    EXPECT_EQ(logs.count("ms: POST /api/upload (store lock: free)"), 1u);
    // The error the handler returns is not logged as a refusal as well.
    EXPECT_EQ(logs.count("request refused"), 0u);
}

}  // namespace
}  // namespace quorvane::server
