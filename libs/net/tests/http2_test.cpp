// Cleartext HTTP/2 on the server's port: the same router and answers as
// HTTP/1.1, many streams per connection, and a connection that breaks the
// rules ends alone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "quorvane/net/client.hpp"
#include "quorvane/net/extract.hpp"
#include "quorvane/net/server.hpp"
#include "quorvane/testing/h2_client.hpp"
#include "quorvane/testing/raw_connection.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace quorvane::net {
namespace {

using namespace std::chrono_literals;
using quorvane::testing::H2Client;
using quorvane::testing::H2Reply;
using quorvane::testing::H2Request;
using quorvane::testing::RawConnection;
namespace frames = quorvane::testing::h2_frames;

// An upper bound for waits that normally end much sooner; only a failing test should use it up.
constexpr auto kWait = 10s;

// A body that cannot be taken is answered with the error response `take_body` made, such as the
// 413 for 65 bytes. `X-Version` lets a test see which protocol carried the request: "20" for
// HTTP/2 and "11" for HTTP/1.1.
Response echo_body(Request& req) {
    auto body = take_body(req);
    if (!body) return std::move(body).error();
    Response r = Response::text(200, std::move(*body));
    r.headers.set("X-Version", std::to_string(req.http_version));
    return r;
}

// The file handler keeps a reference to `dir`, so the directory must outlive the server. The tests
// declare it before the server, which is therefore destroyed first.
Router demo_router(const quorvane::testing::TempDir& dir) {
    Router router;
    // Small on purpose: a 65-byte post to /echo goes just over it.
    router.body_limit(64);
    router.get("/json", [](Request& req) {
        Response r = Response::json(nlohmann::json{{"ok", true}, {"host", req.header("Host").value_or("")}});
        r.headers.set("X-Custom", "Value");
        return r;
    });
    router.post("/echo", echo_body);
    // This handler never touches the body, so a post above the limit still gets 200. The limit
    // acts when a body is read.
    router.post("/ignore-body", [](Request&) { return Response::text(200, "not read"); });
    router.get("/file/{name}", [&dir](Request& req) {
        auto file = FileStream::open(dir.path() / std::string(*req.param("name")));
        if (!file) return Response::text(404, file.error().message);
        return Response::file(std::move(*file), "application/octet-stream");
    });
    router.get("/empty", [](Request&) { return Response::empty(204); });
    router.get("/throws", [](Request&) -> Response { throw std::runtime_error("boom"); });
    router.get("/ws", [](Request& req) { return websocket_upgrade(req, WebSocketHandler{}); });
    return router;
}

// A failed start is recorded as a test failure with the server's message, and the caller gets
// null.
std::unique_ptr<Server> start(Router router, ServerOptions options = {}) {
    auto started = Server::start(std::move(router), options);
    EXPECT_TRUE(started) << (started ? "" : started.error().message);
    return started ? std::move(*started) : nullptr;
}

// The authority includes the port, because /json repeats it as the host and its body is compared
// with the one fetched over HTTP/1.1.
H2Client connect(const Server& server) {
    auto client = H2Client::connect(server.port(), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_TRUE(client) << "no HTTP/2 connection";
    return std::move(*client);
}

// The head of a POST to /upload on stream 1, its body to follow.
std::string upload_head() {
    // The flags hold END_HEADERS but not END_STREAM, so the stream stays open and the server
    // expects DATA frames after it.
    return frames::headers(
        1, frames::header_block({{":method", "POST"}, {":scheme", "http"}, {":authority", "a"}, {":path", "/upload"}}),
        frames::kEndHeaders);
}

bool http1_still_serves(const Server& server) {
    // A new client for each call, so the check does not lean on a connection opened earlier. The
    // time limits turn a server that hangs into `false`.
    HttpClient client(ClientOptions{.timeouts = Timeouts{.connect = 2s, .total = 10s, .idle = {}}});
    auto res = client.send(ClientRequest::get(server.base_url() + "/json"));
    return res && res->status == 200;
}

TEST(Http2, PriorKnowledgeGetsTheAnswersOfHttp1) {
    quorvane::testing::TempDir dir;
    // More than HTTP/2's default flow-control window of 65,535 bytes, and at the default frame
    // size of 16,384 bytes it takes at least 19 DATA frames.
    const std::string content(300000, 'f');
    dir.write("big.bin", content);
    auto server = start(demo_router(dir));
    HttpClient http1;  // HTTP/1.1 on http://
    // The HTTP/1.1 answer serves as the reference for the HTTP/2 one below.
    auto h1 = http1.send(ClientRequest::get(server->base_url() + "/json"));
    ASSERT_TRUE(h1);

    H2Client client = connect(*server);
    // All eleven requests go out in one exchange on one connection, and the replies are matched by
    // position, so a request added in the middle shifts the indexes checked below.
    auto replies = client.exchange({
        {.path = "/json"},
        {.method = "POST", .path = "/echo", .body = "hello"},
        {.method = "POST", .path = "/echo", .body = std::string(65, 'x')},
        {.method = "POST", .path = "/ignore-body", .body = std::string(1000, 'x')},
        {.path = "/file/big.bin"},
        {.method = "HEAD", .path = "/file/big.bin"},
        {.path = "/nothing"},
        {.method = "DELETE", .path = "/json"},
        {.path = "/empty"},
        {.path = "/throws"},
        {.path = "/ws"},
    });
    ASSERT_EQ(replies.size(), 11u);
    EXPECT_EQ(replies[0].status, 200);
    EXPECT_EQ(replies[0].body, h1->body) << "the Host a handler sees is the request's authority";
    EXPECT_EQ(replies[0].header("content-type"), "application/json");
    EXPECT_EQ(replies[0].header("x-custom"), "Value");
    EXPECT_EQ(replies[0].header("content-length"), std::to_string(h1->body.size()));
    EXPECT_EQ(replies[1].status, 200);
    EXPECT_EQ(replies[1].body, "hello");
    EXPECT_EQ(replies[1].header("x-version"), "20");
    // The 65-byte body is one byte over the router's limit of 64.
    EXPECT_EQ(replies[2].status, 413);
    EXPECT_EQ(replies[2].body, "Failed to buffer the request body: length limit exceeded");
    EXPECT_EQ(replies[3].status, 200);
    // The 1000 bytes are over the limit too, but the handler does not read them, so no 413 arises.
    EXPECT_EQ(replies[3].body, "not read");
    EXPECT_EQ(replies[4].status, 200);
    EXPECT_EQ(replies[4].body, content);
    EXPECT_EQ(replies[5].status, 200);
    // HEAD sends no body yet still reports the 300000 bytes that GET would deliver.
    EXPECT_EQ(replies[5].body, "");
    EXPECT_EQ(replies[5].header("content-length"), std::to_string(content.size()));
    EXPECT_EQ(replies[6].status, 404);
    EXPECT_EQ(replies[7].status, 405);
    EXPECT_EQ(replies[7].header("allow"), "GET,HEAD");
    EXPECT_EQ(replies[8].status, 204);
    EXPECT_EQ(replies[9].status, 500);
    EXPECT_EQ(replies[10].status, 400) << "WebSocket stays on HTTP/1.1";
    // Refusals, unread bodies and the thrown exception all end in ordinary answers, and none of
    // them as a stream reset.
    for (const auto& r : replies) EXPECT_EQ(r.reset, 0u);
    // The connection goes on serving.
    EXPECT_EQ(client.exchange({{.path = "/json"}})[0].status, 200);
}

TEST(Http2, FileWindowsAndStreamedBodies) {
    quorvane::testing::TempDir dir;
    std::string content;
    // The repeating alphabet makes a shifted window visible: offset 70000 is 8 past a multiple of
    // 26, so the window must begin with 'i'. A body of one repeated letter would hide an error in
    // the offset.
    for (int i = 0; i < 100000; ++i) content.push_back(static_cast<char>('a' + i % 26));
    dir.write("clip.bin", content);
    Router router;
    router.get("/window", [&](Request&) {
        auto file = FileStream::open(dir.path() / "clip.bin");
        if (!file) return Response::text(500, file.error().message);
        // An offset and a length: bytes 70000 to 89999 of the 100000. The content-length must then
        // be 20000, not the size of the file.
        file->set_window(70000, 20000);
        return Response::file(std::move(*file), "application/octet-stream");
    });
    router.put("/count", [](Request& req) {
        std::size_t total = 0;
        // The sum is the same however the body is cut into pieces, so the test does not depend on
        // frame or buffer sizes.
        auto done = stream_body(req, [&](std::string_view piece) {
            total += piece.size();
            return true;
        });
        if (!done) return std::move(done).error();
        return Response::text(200, std::to_string(total));
    });
    auto server = start(std::move(router));
    H2Client client = connect(*server);
    auto replies =
        client.exchange({{.path = "/window"}, {.method = "PUT", .path = "/count", .body = std::string(5000, 'x')}});
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].status, 200);
    EXPECT_EQ(replies[0].body, content.substr(70000, 20000));
    EXPECT_EQ(replies[0].header("content-length"), "20000");
    EXPECT_EQ(replies[1].status, 200);
    EXPECT_EQ(replies[1].body, "5000");
}

