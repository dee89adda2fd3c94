/*
 * Exercises HttpClient against a local scripted server. A test usually queues a reply, calls
 * send() or stream(), then checks the result and, where it matters, what the server recorded.
 * Utf8ChunkJoiner and SseReader are also tested directly with hand-cut input, without a network.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "quorvane/base/text.hpp"
#include "quorvane/net/client.hpp"
#include "quorvane/net/request.hpp"
#include "quorvane/net/sse_reader.hpp"
#include "quorvane/testing/fake_http_server.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace quorvane::net {
namespace {

using namespace std::chrono_literals;
using testing::FakeChunk;
using testing::FakeHttpServer;
using testing::FakeReply;
using Clock = std::chrono::steady_clock;

std::unique_ptr<FakeHttpServer> fake() {
    auto s = FakeHttpServer::start();
    EXPECT_TRUE(s);
    return std::move(*s);
}

TEST(HttpClient, SendsJsonAndReadsJson) {
    auto server = fake();
    server->push(FakeReply::json(R"({"id":7})", 201));
    HttpClient client;
    ClientRequest req = ClientRequest::json("POST", server->url("/items?x=1"), nlohmann::json{{"name", "n"}});
    req.headers.set("Authorization", "Bearer k");
    auto res = client.send(req);
    ASSERT_TRUE(res) << res.error().message;
    EXPECT_EQ(res->status, 201);
    EXPECT_EQ(res->json()->at("id"), 7);

    auto seen = server->requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/items?x=1");
    EXPECT_EQ(seen[0].body, R"({"name":"n"})");
    // Looked up in lower case although the test set "Authorization", so the case of header names
    // must not matter.
    EXPECT_EQ(seen[0].headers.value_or("content-type", ""), "application/json");
    EXPECT_EQ(seen[0].headers.value_or("authorization", ""), "Bearer k");
}

// An answer with any status is a successful result; ok() is what tells a 503 from a 2xx. The error
// side is left for calls that got no usable answer.
TEST(HttpClient, ErrorStatusIsAResponseNotAFailure) {
    auto server = fake();
    server->push(FakeReply::text("nope", 503));
    HttpClient client;
    auto res = client.send(ClientRequest::get(server->url("/")));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 503);
    EXPECT_FALSE(res->ok());
    EXPECT_EQ(res->body, "nope");
}

TEST(HttpClient, RefusedConnectionIsAnIoError) {
    std::uint16_t port;
    {
        // The server lives only in this scope. Its end frees the port, so the later connections
        // find nobody listening there.
        auto server = fake();
        port = server->port();
    }
    HttpClient client;
    const std::string at = "127.0.0.1:" + std::to_string(port);
    // The URLs hide a secret in the query, the password, the user name and the fragment. The last
    // one also has an "@" inside the password: cutting at the first "@" would leave "cret@" in the
    // message, which is why "cret" is searched for separately. The host and port must still be
    // named.
    for (const std::string& url : {"http://" + at + "/?key=secret", "http://ann:secret@" + at + "/v1",
                                   "http://secret@" + at, "https://ann:se@cret@" + at + "/a@b#secret"}) {
        auto res = client.send(ClientRequest::get(url));
        ASSERT_FALSE(res) << url;
        EXPECT_EQ(res.error().kind, Error::Kind::Io) << url;
        EXPECT_EQ(res.error().message.find("secret"), std::string::npos) << res.error().message;
        EXPECT_EQ(res.error().message.find("cret"), std::string::npos) << res.error().message;
        EXPECT_NE(res.error().message.find(at), std::string::npos) << res.error().message;
    }
}

TEST(HttpClient, ABodyPastTheLimitFailsWithoutBeingKept) {
    auto server = fake();
    constexpr std::size_t kLimit = 1 << 20;
    ClientOptions options;
    options.max_body_bytes = kLimit;
    HttpClient client(options);
    struct Case {
        std::size_t size;
        bool chunked;
        bool fits;
    };
    // The limit is inclusive: 1048576 bytes pass and 1048577 fail. The chunked reply declares no
    // total length, so its size can only be found by counting while it arrives. The empty body
    // comes last and must still succeed on the same client after two failures.
    for (const Case& c : {Case{kLimit, false, true}, Case{kLimit + 1, false, false}, Case{8 * kLimit, true, false},
                          Case{0, false, true}}) {
        FakeReply reply = FakeReply::text(std::string(c.size, 'a'));
        if (c.chunked) reply = FakeReply::chunked({FakeChunk{std::string(c.size, 'a')}});
        server->push(reply);
        auto res = client.send(ClientRequest::get(server->url("/big")));
        if (c.fits) {
            ASSERT_TRUE(res) << c.size << ": " << res.error().message;
            EXPECT_EQ(res->body.size(), c.size);
        } else {
            ASSERT_FALSE(res) << c.size;
            EXPECT_EQ(res.error().kind, Error::Kind::Io);
            EXPECT_NE(res.error().message.find("answer too large: over 1048576 bytes"), std::string::npos)
                << res.error().message;
        }
    }
}

TEST(HttpClient, StreamedTextNeverSplitsACharacter) {
    // "é" (2 bytes), "✓" (3 bytes) and "😀" (4 bytes), cut inside each.
    const std::string text = "a\xC3\xA9 b\xE2\x9C\x93 c\xF0\x9F\x98\x80 end";
    std::vector<FakeChunk> chunks;
    // Cuts 2, 7 and 12 fall inside the three long characters; 8 and 14 fall right behind the last
    // two. The first chunk is "a\xC3", for example, whose last byte has to wait for \xA9 from the
    // second.
    const std::size_t cuts[] = {2, 7, 8, 12, 14, text.size()};
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        // The delay keeps the chunks from reaching the client as one read.
        chunks.push_back(FakeChunk{text.substr(from, cut - from), 15ms});
        from = cut;
    }
    auto server = fake();
    server->push(FakeReply::chunked(chunks));
    HttpClient client;
    std::vector<std::string> got;
    auto res = client.stream(ClientRequest::get(server->url("/s")), [&](std::string_view chunk) {
        got.emplace_back(chunk);
        return true;
    });
    ASSERT_TRUE(res) << res.error().message;
    std::string joined;
    for (const auto& piece : got) {
        EXPECT_TRUE(base::is_valid_utf8(piece)) << piece;
        joined += piece;
    }
    EXPECT_EQ(joined, text);
    // Six chunks are sent, but the network may merge some, so only a lower bound is checked.
    EXPECT_GE(got.size(), 3u) << "the body arrived in pieces";
}

TEST(Utf8ChunkJoiner, EverySplitPointGivesWholeCharacters) {
    const std::string text = "x\xC3\xA9\xE2\x9C\x93\xF0\x9F\x98\x80y";
    // The text has 11 bytes, so a and b give 78 ways to cut it into three pieces, empty ones
    // included. Each push must return whole characters, and the outputs joined must equal the
    // input.
    for (std::size_t a = 0; a <= text.size(); ++a) {
        for (std::size_t b = a; b <= text.size(); ++b) {
            Utf8ChunkJoiner joiner;
            std::string out;
            for (auto piece : {text.substr(0, a), text.substr(a, b - a), text.substr(b)}) {
                std::string ready = joiner.push(piece);
                EXPECT_TRUE(base::is_valid_utf8(ready)) << a << "," << b;
                out += ready;
            }
            out += joiner.finish();
            EXPECT_EQ(out, text);
        }
    }
    Utf8ChunkJoiner broken;
    EXPECT_EQ(broken.push("\xFF\xFE"), "\xFF\xFE") << "bytes that start no sequence are not held";
    // \xE2 announces three bytes and only two are there, so the cut falls before it: "ok" comes
    // out and \xE2\x9C stays pending.
    EXPECT_EQ(broken.push("ok\xE2\x9C"), "ok");
    EXPECT_EQ(broken.finish(), "\xE2\x9C") << "an unfinished tail is handed over at the end";
}

TEST(HttpClient, TimeOuts) {
    struct Case {
        const char* name;
        FakeReply reply;
        Timeouts timeouts;
        // Tells a limit that struck before any data from one that struck in mid-stream.
        std::size_t chunks_before_failure;
    } cases[] = {
        {"total",
         [] {
             FakeReply r = FakeReply::text("late");
             // Ten times the total limit, so the reply cannot arrive in time.
             r.delay = 3s;
             return r;
         }(),
         Timeouts{.connect = 1s, .total = 300ms, .idle = {}}, 0},
        {"idle between chunks",
         [] {
             // One chunk arrives and then silence, so the idle limit has to end the call. The
             // total of 0ms must not end it at once, since that chunk is expected first.
             FakeReply r = FakeReply::chunked({FakeChunk{"first", {}}});
             r.hang_after_chunks = true;
             return r;
         }(),
         Timeouts{.connect = 1s, .total = 0ms, .idle = 300ms}, 1},
        {"hang", FakeReply::hanging(), Timeouts{.connect = 1s, .total = 300ms, .idle = 100ms}, 0},
    };
    for (auto& c : cases) {
        auto server = fake();
        server->push(c.reply);
        HttpClient client;
        ClientRequest req = ClientRequest::get(server->url("/t"));
        req.timeouts = c.timeouts;
        std::size_t chunks = 0;
        auto begun = Clock::now();
        auto res = client.stream(req, [&](std::string_view) {
            ++chunks;
            return true;
        });
        auto took = Clock::now() - begun;
        ASSERT_FALSE(res) << c.name;
        EXPECT_EQ(res.error().kind, Error::Kind::Timeout) << c.name << ": " << res.error().message;
        EXPECT_EQ(chunks, c.chunks_before_failure) << c.name;
        // Well below the 3s delay of the first case: the call must return when its limit strikes,
        // not when the server finally answers.
        EXPECT_LT(took, 2s) << c.name;
    }
}

TEST(HttpClient, CancelFromAnotherThread) {
    auto server = fake();
    server->push(FakeReply::hanging());
    HttpClient client;
    CancelToken token;
    std::thread canceller([&] {
        // Waits until the server has the request, so that the cancel hits a call in flight and not
        // one that has yet to start.
        server->wait_for_requests(1, 2s);
        std::this_thread::sleep_for(50ms);
        token.cancel();
    });
    auto begun = Clock::now();
    auto res = client.send(ClientRequest::get(server->url("/hang")), &token);
    // Joined before the assertions, because a failing ASSERT returns from the test, and destroying
    // a joinable std::thread terminates the process.
    canceller.join();
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().kind, Error::Kind::Cancelled);
    EXPECT_LT(Clock::now() - begun, 2s);

    auto again = client.send(ClientRequest::get(server->url("/x")), &token);
    ASSERT_FALSE(again) << "a cancelled token stays cancelled";
    EXPECT_EQ(again.error().kind, Error::Kind::Cancelled);
    // Still one request: the second call must fail before anything reaches the server.
    EXPECT_EQ(server->requests().size(), 1u);
}

// Returning false from the receiver ends the stream, and the call reports Cancelled although no
// token was passed.
TEST(HttpClient, ReceiverCanStopAStream) {
    auto server = fake();
    server->push(FakeReply::sse({"1", "2", "3"}, 20ms));
    HttpClient client;
    SseReader reader;
    std::vector<std::string> data;
    auto res = client.stream(ClientRequest::get(server->url("/sse")), [&](std::string_view chunk) {
        for (auto& m : reader.push(chunk)) data.push_back(m.data);
        // Goes false once two messages are in. The 20ms between events keeps "3" from arriving
        // together with "2".
        return data.size() < 2;
    });
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().kind, Error::Kind::Cancelled);
    EXPECT_EQ(data, (std::vector<std::string>{"1", "2"}));
}

TEST(HttpClient, MultipartForm) {
    quorvane::testing::TempDir dir;
    auto path = dir.write("clip.wav", "RIFFdata");
    auto server = fake();
    server->push(FakeReply::json("{}"));
    HttpClient client;
    ClientRequest req;
    req.method = "POST";
    req.url = server->url("/upload");
    // Covers the three kinds of part: a plain field, bytes with an explicit file name, and a file
    // whose name "clip.wav" is taken from its path.
    req.multipart = {MultipartPart::field("model", "whisper-1"),
                     MultipartPart::bytes("image", "PNGBYTES", "a.png", "image/png"),
                     MultipartPart::from_file("file", path, "audio/wav")};
    auto res = client.send(req);
    ASSERT_TRUE(res) << res.error().message;
    auto seen = server->requests();
    ASSERT_EQ(seen.size(), 1u);
    // Only the prefix is compared, since the test does not know the boundary the client picks.
    EXPECT_TRUE(seen[0].headers.value_or("content-type", "").starts_with("multipart/form-data; boundary="));
    const std::string& body = seen[0].body;
    for (const char* needle :
         {"name=\"model\"", "whisper-1", "name=\"image\"; filename=\"a.png\"", "Content-Type: image/png", "PNGBYTES",
          "name=\"file\"; filename=\"clip.wav\"", "Content-Type: audio/wav", "RIFFdata"}) {
        EXPECT_NE(body.find(needle), std::string::npos) << needle;
    }
}

TEST(HttpClient, ReusesConnections) {
    auto server = fake();
    // A responder answers every request alike, so the loop needs no queued reply per call.
    server->set_responder([](const testing::RecordedRequest&) { return FakeReply::text("ok"); });
    HttpClient client;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(client.send(ClientRequest::get(server->url("/"))));
    // Three requests over one connection show that the client kept it open between calls. A body
    // not read to its end would prevent that.
    EXPECT_EQ(server->connection_count(), 1u);
}

TEST(SseReader, Table) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::vector<std::string> expected;  // "event|data|id"
    } cases[] = {
        {"lf", {"data: a\n\n"}, {"|a|"}},
        {"crlf split everywhere", {"da", "ta: a\r", "\n\r", "\n"}, {"|a|"}},
        {"cr only", {"data: a\r\rdata: b\r\r"}, {"|a|", "|b|"}},
        {"multi-line data", {"data: a\ndata:b\ndata:  c\n\n"}, {"|a\nb\n c|"}},
        {"named with id", {"event: delta\nid: 5\ndata: {}\n\n"}, {"delta|{}|5"}},
        {"id carries over", {"id: 9\ndata: x\n\ndata: y\n\n"}, {"|x|9", "|y|9"}},
        {"comments and keep-alives", {":\n\n: ping\ndata: z\n\n"}, {"|z|"}},
        {"event without data is dropped", {"event: e\n\ndata: d\n\n"}, {"|d|"}},
        {"field without colon", {"data\n\n"}, {"||"}},
        {"byte order mark",
         {"\xEF\xBB\xBF"
          "data: bom\n\n"},
         {"|bom|"}},
        {"unknown fields ignored", {"foo: bar\ndata: q\n\n"}, {"|q|"}},
    };
    for (const auto& c : cases) {
        // A new reader for each case, because the last id, the byte order mark check and a pending
        // \r would otherwise leak into the next one.
        SseReader reader;
        std::vector<std::string> got;
        // Pieces are pushed one at a time. In the split CRLF case, "data: a" ends at the first \r,
        // the next \n is swallowed, the second \r makes the empty line that dispatches, and the
        // last \n must not produce another message.
        for (const auto& p : c.pieces) {
            for (auto& m : reader.push(p)) got.push_back(m.event + "|" + m.data + "|" + m.id);
        }
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

// The blank line completes the first message, while "data: tail" has no line end and appears only
// through finish(). A second finish() has nothing left to return.
TEST(SseReader, RetryAndUnterminatedTail) {
    SseReader reader;
    auto first = reader.push("retry: 3000\ndata: r\n\ndata: tail");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].retry_ms, 3000);
    auto tail = reader.finish();
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->data, "tail");
    EXPECT_FALSE(reader.finish());
}

}  // namespace
}  // namespace quorvane::net

namespace quorvane::net {
namespace {

TEST(HttpClient, StreamedBodiesGoUpPieceByPieceAndAFailingSourceAborts) {
    auto server = testing::FakeHttpServer::start();
    ASSERT_TRUE(server);
    (*server)->push(testing::FakeReply::text("ok"));
    HttpClient client;
    ClientRequest request;
    request.method = "POST";
    request.url = (*server)->url("/upload");
    std::vector<std::string> pieces{"first ", "", "second"};  // the empty piece ends the body
    std::size_t next = 0;
    // Captures pieces and next by reference, so both must outlive send(). Each call hands over one
    // piece and moves on.
    request.body_stream = [&]() -> Result<std::string> { return pieces[next++]; };
    auto sent = client.send(request);
    ASSERT_TRUE(sent) << sent.error().message;
    // The empty piece at index 1 ends the body, so "second" is not sent.
    EXPECT_EQ((*server)->requests().at(0).body, "first ");

    // A source that fails must make the whole call fail, not pass off a shortened body as
    // complete.
    request.body_stream = []() -> Result<std::string> { return fail(Error::Kind::Io, "the source broke"); };
    EXPECT_FALSE(client.send(request));
}

}  // namespace
}  // namespace quorvane::net
