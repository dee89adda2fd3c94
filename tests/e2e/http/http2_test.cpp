// Cleartext HTTP/2 against the real server: curl by prior knowledge and by
// upgrade gets what HTTP/1.1 gets, the guards and the body limit hold per
// stream, the event stream streams, and a client that floods or breaks the
// protocol loses only its own connection.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "quorvane/base/child_process.hpp"
#include "quorvane/net/sse_reader.hpp"
#include "quorvane/testing/h2_client.hpp"
#include "quorvane/testing/raw_connection.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

using namespace std::chrono_literals;
using quorvane::testing::H2Client;
using quorvane::testing::H2Request;
using quorvane::testing::RawConnection;
namespace frames = quorvane::testing::h2_frames;

struct CurlAnswer {
    std::string version;  // "2" or "1.1"
    int status = 0;
    std::string head;  // the header block as received
    std::string body;
};

// One request through the curl program; `mode` is --http2-prior-knowledge,
// --http2 (upgrade) or --http1.1.
CurlAnswer curl(const World& world, const Server& server, const std::string& mode, const std::string& path,
                const std::vector<std::string>& extra = {}) {
    const auto head_file = world.home() / "curl-head.txt";
    const auto body_file = world.home() / "curl-body.txt";
    std::vector<std::string> argv{"curl",
                                  "-sS",
                                  mode,
                                  "-D",
                                  head_file.string(),
                                  "-o",
                                  body_file.string(),
                                  "-w",
                                  "%{http_version} %{http_code}",
                                  "--max-time",
                                  "60"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back("http://127.0.0.1:" + std::to_string(server.port()) + path);
    base::CommandOptions options;
    options.timeout = 90s;
    auto ran = base::run_command(argv, options);
    EXPECT_TRUE(ran) << (ran ? "" : ran.error().message);
    CurlAnswer answer;
    if (!ran) return answer;
    EXPECT_EQ(ran->status.code.value_or(-1), 0) << ran->stderr_text;
    const auto space = ran->stdout_text.find(' ');
    answer.version = ran->stdout_text.substr(0, space);
    answer.status = space == std::string::npos ? 0 : std::atoi(ran->stdout_text.c_str() + space + 1);
    answer.head = quorvane::testing::read_file(head_file);
    answer.body = quorvane::testing::read_file(body_file);
    return answer;
}

// The value of a header in curl's dump of the last answer's head.
std::string header_value(const std::string& head, std::string name) {
    std::string lower_head = head;
    for (char& c : lower_head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto at = lower_head.rfind("\n" + name + ":");
    if (at == std::string::npos) return {};
    auto start = at + name.size() + 2;
    while (start < head.size() && head[start] == ' ') ++start;
    return head.substr(start, head.find('\r', start) - start);
}

TEST(Http2, CurlGetsTheGuardedAnswersOfHttp1ByPriorKnowledgeAndByUpgrade) {
    World world;
    Server server(world);
    const std::string token = "x-quorvane-token: " + server.door_token();
    const CurlAnswer http1 = curl(world, server, "--http1.1", "/api/preferences", {"-H", token});
    ASSERT_EQ(http1.status, 200);
    for (const std::string mode : {"--http2-prior-knowledge", "--http2"}) {
        const CurlAnswer ok = curl(world, server, mode, "/api/preferences", {"-H", token});
        EXPECT_EQ(ok.version, "2") << mode;
        EXPECT_EQ(ok.status, 200) << mode;
        EXPECT_EQ(ok.body, http1.body) << mode;
        for (const char* name : {"content-type", "access-control-allow-origin", "vary", "content-length"})
            EXPECT_EQ(header_value(ok.head, name), header_value(http1.head, name)) << mode << " " << name;

        const CurlAnswer bare = curl(world, server, mode, "/api/preferences");
        EXPECT_EQ(bare.version, "2") << mode;
        EXPECT_EQ(bare.status, 403) << mode;
        EXPECT_EQ(bare.body, "request carried no token") << mode;

        const CurlAnswer foreign =
            curl(world, server, mode, "/api/preferences", {"-H", token, "-H", "Origin: https://evil.example"});
        EXPECT_EQ(foreign.status, 403) << mode;
        EXPECT_EQ(foreign.body, "request came from a page that is not the Studio") << mode;
    }
}

TEST(Http2, AHandlerThatPanicsAnswersThePanicSentence) {
    World world;
    Server server(world, {}, std::nullopt, QV_SERVER_PROBE_BIN);
    auto client = H2Client::connect(server.port());
    ASSERT_TRUE(client);
    auto replies =
        client->exchange({{.path = "/api/test/panic", .headers = {{"x-quorvane-token", server.door_token()}}},
                          {.path = "/api/preferences", .headers = {{"x-quorvane-token", server.door_token()}}}});
    EXPECT_EQ(replies[0].status, 500);
    EXPECT_EQ(replies[0].body, server.send({.path = "/api/test/panic"}).body);
    EXPECT_EQ(nlohmann::json::parse(replies[0].body).at("code"), "INTERNAL_ERROR");
    EXPECT_EQ(replies[1].status, 200) << "the connection and the server go on";
}

TEST(Http2, AnOverLongBodyIsRefusedWithTheSame413) {
    World world;
    Server server(world);
    const auto big = world.home() / "big.json";
    std::ofstream(big) << std::string(33 * 1024 * 1024, ' ');
    const std::vector<std::string> put{"-X",
                                       "PUT",
                                       "-H",
                                       "x-quorvane-token: " + server.door_token(),
                                       "-H",
                                       "Content-Type: application/json",
                                       "--data-binary",
                                       "@" + big.string()};
    const CurlAnswer http1 = curl(world, server, "--http1.1", "/api/preferences", put);
    const CurlAnswer http2 = curl(world, server, "--http2-prior-knowledge", "/api/preferences", put);
    EXPECT_EQ(http1.status, 413);
    EXPECT_EQ(http2.version, "2");
    EXPECT_EQ(http2.status, 413);
    EXPECT_EQ(http2.body, http1.body);
    EXPECT_EQ(http2.body, "Failed to buffer the request body: length limit exceeded");
}

TEST(Http2, TheEventStreamDeliversEvents) {
    World world;
    Server server(world);
    auto client = H2Client::connect(server.port());
    ASSERT_TRUE(client);
    // A preference write publishes an event; write until the stream shows one.
    std::mutex mu;
    std::condition_variable seen_cv;
    bool seen = false;
    std::thread publisher([&] {
        std::unique_lock lock(mu);
        for (int i = 0; i < 300 && !seen; ++i) {
            lock.unlock();
            server.send({.method = "PUT",
                         .path = "/api/preferences/e2e-h2",
                         .headers = {{"Content-Type", "application/json"}},
                         .body = std::to_string(i)});
            lock.lock();
            seen_cv.wait_for(lock, 100ms, [&] { return seen; });
        }
    });
    net::SseReader reader;
    std::string event_type;
    auto reply = client->stream(
        {.path = "/api/events", .headers = {{"x-quorvane-token", server.door_token()}}},
        [&](std::string_view piece) {
            for (auto& message : reader.push(piece)) {
                auto event = nlohmann::json::parse(message.data, nullptr, false);
                if (event.is_object() && event.value("type", "") == "PreferenceChanged")
                    event_type = "PreferenceChanged";
            }
            return event_type.empty();
        },
        60s);
    {
        std::lock_guard lock(mu);
        seen = true;
    }
    seen_cv.notify_all();
    publisher.join();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("content-type"), "text/event-stream");
    EXPECT_EQ(event_type, "PreferenceChanged");
}

TEST(Http2, TwoHundredStreamsOnOneConnectionAreAllAnswered) {
    World world;
    Server server(world);
    auto client = H2Client::connect(server.port());
    ASSERT_TRUE(client);
    std::vector<H2Request> requests(
        200, H2Request{.path = "/api/preferences", .headers = {{"x-quorvane-token", server.door_token()}}});
    auto replies = client->exchange(requests, 120s);
    ASSERT_EQ(replies.size(), 200u);
    for (const auto& r : replies) {
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.reset, 0u);
    }
}

