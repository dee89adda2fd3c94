// The model call's shared core: error texts, the provider registry, the
// bounded event channel and a stream call on its own thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "quorvane/llm_core/error.hpp"
#include "quorvane/llm_core/event_channel.hpp"
#include "quorvane/llm_core/manager.hpp"
#include "quorvane/llm_core/stream_call.hpp"

namespace quorvane::llm_core {
namespace {

namespace ev = stream_event;

// Each kind of error has its own prefix except other_error, whose text is shown unchanged. An
// empty API body still leaves the colon and the space after it, and a JSON body is quoted raw, not
// unpacked.
TEST(LlmError, DisplayTexts) {
    struct Case {
        Error error;
        std::string text;
    };
    const Case cases[] = {
        {http_error(quorvane::Error(quorvane::Error::Kind::Io, "connection refused")),
         "HTTP request failed: connection refused"},
        {api_error(429, "{\"error\":\"slow down\"}"), "API error (429): {\"error\":\"slow down\"}"},
        {api_error(201, ""), "API error (201): "},
        {json_error("invalid UTF-8 byte"), "JSON serialization error: invalid UTF-8 byte"},
        {other_error("Provider 'x' not found"), "Provider 'x' not found"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.text);
    EXPECT_EQ(api_error(429, "b").code, 429);
    EXPECT_TRUE(api_error(429, "b").is(LlmReason::Api));
    EXPECT_EQ(api_error(429, "b").detail, "b");
    EXPECT_TRUE(http_error("x").is(LlmReason::Http));
    EXPECT_TRUE(json_error("x").is(LlmReason::Json));
    EXPECT_EQ(provider_not_found("atlas"), "Provider 'atlas' not found");
}

// The tag comes back as the response content, so a test can tell which of two providers with the
// same name answered.
class NamedProvider : public LlmProvider {
public:
    NamedProvider(std::string name, int tag) : name_(std::move(name)), tag_(tag) {}
    std::string name() const override { return name_; }
    Result<LlmResponse> complete(const LlmRequest&, std::stop_token) const override {
        LlmResponse r;
        r.content = std::to_string(tag_);
        return r;
    }
    Status stream(const LlmRequest&, EventSender, std::stop_token) const override { return {}; }

private:
    std::string name_;
    int tag_;
};

TEST(LlmManager, RegistersByNameAndReplaces) {
    LlmManager manager;
    EXPECT_EQ(manager.get("atlas"), nullptr);
    manager.register_provider(std::make_shared<NamedProvider>("atlas", 1));
    manager.register_provider(std::make_shared<NamedProvider>("openrouter", 2));
    manager.register_provider(std::make_shared<NamedProvider>("atlas", 3));
    // Three registrations leave two names, because the second "atlas" takes the place of the
    // first; the "3" below shows that the later one is kept.
    EXPECT_EQ(manager.names(), (std::vector<std::string>{"atlas", "openrouter"}));
    ASSERT_NE(manager.get("atlas"), nullptr);
    EXPECT_EQ(manager.get("atlas")->complete({})->content, "3");
    // Lookup is by exact name: neither case nor a trailing space is forgiven.
    EXPECT_EQ(manager.get("Atlas"), nullptr);
    EXPECT_EQ(manager.get("atlas "), nullptr);
}

// Two events fit into a capacity of 4, so sending and receiving on one thread cannot block.
// Closing the sender keeps what is already queued; the end shows only after both events are taken.
TEST(EventChannel, DeliversInOrderAndEndsWhenTheSenderCloses) {
    auto [sender, receiver] = make_event_channel(4);
    EXPECT_TRUE(sender.send(ev::PhaseStart{DeltaKind::Content}));
    EXPECT_TRUE(sender.send(ev::Delta{"a", DeltaKind::Content}));
    sender.close();
    EXPECT_FALSE(sender.send(ev::Delta{"late", DeltaKind::Content}));
    EXPECT_EQ(receiver.recv(), StreamEvent(ev::PhaseStart{DeltaKind::Content}));
    EXPECT_EQ(receiver.recv(), StreamEvent(ev::Delta{"a", DeltaKind::Content}));
    EXPECT_EQ(receiver.recv(), std::nullopt);
}

TEST(EventChannel, ProducerNeverRunsMoreThanTheCapacityAhead) {
    constexpr std::size_t kCapacity = 3;
    constexpr int kEvents = 200;
    auto [sender, receiver] = make_event_channel(kCapacity);
    std::atomic<int> sent{0};
    // The sender moves into the thread's closure and is never closed by hand. It goes away with
    // the producer, which is what lets the last recv() return nullopt.
    std::thread producer([&sent, tx = std::move(sender)]() mutable {
        for (int i = 0; i < kEvents; ++i) {
            tx.send(ev::Delta{std::to_string(i), DeltaKind::Content});
            ++sent;
        }
    });
    for (int taken = 0; taken < kEvents; ++taken) {
        EXPECT_LE(receiver.pending(), kCapacity);
        // Completed sends are either taken or still queued, so with 10 taken at most 13 can be
        // done. The counter rises after send() returns, so it may lag behind the channel but never
        // run ahead of it.
        EXPECT_LE(sent.load(), taken + static_cast<int>(kCapacity));
        auto event = receiver.recv();
        ASSERT_TRUE(event);
        EXPECT_EQ(std::get<ev::Delta>(*event).text, std::to_string(taken));
    }
    producer.join();
    EXPECT_EQ(receiver.recv(), std::nullopt);
}

// With room for 2, the first two sends succeed at once. The third waits until close() and then
// gives false, and the fourth gives false without waiting.
TEST(EventChannel, LeavingReceiverReleasesABlockedSenderAndLaterSendsAreDropped) {
    auto [sender, receiver] = make_event_channel(2);
    std::vector<bool> results;
    std::thread producer([&results, tx = std::move(sender)]() mutable {
        for (int i = 0; i < 4; ++i) results.push_back(tx.send(ev::Delta{"x", DeltaKind::Content}));
        EXPECT_TRUE(tx.receiver_gone());
    });
    while (receiver.pending() < 2) std::this_thread::yield();  // full: the third send waits
    receiver.close();
    producer.join();
    // Read after join(), so the vector needs no lock.
    EXPECT_EQ(results, (std::vector<bool>{true, true, false, false}));
}

// Sends `count` deltas (or, with count < 0, until stopped), then returns `result`.
class ScriptedProvider : public LlmProvider {
public:
    ScriptedProvider(int count, Status result) : count_(count), result_(std::move(result)) {}
    std::string name() const override { return "scripted"; }
    Result<LlmResponse> complete(const LlmRequest&, std::stop_token) const override { return LlmResponse{}; }
    Status stream(const LlmRequest& request, EventSender sink, std::stop_token stop) const override {
        for (int i = 0; count_ < 0 || i < count_; ++i) {
            // With a negative count this check is the only way out of the loop, as the result of
            // send() is ignored: a closed channel alone would not end it.
            if (stop.stop_requested()) {
                saw_stop = true;
                return fail(other_error("stopped"));
            }
            sink.send(ev::Delta{std::to_string(i), DeltaKind::Content});
        }
        // Carries the request's model back, so a test can see that the request reached the
        // provider.
        sink.send(ev::Done{std::nullopt, request.model});
        return result_;
    }
    // Mutable because stream() is const, atomic because the worker thread writes what the test
    // thread reads.
    mutable std::atomic<bool> saw_stop{false};

private:
    int count_;
    Status result_;
};

// A hundred deltas pass through a channel of 4, so the worker depends on the reader to go on. The
// failure is given after a normal Done, showing that the result travels apart from the events and
// appears only in finish().
TEST(StreamCall, DeliversEveryEventThenTheResult) {
    auto provider = std::make_shared<ScriptedProvider>(100, fail(api_error(500, "boom")));
    LlmRequest request;
    request.model = "m";
    auto call = StreamCall::start(provider, request, 4);
    int deltas = 0;
    std::optional<StreamEvent> last;
    // Ends once the worker's sender is gone and the queue is empty, so finish() afterwards has no
    // event left to drop.
    while (auto event = call.next()) {
        if (std::holds_alternative<ev::Delta>(*event)) ++deltas;
        last = std::move(event);
    }
    EXPECT_EQ(deltas, 100);
    EXPECT_EQ(last, StreamEvent(ev::Done{std::nullopt, "m"}));
    auto result = call.finish();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "API error (500): boom");
}

TEST(StreamCall, AbandoningStopsAProducerThatWaitsOnAFullChannel) {
    auto provider = std::make_shared<ScriptedProvider>(-1, Status{});
    {
        auto call = StreamCall::start(provider, LlmRequest{}, 2);
        ASSERT_TRUE(call.next());  // the producer runs and soon fills the channel
    }                              // dropped: must not hang
    // The destructor has joined the worker by now, so the flag is final. It is true because the
    // released send() is followed by another turn of the loop, which finds the stop request.
    EXPECT_TRUE(provider->saw_stop);
}

}  // namespace
}  // namespace quorvane::llm_core
