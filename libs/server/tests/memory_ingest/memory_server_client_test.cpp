// The memory server's client against a scripted loopback server.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "quorvane/server/memory_ingest/organ.hpp"
#include "quorvane/testing/fake_http_server.hpp"

namespace quorvane::server {
namespace {

using quorvane::testing::FakeChunk;
using quorvane::testing::FakeHttpServer;
using quorvane::testing::FakeReply;

// Throws on malformed JSON, so a typing mistake in a case fails the test at once.
base::OrderedJson parsed(const char* text) { return base::OrderedJson::parse(text); }

// Progress events are read leniently and a result strictly. In a distilling event a negative count
// becomes 0, the answer and thought tokens are added (2 + 3 = 5), and the attempt is held within 1
// to 9, so 0 gives 1 and 42 gives 9. A fractional total in a carved event becomes 0. A complete
// event with a negative or fractional count gives no event at all, and neither does an unknown
// stage or type. An error whose detail is no string gets a fixed sentence.
TEST(MemoryServerClient, ReadsTheStreamEvents) {
    struct Case {
        const char* value;
        std::optional<SleepEvent> event;
    };
    const std::vector<Case> cases = {
        {R"({"type":"distilling","answer_chars":5,"attempt":0})", SleepDistilling{std::nullopt, 5, 0, 0, 0, 1}},
        {R"({"type":"distilling","attempt":42,"answer_tokens":2,"thought_tokens":3,"reason":"r","thought_chars":-1})",
         SleepDistilling{"r", 0, 0, 0, 5, 9}},
        {R"({"type":"stage","stage":"carving","total":3,"usage":{"input_tokens":7}})",
         SleepCarving{SleepUsage{7, 0, 0}, 3}},
        {R"({"type":"stage","stage":"reading"})", std::nullopt},
        {R"({"type":"carved","name":"hours","done":1,"total":2.5})", SleepCarved{"hours", 1, 0}},
        {R"({"type":"complete","created":2,"memories":["a"],"usage":null})",
         SleepOutcome{2, 0, 0, {"a"}, {}, std::nullopt}},
        {R"({"type":"complete","created":-2})", std::nullopt},
        {R"({"type":"complete","usage":{"input_tokens":1.5}})", std::nullopt},
        {R"({"type":"error","detail":{"x":1}})", SleepFailed{"sleep failed"}},
        {R"({"type":"error","detail":"bad"})", SleepFailed{"bad"}},
        {R"({"type":7})", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_sleep_event(parsed(c.value)), c.event) << c.value;
}

// The plan limit needs both status 402 and the plan_limit code; the same code under 400 is an
// ordinary failure. The message comes from a string detail or from the detail's message, and
// otherwise falls back to the status, or to a fixed sentence for the plan limit.
TEST(MemoryServerClient, WordsFailedAnswers) {
    struct Case {
        int status;
        base::OrderedJson body;
        bool plan_limit;
        std::string message;
    };
    const std::vector<Case> cases = {
        {402, parsed(R"({"detail":{"code":"plan_limit"}})"), true, "the plan's memory is full"},
        {402, parsed(R"({"detail":{"code":"plan_limit","message":"full up"}})"), true, "full up"},
        {400, parsed(R"({"detail":{"code":"plan_limit"}})"), false, "HTTP 400"},
        {500, parsed(R"({"detail":"boom"})"), false, "boom"},
        {500, parsed(R"({"detail":{"message":"deep"}})"), false, "deep"},
        {503, base::OrderedJson(nullptr), false, "HTTP 503"},
    };
    for (const auto& c : cases) {
        const Error failure = memory_server_failure(c.status, c.body);
        EXPECT_EQ(failure.is(SleepReason::PlanLimit), c.plan_limit) << c.body.dump();
        EXPECT_EQ(failure.message, c.message) << c.body.dump();
    }
}

TEST(MemoryServerClient, SplitsBlocksOnTwoLineFeedsOnly) {
    SleepStreamReader reader;
    EXPECT_TRUE(reader.push("data: {\"a\"").empty());
    // Completes the block begun by the first push and adds two more. The second block has a
    // carriage return before its two line feeds and is still read; the third has no data line and
    // gives no event, so two events come out.
    auto events = reader.push(":1}\n\nevent: x\ndata: {\"b\":2}\r\n\nid: 3\n\n");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1]["b"], 2);
    SleepStreamReader crlf;
    // In \r\n\r\n the two line feeds are not adjacent, so the block stays open and nothing is
    // returned.
    EXPECT_TRUE(crlf.push("data: {\"a\":1}\r\n\r\n").empty());
}

// Gives each test a fresh scripted server and the parts of one exchange. Tests push replies first,
// then call exchange, then read the recorded requests. A fatal failure in SetUp keeps the test
// body from running, so fake is set whenever a body uses it.
class SleepExchangeTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = FakeHttpServer::start();
        ASSERT_TRUE(started) << started.error().message;
        fake = std::move(*started);
        address = MemoryServiceAddress{fake->url(), "tok"};
    }
    Result<SleepOutcome> exchange(const net::CancelToken* cancel = nullptr) {
        // Holds pointers to the fixture's members, which outlive the call; a null cancel token
        // means the exchange cannot be cancelled.
        const SleepExchange ex{&address, "agent/1", "p1", "c1", &items, &existing, &binding};
        return organ_exchange(ex, {}, cancel);
    }
    std::unique_ptr<FakeHttpServer> fake;
    MemoryServiceAddress address;
    // One context turn and one new turn with a time, so that the body shows both the context flag
    // and the at member.
    std::vector<CarveItem> items{{"user", "é hours", std::nullopt, std::nullopt, true},
                                 {"assistant", "nine", "t", std::nullopt, false}};
    std::vector<ExistingMemory> existing;
    CustomModelBinding binding{"http://m", "sk", "own-1", std::nullopt};
};

