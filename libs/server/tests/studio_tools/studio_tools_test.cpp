// The Studio request path: a request published on the bus waits for the
// page's answer, and the table of waiting requests is empty once either side
// is done, whatever order the answer and the time-out come in.
#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <thread>
#include <vector>

#include "quorvane/agent_tools/executor/tool_context.hpp"
#include "quorvane/server/studio_tools/studio_tools.hpp"
#include "quorvane/testing/wait_until.hpp"
#include "record_readings.hpp"

namespace quorvane::server {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Answers each request it sees on the bus with `answer(request)`.
class FakePage {
public:
    // The subscription is made before the thread starts, so a request published right after
    // construction is not missed. The thread starts in the body, when the members it uses, the
    // mutex and lists included, are already built.
    explicit FakePage(core::EventBus& bus, std::function<std::optional<StudioAnswer>(const json&)> answer)
        : receiver_(bus.subscribe()), answer_(std::move(answer)) {
        thread_ = std::thread([this] {
            for (;;) {
                // The short wait bounds how long the loop goes without looking at stop_; a wait
                // that runs out gives no event and starts the next round.
                core::Received got = receiver_.recv_for(50ms);
                if (stop_) return;
                if (!got.is_event()) continue;
                const auto* request = got.event->get_if<core::events::StudioToolRequested>();
                if (!request) continue;
                json seen = got.event->to_json()["payload"];
                {
                    // The test thread reads seen_ through seen() while this thread appends to it,
                    // so both take the lock.
                    std::lock_guard lock(mutex_);
                    seen_.push_back(seen);
                }
                // The request is recorded before it is answered, so once the asking call has
                // returned with that answer, seen().at(0) is there to read. An empty optional
                // leaves the request waiting.
                if (auto answer = answer_(seen)) delivered_.push_back(deliver_studio_answer(request->id, *answer));
            }
        });
    }
    ~FakePage() {
        // The flag must be set before the join, or the loop would never end; the join then waits
        // for at most one receive and the work in hand. Destroying a thread that was not joined
        // would end the program.
        stop_ = true;
        thread_.join();
    }
    std::vector<json> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    core::EventReceiver receiver_;
    std::function<std::optional<StudioAnswer>(const json&)> answer_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<json> seen_;
    std::vector<bool> delivered_;
    std::thread thread_;
};

// For bodies that are expected to read. Refusals are checked on StudioAnswer::read itself.
StudioAnswer answer_of(std::string_view body) { return StudioAnswer::read(body).value(); }

TEST(StudioTools, NobodyListeningFailsAtOnceAndKeepsNoEntry) {
    core::EventBus bus;
    // The bus has no subscriber, so the request fails at once instead of waiting for its time-out.
    auto answered = ask_studio(bus, {"switch_studio", {{"to", "media"}}, std::nullopt, std::nullopt});
    EXPECT_EQ(answered.error().message, "The Studio is not listening: nothing can perform this here.");
    // The count takes no bus, so it covers the whole process: an entry left by one test would show
    // up in the next.
    EXPECT_EQ(pending_studio_request_count(), 0u);
}

TEST(StudioTools, ThePagesAnswerBecomesTheResult) {
    struct Case {
        // An empty object gives a null output, and an array is read by position, so `[7]` is
        // output 7. With is_error the output becomes the error message: a string as it is, any
        // other value as its JSON text.
        const char* answer;
        std::optional<json> output;
        std::optional<std::string> failure;
    } cases[] = {
        {R"({"output":{"studio":"three-d"}})", json{{"studio", "three-d"}}, std::nullopt},
        {"{}", json(nullptr), std::nullopt},
        {R"([7])", json(7), std::nullopt},
        {R"({"is_error":true,"output":"boom"})", std::nullopt, "boom"},
        {R"({"is_error":true,"output":{"why":"busy"}})", std::nullopt, R"({"why":"busy"})"},
    };
    for (const auto& c : cases) {
        core::EventBus bus;
        FakePage page(bus, [&](const json&) { return answer_of(c.answer); });
        // The bus lives on the stack, so the shared pointer gets a deleter that does nothing.
        auto door = std::make_shared<StudioToolsDoor>(std::shared_ptr<core::EventSink>(&bus, [](auto*) {}));
        agent_tools::ToolContext context("/p");
        context.with_conversation("c1");
        auto answered = door->ask("switch_studio", {{"to", "three-d"}}, context);
        if (c.output) {
            ASSERT_TRUE(answered) << c.answer << ": " << answered.error().message;
            EXPECT_EQ(*answered, *c.output) << c.answer;
        } else {
            EXPECT_EQ(answered.error().message, *c.failure) << c.answer;
        }
        const json seen = page.seen().at(0);
        EXPECT_EQ(seen["name"], "switch_studio");
        EXPECT_EQ(seen["input"], (json{{"to", "three-d"}}));
        EXPECT_EQ(seen["conversation_id"], "c1");
        EXPECT_TRUE(seen["agent_id"].is_null());
        EXPECT_EQ(pending_studio_request_count(), 0u);
    }
}

TEST(StudioTools, ALateAnswerIsNotDeliveredAndLeavesNothingBehind) {
    core::EventBus bus;
    // This subscriber lets the request go out but never answers, so the failure is the time-out
    // and not the missing listener.
    auto receiver = bus.subscribe();
    // 20 ms is less than a whole second, which is why the message says 0 s.
    StudioWaits waits{20ms, 20ms};
    auto answered = ask_studio(bus, {"texture_from_pictures", json::object(), std::nullopt, std::nullopt}, waits);
    EXPECT_EQ(answered.error().message, "The Studio did not answer within 0 s.");
    EXPECT_EQ(pending_studio_request_count(), 0u);
    // The request is still queued at the subscriber after the asker gave up. Its id is used to
    // answer too late, and the delivery must report false because the entry is gone.
    core::Received got = receiver.try_recv();
    ASSERT_TRUE(got.is_event());
    const std::string id = got.event->get_if<core::events::StudioToolRequested>()->id;
    EXPECT_FALSE(deliver_studio_answer(id, answer_of("{}")));
}

TEST(StudioTools, ManyWaitingRequestsEachGetTheirOwnAnswerOnce) {
    core::EventBus bus;
    auto receiver = bus.subscribe();
    constexpr int kRequests = 40;
    std::vector<std::future<agent_tools::DoorAnswer>> waiting;
    for (int i = 0; i < kRequests; ++i) {
        // std::launch::async is needed: a deferred call would not run before get(), and the loop
        // below would wait for requests nobody had sent. The futures are declared after the bus,
        // so on an early exit they wait for their calls before it is destroyed.
        waiting.push_back(std::async(std::launch::async, [&bus, i] {
            return ask_studio(bus, {"speak", json{{"n", i}}, std::nullopt, std::nullopt});
        }));
    }
    std::set<std::string> ids;
    for (int seen = 0; seen < kRequests;) {
        core::Received got = receiver.recv_for(10s);
        ASSERT_TRUE(got.is_event());
        const auto* request = got.event->get_if<core::events::StudioToolRequested>();
        ids.insert(request->id);
        // Each request is answered with its own input, so caller i must get {"n": i} back whatever
        // order the requests arrive in. The second delivery to the same id has to be refused,
        // since the first one used up the entry.
        EXPECT_TRUE(deliver_studio_answer(request->id, StudioAnswer{request->input, false}));
        EXPECT_FALSE(deliver_studio_answer(request->id, StudioAnswer{}));
        ++seen;
    }
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kRequests));  // ids never repeat
    for (int i = 0; i < kRequests; ++i) EXPECT_EQ(waiting[static_cast<std::size_t>(i)].get().value(), (json{{"n", i}}));
    EXPECT_EQ(pending_studio_request_count(), 0u);
}

