/*
 * Drives the router without a network: requests are built by hand, passed to dispatch, and the
 * returned response is checked. The shared sample routes use a handler that echoes the matched
 * pattern and captured values, so a response body shows which route won. Further cases cover wrong
 * methods, body limits, layers, the fallback, merging and refused patterns. The last ones check
 * how a request target is split into path and query, on which the matching depends.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "quorvane/net/extract.hpp"
#include "quorvane/net/router.hpp"

namespace quorvane::net {
namespace {

// set_target has to be used instead of assigning target directly, since it also fills path,
// query_string and query. The body defaults to empty.
Request make_request(std::string method, std::string target, std::string body = {}) {
    Request r;
    r.method = std::move(method);
    r.set_target(std::move(target));
    r.body = std::move(body);
    return r;
}

// Answers "<pattern>|name=value|..." so a case can see what matched.
Response echo_match(Request& req) {
    std::string out = req.matched_pattern;
    for (const auto& [name, value] : req.params) out += "|" + name + "=" + value;
    return Response::text(200, out);
}

// The routes overlap on purpose. "/api/files/recent" is added after "/api/files/{id}" and must
// still win, so precedence comes from the shape of a pattern and not from the order of
// registration.
Router sample_router() {
    Router router;
    router.get("/", echo_match)
        .get("/api/files", echo_match)
        .get("/api/files/{id}", echo_match)
        .get("/api/files/recent", echo_match)
        .get("/api/files/{id}/raw", echo_match)
        .post("/api/files/{id}/raw", echo_match)
        .get("/api/tree/{*path}", echo_match)
        .get("/api/slash/", echo_match)
        .del("/api/items/{a}/{b}", echo_match);
    return router;
}

struct MatchCase {
    const char* name;
    const char* method;
    const char* target;
    int status;
    const char* body;
};

// GoogleTest finds this overload through the argument's type and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.name; }

class RouterMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(RouterMatch, AnswersAsExpected) {
    const auto& c = GetParam();
    Router router = sample_router();
    Request req = make_request(c.method, c.target);
    Response res = router.dispatch(req);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.body, c.body);
}

// The path is cut into segments before percent-decoding, so "a%20b%2Fc" stays one segment and
// arrives as "a b/c". An escape that cannot be decoded, as in "%zz", is kept as written, while
// "%FF" decodes to a byte that is not valid UTF-8 and gives 400 with the capture's name. A HEAD
// request runs the GET handler, and dispatch leaves the body in the response.
INSTANTIATE_TEST_SUITE_P(
    Cases, RouterMatch,
    ::testing::Values(
        MatchCase{"root", "GET", "/", 200, "/"}, MatchCase{"static", "GET", "/api/files", 200, "/api/files"},
        MatchCase{"capture", "GET", "/api/files/42", 200, "/api/files/{id}|id=42"},
        MatchCase{"static_beats_capture", "GET", "/api/files/recent", 200, "/api/files/recent"},
        MatchCase{"capture_then_static", "GET", "/api/files/7/raw", 200, "/api/files/{id}/raw|id=7"},
        MatchCase{"capture_percent_decoded", "GET", "/api/files/a%20b%2Fc", 200, "/api/files/{id}|id=a b/c"},
        MatchCase{"plus_stays_plus_in_path", "GET", "/api/files/a+b", 200, "/api/files/{id}|id=a+b"},
        MatchCase{"utf8_capture", "GET", "/api/files/%C3%A9", 200, "/api/files/{id}|id=\xC3\xA9"},
        MatchCase{"bad_escape_kept", "GET", "/api/files/%zz", 200, "/api/files/{id}|id=%zz"},
        MatchCase{"invalid_utf8_capture", "GET", "/api/files/%FF", 400, "Invalid URL: Invalid UTF-8 in `id`"},
        MatchCase{"second_capture_invalid", "DELETE", "/api/items/ok/%C3", 400, "Invalid URL: Invalid UTF-8 in `b`"},
        MatchCase{"wildcard_rest", "GET", "/api/tree/src/a%20b/c.rs", 200, "/api/tree/{*path}|path=src/a b/c.rs"},
        MatchCase{"wildcard_needs_something", "GET", "/api/tree/", 404, ""},
        MatchCase{"wildcard_without_slash", "GET", "/api/tree", 404, ""},
        MatchCase{"query_not_part_of_path", "GET", "/api/files/9?x=1", 200, "/api/files/{id}|id=9"},
        MatchCase{"trailing_slash_is_another_path", "GET", "/api/files/", 404, ""},
        MatchCase{"slash_route_exact", "GET", "/api/slash/", 200, "/api/slash/"},
        MatchCase{"slash_route_without_slash", "GET", "/api/slash", 404, ""},
        MatchCase{"empty_segment_is_no_capture", "GET", "/api/files//raw", 404, ""},
        MatchCase{"unknown", "GET", "/nope", 404, ""},
        MatchCase{"head_served_by_get", "HEAD", "/api/files/3", 200, "/api/files/{id}|id=3"},
        MatchCase{"post_on_capture", "POST", "/api/files/3/raw", 200, "/api/files/{id}/raw|id=3"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Router, WrongMethodIs405WithAllow) {
    Router router = sample_router();
    // Allow names the methods registered for the matched pattern, with HEAD added where GET
    // exists. "/api/files/{id}/raw" has GET and POST, so a PUT is told "GET,HEAD,POST".
    struct Case {
        const char* method;
        const char* target;
        const char* allow;
    } cases[] = {
        {"POST", "/api/files", "GET,HEAD"},
        {"PUT", "/api/files/1/raw", "GET,HEAD,POST"},
        {"GET", "/api/items/1/2", "DELETE"},
    };
    for (const auto& c : cases) {
        Request req = make_request(c.method, c.target);
        Response res = router.dispatch(req);
        EXPECT_EQ(res.status, 405) << c.target;
        EXPECT_EQ(res.headers.value_or("Allow", ""), c.allow) << c.target;
        EXPECT_TRUE(res.body.empty());
        EXPECT_FALSE(req.matched_pattern.empty()) << "a 405 still names the pattern";
    }
}

TEST(Router, MethodCheckComesBeforeCaptureDecoding) {
    Router router = sample_router();
    // The same path with GET gives 400 for its invalid UTF-8. PATCH has no route there, and the
    // 405 must come first.
    Request req = make_request("PATCH", "/api/files/%FF");
    EXPECT_EQ(router.dispatch(req).status, 405);
}

TEST(Router, BodyLimitsBindWhenAHandlerReadsTheBody) {
    Router router;
    // The router-wide limit holds for routes that set none of their own; "/big" replaces it with
    // 16. Limits are inclusive: 8 bytes pass on "/small" and 9 give 413.
    router.body_limit(8);
    auto reads = [](Request& req) -> Response {
        auto body = whole_body(req);
        // The error of a failed read is itself the response to send, here the 413 with its
        // message.
        if (!body) return std::move(body).error();
        return Response::text(200, "read " + std::to_string(body->size()));
    };
    // Never reads the body, so the limit does not apply and even 1000 bytes get a 200.
    auto ignores = [](Request&) { return Response::text(200, "ran"); };
    router.post("/small", reads);
    router.post("/big", reads, RouteOptions{.body_limit = 16});
    router.post("/ignores", ignores);
    struct Case {
        const char* target;
        std::size_t size;
        int status;
    } cases[] = {{"/small", 8, 200}, {"/small", 9, 413},   {"/big", 16, 200},
                 {"/big", 17, 413},  {"/ignores", 9, 200}, {"/ignores", 1000, 200}};
    for (const auto& c : cases) {
        Request req = make_request("POST", c.target, std::string(c.size, 'x'));
        Response res = router.dispatch(req);
        EXPECT_EQ(res.status, c.status) << c.target << " " << c.size;
        if (c.status == 413) {
            EXPECT_EQ(res.body, "Failed to buffer the request body: length limit exceeded");
        }
    }
    Request probe = make_request("POST", "/big");
    // prepare reports the body limit that holds for a request before any handler runs: the route's
    // own 16 for "/big", and the router's 8 where no route matches.
    EXPECT_EQ(router.prepare(probe), 16u);
    Request other = make_request("POST", "/unknown");
    EXPECT_EQ(router.prepare(other), 8u);
}

TEST(Router, LayersRunOutermostFirstAndWrapUnmatchedRequests) {
    Router router;
    std::vector<std::string> trace;
    router.get("/hit", [&](Request&) {
        trace.push_back("handler");
        return Response::text(200, "ok");
    });
    router.layer([&](Request& req, const Next& next) {
        // The pattern is already known when the outermost layer runs. It is empty for an unmatched
        // path, but set for a 405, where the path matched and only the method did not.
        trace.push_back("outer:" + req.matched_pattern);
        Response res = next(req);
        res.headers.add("X-Trace", "outer");
        return res;
    });
    router.layer([&](Request& req, const Next& next) {
        trace.push_back("inner");
        Response res = next(req);
        res.headers.add("X-Trace", "inner");
        return res;
    });

    struct Case {
        const char* method;
        const char* target;
        int status;
        std::vector<std::string> trace;
    } cases[] = {
        {"GET", "/hit", 200, {"outer:/hit", "inner", "handler"}},
        {"GET", "/missing", 404, {"outer:", "inner"}},
        {"DELETE", "/hit", 405, {"outer:/hit", "inner"}},
    };
    for (const auto& c : cases) {
        // The lambdas share one trace by reference, so it has to be emptied before each request.
        trace.clear();
        Request req = make_request(c.method, c.target);
        Response res = router.dispatch(req);
        EXPECT_EQ(res.status, c.status) << c.target;
        EXPECT_EQ(trace, c.trace) << c.target;
        auto stamps = res.headers.get_all("X-Trace");
        ASSERT_EQ(stamps.size(), 2u);
        // Layers run inward in the order they were added and finish in reverse, so the inner one
        // adds its stamp first. add keeps both values under the one name.
        EXPECT_EQ(stamps[0], "inner");
        EXPECT_EQ(stamps[1], "outer");
    }
}

TEST(Router, LayerMayAnswerWithoutCallingNext) {
    Router router;
    bool ran = false;
    router.get("/x", [&](Request&) {
        ran = true;
        return Response::empty(200);
    });
    router.layer([](Request& req, const Next& next) {
        // Returning without calling next stops the request here: the handler does not run, which
        // the test reads from ran.
        if (!req.header("x-token")) return Response::text(403, "no token");
        return next(req);
    });
    Request denied = make_request("GET", "/x");
    EXPECT_EQ(router.dispatch(denied).status, 403);
    EXPECT_FALSE(ran);
    Request allowed = make_request("GET", "/x");
    allowed.headers.add("X-TOKEN", "t");  // names compare without case
    EXPECT_EQ(router.dispatch(allowed).status, 200);
    EXPECT_TRUE(ran);
}

TEST(Router, FallbackAnswersUnmatchedPaths) {
    Router router;
    router.get("/a", [](Request&) { return Response::empty(200); });
    router.fallback([](Request& req) { return Response::text(200, "fallback " + req.path); });
    Request req = make_request("GET", "/zzz");
    EXPECT_EQ(router.dispatch(req).body, "fallback /zzz");
    // The fallback is for unknown paths only. "/a" exists for GET, so a POST to it gets 405 and
    // not the fallback's 200.
    Request wrong_method = make_request("POST", "/a");
    EXPECT_EQ(router.dispatch(wrong_method).status, 405);
}

TEST(Router, MergeTakesOverRoutes) {
    Router files;
    files.get("/files/{id}", echo_match);
    Router all;
    all.get("/", echo_match);
    all.merge(std::move(files));
    Request req = make_request("GET", "/files/1");
    EXPECT_EQ(all.dispatch(req).body, "/files/{id}|id=1");
}

TEST(Router, MalformedOrRepeatedRoutesAreFaults) {
    auto h = [](Request&) { return Response::empty(200); };
    // In turn: no leading slash, a wildcard before the end, a capture without a name, a capture
    // that fills only part of its segment, and a wildcard without a name.
    const char* bad_patterns[] = {"no-slash", "/a/{*rest}/b", "/a/{}", "/a/x{id}", "/a/{*}"};
    for (const char* p : bad_patterns) {
        // A new router for each pattern keeps one refused registration from influencing the next.
        Router router;
        EXPECT_THROW(router.get(p, h), std::invalid_argument) << p;
    }
    Router router;
    router.get("/a/{id}", h);
    EXPECT_THROW(router.get("/a/{id}", h), std::invalid_argument);
    // Capture names do not tell routes apart, as both patterns match the same paths. A second
    // method on the same pattern is no repeat, so the post below is accepted.
    EXPECT_THROW(router.get("/a/{other}", h), std::invalid_argument) << "same shape, other name";
    EXPECT_NO_THROW(router.post("/a/{id}", h));
}

TEST(Request, TargetSplitsPathAndDecodesQuery) {
    Request r;
    // The query is split at "&" and "=" before decoding, so "x+y%26z" becomes the single value "x
    // y&z". A name without "=" gets an empty value, "=v" gets an empty name, and the empty piece
    // in "&&" is dropped. The path keeps its escapes, since decoding is left to the matching.
    r.set_target("/p%20q?a=1&b=x+y%26z&a=2&flag&=v&&c=%E2%9C%93");
    EXPECT_EQ(r.path, "/p%20q");
    EXPECT_EQ(r.query_string, "a=1&b=x+y%26z&a=2&flag&=v&&c=%E2%9C%93");
    QueryParams expected = {{"a", "1"}, {"b", "x y&z"}, {"a", "2"}, {"flag", ""}, {"", "v"}, {"c", "\xE2\x9C\x93"}};
    EXPECT_EQ(r.query, expected);
    // With a repeated name the first value is returned, here "1" and not "2".
    EXPECT_EQ(r.query_param("a"), "1");
    EXPECT_FALSE(r.query_param("zzz"));
}

TEST(Request, AbsoluteFormTargetsAreRoutedByTheirPath) {
    struct Case {
        const char* target;
        const char* path;
        const char* query;
    } cases[] = {
        {"http://localhost/api/preferences", "/api/preferences", ""},
        {"HTTP://127.0.0.1:3001/a%20b?x=1", "/a%20b", "x=1"},
        {"http://localhost", "/", ""},
        {"http://localhost?x=1", "/", "x=1"},
        {"https://[::1]:8/p/q/", "/p/q/", ""},
        {"/plain?http://x/y", "/plain", "http://x/y"},
        {"*", "*", ""},
        {"no-scheme/x", "no-scheme/x", ""},
    };
    for (const auto& c : cases) {
        Request r;
        r.set_target(c.target);
        // target keeps the text as received; only path and the query fields hold the split form.
        EXPECT_EQ(r.target, c.target);
        EXPECT_EQ(r.path, c.path) << c.target;
        EXPECT_EQ(r.query_string, c.query) << c.target;
    }
    Router router;
    router.get("/api/preferences", [](Request&) { return Response::text(200, "prefs"); });
    Request r;
    r.method = "GET";
    r.set_target("http://localhost/api/preferences");
    EXPECT_EQ(router.dispatch(r).body, "prefs");
    EXPECT_EQ(r.matched_pattern, "/api/preferences");
}

}  // namespace
}  // namespace quorvane::net