TEST(Http2, AnUpgradeRequestIsAnsweredOverHttp2) {
    quorvane::testing::TempDir dir;
    auto server = start(demo_router(dir));
    auto conn = RawConnection::open(server->port());
    ASSERT_TRUE(conn);
    // The upgrade needs all three headers: `Upgrade`, `HTTP2-Settings` with the client's settings
    // in base64url, and `Connection` naming them both.
    conn->send(
        "GET /json HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade, HTTP2-Settings\r\nUpgrade: h2c\r\n"
        "HTTP2-Settings: AAMAAABkAAQAAP__\r\n\r\n");
    const std::string switching = "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: h2c\r\n\r\n";
    // The client waits for the 101 before it speaks HTTP/2. Its preface is still required after an
    // upgrade, although the first request has already been sent.
    ASSERT_TRUE(conn->read_until(switching, kWait)) << conn->received();
    conn->send(std::string(frames::kPreface) + frames::settings());
    // Stream 1 carries the answer to the upgraded request.
    std::string data;
    // The answer may be spread over several reads and DATA frames, so the loop looks again until
    // the joined payload is complete or the time is up. In the second case the comparison below
    // fails with whatever did arrive.
    for (auto until = std::chrono::steady_clock::now() + kWait; std::chrono::steady_clock::now() < until;) {
        conn->read_until("\"ok\":true", 100ms);
        // `received()` still holds the earlier bytes, and each round parses them from the start;
        // without clearing, the payload would be added twice.
        data.clear();
        // The 101 response is plain text and not a frame, so it is cut off before parsing.
        for (const auto& f : frames::parse(std::string_view(conn->received()).substr(switching.size()))) {
            if (f.type == frames::kData && f.stream == 1) data += f.payload;
        }
        if (data.find("\"ok\":true") != std::string::npos) break;
    }
    EXPECT_EQ(data, R"({"host":"127.0.0.1","ok":true})");

    // A request with a body stays on HTTP/1.1 (the upgrade is the server's choice).
    HttpClient http1;  // HTTP/1.1 on http://
    ClientRequest post;
    post.method = "POST";
    post.url = server->base_url() + "/echo";
    post.body = "kept";
    post.headers.set("Connection", "Upgrade, HTTP2-Settings");
    post.headers.set("Upgrade", "h2c");
    post.headers.set("HTTP2-Settings", "AAMAAABkAAQAAP__");
    auto kept = http1.send(post);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->status, 200);
    // Version 11 shows that the upgrade was passed over and the request answered as HTTP/1.1.
    EXPECT_EQ(kept->headers.value_or("X-Version", ""), "11");
}

