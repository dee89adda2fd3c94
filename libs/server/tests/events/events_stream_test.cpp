// The event stream over a real loopback connection: framing, the opening
// message during a reindex, keep-alives, lag and the end of the stream.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "quorvane/net/client.hpp"
#include "quorvane/net/server.hpp"
#include "quorvane/server/app/assemble_state.hpp"
#include "quorvane/server/guards/local_token.hpp"
#include "quorvane/server/app/route_table.hpp"
#include "quorvane/server/events/event_routes.hpp"
#include "server_test_support.hpp"
#include "quorvane/server/events/server_event.hpp"

namespace quorvane::server {
namespace {

using namespace std::chrono_literals;

// Collects a stream's bytes on a thread of its own until stopped.
class Reader {
public:
    // The thread body reads and writes the members through `this`, so it is started in the
    // constructor's body, after every member has been built. The address and the token are moved
    // into the lambda because the thread may first use them when the caller's arguments are gone.
    explicit Reader(std::string url, std::string token = {}) {
        thread_ = std::thread([this, url = std::move(url), token = std::move(token)] {
            net::ClientRequest request = net::ClientRequest::get(url);
            if (!token.empty()) request.headers.set("x-quorvane-token", token);
            auto result = client_.stream(
                request,
                [this](std::string_view chunk) {
                    // Both callbacks run on the reader's thread while the test reads the same
                    // members, so each access takes `mutex_`. Each change is followed by a notify
                    // so that a waiting test looks again.
                    std::lock_guard lock(mutex_);
                    bytes_.append(chunk);
                    changed_.notify_all();
                    // Once the destructor has set `stop_`, the next chunk is answered with false
                    // instead of true.
                    return !stop_;
                },
                [this](int status, const net::Headers& headers) {
                    std::lock_guard lock(mutex_);
                    status_ = status;
                    content_type_ = std::string(headers.get("Content-Type").value_or(""));
                    cache_control_ = std::string(headers.get("Cache-Control").value_or(""));
                    changed_.notify_all();
                },
                &cancel_);
            // Reached however the request ends, be it a closed stream, a failed connection or a
            // cancel, so a waiting test wakes up at once instead of sitting out its limit.
            std::lock_guard lock(mutex_);
            ended_ = true;
            changed_.notify_all();
        });
    }
    // The lock sits in a scope of its own because the thread takes `mutex_` once more to set
    // `ended_`. Joining with the lock held would leave both sides waiting for each other.
    ~Reader() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        // `stop_` is looked at only when a chunk arrives, which on a quiet stream could take until
        // the next keep-alive. The cancel token ends the request without waiting for one.
        cancel_.cancel();
        thread_.join();
    }

    // Waits until the bytes satisfy `done` (or the stream ends, or time runs out).
    bool wait_for(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(mutex_);
        // `done` is asked a second time because the wait also finishes when the stream ends: an
        // ended stream counts as success only if its bytes satisfy `done`. `done` runs with
        // `mutex_` held, so it must look at the string it is given and not call `bytes()`, which
        // would lock the same mutex again.
        return changed_.wait_for(lock, limit, [&] { return done(bytes_) || ended_; }) && done(bytes_);
    }
    bool wait_end(std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return ended_; });
    }
    // Hands back a copy taken under the lock, as the thread may append to `bytes_` straight
    // afterwards.
    std::string bytes() {
        std::lock_guard lock(mutex_);
        return bytes_;
    }
    int status() {
        std::lock_guard lock(mutex_);
        return status_;
    }
    std::string content_type() {
        std::lock_guard lock(mutex_);
        return content_type_;
    }
    std::string cache_control() {
        std::lock_guard lock(mutex_);
        return cache_control_;
    }

private:
    net::HttpClient client_;
    net::CancelToken cancel_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string bytes_;
    // Stays 0 until the response headers arrive, so a test that never got an answer can't mistake
    // it for a 200.
    int status_ = 0;
    std::string content_type_, cache_control_;
    bool stop_ = false;
    bool ended_ = false;
    std::thread thread_;
};

// Counts matches that don't overlap, since each search starts behind the last match: "aaaa" holds
// "aa" twice. `piece` must not be empty, or the search would not move on.
std::size_t count_of(const std::string& text, const std::string& piece) {
    std::size_t n = 0;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++n;
    return n;
}

