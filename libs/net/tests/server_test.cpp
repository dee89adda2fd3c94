/*
 * Starts a real HTTP server on a loopback port and checks through a real client what comes back
 * over the wire: statuses, headers, body limits, threading, cancellation, shutdown and streaming.
 * Each test builds a router and hands it to Running, which starts the server and holds a client;
 * requests then go out by URL. Handlers run on server threads, so what they record for a test goes
 * through an atomic, a mutex or a promise. Locals that handlers capture by reference are declared
 * before Running, because locals are destroyed in reverse order and the server has to go first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "quorvane/net/client.hpp"
#include "quorvane/net/extract.hpp"
#include "quorvane/net/server.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace quorvane::net {
namespace {

using namespace std::chrono_literals;

// Server and client for one test. The client lives as long as the object, so requests sent one
// after another can share a kept-alive connection, which KeepsConnectionsAlive depends on. Members
// are destroyed in reverse order, so the client goes before the server.
struct Running {
    std::unique_ptr<Server> server;
    HttpClient client{ClientOptions{.timeouts = Timeouts{.connect = 2s, .total = 10s, .idle = {}}}};

    explicit Running(Router router, ServerOptions options = {}) {
        auto started = Server::start(std::move(router), options);
        EXPECT_TRUE(started) << (started ? "" : started.error().message);
        server = std::move(*started);
    }
    std::string url(const std::string& path) const { return server->base_url() + path; }

    // Takes the request by value, so the caller's copy keeps its body for comparing with the
    // reply. A transport failure is recorded as a test failure and gives a default response, so
    // the test can go on to its other checks. Tests that expect a failure call client.send
    // directly.
    ClientResponse send(ClientRequest req) {
        auto res = client.send(req);
        EXPECT_TRUE(res) << (res ? "" : res.error().message);
        return res ? *res : ClientResponse{};
    }
};

// Sends the body back unchanged. When reading fails, the error itself is turned into the response,
// which is how a body over the limit becomes a 413 in BodyLimitOverTheWire.
Response echo_body(Request& req) {
    auto body = take_body(req);
    if (!body) return std::move(body).error();
    return Response::text(200, std::move(*body));
}

// Routes shared by several tests. The 64-byte limit holds for routes that set none of their own;
// /echo-big replaces it with 4 MiB (4 << 20 = 4194304 bytes).
Router demo_router() {
    Router router;
    router.body_limit(64);
    router.get("/json", [](Request&) { return Response::json(nlohmann::json{{"ok", true}}); });
    router.post("/echo", echo_body);
    router.post("/echo-big", echo_body, RouteOptions{.body_limit = 4 << 20});
    // Never touches the body, so it is expected to answer 200 even to 8 MiB: the limit counts
    // against a handler only when it reads.
    router.post("/ignore-body", [](Request&) { return Response::text(200, "not read"); });
    router.get("/whoami", [](Request& req) { return Response::text(200, req.remote_address); });
    // The return type has to be spelled out: without a return statement the lambda's type would be
    // deduced as void.
    router.get("/throws", [](Request&) -> Response { throw std::runtime_error("boom"); });
    // Slow enough for other requests or a stop() to overlap it. client_gone is read after the
    // sleep, so the reply also tells whether the server still saw a client by then.
    router.get("/slow", [](Request& req) {
        std::this_thread::sleep_for(300ms);
        return Response::text(200, req.connection && req.connection->client_gone ? "client gone" : "done");
    });
    return router;
}

TEST(Server, ServesOnAnEphemeralLoopbackPort) {
    Running r(demo_router(), ServerOptions{.io_threads = 2});
    EXPECT_GT(r.server->port(), 0);
    EXPECT_EQ(r.server->base_url(), "http://127.0.0.1:" + std::to_string(r.server->port()));
    ClientResponse res = r.send(ClientRequest::get(r.url("/json")));
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, R"({"ok":true})");
    EXPECT_EQ(res.headers.value_or("content-type", ""), "application/json");
}

TEST(Server, BusyPortIsAClearError) {
    Running r(demo_router());
    // The first server still holds the port, so this start must fail with an error value. The
    // message has to name the address and then go on past the prefix with a reason, hence the size
    // check at the end.
    auto second = Server::start(demo_router(), ServerOptions{.port = r.server->port()});
    ASSERT_FALSE(second);
    const std::string prefix = "listen on 127.0.0.1:" + std::to_string(r.server->port()) + ": ";
    EXPECT_TRUE(second.error().message.starts_with(prefix)) << second.error().message;
    EXPECT_GT(second.error().message.size(), prefix.size());
}

TEST(Server, KeepsConnectionsAlive) {
    Running r(demo_router());
    // /whoami returns the client's address with its port. A new connection would normally come
    // from another ephemeral port, so two equal replies mean that one connection served both.
    std::string first = r.send(ClientRequest::get(r.url("/whoami"))).body;
    std::string second = r.send(ClientRequest::get(r.url("/whoami"))).body;
    EXPECT_TRUE(first.starts_with("127.0.0.1:")) << first;
    EXPECT_EQ(first, second) << "the second request reused the first connection";
}

TEST(Server, HeadAnswersGetHeadersWithoutBody) {
    Running r(demo_router());
    ClientRequest head = ClientRequest::get(r.url("/json"));
    head.method = "HEAD";
    ClientResponse res = r.send(head);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, "");
    // 11 is the length of the JSON text that a GET of the same path returns.
    EXPECT_EQ(res.headers.value_or("Content-Length", ""), "11");
    // The connection is still in step afterwards.
    EXPECT_EQ(r.send(ClientRequest::get(r.url("/json"))).body, R"({"ok":true})");
}

TEST(Server, BodyLimitOverTheWire) {
    Running r(demo_router());
    // Rows without a path go to /echo and its 64-byte limit. The sizes sit around the edges: 64
    // bytes pass and 65 do not; 3 MiB pass on /echo-big and 4 MiB plus one byte do not. A chunked
    // body declares no total length, so there the limit can only be hit while reading.
    struct Case {
        const char* name;
        std::size_t size;
        bool chunked;
        bool expect_continue;
        int status;
        const char* path = "/echo";
    } cases[] = {
        {"at the limit", 64, false, false, 200},
        {"megabytes within a route's own limit", 3 << 20, false, false, 200, "/echo-big"},
        {"chunked megabytes within a route's own limit", 3 << 20, true, false, 200, "/echo-big"},
        {"over a route's own limit", (4 << 20) + 1, false, false, 413, "/echo-big"},
        {"declared too long", 65, false, false, 413},
        {"much too long, refused while the client still sends", 8 << 20, false, false, 413},
        {"chunked too long", 200, true, false, 413},
        {"chunked within", 10, true, false, 200},
        {"100-continue within", 20, false, true, 200},
        {"100-continue too long", 1000, false, true, 413},
        {"too long for a handler that never reads it", 8 << 20, false, false, 200, "/ignore-body"},
        {"chunked, too long, never read", 1000, true, false, 200, "/ignore-body"},
        {"100-continue, too long, never read", 1000, false, true, 200, "/ignore-body"},
    };
    // All rows share one server and one client, so each row also shows that the refusal before it
    // did not spoil the next request.
    for (const auto& c : cases) {
        ClientRequest req;
        req.method = "POST";
        req.url = r.url(c.path);
        req.body = std::string(c.size, 'b');
        if (c.chunked) req.headers.set("Transfer-Encoding", "chunked");
        req.headers.set("Expect", c.expect_continue ? "100-continue" : "");
        ClientResponse res = r.send(req);
        EXPECT_EQ(res.status, c.status) << c.name;
        if (c.status == 200) {
            // The string_view makes this compare text; comparing two char pointers would compare
            // addresses.
            EXPECT_EQ(res.body, std::string_view(c.path) == "/ignore-body" ? "not read" : req.body) << c.name;
        } else {
            EXPECT_EQ(res.body, "Failed to buffer the request body: length limit exceeded") << c.name;
        }
    }
    // The server still answers after refusals.
    EXPECT_EQ(r.send(ClientRequest::get(r.url("/json"))).status, 200);
}

TEST(Server, EscapedExceptionIsA500AndTheServerCarriesOn) {
    // Server and test share one process, and an exception that escaped a thread's function would
    // end it through std::terminate. The second request shows that only the failing request was
    // affected.
    Running r(demo_router());
    EXPECT_EQ(r.send(ClientRequest::get(r.url("/throws"))).status, 500);
    EXPECT_EQ(r.send(ClientRequest::get(r.url("/json"))).status, 200);
}

TEST(Server, UnmatchedAnswersOverTheWire) {
    Running r(demo_router());
    ClientResponse missing = r.send(ClientRequest::get(r.url("/nope")));
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "");
    ClientRequest put = ClientRequest::get(r.url("/json"));
    put.method = "PUT";
    put.body = "x";
    ClientResponse wrong = r.send(put);
    EXPECT_EQ(wrong.status, 405);
    // /json is registered for GET alone; HEAD is listed too because GET routes answer it.
    EXPECT_EQ(wrong.headers.value_or("Allow", ""), "GET,HEAD");
}

TEST(Server, HandlersRunConcurrently) {
    Running r(demo_router());
    auto start = std::chrono::steady_clock::now();
    std::vector<std::future<int>> calls;
    for (int i = 0; i < 8; ++i) {
        // launch::async gives each call its own thread. Under the default policy the calls could
        // be deferred and run one after another inside get(), which would defeat the timing check.
        // Each call also has its own client, so they do not queue for one.
        calls.push_back(std::async(std::launch::async, [&] {
            HttpClient client;
            auto res = client.send(ClientRequest::get(r.url("/slow")));
            return res ? res->status : -1;
        }));
    }
    for (auto& c : calls) EXPECT_EQ(c.get(), 200);
    // Eight 300 ms handlers one after another would take 2.4 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

// A quick route runs on the connection's I/O thread; when it would have to
// wait it says so, and the whole request (layers too) runs again on the pool.
TEST(Server, QuickRoutesRunOnTheIoThreadAndFallBackToThePool) {
    // One entry for each run of the layer or of a handler, kept in the order they ran.
    struct Call {
        bool on_io_thread;
        std::string where;  // "layer" or "handler"
    };
    // Captured by value as shared pointers, so the lambdas stored in the router keep the log
    // alive. The mutex is there because entries come from the I/O thread as well as from pool
    // threads.
    auto calls = std::make_shared<std::vector<Call>>();
    auto mutex = std::make_shared<std::mutex>();
    auto note = [calls, mutex](bool on_io_thread, std::string where) {
        std::lock_guard lock(*mutex);
        calls->push_back({on_io_thread, std::move(where)});
    };
    Router router;
    router.layer([note](Request& req, const Next& next) {
        note(req.on_io_thread, "layer");
        return next(req);
    });
    router.get(
        "/quick",
        [note](Request& req) {
            note(req.on_io_thread, "handler");
            // Gives up only while on the I/O thread. In the second run on_io_thread is false, so
            // the same request gets a real answer instead of being put off again.
            if (req.on_io_thread && req.query_param("wait")) return Response::would_block();
            return Response::text(200, req.on_io_thread ? "io thread" : "pool");
        },
        RouteOptions{.body_limit = std::nullopt, .quick = true});
    router.get("/plain", [note](Request& req) {
        note(req.on_io_thread, "handler");
        return Response::text(200, "plain");
    });
    Running r(std::move(router));

    struct Case {
        std::string path;
        std::string body;
        std::vector<std::pair<bool, std::string>> calls;
    };
    // /quick?wait=1 leaves four entries: layer and handler on the I/O thread, ending in
    // would_block, then both again on the pool. Anything a layer or handler does before
    // would_block therefore happens twice. /plain is not marked quick and goes straight to the
    // pool.
    const std::vector<Case> cases = {
        {"/quick", "io thread", {{true, "layer"}, {true, "handler"}}},
        {"/quick?wait=1", "pool", {{true, "layer"}, {true, "handler"}, {false, "layer"}, {false, "handler"}}},
        {"/plain", "plain", {{false, "layer"}, {false, "handler"}}},
    };
    for (const auto& c : cases) {
        // The log grows with every request, so it is emptied before each case. The previous reply
        // has already arrived, so its entries are complete.
        calls->clear();
        ClientResponse res = r.send(ClientRequest::get(r.url(c.path)));
        EXPECT_EQ(res.status, 200) << c.path;
        EXPECT_EQ(res.body, c.body) << c.path;
        std::vector<std::pair<bool, std::string>> seen;
        for (const auto& call : *calls) seen.emplace_back(call.on_io_thread, call.where);
        EXPECT_EQ(seen, c.calls) << c.path;
    }
}

TEST(Server, HandlerLearnsThatTheClientHungUp) {
    // Set by /wait and read at the end. A promise takes one value and a second set_value would
    // throw, so /wait may be requested only once.
    std::promise<bool> seen;
    Router router;
    router.get("/wait", [&](Request& req) {
        std::this_thread::sleep_for(300ms);
        seen.set_value(req.connection->client_gone);
        return Response::empty(204);
    });
    router.get("/patient", [](Request& req) {
        std::this_thread::sleep_for(200ms);
        return Response::text(200, req.connection->client_gone ? "client gone" : "done");
    });
    Running r(std::move(router));
    CancelToken token;
    // The cancel comes at about 100 ms, while /wait sleeps until about 300 ms, so the handler
    // looks at client_gone well after the hang-up. Shortening that sleep would turn this into a
    // race.
    std::thread canceller([&] {
        std::this_thread::sleep_for(100ms);
        token.cancel();
    });
    auto res = r.client.send(ClientRequest::get(r.url("/wait")), &token);
    canceller.join();
    EXPECT_FALSE(res);
    auto gone = seen.get_future();
    // send() returns at the cancel, while the handler is still asleep, so the test has to wait for
    // the promise. The 3 s keep it from hanging if the handler never gets that far.
    ASSERT_EQ(gone.wait_for(3s), std::future_status::ready);
    EXPECT_TRUE(gone.get());
    // A client that waits is not reported gone.
    EXPECT_EQ(r.send(ClientRequest::get(r.url("/patient"))).body, "done");
}

TEST(Server, GracefulStopFinishesRequestsInFlight) {
    Running r(demo_router());
    // Runs on its own thread because stop() has to be called while this request is open. The 100
    // ms sleep that follows lets it reach the handler, which then has about 200 ms left.
    auto in_flight = std::async(std::launch::async, [&] {
        HttpClient client;
        auto res = client.send(ClientRequest::get(r.url("/slow")));
        return res ? res->body : res.error().message;
    });
    std::this_thread::sleep_for(100ms);
    const std::string url = r.url("/json");
    r.server->stop();
    // The text "done" also means that the handler did not see its client as gone: stopping must
    // not mark a connection in use as hung up.
    EXPECT_EQ(in_flight.get(), "done");
    // A fresh client has no connection to reuse, so this request must try to open one.
    HttpClient client(ClientOptions{.timeouts = Timeouts{.connect = 1s, .total = 2s, .idle = {}}});
    auto after = client.send(ClientRequest::get(url));
    EXPECT_FALSE(after) << "nothing listens after stop";
    r.server->wait();  // returns at once once stopped
    r.server->stop();  // idempotent
}

TEST(Server, StreamsFiles) {
    quorvane::testing::TempDir dir;
    // Larger than one 64 KiB chunk: 300000 bytes need five.
    const std::string content(300000, 'f');
    auto path = dir.write("big.bin", content);
    Router router;
    router.get("/file/{name}", [&](Request& req) {
        auto file = FileStream::open(dir.path() / std::string(*req.param("name")));
        if (!file) return Response::text(404, file.error().message);
        return Response::file(std::move(*file), "application/octet-stream");
    });
    Running r(std::move(router));
    ClientResponse got = r.send(ClientRequest::get(r.url("/file/big.bin")));
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, content);
    EXPECT_EQ(got.headers.value_or("content-type", ""), "application/octet-stream");

    ClientRequest head = ClientRequest::get(r.url("/file/big.bin"));
    head.method = "HEAD";
    ClientResponse head_res = r.send(head);
    EXPECT_EQ(head_res.headers.value_or("content-length", ""), std::to_string(content.size()));
    EXPECT_EQ(head_res.body, "");

    EXPECT_EQ(r.send(ClientRequest::get(r.url("/file/missing"))).status, 404);
    // The 404 above is the handler's own answer to any open error, so the kind of error is checked
    // on open() itself.
    auto missing = FileStream::open(dir.path() / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, Error::Kind::NotFound);
}

TEST(Server, StreamsAByteWindowOfAFile) {
    quorvane::testing::TempDir dir;
    std::string content;
    // The repeating alphabet makes a misplaced window visible: 65536 % 26 is 16, so even a slip of
    // a whole 64 KiB chunk would bring different letters.
    for (int i = 0; i < 200000; ++i) content.push_back(static_cast<char>('a' + i % 26));
    dir.write("clip.bin", content);
    Router router;
    router.get("/window", [&](Request& req) {
        auto file = FileStream::open(dir.path() / "clip.bin");
        if (!file) return Response::text(500, file.error().message);
        file->set_window(std::stoull(std::string(*req.query_param("at"))),
                         std::stoull(std::string(*req.query_param("n"))));
        return Response::file(std::move(*file), "application/octet-stream");
    });
    Running r(std::move(router));
    // at and n go into the query; expect_at and expect_n name the slice that must come back. From
    // 199990, a window of 50 is cut to the last 10 of 200000 bytes. For 300000 the expected
    // position is 200000, because substr throws beyond the size but gives an empty string exactly
    // at it.
    struct Case {
        std::uint64_t at, n;
        std::size_t expect_at, expect_n;
    };
    // Inside, across several 64 KiB chunks, clamped at the end, past the end.
    for (const Case& c : {Case{0, 100, 0, 100}, Case{1000, 150000, 1000, 150000}, Case{199990, 50, 199990, 10},
                          Case{300000, 5, 200000, 0}}) {
        auto got =
            r.send(ClientRequest::get(r.url("/window?at=" + std::to_string(c.at) + "&n=" + std::to_string(c.n))));
        EXPECT_EQ(got.status, 200);
        EXPECT_EQ(got.body, content.substr(c.expect_at, c.expect_n)) << c.at << "+" << c.n;
        EXPECT_EQ(got.headers.value_or("content-length", ""), std::to_string(c.expect_n));
    }
}

TEST(Server, StreamsARequestBodyPieceByPieceWithoutALimit) {
    // 8 MiB sent in 64 KiB pieces through a sink that is slower than the
    // client: the body arrives whole and in order, and no piece handed over
    // is larger than what one read brings.
    constexpr std::size_t kPiece = 64 * 1024;
    constexpr std::size_t kPieces = 128;
    std::atomic<std::size_t> largest{0};
    Router router;
    // This limit alone would refuse both uploads; the routes lift it with their own.
    router.body_limit(1024);
    router.put(
        "/upload",
        [&](Request& req) {
            std::uint64_t total = 0;
            std::uint64_t sum = 0;
            auto done = stream_body(req, [&](std::string_view piece) {
                largest = std::max(largest.load(), piece.size());
                for (char c : piece) sum += static_cast<unsigned char>(c);
                total += piece.size();
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                return true;
            });
            if (!done) return std::move(done).error();
            return Response::text(200, std::to_string(total) + " " + std::to_string(sum));
        },
        RouteOptions{.body_limit = std::numeric_limits<std::size_t>::max()});
    router.put(
        "/stop-early",
        [](Request& req) {
            std::uint64_t total = 0;
            // Returning false ends the reading once at least 100000 bytes have come. stream_body
            // has to report that as success, because the test expects a 200 although 8 MiB were on
            // offer.
            auto done = stream_body(req, [&](std::string_view piece) {
                total += piece.size();
                return total < 100000;
            });
            if (!done) return std::move(done).error();
            return Response::text(200, "stopped");
        },
        RouteOptions{.body_limit = std::numeric_limits<std::size_t>::max()});
    Running r(std::move(router));

    std::uint64_t expect_sum = 0;
    std::string piece(kPiece, '\0');
    for (std::size_t i = 0; i < kPiece; ++i) {
        // Keeping the low 8 bits of i * 7 runs through every byte value, zero included, since 7 is
        // odd. A piece holds 256 such rounds and sums to 256 * 32640 = 8355840. Both sides add
        // unsigned char values, as plain char may be signed.
        piece[i] = static_cast<char>(i * 7);
        expect_sum += static_cast<unsigned char>(piece[i]);
    }
    for (const auto* path : {"/upload", "/stop-early"}) {
        std::size_t sent = 0;
        ClientRequest req;
        req.method = "PUT";
        req.url = r.url(path);
        // Hands out one piece per call, and an empty string ends the body. The counter is declared
        // inside the loop, so the second path starts from zero again.
        req.body_stream = [&]() -> Result<std::string> {
            if (sent == kPieces) return std::string();
            ++sent;
            return piece;
        };
        auto got = r.send(req);
        EXPECT_EQ(got.status, 200) << path << ": " << got.body;
        if (std::string_view(path) == "/upload") {
            // 128 pieces of 65536 bytes make the expected reply "8388608 1069547520".
            EXPECT_EQ(got.body, std::to_string(kPiece * kPieces) + " " + std::to_string(expect_sum * kPieces));
            EXPECT_LE(largest.load(), 1u << 20);
        } else {
            EXPECT_EQ(got.body, "stopped");
        }
    }
}

}  // namespace
}  // namespace quorvane::net
