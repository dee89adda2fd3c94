// The OpenAI-compatible provider against a scripted loopback endpoint: the
// request it sends, plain answers and their errors, and streamed answers with
// chunk boundaries, failures, abandonment and the raw log.
#include <gtest/gtest.h>

#include <unistd.h>

#include "quorvane/llm_core/stream_call.hpp"
#include "quorvane/testing/fake_http_server.hpp"
#include "quorvane/sdk/openai_compat.hpp"
#include "quorvane/sdk/stream_parser.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "stream_support.hpp"

namespace quorvane::sdk {
namespace {

using namespace std::chrono_literals;
using llm_core::LlmManager;
using llm_core::StreamCall;
using nlohmann::json;
using quorvane::testing::FakeChunk;
using quorvane::testing::FakeHttpServer;
using quorvane::testing::FakeReply;
using testing::content_chunk;
using testing::describe;
using testing::sse;
using Lines = std::vector<std::string>;

LlmRequest prompt_request(std::string model = "m") {
    LlmRequest r;
    r.model = std::move(model);
    r.messages.push_back(llm_core::Message::user("hi"));
    return r;
}

TEST(OpenAiCompatEndpoint, TrailingSlashesGo) {
    for (const char* base : {"http://h/api", "http://h/api/", "http://h/api///"})
        EXPECT_EQ(openai_compat_endpoint(base), "http://h/api/chat/completions") << base;
}

TEST(OpenrouterRequestBody, KeysAndNumbers) {
    struct Case {
        const char* name;
        std::function<void(LlmRequest&)> set;
        std::string body;
    };
    const Case cases[] = {
        {"temperature only", [](LlmRequest& r) { r.temperature = 0.7f; },
         R"({"messages":[{"content":"hi","role":"user"}],"model":"m","stream":false,"temperature":0.699999988079071})"},
        {"streaming with every key",
         [](LlmRequest& r) {
             r.stream = true;
             r.temperature = 0.8f;
             r.max_tokens = 64000;
             r.tools = std::vector<json>{json{{"type", "function"}}};
         },
         R"({"max_tokens":64000,"messages":[{"content":"hi","role":"user"}],"model":"m","stream":true,)"
         R"("stream_options":{"include_usage":true},"temperature":0.800000011920929,"tools":[{"type":"function"}]})"},
        {"an empty tool list is still sent", [](LlmRequest& r) { r.tools = std::vector<json>{}; },
         R"({"messages":[{"content":"hi","role":"user"}],"model":"m","stream":false,"tools":[]})"},
        {"a temperature that is not finite is null", [](LlmRequest& r) { r.temperature = std::nanf(""); },
         R"({"messages":[{"content":"hi","role":"user"}],"model":"m","stream":false,"temperature":null})"},
    };
    for (const auto& c : cases) {
        LlmRequest r = prompt_request();
        c.set(r);
        EXPECT_EQ(openrouter_request_body(r).dump(), c.body) << c.name;
    }
}

TEST(ParseCompletionResponse, LenientReading) {
    auto r = parse_completion_response(json::parse(R"({"model":"other","choices":[{"message":{
        "content":"answer","reasoning":"because","reasoning_content":"ignored",
        "tool_calls":[{"id":"a","type":"function","function":{"name":"n","arguments":"{}"}},
                      {"type":"function","function":{"name":"dropped","arguments":"{}"}}]}}],
        "usage":{"prompt_tokens":3,"completion_tokens":4}})"),
                                       "asked");
    EXPECT_EQ(r.content, "answer");
    EXPECT_EQ(r.reasoning, "because");
    ASSERT_TRUE(r.tool_calls);
    EXPECT_EQ(r.tool_calls->size(), 1u);
    EXPECT_EQ(r.usage->total_tokens, 7u);
    EXPECT_EQ(r.model, "asked");

    auto empty = parse_completion_response(json::parse(R"({"choices":[],"usage":null})"), "m");
    EXPECT_EQ(empty.content, "");
    EXPECT_EQ(empty.reasoning, std::nullopt);
    EXPECT_EQ(empty.tool_calls, std::nullopt);
    EXPECT_EQ(empty.usage, (llm_core::TokenUsage{0, 0, 0, {}, {}, {}, {}}));

    auto only_bad_calls = parse_completion_response(
        json::parse(R"({"choices":[{"message":{"content":5,"tool_calls":[{"id":"x"}]}}]})"), "m");
    EXPECT_EQ(only_bad_calls.content, "");
    EXPECT_EQ(only_bad_calls.tool_calls, std::nullopt);
    EXPECT_EQ(only_bad_calls.usage, std::nullopt);
}

class ProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = FakeHttpServer::start();
        ASSERT_TRUE(started) << started.error().message;
        server_ = std::move(*started);
    }
    std::shared_ptr<OpenAiCompatProvider> provider(std::string key = "sk-test") const {
        return std::make_shared<OpenAiCompatProvider>("p", server_->url("/api///"), std::move(key));
    }

    struct Streamed {
        Lines events;
        Status result;
    };
    Streamed stream(const LlmRequest& request, std::string key = "sk-test") const {
        auto call = StreamCall::start(provider(std::move(key)), request);
        Streamed out{{}, {}};
        while (auto e = call.next()) out.events.push_back(describe(*e));
        out.result = call.finish();
        return out;
    }

    std::unique_ptr<FakeHttpServer> server_;
};

TEST_F(ProviderTest, CompleteSendsTheBodyAndReadsTheAnswer) {
    server_->push(FakeReply::json(R"({"choices":[{"message":{"content":"hello"}}],"usage":{"total_tokens":2}})"));
    LlmRequest request = prompt_request();
    request.temperature = 0.7f;
    auto answer = provider()->complete(request);
    ASSERT_TRUE(answer) << answer.error().display();
    EXPECT_EQ(answer->content, "hello");
    EXPECT_EQ(answer->usage->total_tokens, 2u);

    auto requests = server_->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/api/chat/completions");
    EXPECT_EQ(requests[0].headers.value_or("Authorization", ""), "Bearer sk-test");
    EXPECT_EQ(requests[0].headers.value_or("Content-Type", ""), "application/json");
    EXPECT_EQ(
        requests[0].body,
        R"({"messages":[{"content":"hi","role":"user"}],"model":"m","stream":false,"temperature":0.699999988079071})");
}