TEST(StudioTools, AnswerBodiesAreReadStrictly) {
    EXPECT_EQ(StudioAnswer::read(R"({"output":1,"output":2})").error().message.find("duplicate field `output`") !=
                  std::string::npos,
              true);
    // A string is not converted to a boolean.
    EXPECT_FALSE(StudioAnswer::read(R"({"is_error":"yes"})"));
    EXPECT_TRUE(answer_of(R"([null,true])").is_error);
}

// Each answer body as it is read: its output and is_error, or its refusal.
TEST(StudioTools, AnswerBodiesReadAsGivenOrRefused) {
    // Each row is a body followed by two readings, which agree for some bodies and differ for
    // others: `["o"]` is refused in the first and read in the second. The second fits the test
    // above, where `[7]` reads as output 7. Unknown fields such as `extra` are ignored, and an
    // explicit null counts as a missing field.
    const std::vector<testing::ReadingCase> cases = {
        {R"~({})~", R"~(ok: [null,false])~", R"~(ok: [null,false])~"},
        {R"~({"output":null,"is_error":null})~", R"~(ok: [null,false])~", R"~(ok: [null,false])~"},
        {R"~({"output":{"b":1,"a":[2]},"is_error":true})~", R"~(ok: [{"b":1,"a":[2]},true])~",
         R"~(ok: [{"b":1,"a":[2]},true])~"},
        {R"~({"is_error":false,"output":"o","extra":1})~", R"~(ok: ["o",false])~", R"~(ok: ["o",false])~"},
        {R"~([1,false])~", R"~(ok: [1,false])~", R"~(ok: [1,false])~"},
        {R"~(["o"])~",
         R"~(invalid: invalid length 1, expected struct StudioAnswer with 2 elements at line 1 column 5)~",
         R"~(ok: ["o",false])~"},
        {R"~([])~", R"~(invalid: invalid length 1, expected struct StudioAnswer with 2 elements at line 1 column 2)~",
         R"~(ok: [null,false])~"},
        {R"~({"output":1,"output":2})~", R"~(invalid: duplicate field `output` at line 1 column 20)~",
         R"~(invalid: duplicate field `output` at line 1 column 20)~"},
        {R"~({"is_error":"yes"})~",
         R"~(invalid: is_error: invalid type: string "yes", expected a boolean at line 1 column 17)~",
         R"~(invalid: is_error: invalid type: string "yes", expected a boolean)~"},
        {R"~({"is_error":0})~",
         R"~(invalid: is_error: invalid type: integer `0`, expected a boolean at line 1 column 13)~",
         R"~(invalid: is_error: invalid type: integer `0`, expected a boolean)~"},
        {R"~("text")~", R"~(invalid: invalid type: string "text", expected struct StudioAnswer at line 1 column 6)~",
         R"~(invalid: invalid type: string "text", expected struct StudioAnswer at line 1 column 6)~"},
        {R"~([1,true,3])~", R"~(parse: trailing characters at line 1 column 9)~", R"~(parse: trailing characters)~"},
        {R"~({"output":)~", R"~(parse: EOF while parsing a value at line 1 column 10)~",
         R"~(parse: EOF while parsing a value at line 1 column 10)~"},
    };
    // An ordered array is used because the expected text keeps "b" before "a"; nlohmann's plain
    // json would sort the keys.
    testing::expect_text_readings(cases, StudioAnswer::read, [](const StudioAnswer& answer) {
        return base::OrderedJson::array({answer.output, answer.is_error});
    });
}