TEST(Http2, TwoHundredStreamsOnOneConnectionRunAsManyAtOnceAsTheCapAllows) {
    std::mutex mu;
    std::condition_variable cv;
    // Both counters are shared by the handlers and guarded by `mu`. `running` goes up and down,
    // while `most` keeps the highest value it reached.
    int running = 0;
    int most = 0;
    Router router;
    router.get("/held/{n}", [&](Request& req) {
        std::unique_lock lock(mu);
        // Counted before waiting. The wait releases the lock, so further handlers can enter and
        // raise the count while this one is held.
        most = std::max(most, ++running);
        cv.notify_all();
        // Each answer waits until the server has as many streams running as
        // it allows (or a while, so a broken cap fails instead of hanging).
        cv.wait_for(lock, kWait, [&] { return most >= 100; });
        --running;
        return Response::text(200, std::string(*req.param("n")));
    });
    auto server = start(std::move(router));
    H2Client client = connect(*server);
    std::vector<H2Request> requests;
    for (int i = 0; i < 200; ++i) requests.push_back({.path = "/held/" + std::to_string(i)});
    // Longer than `kWait`, so that handlers which give up waiting can still answer and the failure
    // shows in `most`.
    auto replies = client.exchange(requests, 60s);
    ASSERT_EQ(replies.size(), 200u);
    // Streams may finish in any order, but reply i must carry the number from request i, which
    // would show answers crossing between streams.
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(replies[i].status, 200) << i;
        EXPECT_EQ(replies[i].body, std::to_string(i));
    }
    // A lower cap would leave `most` below 100, and a higher one could let it rise above.
    EXPECT_EQ(most, 100);
}