class EventStream : public ::testing::Test {
protected:
    // Serves GET /events over `bus`; `before_open` runs after subscribing.
    void serve(std::function<void()> before_open = {}, bool reindex = false, std::string root = "/w/proj") {
        net::Router router;
        // `before_open`, `reindex` and `root` are copied, because the handler runs long after
        // `serve` has returned. `bus` and `keep_alive` are read through `this` on each request, so
        // a test sets `keep_alive` before its reader connects.
        router.get("/events", [=, this](net::Request&) {
            // Subscribing comes first so that whatever `before_open` publishes is already waiting
            // in this receiver when the stream starts to read.
            auto receiver = bus->subscribe();
            if (before_open) before_open();
            EventStreamOptions options;
            options.keep_alive = keep_alive;
            return open_event_stream(std::move(receiver), reindex, root, options);
        });
        auto started = net::Server::start(std::move(router));
        ASSERT_TRUE(started);
        // Held by the fixture, as the server has to go on answering after this function returns.
        server = std::move(*started);
    }
    std::string url() const { return server->base_url() + "/events"; }
    // A Reader connects on its own thread, and an event published before its subscription would
    // not reach it, so tests wait here before they publish. The loop polls for up to 500 times 10
    // ms, about 5 seconds, and the assertion then reports the count that was found.
    void wait_subscribers(std::size_t n) {
        for (int i = 0; i < 500 && bus->receiver_count() != n; ++i) std::this_thread::sleep_for(10ms);
        ASSERT_EQ(bus->receiver_count(), n);
    }

    // A pointer, so that a test can destroy the bus while a stream is open. It is declared before
    // `server`, which is therefore destroyed first, while the bus its handler uses still exists.
    std::unique_ptr<core::EventBus> bus = std::make_unique<core::EventBus>();
    // Longer than the 10 second limit of the waits, so that no keep-alive comment slips into the
    // tests that compare the bytes exactly.
    std::chrono::milliseconds keep_alive = 30s;
    std::unique_ptr<net::Server> server;
};

TEST_F(EventStream, EachEventIsOneDataMessageOfItsJson) {
    serve();
    Reader reader(url());
    wait_subscribers(1);

    // The three events cover a number as a value, an absent message that becomes null, and a path
    // whose backslash and quotes have to be escaped in JSON.
    bus->publish(server_events::PreferenceChanged{"editor.font-size", 16, "w1"});
    bus->publish(server_events::BrowserSignInFinished{false, std::nullopt});
    bus->publish(server_events::FileChanged{"C:\\a \"q\".rs", core::FileChangeKind::Deleted});
    const std::string expected =
        "data: {\"type\":\"PreferenceChanged\",\"payload\":{\"key\":\"editor.font-size\",\"value\":16,\"origin\":\"w1\"}}\n\n"
        "data: {\"type\":\"BrowserSignInFinished\",\"payload\":{\"ok\":false,\"message\":null}}\n\n"
        "data: {\"type\":\"FileChanged\",\"payload\":{\"path\":\"C:\\\\a \\\"q\\\".rs\",\"kind\":\"deleted\"}}\n\n";
    // Waits for the length alone. Wrong bytes then show up in the comparison below with both texts
    // printed, not as a bare timeout.
    EXPECT_TRUE(reader.wait_for([&](const std::string& b) { return b.size() >= expected.size(); }));
    EXPECT_EQ(reader.bytes(), expected);
    EXPECT_EQ(reader.status(), 200);
    EXPECT_EQ(reader.content_type(), "text/event-stream");
    EXPECT_EQ(reader.cache_control(), "no-cache");
}

TEST_F(EventStream, AStreamOpenedDuringAReindexStartsWithTheScanMessage) {
    serve({}, true, "/w/watched");
    Reader reader(url());
    wait_subscribers(1);
    // Published once the subscription exists, so the event has to come second, behind the opening
    // message. The two messages order their keys differently, `payload` before `type` in the
    // first, and the exact comparison holds both to that.
    bus->publish(server_events::WatchStarted{"/w/watched"});
    const std::string expected =
        "data: {\"payload\":{\"root\":\"/w/watched\"},\"type\":\"IndexScanStarted\"}\n\n"
        "data: {\"type\":\"WatchStarted\",\"payload\":{\"root\":\"/w/watched\"}}\n\n";
    EXPECT_TRUE(reader.wait_for([&](const std::string& b) { return b.size() >= expected.size(); }));
    EXPECT_EQ(reader.bytes(), expected);
}

TEST_F(EventStream, AQuietStreamSendsKeepAliveComments) {
    keep_alive = 200ms;
    serve();
    Reader reader(url());
    // One comment is the three bytes ":\n\n", so six bytes are two of them. At 200 ms apart they
    // are due after about 400 ms, well inside the 5 seconds, and the second one shows that the
    // timer starts again.
    EXPECT_TRUE(reader.wait_for([](const std::string& b) { return b.size() >= 6; }, 5s));
    EXPECT_EQ(reader.bytes().substr(0, 6), ":\n\n:\n\n");
}

