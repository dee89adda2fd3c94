// What a remote service can make the relay spend: a frame of many calls runs
// them a few at a time on a fixed set of threads, and a line that ends as soon
// as it opens is not reopened in a tight loop.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "quorvane/testing/fake_http_server.hpp"
#include "quorvane/testing/wait_until.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

using nlohmann::json;
using quorvane::testing::FakeHttpServer;
using quorvane::testing::FakeReply;
using quorvane::testing::RecordedRequest;
using namespace std::chrono_literals;

constexpr const char* kListen = "/api/v1/model-relay/listen";

// The relay's own threads (its listener "model-relay", "relay-call" and
// "relay-forward"): the server's others start as it comes up, whenever a
// loaded machine lets them.
int thread_count(const Server& server) {
    int n = 0;
    std::error_code ec;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(server.pid()) + "/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && (name == "model-relay" || name.starts_with("relay-"))) ++n;
    }
    return n;
}

struct Remote {
    std::unique_ptr<FakeHttpServer> fake;
    World world;

    explicit Remote(FakeHttpServer::Responder responder) {
        fake = quorvane::testing::start_fake(std::move(responder));
        world.dir().write(".quorvane/USER/credentials.local-" + std::to_string(fake->port()) + ".json",
                          R"({"token":"acct-1"})");
    }
    std::map<std::string, std::optional<std::string>> env() const {
        auto vars = world.env();
        vars["QUORVANE_API_URL"] = fake->url();
        vars["QUORVANE_RUN_API_URL"] = std::nullopt;
        return vars;
    }
    std::size_t count(const std::string& path_prefix) const {
        std::size_t n = 0;
        for (const auto& request : fake->requests())
            if (request.path.starts_with(path_prefix)) ++n;
        return n;
    }
};

TEST(RelayBoundsE2E, AFrameOfTwoHundredCallsRunsThemOnAFewThreads) {
    std::atomic<bool> go{false};
    Remote remote([&](const RecordedRequest& request) {
        if (request.path == kListen) {
            (void)quorvane::testing::wait_until([&] { return go.load(); }, 60s);
            std::vector<std::string> calls;
            for (int i = 0; i < 200; ++i)
                calls.push_back(json{{"call_id", "c" + std::to_string(i)}, {"target", "http://127.0.0.1:9/x"}}.dump());
            // One frame: every call on a "data:" line of its own.
            std::string frame;
            for (const auto& call : calls) frame += "data: " + call + "\n";
            FakeReply reply = FakeReply::chunked({{frame + "\n"}}, "text/event-stream");
            reply.hang_after_chunks = true;
            return reply;
        }
        // Answers are taken slowly: the calls stay busy meanwhile.
        FakeReply slow = FakeReply::text("", 200);
        slow.delay = 500ms;
        return slow;
    });
    Server server(remote.world.home(), remote.env());
    // The server asks the service other things as it comes up; the relay's
    // thread is there once its own line is open.
    ASSERT_TRUE(quorvane::testing::wait_until([&] { return remote.count(kListen) >= 1; }, 30s));
    const int before = thread_count(server);
    ASSERT_GT(before, 0);

    go = true;
    ASSERT_TRUE(quorvane::testing::wait_until([&] { return remote.count("/api/v1/model-relay/answer/") >= 8; }, 30s));
    int most = thread_count(server);
    // A while more of the busy stretch: the other calls wait, they do not pile up threads.
    (void)quorvane::testing::wait_until(
        [&] {
            most = std::max(most, thread_count(server));
            return remote.count("/api/v1/model-relay/answer/") >= 24;
        },
        30s);
    EXPECT_LE(most - before, 16) << before << " threads before the frame, " << most << " at most after";
    // Every call is answered in the end.
    EXPECT_TRUE(quorvane::testing::wait_until([&] { return remote.count("/api/v1/model-relay/answer/") >= 200; }, 120s))
        << remote.count("/api/v1/model-relay/answer/");
}

TEST(RelayBoundsE2E, ALineThatEndsAtOnceIsReopenedAfterAGrowingPause) {
    Remote remote([](const RecordedRequest&) { return FakeReply::text("", 200); });
    Server server(remote.world.home(), remote.env());
    ASSERT_TRUE(remote.fake->wait_for_requests(1, 30s));
    // Five seconds from the first listen: a handful of reopenings, not hundreds.
    EXPECT_FALSE(quorvane::testing::wait_until([&] { return remote.count(kListen) > 20; }, 5s))
        << remote.count(kListen) << " listens";
    EXPECT_GE(remote.count(kListen), 2u);
}

}  // namespace
}  // namespace quorvane::server::e2e