TEST(Http2, FloodsOfControlFramesEndOnlyTheirConnection) {
    quorvane::testing::TempDir dir;
    auto server = start(demo_router(dir));
    struct Case {
        const char* name;
        // Takes the round's number, because the reset case needs a new stream each time while
        // pings and settings can simply repeat.
        std::function<std::string(int)> frame;
    } cases[] = {
        {"rapid reset",
         [](int i) {
             // Streams opened by a client have odd, rising ids: rounds 0, 1 and 2 give 1, 3 and 5,
             // and round 1999 gives 3999.
             const auto id = static_cast<std::uint32_t>(2 * i + 1);
             return frames::get_headers(id, "/json") + frames::rst_stream(id);
         }},
        {"pings", [](int) { return frames::ping(); }},
        {"settings", [](int) { return frames::settings(); }},
    };
    for (const auto& c : cases) {
        auto conn = RawConnection::open(server->port());
        ASSERT_TRUE(conn);
        // The flood is built in full before sending, so its 2000 rounds go out together and are
        // not paced by building them.
        std::string flood = std::string(frames::kPreface) + frames::settings();
        for (int i = 0; i < 2000; ++i) flood += c.frame(i);
        conn->send(flood);
        // Another client is served meanwhile.
        EXPECT_TRUE(http1_still_serves(*server)) << c.name;
        H2Client other = connect(*server);
        EXPECT_EQ(other.exchange({{.path = "/json"}})[0].status, 200) << c.name;
        // Waiting for the close first means the GOAWAY has had its chance to arrive before the
        // received bytes are parsed for its code.
        EXPECT_TRUE(conn->wait_closed(kWait)) << c.name;
        EXPECT_EQ(frames::goaway_code(frames::parse(conn->received())), frames::kEnhanceYourCalm) << c.name;
    }
}

TEST(Http2, MalformedInputEndsOnlyItsConnection) {
    quorvane::testing::TempDir dir;
    auto server = start(demo_router(dir));
    const std::string preface = std::string(frames::kPreface) + frames::settings();
    // The cases damage different layers. Stream 0 belongs to the connection and cannot carry a
    // request, header bytes that do not decode leave the shared header compression state unknown,
    // 20000 bytes exceed the default frame limit of 16,384, and stream 7 was never opened. A
    // request without `:path` is framed correctly, so the fault stays within its own stream.
    struct Case {
        const char* name;
        std::string bytes;
        bool connection_error;  // else only stream 1 is reset
    } cases[] = {
        {"a broken preface", "PRI * HTTP/2.0\r\n\r\nXX\r\n\r\n" + frames::settings(), true},
        {"HEADERS on stream 0", preface + frames::get_headers(0, "/json"), true},
        {"an undecodable header block", preface + frames::frame(frames::kHeaders, 0x5, 1, "\xff\xff\xff\xff"), true},
        {"a frame longer than allowed", preface + frames::frame(frames::kData, 0, 1, std::string(20000, 'd')), true},
        {"DATA on an idle stream", preface + frames::frame(frames::kData, 1, 7, "x"), true},
        {"a request without :path", preface + frames::headers(1, frames::header_block({{":method", "GET"}})), false},
    };
    for (const auto& c : cases) {
        // Each case needs a connection of its own, since most of them end the one they use.
        auto conn = RawConnection::open(server->port());
        ASSERT_TRUE(conn);
        conn->send(c.bytes);
        if (c.connection_error) {
            EXPECT_TRUE(conn->wait_closed(kWait)) << c.name;
        } else {
            const std::string reset_1 = frames::rst_stream(1, 1).substr(0, 9);  // PROTOCOL_ERROR on stream 1
            EXPECT_TRUE(conn->read_until(reset_1, kWait)) << c.name;
        }
        EXPECT_TRUE(http1_still_serves(*server)) << c.name;
    }
}