TEST_F(ProviderTest, CompleteFailures) {
    struct Case {
        const char* name;
        FakeReply reply;
        std::string text;
    };
    FakeReply latin1 = FakeReply::text("caf\xe9", 503);
    latin1.headers.set("Content-Type", "text/plain; charset=ISO-8859-1");
    const Case cases[] = {
        {"another 2xx status", FakeReply::json(R"({"choices":[]})", 201), R"(API error (201): {"choices":[]})"},
        {"an error body unchanged", FakeReply::json(R"({"error":{"message":"bad key"}})", 401),
         R"(API error (401): {"error":{"message":"bad key"}})"},
        {"a body in the charset its type names", latin1, "API error (503): caf\xC3\xA9"},
        {"bytes that are not UTF-8", FakeReply::text("a\xff", 500), "API error (500): a\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        server_->push(c.reply);
        auto answer = provider()->complete(prompt_request());
        ASSERT_FALSE(answer) << c.name;
        EXPECT_EQ(answer.error().display(), c.text) << c.name;
    }
    server_->push(FakeReply::text("not json", 200));
    auto not_json = provider()->complete(prompt_request());
    ASSERT_FALSE(not_json);
    EXPECT_TRUE(not_json.error().is(llm_core::LlmReason::Http));
    EXPECT_TRUE(not_json.error().display().starts_with("HTTP request failed: ")) << not_json.error().display();
}

TEST_F(ProviderTest, KeysThatAreNotHeaderValuesFailBeforeSending) {
    for (const std::string& key :
         std::vector<std::string>{"sk\ninjected: 1", std::string("sk\0x", 4), "sk\x7f", "sk\xC3\xA9"}) {
        auto answer = provider(key)->complete(prompt_request());
        ASSERT_FALSE(answer);
        EXPECT_TRUE(answer.error().is(llm_core::LlmReason::Http));
        EXPECT_EQ(answer.error().display().find("sk"), std::string::npos) << "the key leaked";
        auto streamed = stream(prompt_request(), key);
        EXPECT_TRUE(streamed.events.empty());
        ASSERT_FALSE(streamed.result);
        EXPECT_TRUE(streamed.result.error().is(llm_core::LlmReason::Http));
    }
    EXPECT_TRUE(api_key_is_header_safe("sk-\tAZaz09~"));
    EXPECT_TRUE(api_key_is_header_safe(""));
    EXPECT_TRUE(server_->requests().empty());
}

TEST_F(ProviderTest, StreamSendsTheStreamingRequestAndJoinsSplitCharacters) {
    // "€" is E2 82 AC; its bytes arrive in two writes.
    std::string first = content_chunk(
        "a\xE2\x82\xAC"
        "b");
    std::size_t euro = first.find("\xE2\x82\xAC");
    server_->push(FakeReply::chunked({{first.substr(0, euro + 1)},
                                      {first.substr(euro + 1), 20ms},
                                      {sse(R"({"choices":[],"usage":{"prompt_tokens":1,"completion_tokens":1}})")},
                                      {sse("[DONE]")}},
                                     "text/event-stream"));
    LlmRequest request = prompt_request("provider/model");
    request.temperature = 0.7f;
    request.max_tokens = 10;
    auto out = stream(request);
    ASSERT_TRUE(out.result) << out.result.error().display();
    EXPECT_EQ(out.events, (Lines{"PhaseStart Content",
                                 "Delta Content a\xE2\x82\xAC"
                                 "b",
                                 "PhaseEnd Content",
                                 R"(Done provider/model {"input_tokens":1,"output_tokens":1,"total_tokens":2})"}));
    auto requests = server_->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].headers.value_or("Accept", ""), "text/event-stream");
    EXPECT_EQ(requests[0].headers.value_or("Authorization", ""), "Bearer sk-test");
    EXPECT_EQ(requests[0].body,
              R"({"max_tokens":10,"messages":[{"content":"hi","role":"user"}],"model":"provider/model","stream":true,)"
              R"("stream_options":{"include_usage":true},"temperature":0.699999988079071})");
}

TEST_F(ProviderTest, StreamRefusedByStatus) {
    server_->push(FakeReply::json(R"({"error":"rate limited"})", 429));
    auto out = stream(prompt_request());
    EXPECT_EQ(out.events, (Lines{R"(Error {"error":"rate limited"})"}));
    ASSERT_FALSE(out.result);
    EXPECT_EQ(out.result.error().display(), R"(API error (429): {"error":"rate limited"})");
}

TEST_F(ProviderTest, StreamBrokenOffMidway) {
    FakeReply reply = FakeReply::chunked({{content_chunk("partial")}}, "text/event-stream");
    reply.hang_after_chunks = true;
    server_->push(reply);
    auto call = StreamCall::start(provider(), prompt_request());
    Lines events;
    while (auto e = call.next()) {
        events.push_back(describe(*e));
        if (events.size() == 2) server_->stop();  // the delta arrived: cut the connection
    }
    auto result = call.finish();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1], "Delta Content partial");
    EXPECT_TRUE(events[2].starts_with("Error HTTP request failed: ")) << events[2];
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is(llm_core::LlmReason::Http));
    EXPECT_EQ("Error " + result.error().display(), events[2]);
}

