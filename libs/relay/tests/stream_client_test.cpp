/*
 * Runs the server stream client against scripted event streams and checks three outputs: the
 * outcome it returns, the calls its observer receives and the requests the fake sees. script()
 * installs the replies and Recorder flattens the observer calls into lines, so order can be
 * compared in one go. The last two tests use a stream that goes silent without closing, and end it
 * from a second thread once the first delta has arrived.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "quorvane/relay/leg.hpp"
#include "quorvane/relay/memory.hpp"
#include "quorvane/relay/stream_client.hpp"
#include "quorvane/testing/wait_until.hpp"
#include "remote_fake.hpp"

namespace quorvane::relay {
namespace {

using testing::FakeReply;

// Keeps every observer call as one line.
class Recorder final : public ServerRunObserver {
public:
    void leg_started(std::uint32_t step) override { calls.push_back("leg_started " + std::to_string(step)); }
    void stream_delta(std::string_view type, std::string_view content) override {
        calls.push_back("delta " + std::string(type) + " " + std::string(content));
        // Counted after the line is stored, so a thread that sees the count rise knows the delta
        // has been recorded.
        deltas.fetch_add(1);
    }
    void leg_finished(const LegRecord& leg) override {
        // The whole record is copied, as the line below carries just its step.
        legs.push_back(leg);
        calls.push_back("leg_finished " + std::to_string(leg.step));
    }
    void tool_started(std::string_view id, std::string_view name, std::string_view input) override {
        calls.push_back("tool_started " + std::string(id) + " " + std::string(name) + " " + std::string(input));
    }
    // The unnamed last number is left out of the line, so expected lines do not depend on it.
    void tool_finished(std::string_view id, std::string_view name, std::string_view output, bool is_error,
                       std::uint64_t) override {
        calls.push_back("tool_finished " + std::string(id) + " " + std::string(name) + " " + std::string(output) +
                        (is_error ? " error" : ""));
    }
    std::vector<std::string> calls;
    std::vector<LegRecord> legs;
    // Atomic because the cancelling threads poll it during a run. The two vectors have no lock and
    // are to be read after the run has returned.
    std::atomic<int> deltas{0};
};

// The stream door answers `lines`; tool results get 200.
void script(std::vector<std::string> lines, int status = 200, std::string refused = {}) {
    // Captures by value, because the responder is called long after this function's arguments are
    // gone.
    remote_fake().set_responder([=](const testing::RecordedRequest& r) {
        // Tested before the status, so a scripted refusal applies to the stream door and not to
        // tool results.
        if (r.path == "/api/v1/studio-tasks/tool_result") return FakeReply::json("{}");
        if (status != 200) return FakeReply::json(refused, status);
        std::vector<testing::FakeChunk> chunks;
        // Each line travels as its own chunk with its line feed added here, so scripts list bare
        // lines.
        for (const auto& line : lines) chunks.push_back({line + "\n", {}});
        return FakeReply::chunked(chunks, "text/event-stream");
    });
}

TEST(ServerRunStream, LegsFollowUsageAndDeltas) {
    // The first four lines carry no usable event and must be skipped without failing the run. The
    // first usage event has a model and a cost, the second has neither, and run_complete arrives
    // with a leg still open.
    script({
        "event: usage",
        ": comment",
        "",
        "data: not json",
        R"(data: {"event":"delta","stream_type":"reasoning","content":"think"})",
        R"(data: {"event":"delta","content":"a"})",
        R"(data: {"event":"usage","model":"m","input_tokens":3,"output_tokens":1,"total_cost_usd":0.5})",
        R"(data: {"event":"usage","input_tokens":4,"output_tokens":2,"cache_read_input_tokens":7})",
        R"(data: {"event":"delta","content":"b"})",
        R"(data: {"event":"memory","agent":"a1","created":1})",
        R"(data: {"event":"run_complete"})",
    });
    Recorder recorder;
    auto outcome = run_server_stream("tok", {{"prompt", "p"}}, nullptr, std::nullopt, recorder);
    ASSERT_TRUE(outcome) << outcome.error().message;
    // Message deltas are joined across legs; the reasoning text is not part of the answer.
    EXPECT_EQ(outcome->answer, "ab");
    // The second usage event has no model and does not erase the first one's.
    EXPECT_EQ(outcome->model, "m");
    // Usage adds up over the run: 3 + 4 input tokens here, 1 + 2 output tokens below.
    EXPECT_EQ(outcome->input_tokens, 7u);
    EXPECT_EQ(outcome->output_tokens, 3u);
    EXPECT_EQ(outcome->cache_read_input_tokens, 7u);
    EXPECT_EQ(outcome->usage_events, 2u);
    // One of the two usage events had a cost, which lets a reader tell a partial cost from a full
    // one.
    EXPECT_EQ(outcome->costed_events, 1u);
    EXPECT_EQ(outcome->memory_lines, std::vector<std::string>{"memory: a1 · 1 carved · 0 updated"});
    // A leg opens at its first delta and closes at a usage event. The second usage event follows
    // no delta, so leg 1 starts and finishes at once. "b" opens leg 2, which run_complete closes.
    // A delta without stream_type is reported as a message.
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"leg_started 0", "delta reasoning think", "delta message a",
                                                        "leg_finished 0", "leg_started 1", "leg_finished 1",
                                                        "leg_started 2", "delta message b", "leg_finished 2"}));
    ASSERT_EQ(recorder.legs.size(), 3u);
    EXPECT_EQ(recorder.legs[0].reasoning, "think");
    EXPECT_EQ(recorder.legs[0].text, "a");
    EXPECT_EQ(recorder.legs[0].total_cost_usd, 0.5);
    EXPECT_EQ(recorder.legs[1].cache_read_input_tokens, 7u);
    // No usage event came for this leg, so its counts stay zero.
    EXPECT_EQ(recorder.legs[2].input_tokens, 0u);
}

TEST(ServerRunStream, ToolCallsLocalServerAndUnavailable) {
    // "s1" runs on the server, so its result is just reported, and two results are ignored: one
    // for an unknown id and one whose ran_on does not match the start. "l1" is left to this side,
    // which has no such tool.
    script({
        R"(data: {"event":"tool_start","tool_id":"s1","name":"web","ran_on":"server","input":{"q":"x"}})",
        R"(data: {"event":"tool_result","tool_id":"nobody","ran_on":"server","output":"ignored"})",
        R"(data: {"event":"tool_result","tool_id":"s1","ran_on":"local","output":"ignored"})",
        R"(data: {"event":"tool_result","tool_id":"s1","ran_on":"server","output":"found","is_error":false})",
        R"(data: {"event":"tool_start","tool_id":"l1","name":"read_file","ran_on":"local"})",
        R"(data: {"event":"run_complete"})",
    });
    const std::size_t before = remote_fake().requests().size();
    Recorder recorder;
    auto outcome = run_server_stream("tok", {{"prompt", "p"}}, nullptr, std::nullopt, recorder);
    ASSERT_TRUE(outcome) << outcome.error().message;
    // The ignored outputs add no line. The local call was sent without input, which prints as
    // null, and its failure gives the cross.
    EXPECT_EQ(outcome->tool_lines, (std::vector<std::string>{"✓ web {\"q\":\"x\"}", "✗ read_file null"}));
    EXPECT_NE(std::find(recorder.calls.begin(), recorder.calls.end(),
                        "tool_finished l1 read_file tool \"read_file\" is not available in this host error"),
              recorder.calls.end());
    const auto requests = remote_fake().requests();
    ASSERT_EQ(requests.size(), before + 2);  // the run and one tool result
    const auto delivered = nlohmann::json::parse(requests.back().body);
    // The server is told of the missing tool as an error result, with the same text the observer
    // got, and the run still completes.
    EXPECT_EQ(delivered, (nlohmann::json{{"tool_id", "l1"},
                                         {"output", "tool \"read_file\" is not available in this host"},
                                         {"is_error", true}}));
}

TEST(ServerRunStream, FailuresTable) {
    struct Case {
        std::string name;
        std::vector<std::string> lines;
        int status;
        std::string refused;
        std::string message;
    };
    // An error payload without a message reads as "unknown". Text that arrived does not save a
    // stream lacking run_complete. In a refused body, error is preferred to detail, and a detail
    // object is printed as JSON. The last line is 16 bytes over the limit, six of them from "data:
    // ".
    const std::vector<Case> cases = {
        {"error payload", {R"(data: {"type":"Error"})"}, 200, "", "server run failed: unknown"},
        {"no run_complete", {R"(data: {"event":"delta","content":"x"})"}, 200, "", "stream ended without run_complete"},
        {"refused detail object",
         {},
         422,
         R"({"detail":{"why":"bad"}})",
         "server stream door failed (HTTP 422): {\"why\":\"bad\"}"},
        {"refused error wins", {}, 500, R"({"detail":"d","error":"e"})", "server stream door failed (HTTP 500): e"},
        {"line too long",
         {"data: " + std::string(kStreamLineMaxBytes + 10, 'x')},
         200,
         "",
         "stream read failed: a stream line is longer than 8388608 bytes"},
    };
    for (const auto& c : cases) {
        script(c.lines, c.status, c.refused);
        Recorder recorder;
        auto outcome = run_server_stream("tok", {{"prompt", "p"}}, nullptr, std::nullopt, recorder);
        ASSERT_FALSE(outcome) << c.name;
        // Refusals, broken streams and reported errors share one kind; the message tells them
        // apart.
        EXPECT_EQ(outcome.error().kind, Error::Kind::Upstream) << c.name;
        EXPECT_EQ(outcome.error().message, c.message) << c.name;
    }
}

TEST(ServerRunStream, CancelStopsASilentStreamAndTheLegWrapperRunsOnce) {
    remote_fake().set_responder([](const testing::RecordedRequest&) {
        FakeReply reply =
            FakeReply::chunked({{"data: {\"event\":\"delta\",\"content\":\"x\"}\n", {}}}, "text/event-stream");
        // The connection stays open with nothing more to read, so the run can end through the
        // cancel alone.
        reply.hang_after_chunks = true;
        return reply;
    });
    auto cancel = std::make_shared<tasks::RunCancel>();
    auto recorder = std::make_shared<Recorder>();
    ServerRunOptions options;
    options.cancel = cancel;
    ServerRunLeg leg("tok", {{"prompt", "p"}}, nullptr, std::nullopt, recorder, options);
    // Waiting for a delta makes the cancel hit a stream that is already open. After ten seconds it
    // is requested anyway, so a missing delta cannot hang the test.
    std::thread canceller([&] {
        (void)testing::wait_until([&] { return recorder->deltas.load() > 0; }, std::chrono::seconds(10));
        cancel->request();
    });
    const std::size_t before = remote_fake().requests().size();
    auto first = leg();
    // Joined before the checks, since destroying a thread that is still joinable ends the process.
    canceller.join();
    EXPECT_EQ(first.second, tasks::RunOutcome::errored("turn cancelled"));
    // The second call returns the first result again; the request count below shows that no new
    // run was started.
    EXPECT_EQ(leg(), first);
    EXPECT_EQ(remote_fake().requests().size(), before + 1);
}

TEST(ServerRunStream, AFlowsStopFlagEndsASilentStreamAsCancelled) {
    remote_fake().set_responder([](const testing::RecordedRequest&) {
        FakeReply reply =
            FakeReply::chunked({{"data: {\"event\":\"delta\",\"content\":\"x\"}\n", {}}}, "text/event-stream");
        reply.hang_after_chunks = true;
        return reply;
    });
    auto stop = std::make_shared<std::atomic<bool>>(false);
    Recorder recorder;
    ServerRunOptions options;
    // A bare flag takes the place of the cancel object, and the client has to notice it while no
    // data arrives.
    options.stop = stop;
    std::thread stopper([&] {
        (void)testing::wait_until([&] { return recorder.deltas.load() > 0; }, std::chrono::seconds(10));
        stop->store(true);
    });
    auto outcome = run_server_stream("tok", {{"prompt", "p"}}, nullptr, std::nullopt, recorder, options);
    // The thread refers to locals of this test, and the assertion below may return early, so the
    // join comes first.
    stopper.join();
    ASSERT_FALSE(outcome);
    // Stopping has a kind of its own and is not reported as an upstream failure.
    EXPECT_EQ(outcome.error().kind, Error::Kind::Cancelled);
}

}  // namespace
}  // namespace quorvane::relay