TEST_F(EventStream, AStreamFarBehindKeepsTheNewest256) {
    // The writer of libs/net can miss a wake-up that arrives while it is still
    // writing earlier frames and then sleeps until the next keep-alive; a short
    // keep-alive keeps this test quick whatever the writer does.
    keep_alive = 250ms;
    // 300 events land between the subscription and the stream's first read.
    serve([this] {
        for (int i = 0; i < 300; ++i) bus->publish(server_events::SavedScriptsChanged{std::to_string(i)});
    });
    Reader reader(url());
    // With 256 kept out of the events 0 to 299, the numbers 0 to 43 are dropped and 44 is the
    // oldest left, which the check on the first message below relies on.
    EXPECT_TRUE(reader.wait_for([](const std::string& b) { return count_of(b, "data: ") >= 256; }))
        << count_of(reader.bytes(), "data: ") << " " << reader.bytes().substr(0, 200);
    // Shows that falling behind doesn't end the stream: an event published later still arrives.
    bus->publish(server_events::SavedScriptsChanged{"after"});
    EXPECT_TRUE(reader.wait_for([](const std::string& b) { return b.find("after") != std::string::npos; }));
    const std::string bytes = reader.bytes();
    // 256 kept events and "after" make 257. A data message that told of the lag would raise the
    // count.
    EXPECT_EQ(count_of(bytes, "data: "), 257u);
    EXPECT_TRUE(bytes.starts_with("data: {\"type\":\"SavedScriptsChanged\",\"payload\":{\"project\":\"44\"}}\n\n"))
        << bytes.substr(0, 100);
}

TEST_F(EventStream, AnEventReachesOnlyStreamsSubscribedBeforeIt) {
    serve();
    Reader first(url());
    wait_subscribers(1);
    bus->publish(server_events::ProjectRemoved{"/only-first"});
    // Makes sure the first event has gone through before the second reader connects, so that the
    // two can't overlap.
    ASSERT_TRUE(first.wait_for([](const std::string& b) { return b.find("only-first") != std::string::npos; }));
    Reader second(url());
    wait_subscribers(2);
    bus->publish(server_events::ProjectRemoved{"/both"});
    EXPECT_TRUE(second.wait_for([](const std::string& b) { return b.find("both") != std::string::npos; }));
    EXPECT_TRUE(first.wait_for([](const std::string& b) { return b.find("both") != std::string::npos; }));
    // Checked after "both" has arrived. A stream delivers in order, so an earlier event would
    // already be among the bytes by now.
    EXPECT_EQ(second.bytes().find("only-first"), std::string::npos);
}

TEST_F(EventStream, ThePageLeavingEndsTheSubscriptionAndTheBusClosingEndsTheStream) {
    serve();
    {
        // The inner scope destroys this reader, which cancels its request just as a closed page
        // would drop the connection.
        Reader leaving(url());
        wait_subscribers(1);
    }
    // The count falls back to 0 only when the server has let go of the receiver, which happens on
    // its side some time after the client has left, hence the polling.
    wait_subscribers(0);

    Reader staying(url());
    wait_subscribers(1);
    bus->publish(server_events::ProjectApiChanged{"/p"});
    // Waits for the first bytes so that the stream is known to be running when the bus goes away.
    ASSERT_TRUE(staying.wait_for([](const std::string& b) { return !b.empty(); }));
    // Destroying the bus closes the subscription, and the open response has to end by itself,
    // without the reader cancelling it.
    bus.reset();
    EXPECT_TRUE(staying.wait_end());
}

TEST(EventRoute, TheRouteReadsTheReindexFlagAndTheWatchedRootOfTheState) {
    set_local_token(LocalToken{testing::kTestToken, false});
    auto store = core::Store::open_in_memory();
    ASSERT_TRUE(store);
    // The quotes in the root show that the opening message escapes it as JSON. The state is
    // declared before the server and so outlives it, which the router built from it depends on.
    auto state = make_app_state(AppStateParts{std::move(*store), "/w/watched \"root\"", std::nullopt,
                                              std::make_shared<core::EventBus>(),
                                              std::make_shared<const std::filesystem::path>("/h/projects.json")});
    // Set before the reader connects, because the opening message depends on the flag's value when
    // the stream is opened.
    state->reindex_running->store(true);
    auto server = net::Server::start(build_router(*state));
    ASSERT_TRUE(server);
    Reader reader((*server)->base_url() + "/api/events", testing::kTestToken);
    const std::string expected =
        "data: {\"payload\":{\"root\":\"/w/watched \\\"root\\\"\"},\"type\":\"IndexScanStarted\"}\n\n";
    EXPECT_TRUE(reader.wait_for([&](const std::string& b) { return b.size() >= expected.size(); }));
    EXPECT_EQ(reader.bytes(), expected);
}

}  // namespace
}  // namespace quorvane::server
