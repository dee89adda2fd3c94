/*
 * Checks server-sent events from the text of a single event up to whole streams over loopback. A
 * producer pushes into an SseChannel, the server's response drains it, and on the client side an
 * SseReader turns the received chunks back into messages. The channel tests take the server's
 * place and drain through SseChannelAccess, while the stream tests use SseServer with a producer
 * on its own thread. Closing a channel only asks for the end; it counts as disconnected once its
 * stream is over, be it through a close, a client hanging up, a server stop or an unserved
 * response.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "quorvane/net/blocking_pool.hpp"
#include "quorvane/net/client.hpp"
#include "quorvane/net/server.hpp"
#include "quorvane/net/sse_reader.hpp"
#include "quorvane/testing/wait_until.hpp"
#include "stream_state.hpp"

namespace quorvane::net {
namespace {

using namespace std::chrono_literals;

// Every line of the data gets its own prefix, and \n, \r\n and a lone \r each count as one break,
// so the third row has four data lines and no empty one. Empty data still makes one data line.
TEST(SseEvent, WireForm) {
    struct Case {
        SseEvent event;
        const char* wire;
    } cases[] = {
        {SseEvent::message(R"({"a":1})"), "data: {\"a\":1}\n\n"},
        {SseEvent::message(""), "data: \n\n"},
        {SseEvent::message("one\ntwo\r\nthree\rfour"), "data: one\ndata: two\ndata: three\ndata: four\n\n"},
        {SseEvent::named("delta", "x"), "event: delta\ndata: x\n\n"},
        {SseEvent{"x", "e", "7", 1500ms}, "event: e\nid: 7\nretry: 1500\ndata: x\n\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.event.format(), c.wire);
}

TEST(SseChannel, FullChannelDropsOldestAndClosedChannelRefuses) {
    auto channel = SseChannel::create(2);
    // All three sends succeed although only two frames fit: send_data does not wait for room but
    // gives up the oldest frame, here "1".
    for (const char* d : {"1", "2", "3"}) EXPECT_TRUE(channel->send_data(d));
    auto drained = detail::SseChannelAccess::take(*channel);
    ASSERT_EQ(drained.frames.size(), 2u);
    EXPECT_EQ(drained.frames[0], "data: 2\n\n");
    channel->close();
    EXPECT_FALSE(channel->send_data("4"));
    EXPECT_TRUE(channel->is_closed());
    EXPECT_FALSE(channel->is_disconnected()) << "closing asks for the end; the stream has not ended yet";
}

TEST(SseChannel, UnservedResponseEndsItsChannel) {
    // The response is destroyed at the end of its inner scope without reaching a server. That must
    // end the channel, or a producer would go on pushing to nobody.
    auto channel = SseChannel::create();
    std::atomic<int> closes = 0;
    channel->on_close([&] { ++closes; });
    { Response dropped = Response::sse(channel); }
    EXPECT_TRUE(channel->is_disconnected());
    EXPECT_EQ(closes, 1);
    channel->on_close([&] { ++closes; });  // late subscribers hear it at once
    EXPECT_EQ(closes, 2);
}

TEST(SseChannel, RawBytesWaitForRoomAndAClosedChannelReleasesTheWaiter) {
    auto channel = SseChannel::create(2);
    EXPECT_TRUE(channel->send_raw("data: {\"a\":"));
    EXPECT_TRUE(channel->send_raw(""));  // nothing queued: an empty chunk would end the body
    EXPECT_TRUE(channel->send_raw("1}\n\n"));

    // Shows how far the producer has come: 1 before "third", 2 once "fourth" is accepted, 3 after
    // "fifth" is refused. The two pieces already queued fill the channel, so "third" needs the
    // first take(). "third" and "fourth" then fill it again, and only close() can release "fifth".
    std::atomic<int> stage = 0;
    std::thread producer([&] {
        stage = 1;
        EXPECT_TRUE(channel->send_raw("third"));  // waits while two pieces are waiting
        EXPECT_TRUE(channel->send_raw("fourth"));
        stage = 2;
        EXPECT_FALSE(channel->send_raw("fifth"));  // waits again, until the channel closes
        stage = 3;
    });
    while (stage == 0) std::this_thread::yield();
    auto first = detail::SseChannelAccess::take(*channel);
    EXPECT_EQ(first.frames, (std::vector<std::string>{"data: {\"a\":", "1}\n\n"})) << "kept apart and unframed";
    while (stage < 2) std::this_thread::yield();
    // The outcome is the same whether "fifth" is already waiting or is sent after the close: both
    // return false. What was queued before stays and can still be taken.
    channel->close();
    producer.join();
    EXPECT_EQ(stage, 3);
    EXPECT_EQ(detail::SseChannelAccess::take(*channel).frames, (std::vector<std::string>{"third", "fourth"}));
}

// One server with one channel, meant for one stream. The channel exists before start(), so a test
// can subscribe to it or push into it early. The handler reads options and producer through this,
// so set them before the first request and keep the object alive while the server runs; server is
// declared last and so destroyed first.
struct SseServer {
    std::shared_ptr<SseChannel> channel = SseChannel::create();
    SseOptions options;
    std::function<void(std::shared_ptr<SseChannel>)> producer;
    std::unique_ptr<Server> server;

    // Returns void because ASSERT_TRUE leaves the function with a plain return.
    void start() {
        Router router;
        router.get("/events", [this](Request&) {
            if (producer) {
                // The thread gets copies of the producer and of the shared pointer, so the channel
                // lives as long as the producer uses it. It is detached because the handler must
                // return the response for the stream to begin.
                std::thread([p = producer, c = channel] { p(c); }).detach();
            }
            return Response::sse(channel, options);
        });
        auto started = Server::start(std::move(router));
        ASSERT_TRUE(started);
        server = std::move(*started);
    }
};

TEST(SseStream, DeliversEventsPushedFromAnotherThread) {
    SseServer s;
    s.producer = [](std::shared_ptr<SseChannel> c) {
        for (int i = 0; i < 3; ++i) {
            c->send(SseEvent::named("n", std::to_string(i)));
            std::this_thread::sleep_for(20ms);
        }
        c->close();
    };
    s.start();
    HttpClient client;
    SseReader reader;
    std::vector<SseMessage> got;
    std::string content_type, cache;
    auto res = client.stream(
        ClientRequest::get(s.server->base_url() + "/events"),
        [&](std::string_view chunk) {
            // A chunk need not match an event, so one push may give no message, one or several.
            for (auto& m : reader.push(chunk)) got.push_back(std::move(m));
            return true;
        },
        [&](int, const Headers& h) {
            content_type = h.value_or("content-type", "");
            cache = h.value_or("cache-control", "");
        });
    ASSERT_TRUE(res) << res.error().message;
    EXPECT_EQ(content_type, "text/event-stream");
    EXPECT_EQ(cache, "no-cache");
    ASSERT_EQ(got.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(got[i].event, "n");
        EXPECT_EQ(got[i].data, std::to_string(i));
    }
    EXPECT_TRUE(s.channel->wait_closed(2s));
}

TEST(SseStream, EventsPushedDuringAWriteAreNotHeldBack) {
    SseServer s;
    // An event left waiting would stay until the next keep-alive, a minute away, but the request
    // may take only 10 s in total. A missed wake-up therefore shows as an error other than
    // Cancelled.
    s.options.keep_alive = std::chrono::minutes(1);  // only the push itself may wake the stream
    constexpr int kEvents = 40;
    s.producer = [](std::shared_ptr<SseChannel> c) {
        const std::string big(256 * 1024, 'x');  // long writes, so pushes land during them
        // 40 events of a little over 256 KiB make about 10 MiB. The short pause after every eighth
        // varies how pushes and writes overlap. The producer does not close the channel; the
        // reader ends the stream by returning false at event 40.
        for (int i = 0; i < kEvents; ++i) {
            c->send_data(std::to_string(i) + big);
            if (i % 8 == 0) std::this_thread::sleep_for(2ms);
        }
    };
    s.start();
    HttpClient client;
    ClientRequest req = ClientRequest::get(s.server->base_url() + "/events");
    req.timeouts = Timeouts{.connect = 2s, .total = 10s, .idle = {}};
    SseReader reader;
    int got = 0;
    auto res = client.stream(req, [&](std::string_view chunk) {
        got += static_cast<int>(reader.push(chunk).size());
        return got < kEvents;
    });
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().kind, Error::Kind::Cancelled)
        << "all events came; the reader hung up: " << res.error().message;
    EXPECT_EQ(got, kEvents);
}

TEST(SseStream, SendsKeepAliveCommentsAfterIdle) {
    // The producer stays silent until the reader has seen two comments, then
    // sends one message and closes soon after. Timers can only be late, so
    // the clock bounds how many comments there may be, never how few.
    using Clock = std::chrono::steady_clock;
    SseServer s;
    s.options.keep_alive = 100ms;
    std::atomic<int> seen_comments = 0;
    Clock::time_point started, sent, closed;
    s.producer = [&](std::shared_ptr<SseChannel> c) {
        started = Clock::now();
        quorvane::testing::wait_until([&] { return seen_comments.load() >= 2; }, 30s);
        sent = Clock::now();
        c->send_data("late");
        std::this_thread::sleep_for(50ms);
        // Noted before close(), so the value is written by the time the stream ends and the test
        // reads it.
        closed = Clock::now();
        c->close();
    };
    s.start();
    HttpClient client;
    std::string raw;
    auto res = client.stream(ClientRequest::get(s.server->base_url() + "/events"), [&](std::string_view chunk) {
        raw.append(chunk);
        int comments = 0;
        // A comment is the three bytes ":\n\n". The whole text is searched again for each chunk,
        // because a comment may be split between two.
        for (std::size_t p = 0; (p = raw.find(":\n\n", p)) != std::string::npos; p += 3) ++comments;
        seen_comments = comments;
        return true;
    });
    ASSERT_TRUE(res) << res.error().message;
    auto data_at = raw.find("data: late\n\n");
    ASSERT_NE(data_at, std::string::npos) << raw;
    std::string before = raw.substr(0, data_at);
    std::size_t comments = 0;
    for (std::size_t p = 0; (p = before.find(":\n\n", p)) != std::string::npos; p += 3) ++comments;
    EXPECT_GE(comments, 2u) << raw;
    // The division gives whole intervals: 230 ms between the two times allow 2 + 1 = 3 comments.
    EXPECT_LE(comments, static_cast<std::size_t>((sent - started) / 100ms) + 1) << raw;
    EXPECT_EQ(before.size(), comments * 3) << "nothing but comments before the message";
    // The message restarted the timer: no comment in the short wait after it,
    // unless the machine stretched that wait past the keep-alive time.
    if (closed - sent < 100ms) {
        EXPECT_EQ(raw.substr(data_at), "data: late\n\n");
    }
}

TEST(SseStream, ClientDisconnectEndsTheSubscription) {
    SseServer s;
    std::atomic<bool> producer_saw_close = false;
    std::atomic<int> close_callbacks = 0;
    s.channel->on_close([&] { ++close_callbacks; });
    s.producer = [&](std::shared_ptr<SseChannel> c) {
        // A bus subscriber: push until the stream says nobody listens.
        for (int i = 0; i < 500 && c->send_data("tick"); ++i) std::this_thread::sleep_for(10ms);
        producer_saw_close = c->is_closed();
    };
    s.start();
    HttpClient client;
    int chunks = 0;
    auto res = client.stream(ClientRequest::get(s.server->base_url() + "/events"), [&](std::string_view) {
        return ++chunks < 2;  // hang up after the second piece
    });
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().kind, Error::Kind::Cancelled);
    EXPECT_TRUE(s.channel->wait_closed(3s));
    EXPECT_TRUE(s.channel->is_disconnected());
    EXPECT_EQ(close_callbacks, 1);
    // The producer thread is detached and cannot be joined, so its flag is polled for up to about
    // a second.
    for (int i = 0; i < 100 && !producer_saw_close; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(producer_saw_close);
}

TEST(SseStream, ServerStopEndsOpenStreams) {
    SseServer s;
    s.start();
    // No producer is set and nobody closes the channel, so this stream stays open until stop()
    // ends it. How the call returns does not matter, only that it does and lets join() finish.
    std::thread reader([&] {
        HttpClient client;
        (void)client.stream(ClientRequest::get(s.server->base_url() + "/events"),
                            [](std::string_view) { return true; });
    });
    // Gives the reader time to connect, so that stop() meets an open stream.
    std::this_thread::sleep_for(100ms);
    s.channel->send_data("x");
    auto begun = std::chrono::steady_clock::now();
    s.server->stop();
    reader.join();
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 3s);
    EXPECT_TRUE(s.channel->is_disconnected());
}

}  // namespace
}  // namespace quorvane::net