TEST(Http2, AnOversizedHeaderListIsRefusedWith431) {
    quorvane::testing::TempDir dir;
    auto server = start(demo_router(dir));
    auto conn = RawConnection::open(server->port());
    ASSERT_TRUE(conn);
    // More than the server's advertised header list size, which a client
    // that keeps the rules would not send.
    std::vector<std::pair<std::string, std::string>> fields{
        {":method", "GET"}, {":scheme", "http"}, {":authority", "a"}, {":path", "/json"}};
    // Forty values of 2000 bytes make 80,000 bytes, before the names are counted.
    for (int i = 0; i < 40; ++i) fields.emplace_back("x-filler-" + std::to_string(i), std::string(2000, 'v'));
    const std::string big = frames::headers(1, frames::header_block(fields));
    // The second request follows on the same connection, so its answer shows that the refusal cost
    // only stream 1 and that header decoding stayed in step.
    conn->send(std::string(frames::kPreface) + frames::settings() + big + frames::get_headers(3, "/json"));
    // Answers for both streams: a 431 (":status" as a literal) on 1, a body on 3.
    ASSERT_TRUE(conn->read_until("\"ok\":true", kWait));
    bool refused = false;
    for (const auto& f : frames::parse(conn->received())) {
        if (f.type == frames::kHeaders && f.stream == 1) refused = f.payload.find("431") != std::string::npos;
    }
    EXPECT_TRUE(refused);
}

TEST(Http2, EventStreamsArriveAsTheyAreSent) {
    std::shared_ptr<SseChannel> channel = SseChannel::create();
    // A promise can be fulfilled once, so this route serves a single subscription; a second call
    // would throw inside the handler.
    std::promise<void> subscribed;
    Router router;
    router.get("/events", [&](Request&) {
        // Tells the feeder that the request has reached the handler, so nothing is sent before
        // there is a subscriber.
        subscribed.set_value();
        return Response::sse(channel, SseOptions{.keep_alive = 50ms, .keep_alive_text = ":\n\n"});
    });
    auto server = start(std::move(router));
    H2Client client = connect(*server);
    // Each event is sent only once the one before it reached the client, so
    // nothing may be held back until a later event or keep-alive.
    std::mutex mu;
    std::condition_variable arrived_cv;
    // Counts the events the client has seen in full. The client's callback writes it and the
    // feeder reads it, both under `mu`; `seen` needs no lock because the feeder does not touch it.
    int arrived = 0;
    std::thread feeder([&] {
        subscribed.get_future().wait();
        for (int i = 0; i < 3; ++i) {
            channel->send(SseEvent::named("tick", std::to_string(i)));
            std::unique_lock lock(mu);
            // For event i the count must pass i: after sending event 0 the feeder waits until
            // `arrived` is 1.
            if (!arrived_cv.wait_for(lock, kWait, [&] { return arrived > i; })) {
                channel->close();  // an event got stuck: end the stream so the test fails now
                return;
            }
        }
    });
    std::string seen;
    auto reply = client.stream({.path = "/events"}, [&](std::string_view piece) {
        seen += piece;
        {
            std::lock_guard lock(mu);
            // A loop, because one piece may complete more than one event. The search includes the
            // blank line, so an event that has arrived in part does not count yet.
            while (arrived < 3 && seen.find("data: " + std::to_string(arrived) + "\n\n") != std::string::npos)
                ++arrived;
        }
        arrived_cv.notify_all();
        // Three events and a keep-alive comment after them.
        return seen.find("data: 2\n\n:\n\n") == std::string::npos;
    });
    // The feeder uses locals of this test, and destroying a thread that was not joined would end
    // the program.
    feeder.join();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("content-type"), "text/event-stream");
    // A keep-alive is due whenever the feeder idles longer than 50 ms, so
    // comments may come before or between the events; the events themselves
    // arrive whole and in order.
    std::vector<std::string> events;
    // Cuts the text at blank lines and drops the blocks that are just a comment. From "event:
    // tick\ndata: 0\n\n:\n\n" one event remains, and an unfinished block at the end is left out.
    for (std::size_t at = 0, end; (end = seen.find("\n\n", at)) != std::string::npos; at = end + 2) {
        if (std::string block = seen.substr(at, end - at); block != ":") events.push_back(std::move(block));
    }
    EXPECT_EQ(events,
              (std::vector<std::string>{"event: tick\ndata: 0", "event: tick\ndata: 1", "event: tick\ndata: 2"}));
    // The client's reset ends the channel for its producer.
    EXPECT_TRUE(channel->wait_closed(kWait));
}

