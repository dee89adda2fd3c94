// Parked answers: the handler's thread is let go, the answer comes from
// another thread (or the deadline's fallback), over HTTP/1.1, HTTP/2 and
// in-process dispatch alike, with the layers' headers.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "quorvane/net/blocking_pool.hpp"
#include "quorvane/net/client.hpp"
#include "quorvane/net/parked.hpp"
#include "quorvane/net/server.hpp"
#include "quorvane/testing/h2_client.hpp"
#include "quorvane/testing/wait_until.hpp"

namespace quorvane::net {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Holds the parked replies of "/wait" until the test answers them.
struct Waiters {
    // Guards replies, which handlers fill on server threads while the test thread counts and
    // answers them.
    std::mutex mutex;
    std::vector<std::shared_ptr<ParkedReply>> replies;

    std::size_t count() {
        std::lock_guard lock(mutex);
        return replies.size();
    }
    // Expects each answer to be the first for its reply, so a reply already ended by its deadline
    // or by a lost client fails here. Clearing the list means a later call cannot answer the same
    // reply twice, and count() starts again from 0.
    void answer_all(const std::string& text) {
        std::lock_guard lock(mutex);
        for (auto& reply : replies) EXPECT_TRUE(reply->answer(Response::text(200, text)));
        replies.clear();
    }
};

// The "/wait" handler keeps a reference to waiters, so waiters must outlive the router and the
// server that runs it. The tests declare it first, so it is destroyed last.
Router parking_router(Waiters& waiters) {
    Router router;
    router.get("/wait", [&waiters](Request&) {
        // The deadline lies far beyond a normal run. If it passed anyway, the 408 fallback would
        // show up as a wrong status or body.
        auto reply = ParkedReply::create(Clock::now() + 20s, Response::text(408, "too late"));
        std::lock_guard lock(waiters.mutex);
        // From here on another thread may answer, even before this handler has returned its parked
        // response. "/at-once" covers that order deliberately.
        waiters.replies.push_back(reply);
        return Response::park(reply);
    });
    router.get("/short", [](Request&) {
        return Response::park(ParkedReply::create(Clock::now() + 200ms, Response::text(200, "fallback")));
    });
    router.get("/at-once", [](Request&) {
        auto reply = ParkedReply::create(Clock::now() + 20s, Response::text(500, "unused"));
        EXPECT_TRUE(reply->answer(Response::text(200, "before the server took it")));
        // The first answer wins; a second one is refused with false and leaves the first in place.
        EXPECT_FALSE(reply->answer(Response::text(200, "twice")));
        return Response::park(reply);
    });
    router.layer([](Request& request, const Next& next) {
        Response response = next(request);
        // For a parked route, next returns before there is an answer, so the header is set on the
        // parked response. The tests then look for it on the answer that arrives later, fallback
        // included.
        response.headers.set("X-Layer", "seen");
        return response;
    });
    return router;
}

TEST(ParkedReply, ManyParkedRequestsHoldNoPoolThreadAndAllGetTheirAnswer) {
    Waiters waiters;
    auto server = Server::start(parking_router(waiters), {}).value();
    constexpr int kParked = 100;
    // Taken before any request is sent, so that the later comparison counts the growth caused by
    // the parked requests alone.
    const std::size_t threads_before = blocking_pool().thread_count();
    HttpClient client;
    std::vector<std::future<Result<ClientResponse>>> asked;
    // In waves, each parked before the next is sent: a handler that held its
    // thread would need a thread per request, one that parks reuses the
    // wave's threads (however slowly a busy machine runs them).
    constexpr int kWave = 10;
    for (int sent = 0; sent < kParked; sent += kWave) {
        // send blocks until its answer comes, so each client call needs a thread of its own;
        // launch::async guarantees that the call is not deferred until get().
        for (int i = 0; i < kWave; ++i)
            asked.push_back(std::async(std::launch::async,
                                       [&] { return client.send(ClientRequest::get(server->base_url() + "/wait")); }));
        ASSERT_TRUE(testing::wait_until([&] { return waiters.count() == static_cast<std::size_t>(sent + kWave); }, 30s))
            << waiters.count();
    }
    // Their handlers have returned: the pool did not grow a thread per request.
    EXPECT_LT(blocking_pool().thread_count(), threads_before + kParked / 2);

    // No "/wait" request is answered before this point, so all 100 are parked at the same time.
    waiters.answer_all("woken");
    for (auto& one : asked) {
        auto answer = one.get();
        ASSERT_TRUE(answer) << answer.error().message;
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(answer->body, "woken");
        EXPECT_EQ(answer->headers.value_or("X-Layer", ""), "seen");
    }
}

TEST(ParkedReply, TheFallbackAnswersAtTheDeadlineAndAnEarlyAnswerIsKept) {
    Waiters waiters;
    auto server = Server::start(parking_router(waiters), {}).value();
    HttpClient client;
    const auto asked = Clock::now();
    auto late = client.send(ClientRequest::get(server->base_url() + "/short")).value();
    EXPECT_EQ(late.body, "fallback");
    // The handler sets its 200 ms deadline after asked was taken, so the answer should not come
    // sooner; 10 ms are left as slack.
    EXPECT_GE(Clock::now() - asked, 190ms);
    EXPECT_EQ(late.headers.value_or("X-Layer", ""), "seen");
    auto early = client.send(ClientRequest::get(server->base_url() + "/at-once")).value();
    EXPECT_EQ(early.body, "before the server took it");
    EXPECT_EQ(early.headers.value_or("X-Layer", ""), "seen");

    // In-process dispatch waits for the answer.
    Router router = parking_router(waiters);
    // No server takes part here: dispatch itself blocks until the "/short" deadline and then
    // returns the fallback instead of a parked response.
    Request request;
    request.method = "GET";
    request.set_target("/short");
    EXPECT_EQ(router.dispatch(request).body, "fallback");
}

TEST(ParkedReply, HttpTwoStreamsGetTheirLateAnswers) {
    Waiters waiters;
    auto server = Server::start(parking_router(waiters), {}).value();
    auto h2 = testing::H2Client::connect(server->port(), "127.0.0.1:" + std::to_string(server->port()));
    ASSERT_TRUE(h2);
    // exchange blocks until the streams are answered, so the answers have to come from another
    // thread. It waits for three replies, not four, because "/short" never enters waiters.
    std::thread answerer([&] {
        if (testing::wait_until([&] { return waiters.count() == 3; }, 30s)) waiters.answer_all("late");
    });
    const auto replies = h2->exchange({{.path = "/wait"}, {.path = "/wait"}, {.path = "/wait"}, {.path = "/short"}});
    // Joined before the assertion below, because a failed ASSERT returns from the test and
    // destroying a joinable thread would end the program.
    answerer.join();
    ASSERT_EQ(replies.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(replies[i].status, 200);
        EXPECT_EQ(replies[i].body, "late");
        EXPECT_EQ(replies[i].header("x-layer"), "seen");
    }
    // Replies are read in the order of the requests, whichever was finished first: "/short" was
    // sent last and sits at index 3.
    EXPECT_EQ(replies[3].body, "fallback");
}

TEST(ParkedReply, AClientThatHangsUpEndsTheWait) {
    Waiters waiters;
    auto server = Server::start(parking_router(waiters), {}).value();
    {
        HttpClient client;
        CancelToken cancel;
        std::thread asking([&] { (void)client.send(ClientRequest::get(server->base_url() + "/wait"), &cancel); });
        ASSERT_TRUE(testing::wait_until([&] { return waiters.count() == 1; }, 30s));
        // Cancelled only once the reply is parked; earlier, the request might not have reached the
        // handler and there would be no reply to watch.
        cancel.cancel();
        asking.join();
    }
    std::shared_ptr<ParkedReply> reply;
    {
        std::lock_guard lock(waiters.mutex);
        reply = waiters.replies.front();
    }
    // The server notices the closed connection on its own time, so ended() is polled. The 10 s
    // limit is shorter than the reply's 20 s deadline, which keeps the fallback from being taken
    // for the hang-up.
    EXPECT_TRUE(testing::wait_until([&] { return reply->ended(); }, 10s));
    EXPECT_FALSE(reply->answer(Response::text(200, "nobody hears this")));
}

}  // namespace
}  // namespace quorvane::net