TEST_F(ProviderTest, StreamLineLongerThanTheCapEndsTheCall) {
    std::string huge = "data: " + std::string(kMaxSseLineBytes, 'x');
    server_->push(FakeReply::chunked({{content_chunk("ok")}, {huge}, {"\n\n" + sse("[DONE]")}}, "text/event-stream"));
    auto out = stream(prompt_request());
    ASSERT_EQ(out.events.size(), 3u);
    EXPECT_EQ(out.events[2], "Error HTTP request failed: a server-sent event line is longer than 16 MiB");
    ASSERT_FALSE(out.result);
    EXPECT_TRUE(out.result.error().is(llm_core::LlmReason::Http));
}

TEST_F(ProviderTest, StreamEndingWithoutDoneWarnsOnce) {
    server_->push(FakeReply::chunked({{content_chunk("x")}}, "text/event-stream"));
    ::testing::internal::CaptureStderr();
    auto out = stream(prompt_request());
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(out.result);
    EXPECT_EQ(out.events, (Lines{"PhaseStart Content", "Delta Content x", "PhaseEnd Content", "Done m -"}));
    EXPECT_EQ(err, "warning: the stream of model m ended without [DONE]\n");
}

TEST_F(ProviderTest, AbandoningAStreamEndsItWhereverItWaits) {
    // Only the abort ends these transfers: the endpoint stalls after its chunks.
    struct Case {
        const char* name;
        int chunks;
    };
    const Case cases[] = {
        {"the producer waits on a full channel", 500},
        {"the transfer waits on the network", 1},
    };
    for (const auto& c : cases) {
        std::vector<FakeChunk> chunks;
        for (int i = 0; i < c.chunks; ++i) chunks.push_back({content_chunk(std::to_string(i))});
        FakeReply reply = FakeReply::chunked(std::move(chunks), "text/event-stream");
        reply.hang_after_chunks = true;
        server_->push(reply);
        {
            auto call = StreamCall::start(provider(), prompt_request());
            auto first = call.next();
            ASSERT_TRUE(first) << c.name;
            EXPECT_EQ(describe(*first), "PhaseStart Content") << c.name;
        }  // dropped here; a stuck transfer would hang the test
    }
}

TEST_F(ProviderTest, RegisteredProvidersAreLookedUpByName) {
    LlmManager manager;
    register_openai_compat_provider(manager, {"probe", "http://unused", "k1", "m"});
    register_openai_compat_provider(manager, {"probe", server_->url(), "k2", "m"});
    EXPECT_EQ(manager.names(), std::vector<std::string>{"probe"});
    auto provider = std::dynamic_pointer_cast<OpenAiCompatProvider>(manager.get("probe"));
    ASSERT_TRUE(provider);
    EXPECT_EQ(provider->base_url(), server_->url());
}

TEST_F(ProviderTest, RawLogOfAStreamUnderTheWorkingFolder) {
    quorvane::testing::TempDir dir;
    quorvane::testing::ScopedEnv on("QUORVANE_SSE_LOG", "");
    auto old_cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    server_->push(FakeReply::sse({R"({"choices":[{"delta":{"content":"hi"}}]})", "[DONE]"}));
    server_->push(FakeReply::json(R"({"error":"no"})", 500));
    auto ok = stream(prompt_request("vendor/model"));
    auto refused = stream(prompt_request("vendor/model"));
    std::filesystem::current_path(old_cwd);
    ASSERT_TRUE(ok.result);
    ASSERT_FALSE(refused.result);

    std::vector<std::filesystem::path> logs;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "data/logs")) logs.push_back(entry.path());
    ASSERT_EQ(logs.size(), 1u) << "a refused answer is not logged";
    EXPECT_TRUE(logs[0].filename().string().starts_with("sse_raw_vendor_model_"));
    std::string text = quorvane::testing::read_file(logs[0]);
    EXPECT_TRUE(text.starts_with("# Model: vendor/model\n# Reasoning format: None\n# Time: ")) << text;
    EXPECT_TRUE(text.ends_with("---\ndata: {\"choices\":[{\"delta\":{\"content\":\"hi\"}}]}\ndata: [DONE]\n")) << text;
    EXPECT_EQ(text.find("sk-test"), std::string::npos);
}

}  // namespace
}  // namespace quorvane::sdk