TEST(Http2, AHandlerLearnsThatItsClientResetTheStreamMidBody) {
    // The status the handler got from reading the body, and whether the connection was marked as
    // gone by then.
    std::promise<std::pair<int, bool>> outcome;
    Router router;
    router.post("/upload", [&](Request& req) {
        auto body = whole_body(req);
        // The flag is read after `whole_body` has returned. Read earlier, it could still be false,
        // since the reset arrives during that wait.
        outcome.set_value({body ? 200 : body.error().status, req.connection->client_gone.load()});
        return Response::empty(204);
    });
    auto server = start(std::move(router));
    auto conn = RawConnection::open(server->port());
    ASSERT_TRUE(conn);
    std::string block;
    for (auto [name, value] :
         {std::pair{":method", "POST"}, {":scheme", "http"}, {":authority", "a"}, {":path", "/upload"}}) {
        // Writes the header block by hand as HPACK literals: a zero byte for a new name that is
        // not indexed, then length and text of the name, then length and text of the value.
        // ":path" becomes 0, 5, ":path", 7, "/upload". One byte holds a length only below 127, and
        // its clear top bit marks the text as not Huffman coded.
        block.push_back('\0');
        block.push_back(static_cast<char>(std::strlen(name)));
        block += name;
        block.push_back(static_cast<char>(std::strlen(value)));
        block += value;
    }
    // Both DATA frames have no flags, so 20000 bytes arrive without the end of the body and the
    // handler has to keep waiting.
    conn->send(std::string(frames::kPreface) + frames::settings() +
               frames::frame(frames::kHeaders, frames::kEndHeaders, 1, block) +
               frames::frame(frames::kData, 0, 1, std::string(10000, 'p')) +
               frames::frame(frames::kData, 0, 1, std::string(10000, 'p')));
    // The handler runs once the start of the body came; the reset comes
    // while it waits for the rest.
    conn->send(frames::rst_stream(1));
    auto result = outcome.get_future();
    // `get` alone would block for good if the handler never ran; the bounded wait turns that into
    // a failure.
    ASSERT_EQ(result.wait_for(kWait), std::future_status::ready);
    auto [status, gone] = result.get();
    EXPECT_EQ(status, 400);
    EXPECT_TRUE(gone);
}

TEST(Http2, StopEndsOpenConnections) {
    quorvane::testing::TempDir dir;
    auto server = start(demo_router(dir));
    H2Client client = connect(*server);
    // Finishing one exchange first makes sure the connection is established and in use when the
    // server stops.
    EXPECT_EQ(client.exchange({{.path = "/json"}})[0].status, 200);
    server->stop();
    EXPECT_TRUE(client.wait_closed(kWait));
    EXPECT_EQ(client.goaway(), 0u) << "a GOAWAY without error went first";
}

