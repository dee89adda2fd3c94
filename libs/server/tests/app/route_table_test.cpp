/*
 * Requests are built by hand and passed straight to the router's dispatch, so routing, guards,
 * tickets, error replies and body limits are checked without a socket. The fixture sets the local
 * token, builds an app state over an in-memory store, then builds the router from that state with
 * extra probe routes. Its tests go through one send helper and compare status, headers and body
 * text. Two further tests stand apart: one builds its own router behind a start-up gate, the other
 * queries the limit lookup directly.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "quorvane/net/extract.hpp"
#include "quorvane/server/app/assemble_state.hpp"
#include "quorvane/server/guards/local_token.hpp"
#include "quorvane/server/guards/origin_guard.hpp"
#include "quorvane/server/common/panics.hpp"
#include "quorvane/server/app/route_table.hpp"
#include "server_test_support.hpp"

namespace quorvane::server {
namespace {

// The whole stack in process, with a few routes of its own.
class RouteStack : public ::testing::Test {
protected:
    // Order matters: the store is checked before it is dereferenced and moved into the state, and
    // the state exists before the router is built on it. A fatal failure here makes GoogleTest
    // skip the test body, so no test runs with a null state.
    void SetUp() override {
        set_local_token(LocalToken{testing::kTestToken, false});
        auto store = core::Store::open_in_memory();
        ASSERT_TRUE(store);
        state = make_app_state(AppStateParts{std::move(*store), "/p", std::nullopt, std::make_shared<core::EventBus>(),
                                             std::make_shared<const std::filesystem::path>("/h/projects.json")});
        RouterOptions options;
        options.extra_routes = [](Routes& routes) {
            routes.get("/api/sample-hits",
                       [](AppState&, net::Request&) -> RouteResult { return net::Response::text(200, "hits"); });
            // Replies with the byte count of the body it could read; a failed read is handed back
            // as the route's own error instead of a reply.
            routes.post("/api/echo-size", [](AppState&, net::Request& r) -> RouteResult {
                auto body = net::whole_body(r);
                if (!body) return std::move(body).error();
                return net::Response::text(200, std::to_string(body->size()));
            });
            routes.get("/api/conflict", [](AppState&, net::Request&) -> RouteResult {
                return std::unexpected(ApiError::conflict("A reindex is already running"));
            });
            routes.get("/api/throws", [](AppState&, net::Request&) -> RouteResult { panic("handler fault"); });
            routes.get("/api/base-url", [](AppState& s, net::Request&) -> RouteResult {
                return net::Response::text(200, s.active_project_root().string());
            });
        };
        router = build_router(*state, options);
    }

    // Passing a header list replaces the default one rather than adding to it, so `{}` sends a
    // request with no token. The target may carry a query string, as the ticket tests do.
    net::Response send(const std::string& method, const std::string& target,
                       std::vector<std::pair<std::string, std::string>> headers = {{"x-quorvane-token",
                                                                                    testing::kTestToken}},
                       std::string body = {}) {
        net::Request request;
        request.method = method;
        request.set_target(target);
        request.headers.add("Host", "127.0.0.1:3001");
        for (auto& [n, v] : headers) request.headers.add(n, v);
        request.body = std::move(body);
        return router.dispatch(request);
    }

    // Declared before the router so that it is destroyed after it: dispatch receives only the
    // request, so handlers get their state through the router.
    std::unique_ptr<AppState> state;
    net::Router router;
};

TEST_F(RouteStack, UnknownPathsAnswerAnEmpty404AndWrongMethodsA405) {
    net::Response missing = send("GET", "/api/nothing-here");
    EXPECT_EQ(missing.status, 404);
    EXPECT_TRUE(missing.body.empty());
    EXPECT_EQ(missing.headers.value_or("Access-Control-Allow-Origin", ""), "*");

    net::Response wrong = send("DELETE", "/api/sample-hits");
    EXPECT_EQ(wrong.status, 405);
    // The route was registered for GET alone, yet HEAD is listed as allowed too.
    EXPECT_EQ(wrong.headers.value_or("Allow", ""), "GET,HEAD");
}

TEST_F(RouteStack, GuardsRefuseBeforeAnyHandlerAndStillCarryTheCorsHeader) {
    net::Response no_token = send("GET", "/api/sample-hits", {});
    EXPECT_EQ(no_token.status, 403);
    EXPECT_EQ(no_token.body, kNoCredentialSentence);
    EXPECT_EQ(no_token.headers.value_or("Access-Control-Allow-Origin", ""), "*");

    net::Response foreign = send("GET", "/api/sample-hits",
                                 {{"x-quorvane-token", testing::kTestToken}, {"Origin", "https://evil.example"}});
    EXPECT_EQ(foreign.status, 403);
    EXPECT_EQ(foreign.body, kForeignPageSentence);
}

TEST_F(RouteStack, PreflightsAreAnsweredEvenWhereTheGuardsWouldRefuse) {
    // Three things would stop an ordinary request here: no token, a foreign origin, and a method
    // the route lacks.
    net::Response r = send("OPTIONS", "/api/sample-hits",
                           {{"Origin", "https://evil.example"}, {"Access-Control-Request-Method", "PUT"}});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers.value_or("Access-Control-Max-Age", ""), "86400");
    EXPECT_EQ(r.headers.value_or("Access-Control-Allow-Methods", ""), "*");
    EXPECT_EQ(r.headers.value_or("Access-Control-Allow-Headers", ""), "*");
    EXPECT_EQ(r.headers.value_or("Access-Control-Allow-Origin", ""), "*");
}

TEST_F(RouteStack, TicketsFromTheMintRouteOpenOneRequest) {
    net::Response minted = send("POST", "/api/local-ticket");
    ASSERT_EQ(minted.status, 200);
    const std::string ticket = nlohmann::json::parse(minted.body).at("ticket");
    // The ticket stands in for the token header, and this first use spends it; the same URL sent
    // again gets a 403.
    EXPECT_EQ(send("GET", "/api/sample-hits?ticket=" + ticket, {}).body, "hits");
    net::Response spent = send("GET", "/api/sample-hits?ticket=" + ticket, {});
    EXPECT_EQ(spent.status, 403);
    EXPECT_EQ(spent.body, kBadTicketSentence);
    // Minting itself needs the token, so a caller without credentials can't obtain a ticket.
    EXPECT_EQ(send("POST", "/api/local-ticket", {}).status, 403);
}

TEST_F(RouteStack, HandlerErrorsAndPanicsBecomeTheSharedReply) {
    net::Response conflict = send("GET", "/api/conflict");
    EXPECT_EQ(conflict.status, 409);
    // Compared as raw text, so key order and spacing count as well as the values.
    EXPECT_EQ(conflict.body, R"({"code":"CONFLICT","error":"A reindex is already running"})");

    // Must be in place before the request, since the failure line is logged while that request is
    // handled.
    testing::LogCapture logs;
    net::Response panicked = send("GET", "/api/throws");
    EXPECT_EQ(panicked.status, 500);
    EXPECT_EQ(nlohmann::json::parse(panicked.body).at("error"), kPanicSentence);
    // Inside the slow-request log: the failed line names the route and the sentence.
    EXPECT_EQ(logs.count("request failed: GET /api/throws -> 500 in "), 1u);
    // A panic ends only its own request: the same router still answers the next one.
    EXPECT_EQ(send("GET", "/api/base-url").body, "/p");
}

TEST_F(RouteStack, BodyLimitsFollowThePathTable) {
    // One byte past the default limit. The raw file case below also relies on this size staying
    // within that route's larger limit of 67,109,888 bytes.
    const std::string over(kRouterBodyLimit + 1, 'x');
    net::Response refused = send("POST", "/api/echo-size", {{"x-quorvane-token", testing::kTestToken}}, over);
    EXPECT_EQ(refused.status, 413);
    // The raw file route takes more: the body reaches its handler, which finds no project here.
    net::Response raw = send("PUT", "/api/files/raw?path=big.bin", {{"x-quorvane-token", testing::kTestToken}}, over);
    EXPECT_EQ(raw.status, 404);
    EXPECT_EQ(raw.body, R"({"code":"NOT_FOUND","error":"project_root not set — re-index this project"})");
}

TEST(RouteTable, RequestsWaitAtTheGateUntilStartUpHasFinished) {
    set_local_token(LocalToken{testing::kTestToken, false});
    auto store = core::Store::open_in_memory();
    ASSERT_TRUE(store);
    auto state = make_app_state(AppStateParts{std::move(*store), "/p", std::nullopt, std::make_shared<core::EventBus>(),
                                              std::make_shared<const std::filesystem::path>("/h/projects.json")});
    RouterOptions options;
    // The gate is shared, so opening it through this pointer later releases requests held in the
    // router.
    options.gate = std::make_shared<ServeGate>();
    options.extra_routes = [](Routes& routes) {
        routes.get("/api/url",
                   [](AppState& s, net::Request&) -> RouteResult { return net::Response::text(200, s.base_url); });
    };
    net::Router router = build_router(*state, options);
    std::promise<std::string> answered;
    // The lambda borrows the router and the promise by reference, so the thread has to be joined
    // before they go out of scope.
    std::thread caller([&] {
        net::Request request;
        request.method = "GET";
        request.set_target("/api/url");
        request.headers.add("x-quorvane-token", testing::kTestToken);
        answered.set_value(router.dispatch(request).body);
    });
    auto answer = answered.get_future();
    // Still unanswered after 100 ms, which shows dispatch is being held at the gate.
    EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    // The port is set before the gate opens; the other way round, the handler could read the base
    // URL without 4321 in it.
    set_server_port(*state, 4321);
    options.gate->open();
    EXPECT_EQ(answer.get(), "http://127.0.0.1:4321");
    caller.join();
}

// Keys are route patterns with their placeholders left in, not concrete request paths. The raw
// file limit is 64 MiB plus 1,024 bytes and the thumb limit 2 MiB plus 1,024; a path with no entry
// of its own, such as the sample route, gets the default.
TEST(RouteTable, PathLimitsByPattern) {
    EXPECT_EQ(body_limit_for("/api/files/raw"), 67'109'888u);
    EXPECT_EQ(body_limit_for("/api/video/import"), kNoBodyLimit);
    EXPECT_EQ(body_limit_for("/api/three-d/assets/{kind}/{name}/thumb"), 2'098'176u);
    EXPECT_EQ(body_limit_for("/api/hearing/{provider}/transcribe"), 34'564'096u);
    EXPECT_EQ(body_limit_for("/api/sample-hits"), kRouterBodyLimit);
}

}  // namespace
}  // namespace quorvane::server