TEST(Http2, AFloodOfResetsClosesThatConnectionWhileAnotherClientIsServed) {
    World world;
    Server server(world);
    auto flooder = RawConnection::open(server.port());
    ASSERT_TRUE(flooder);
    std::string flood = std::string(frames::kPreface) + frames::settings();
    for (std::uint32_t i = 0; i < 5000; ++i)
        flood += frames::get_headers(2 * i + 1, "/api/nothing-here") + frames::rst_stream(2 * i + 1);
    std::thread sender([&] { flooder->send(flood); });
    auto other = H2Client::connect(server.port());
    ASSERT_TRUE(other);
    auto served =
        other->exchange({{.path = "/api/preferences", .headers = {{"x-quorvane-token", server.door_token()}}}});
    EXPECT_EQ(served[0].status, 200);
    sender.join();
    EXPECT_TRUE(flooder->wait_closed(30s));
    EXPECT_EQ(frames::goaway_code(frames::parse(flooder->received())), frames::kEnhanceYourCalm);
    EXPECT_EQ(server.send({.path = "/api/nothing-here"}).status, 404) << "the server still answers";
}

TEST(Http2, AMalformedPrefaceOrFrameClosesOnlyThatConnection) {
    World world;
    Server server(world);
    const std::string preface = std::string(frames::kPreface) + frames::settings();
    for (const std::string& bytes : {std::string("PRI * HTTP/2.0\r\n\r\nXX\r\n\r\n"),
                                     preface + frames::frame(frames::kHeaders, 0x5, 1, "\xff\xff\xff"),
                                     preface + frames::frame(frames::kData, 0, 0, "x")}) {
        auto conn = RawConnection::open(server.port());
        ASSERT_TRUE(conn);
        conn->send(bytes);
        EXPECT_TRUE(conn->wait_closed(30s));
        EXPECT_EQ(server.send({.path = "/api/nothing-here"}).status, 404);
    }
}

}  // namespace
}  // namespace quorvane::server::e2e
