/*
 * Exercises the event bus from publisher to receiver: fan-out, lag, closing, ordering, blocking
 * waits and the notify hook, then the sink that drops its input and the JSON text of events. The
 * bus tests send numbered events and read the numbers back, so a lost, repeated or reordered event
 * shows up as a wrong value. Several tests depend on scope: a receiver declared outside the bus's
 * block outlives it and can observe the closing.
 */
#include "quorvane/core/bus.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace quorvane::core {
namespace {

using namespace std::chrono_literals;

// The number travels in the event's one payload field, where number_of finds it again.
CoreEvent numbered(std::uint64_t n) { return events::IndexRelationsResolved{n}; }

// For received events made by numbered only: the expectation records a failure but does not
// return, and the payload is dereferenced right after it.
std::uint64_t number_of(const Received& received) {
    EXPECT_TRUE(received.is_event());
    return received.event->get_if<events::IndexRelationsResolved>()->file_imports_resolved;
}

TEST(EventBus, DeliversToReceiversThatSubscribedBefore) {
    EventBus bus;
    EXPECT_FALSE(bus.discards_events());
    // A later subscriber does not get this event either: the first number read below is 1, not 0.
    EXPECT_EQ(bus.publish(numbered(0)), 0u);  // nobody listens: dropped

    auto first = bus.subscribe();
    auto second = bus.subscribe();
    // publish returns how many receivers the event went to.
    EXPECT_EQ(bus.publish(numbered(1)), 2u);
    EXPECT_EQ(number_of(first.recv()), 1u);
    EXPECT_EQ(number_of(second.recv()), 1u);
    EXPECT_EQ(first.try_recv().status, Received::Status::Empty);

    {
        // Leaving the block destroys this receiver, which alone must bring the count from 3 back
        // to 2.
        auto gone = bus.subscribe();
        EXPECT_EQ(bus.receiver_count(), 3u);
    }
    EXPECT_EQ(bus.receiver_count(), 2u);
}

TEST(EventBus, IdleReceiverIsToldItsLagThenGetsTheNewest) {
    EventBus bus;
    auto idle = bus.subscribe();
    for (std::uint64_t i = 0; i < 300; ++i) bus.publish(numbered(i));

    const auto lag = idle.recv();
    EXPECT_EQ(lag.status, Received::Status::Lagged);
    // The bus keeps the newest 256 events for a receiver: 300 - 256 = 44 are lost, numbers 0 to
    // 43. The loss is reported once, ahead of the events, and reading then resumes at 44.
    EXPECT_EQ(lag.missed, 44u);
    for (std::uint64_t i = 44; i < 300; ++i) ASSERT_EQ(number_of(idle.recv()), i);
    EXPECT_EQ(idle.try_recv().status, Received::Status::Empty);
}

TEST(EventBus, ReceiversReportClosedAfterTheRemainingEvents) {
    // Declared outside the block so that it is still there once the bus is destroyed with one
    // event unread.
    EventReceiver receiver;
    {
        EventBus bus;
        receiver = bus.subscribe();
        bus.publish(numbered(7));
    }
    EXPECT_EQ(number_of(receiver.recv()), 7u);
    // Closed is a lasting state: the timed call after this one reports it again, not Empty.
    EXPECT_EQ(receiver.recv().status, Received::Status::Closed);
    EXPECT_EQ(receiver.recv_for(1ms).status, Received::Status::Closed);
}

TEST(EventBus, AllReceiversSeeOnePublishingOrder) {
    EventBus bus;
    auto a = bus.subscribe();
    auto b = bus.subscribe();
    // Both threads together publish 200 events, fewer than the 256 kept for a receiver, so neither
    // receiver can lag however late it reads.
    constexpr std::uint64_t kPerThread = 100;
    std::thread t1([&] {
        for (std::uint64_t i = 0; i < kPerThread; ++i) bus.publish(numbered(i));
    });
    std::thread t2([&] {
        // The offset of 1000 tells this thread's events from those of the other, which stay below
        // 100.
        for (std::uint64_t i = 0; i < kPerThread; ++i) bus.publish(numbered(1000 + i));
    });
    std::vector<std::uint64_t> seen_a;
    std::vector<std::uint64_t> seen_b;
    while (seen_a.size() < 2 * kPerThread) seen_a.push_back(number_of(a.recv()));
    while (seen_b.size() < 2 * kPerThread) seen_b.push_back(number_of(b.recv()));
    t1.join();
    t2.join();
    EXPECT_EQ(seen_a, seen_b);
    // Each publisher's events keep their order.
    std::vector<std::uint64_t> from_t1;
    for (auto n : seen_a) {
        if (n < 1000) from_t1.push_back(n);
    }
    EXPECT_TRUE(std::is_sorted(from_t1.begin(), from_t1.end()));
}

TEST(EventBus, RecvWaitsForAPublisher) {
    EventBus bus;
    auto receiver = bus.subscribe();
    // While the bus lives, running out of time gives Empty, not Closed.
    EXPECT_EQ(receiver.recv_for(5ms).status, Received::Status::Empty);
    std::thread publisher([&] {
        // The delay makes it likely that recv is already waiting when the event comes; the result
        // is the same if it is not.
        std::this_thread::sleep_for(20ms);
        bus.publish(numbered(3));
    });
    EXPECT_EQ(number_of(receiver.recv()), 3u);
    publisher.join();
}

// The hook lets a stream drain its receiver without a thread of its own.
TEST(EventBus, NotifyHookWakesADrainer) {
    std::vector<std::uint64_t> drained;
    bool closed = false;
    EventReceiver receiver;
    {
        EventBus bus;
        receiver = bus.subscribe();
        bus.publish(numbered(1));  // waiting before the hook is set: it runs at once
        // One call has to empty the queue, so the hook loops until try_recv returns something
        // other than an event. It captures locals by reference, and they are declared before the
        // bus because its destruction runs the hook once more.
        receiver.set_notify([&] {
            for (;;) {
                auto received = receiver.try_recv();
                if (received.status == Received::Status::Event) {
                    drained.push_back(number_of(received));
                } else {
                    closed = received.status == Received::Status::Closed;
                    return;
                }
            }
        });
        EXPECT_EQ(drained, std::vector<std::uint64_t>{1});
        bus.publish(numbered(2));
        bus.publish(numbered(3));
        // Checked without any waiting: the hook has run by the time publish returns.
        EXPECT_EQ(drained, (std::vector<std::uint64_t>{1, 2, 3}));
        EXPECT_FALSE(closed);
    }
    // Set by the hook's last run, when the bus went away and try_recv found the queue empty and
    // closed.
    EXPECT_TRUE(closed);

    // After the hook is removed it never runs again.
    EventBus bus;
    auto other = bus.subscribe();
    std::atomic<int> calls{0};
    other.set_notify([&] { ++calls; });
    bus.publish(numbered(1));
    other.set_notify({});
    bus.publish(numbered(2));
    // One call, from the first publish: setting a hook while nothing is waiting does not run it.
    EXPECT_EQ(calls.load(), 1);
}

TEST(NullSink, DiscardsEverything) {
    NullSink sink;
    EXPECT_TRUE(sink.discards_events());
    EXPECT_EQ(sink.publish(numbered(1)), 0u);
    auto receiver = sink.subscribe();
    // The receiver is closed from the start, so recv returns at once instead of blocking.
    EXPECT_EQ(receiver.recv().status, Received::Status::Closed);

    EventSink& as_sink = sink;
    EXPECT_EQ(as_sink.publish(numbered(2)), 0u);
}

TEST(CoreEvent, SerialisesTypeAndPayloadInOrder) {
    struct Case {
        CoreEvent event;
        const char* json;
    };
    // The texts are compared whole, so key order counts: the input object keeps "b" before "a" as
    // inserted. An absent optional is written as null, not left out.
    const Case cases[] = {
        {events::FileChanged{"src/a.rs", FileChangeKind::Deleted},
         R"({"type":"FileChanged","payload":{"path":"src/a.rs","kind":"deleted"}})"},
        {events::IndexFileProcessed{"a.rs", "rust", 3, 4, false, 1, 9},
         R"({"type":"IndexFileProcessed","payload":{"path":"a.rs","language":"rust","symbols_count":3,)"
         R"("relations_count":4,"skipped":false,"file_index":1,"files_found":9}})"},
        {events::StoreFileUpserted{12, "a.txt", std::nullopt, 0},
         R"({"type":"StoreFileUpserted","payload":{"file_id":12,"path":"a.txt","language":null,"error_count":0}})"},
        {events::PreferenceChanged{"theme", nullptr, std::nullopt},
         R"({"type":"PreferenceChanged","payload":{"key":"theme","value":null,"origin":null}})"},
        {events::BrowserSignInFinished{true, std::nullopt},
         R"({"type":"BrowserSignInFinished","payload":{"ok":true,"message":null}})"},
        {events::StudioToolRequested{"1-0", "pick", {{"b", 1}, {"a", 2}}, "c1", std::nullopt},
         R"({"type":"StudioToolRequested","payload":{"id":"1-0","name":"pick","input":{"b":1,"a":2},)"
         R"("conversation_id":"c1","agent_id":null}})"},
        {events::WatchStarted{"C:\\w \"q\""}, R"({"type":"WatchStarted","payload":{"root":"C:\\w \"q\""}})"},
        {events::ProjectApiChanged{"/p"}, R"({"type":"ProjectApiChanged","payload":{"project":"/p"}})"},
        {events::PluginsChanged{"probe"}, R"({"type":"PluginsChanged","payload":{"plugin":"probe"}})"},
        {events::ConversationDeleted{"c-1"}, R"({"type":"ConversationDeleted","payload":{"conversation":"c-1"}})"},
        {events::ConversationSaved{"c-1", 4},
         R"({"type":"ConversationSaved","payload":{"conversation":"c-1","revision":4}})"},
        {events::ProjectRenamed{"/p", "Shop"}, R"({"type":"ProjectRenamed","payload":{"path":"/p","label":"Shop"}})"},
        {events::ProjectFolderGone{"/p"}, R"({"type":"ProjectFolderGone","payload":{"path":"/p"}})"},
        {events::ProjectFolderBack{"/p"}, R"({"type":"ProjectFolderBack","payload":{"path":"/p"}})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.event.to_json_text(), c.json);

    // The byte 0xff is never valid in UTF-8; it is replaced by U+FFFD, the bytes EF BF BD, and the
    // rest of the path is kept.
    const CoreEvent invalid_text = events::StoreFileRemoved{"bad\xff"};
    EXPECT_EQ(invalid_text.to_json_text(),
              "{\"type\":\"StoreFileRemoved\",\"payload\":{\"path\":\"bad\xEF\xBF\xBD\"}}");
}

}  // namespace
}  // namespace quorvane::core