TEST_F(SleepExchangeTest, SendsTheTurnsAndReadsAnEventSplitAcrossChunks) {
    // "é" split between chunks, and an event split mid-JSON.
    fake->push(FakeReply::chunked({{"data: {\"type\":\"distilling\",\"answer_chars\":1}\n\ndata: {\"type\":\"comp"},
                                   {"lete\",\"created\":1,\"memories\":[\"caf\xC3"},
                                   {"\xA9\"]}\n\n"}},
                                  "text/event-stream"));
    auto result = exchange();
    ASSERT_TRUE(result.has_value());
    // The two bytes of "é" came in different chunks, so bytes must be gathered up to the end of a
    // block before they are read as JSON.
    EXPECT_EQ(result->memories, std::vector<std::string>{"caf\xC3\xA9"});
    auto requests = fake->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/api/v1/memory/agents/agent%2F1/sleep/stream");
    EXPECT_EQ(std::string(requests[0].headers.get("Authorization").value_or("")), "Bearer tok");
    // Compared as text, so member order counts. A false context, absent optionals and the empty
    // list of existing memories leave no member.
    EXPECT_EQ(
        requests[0].body,
        R"({"turn":[{"role":"user","text":"é hours","context":true},{"role":"assistant","text":"nine","at":"t"}],)"
        R"("custom_model":{"base_url":"http://m","api_key":"sk","model_id":"own-1"},"project_id":"p1","conversation_id":"c1"})");
}

// Failures come from the status, from an error event, or from a stream that ends with no usable
// result. A complete event with an unreadable count is passed over, so that stream counts as
// closed without a result.
TEST_F(SleepExchangeTest, EndsEachWayAStreamCanFail) {
    struct Case {
        const char* name;
        FakeReply reply;
        std::string message;
    };
    std::vector<Case> cases = {
        {"error status", FakeReply::json(R"({"detail":"boom"})", 500), "boom"},
        {"html error", FakeReply::text("<html>", 503), "HTTP 503"},
        {"error event", FakeReply::sse({R"({"type":"error","detail":"model down"})"}), "model down"},
        {"unreadable complete then end", FakeReply::sse({R"({"type":"complete","created":"x"})"}),
         "the memory server closed the sleep stream without a result"},
    };
    for (auto& c : cases) {
        fake->push(c.reply);
        auto result = exchange();
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_FALSE(result.error().is(SleepReason::PlanLimit)) << c.name;
        EXPECT_EQ(result.error().message, c.message) << c.name;
    }
}

TEST_F(SleepExchangeTest, ACancelAbortsAStreamHeldOpen) {
    FakeReply held = FakeReply::chunked({{"data: {\"type\":\"distilling\"}\n\n"}}, "text/event-stream");
    // The server sends one progress event and then keeps the connection open, so the stream does
    // not end by itself.
    held.hang_after_chunks = true;
    fake->push(held);
    net::CancelToken cancel;
    // Cancels once the request has reached the server, so that the cancel meets an exchange under
    // way and not one yet to start.
    std::thread canceller([&] {
        fake->wait_for_requests(1, std::chrono::seconds(30));
        cancel.cancel();
    });
    auto result = exchange(&cancel);
    // Join before the check: destroying a thread that is still joinable would end the whole
    // program.
    canceller.join();
    EXPECT_FALSE(result.has_value());
}

// Of 260 rows the first ten are archived, which leaves 250 live ones, cut to 200. Archived rows
// must be dropped before the cut, and the list then starts at m10.
TEST(MemoryServerClientList, KeepsTwoHundredLiveMemoriesAndFailsToEmpty) {
    auto started = FakeHttpServer::start();
    ASSERT_TRUE(started);
    auto& fake = **started;
    nlohmann::json rows = nlohmann::json::array();
    for (int i = 0; i < 260; ++i) {
        nlohmann::json row = {{"name", "m" + std::to_string(i)}};
        if (i < 10) row["archived_at"] = "2026";
        if (i == 10) row["description"] = "first live";
        rows.push_back(row);
    }
    fake.push(FakeReply::json(rows.dump()));
    // One row without a name empties the whole list, although the row before it is readable.
    fake.push(FakeReply::json(R"([{"name":"a"},{"description":"no name"}])"));
    fake.push(FakeReply::json(R"([])", 500));
    const MemoryServiceAddress address{fake.url(), std::nullopt};
    auto memories = fetch_existing_memories(address, "a1");
    ASSERT_EQ(memories.size(), 200u);
    EXPECT_EQ(memories[0], (ExistingMemory{"m10", "first live"}));
    EXPECT_TRUE(fetch_existing_memories(address, "a1").empty());
    EXPECT_TRUE(fetch_existing_memories(address, "a1").empty());
    EXPECT_EQ(fake.requests()[0].path, "/api/v1/memory/agents/a1/memories");
    EXPECT_FALSE(fake.requests()[0].headers.get("Authorization"));
}

// The token is kept for https and for plain http to the loopback address. For plain http to
// another host it is dropped, while the address itself can still be used.
TEST(MemoryServerClientList, KeepsTheTokenOffPlainHttpToAnotherMachine) {
    EXPECT_FALSE(guarded_address("http://example.com", "tok").token);
    EXPECT_EQ(guarded_address("https://example.com", "tok").token, "tok");
    EXPECT_EQ(guarded_address("http://127.0.0.1:9", "tok").token, "tok");
}

}  // namespace
}  // namespace quorvane::server