// The id's counter part, and the clock part read back as nanoseconds.
std::pair<unsigned __int128, std::uint64_t> id_parts(const std::string& id) {
    const auto dash = id.find('-');
    // 128 bits, as the clock part may be longer than 16 hex digits. Each digit shifts the sum by
    // 16: "ff-7" gives 15 * 16 + 15 = 255 and counter 7. The text must hold a dash and lowercase
    // digits.
    unsigned __int128 nanos = 0;
    for (char c : id.substr(0, dash)) nanos = nanos * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : c - 'a' + 10);
    return {nanos, std::stoull(id.substr(dash + 1))};
}

TEST(StudioIds, ClockInLowercaseHexThenTheCounterInDecimal) {
    struct Case {
        unsigned __int128 nanos;
        std::uint64_t counter;
        const char* text;
    } cases[] = {
        {0, 0, "0-0"},
        {255, 7, "ff-7"},
        {1'700'000'000'123'456'789ULL, 42, "17979cfe3d85cd15-42"},
        {static_cast<unsigned __int128>(1) << 64, 18'446'744'073'709'551'615ULL,
         "10000000000000000-18446744073709551615"},
    };
    // Neither part is padded, so zero is a single digit. 2^64 becomes a 1 with 16 zeros, one digit
    // more than a 64-bit clock value could give.
    for (const auto& c : cases) EXPECT_EQ(studio_id_text(c.nanos, c.counter), c.text);
}

TEST(StudioIds, RequestsAndInboxPicturesDrawFromOneCounter) {
    const auto nanos_now = [] {
        return static_cast<unsigned __int128>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count());
    };
    // Taken before the first id and again after the last, so the clock part of all three ids must
    // lie between the two readings.
    const auto before = nanos_now();
    const std::string first = next_studio_id();
    core::EventBus bus;
    FakePage page(bus, [](const json&) { return answer_of("{}"); });
    ASSERT_TRUE(ask_studio(bus, {"speak", json::object(), std::nullopt, std::nullopt}));
    const std::string request = page.seen().at(0)["id"].get<std::string>();
    const std::string last = next_studio_id();
    const auto after = nanos_now();

    // Neither part may have a leading zero, apart from a counter that is just 0.
    static const std::regex form("[1-9a-f][0-9a-f]*-(0|[1-9][0-9]*)");
    for (const auto& id : {first, request, last}) {
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        const auto [nanos, counter] = id_parts(id);
        EXPECT_TRUE(nanos >= before && nanos <= after) << id;
    }
    // The request's id is drawn inside ask_studio, between the two direct calls. The exact steps
    // of 1 hold because nothing else draws an id meanwhile; a separate counter for requests would
    // break them.
    EXPECT_EQ(id_parts(request).second, id_parts(first).second + 1);
    EXPECT_EQ(id_parts(last).second, id_parts(request).second + 1);
}

}  // namespace
}  // namespace quorvane::server