TEST(Http2, StalledConnectionsAndBodiesTimeOut) {
    // Carries the status from the handler's thread to the test, for the single upload made below.
    std::promise<int> upload;
    Router router;
    router.get("/json", [](Request&) { return Response::json(nlohmann::json{{"ok", true}}); });
    router.post("/upload", [&](Request& req) {
        auto body = whole_body(req);
        upload.set_value(body ? 200 : body.error().status);
        return Response::empty(204);
    });
    ServerOptions options;
    // A fraction of a second each, far below the 10 seconds of `kWait`, so a limit that does not
    // act shows as a failed wait.
    options.header_timeout = 200ms;
    options.idle_timeout = 300ms;
    options.body_timeout = 200ms;
    auto server = start(std::move(router), options);
    const std::string preface = std::string(frames::kPreface) + frames::settings();

    auto silent = RawConnection::open(server->port());
    ASSERT_TRUE(silent);
    // Sends a valid preface and settings but no request, so the connection is idle from the start.
    silent->send(preface);
    EXPECT_TRUE(silent->wait_closed(kWait)) << "a connection that never asks";

    H2Client idle = connect(*server);
    EXPECT_EQ(idle.exchange({{.path = "/json"}})[0].status, 200);
    EXPECT_TRUE(idle.wait_closed(kWait)) << "a connection idle after its answers";

    auto stalled = RawConnection::open(server->port());
    ASSERT_TRUE(stalled);
    // Seven bytes without END_STREAM and then silence. The handler has to get an error from
    // `whole_body` and must not wait for the rest without end.
    stalled->send(preface + upload_head() + frames::frame(frames::kData, 0, 1, "a start"));
    auto status = upload.get_future();
    ASSERT_EQ(status.wait_for(kWait), std::future_status::ready) << "a body that stops arriving";
    EXPECT_EQ(status.get(), 400);
}

// A stream's body that drips reaches no handler while it drips; once its
// window ends below the pace, the handler runs and learns it at once.
TEST(Http2, ABodyThatDripsReachesItsHandlerOnlyWhenCut) {
    struct Seen {
        // When the handler began, next to what reading the body told it: "read" if the body came
        // through, otherwise the error text.
        std::chrono::steady_clock::time_point at;
        std::string refusal;
    };
    std::promise<Seen> seen;
    Router router;
    router.post("/upload", [&](Request& req) {
        // Taken before the body is read, because `whole_body` may block and a later reading would
        // include that wait.
        const auto at = std::chrono::steady_clock::now();
        auto body = whole_body(req);
        seen.set_value({at, body ? "read" : body.error().body});
        return Response::empty(204);
    });
    ServerOptions options;
    // The pace is judged over this window, so one byte in 1 s falls short of the 1024 that the
    // refusal names.
    options.body_pace_window = 1s;
    auto server = start(std::move(router), options);
    auto conn = RawConnection::open(server->port());
    ASSERT_TRUE(conn);
    // Taken before sending, so the measured delay cannot come out shorter than the real one.
    const auto sent = std::chrono::steady_clock::now();
    conn->send(std::string(frames::kPreface) + frames::settings() + upload_head() +
               frames::frame(frames::kData, 0, 1, "x"));
    auto outcome = seen.get_future();
    ASSERT_EQ(outcome.wait_for(kWait), std::future_status::ready);
    const Seen got = outcome.get();
    // Slightly less than the full window, which leaves 100 ms of room for timers and rounding.
    EXPECT_GE(got.at - sent, 900ms) << "the handler ran while the body dripped";
    EXPECT_EQ(got.refusal,
              "Failed to buffer the request body: the body arrived more slowly than 1 KiB a second for 1 s");
}

TEST(Http2, HttpOneStaysAvailableWhenHttp2IsOff) {
    quorvane::testing::TempDir dir;
    ServerOptions options;
    options.http2 = false;
    auto server = start(demo_router(dir), options);
    auto conn = RawConnection::open(server->port());
    ASSERT_TRUE(conn);
    // Read as HTTP/1.1, the preface starts with the request line `PRI * HTTP/2.0`, which the
    // server must refuse with 400 before closing the connection.
    conn->send(std::string(frames::kPreface) + frames::settings());
    EXPECT_TRUE(conn->wait_closed(kWait));
    EXPECT_TRUE(conn->received().starts_with("HTTP/1.1 400")) << conn->received();
}

}  // namespace
}  // namespace quorvane::net
