// quorvane_llm_probe against a scripted chat-completions endpoint: streamed
// events as printed lines, the request as sent, failures and their exit
// statuses, and the commands that need no endpoint.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "quorvane/base/child_process.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace {

using nlohmann::json;
using quorvane::base::ChildProcess;
using quorvane::base::LineReader;
using Lines = std::vector<std::string>;

struct Run {
    int code = -1;
    Lines out;
    std::string err;

    // The last line of standard error.
    std::string last_err_line() const {
        std::string_view e = err;
        while (!e.empty() && e.back() == '\n') e.remove_suffix(1);
        auto nl = e.rfind('\n');
        return std::string(nl == std::string_view::npos ? e : e.substr(nl + 1));
    }
};

Lines split_lines(const std::string& text) {
    Lines out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        out.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return out;
}

Run probe(const std::vector<std::string>& args) {
    std::vector<std::string> argv{QV_LLM_PROBE_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    quorvane::base::CommandOptions options;
    options.timeout = std::chrono::seconds(60);
    auto result = quorvane::base::run_command(argv, options);
    EXPECT_TRUE(result) << result.error().message;
    if (!result) return {};
    EXPECT_FALSE(result->timed_out);
    return Run{result->status.code.value_or(-1), split_lines(result->stdout_text), result->stderr_text};
}

// One chunk the endpoint writes: text, or bytes as hex, after a pause in ms.
json text_write(const std::string& text, int delay_ms = 0) { return {{"text", text}, {"delay_ms", delay_ms}}; }
json hex_write(const std::string& hex, int delay_ms = 0) { return {{"hex", hex}, {"delay_ms", delay_ms}}; }

json sse_reply(json writes) {
    return {{"status", 200}, {"headers", {{"Content-Type", "text/event-stream"}}}, {"chunks", std::move(writes)}};
}

std::string content_event(const std::string& text) {
    return "data: " + json{{"choices", {{{"index", 0}, {"delta", {{"content", text}}}}}}}.dump() + "\n\n";
}

// The scripted endpoint: started with its replies, on a port it chose.
class FakeChat {
public:
    explicit FakeChat(json replies) {
        dir_.write("script.json", json{{"replies", std::move(replies)}}.dump());
        auto child = ChildProcess::spawn(
            {"python3", QV_FAKE_CHAT_SERVER, (dir_ / "script.json").string(), (dir_ / "record.jsonl").string()});
        if (!child) {
            ADD_FAILURE() << child.error().message;
            return;
        }
        child_.emplace(std::move(*child));
        LineReader reader(std::move(child_->stdout_pipe()));
        auto line = reader.next_line(std::chrono::seconds(30));
        if (!line || !*line) {
            ADD_FAILURE() << "the fake endpoint did not start";
            return;
        }
        port_ = **line;
    }

    std::string base_url() const { return "http://127.0.0.1:" + port_ + "/v1/"; }

    // The requests received, as recorded before each was answered.
    std::vector<json> requests() const {
        std::vector<json> out;
        for (const auto& line : split_lines(quorvane::testing::read_file(dir_ / "record.jsonl")))
            if (!line.empty()) out.push_back(json::parse(line));
        return out;
    }

private:
    quorvane::testing::TempDir dir_;
    std::optional<ChildProcess> child_;
    std::string port_;
};

std::string from_hex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string header(const json& request, const std::string& name) {
    for (const auto& h : request["headers"])
        if (h[0] == name) return h[1];
    return "<absent>";
}

TEST(ProbeStream, ThinkTagsSplitOverWrites) {
    FakeChat fake(
        json::array({sse_reply({text_write(content_event("abc</thi")), text_write(content_event("nk>def"), 20),
                                text_write("data: [DONE]\n\n", 20)})}));
    auto run = probe({"stream", "--base-url", fake.base_url(), "--model", "m", "--reasoning-format", "think_tags",
                      "--prompt", "hi"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, (Lines{
                           R"({"kind":"Reasoning","type":"PhaseStart"})",
                           R"({"kind":"Reasoning","text":"abc","type":"Delta"})",
                           R"({"kind":"Reasoning","type":"PhaseEnd"})",
                           R"({"kind":"Content","type":"PhaseStart"})",
                           R"({"kind":"Content","text":"def","type":"Delta"})",
                           R"({"kind":"Content","type":"PhaseEnd"})",
                           R"({"model":"m","type":"Done","usage":null})",
                       }));
}

TEST(ProbeStream, CharacterSplitAcrossWritesArrivesWhole) {
    // "€" is E2 82 AC: the first write ends after E2.
    std::string event = content_event(
        "price: \xE2\x82\xAC"
        "5");
    std::size_t cut = event.find("\xE2\x82\xAC") + 1;
    auto hex = [](const std::string& bytes) {
        static const char* digits = "0123456789abcdef";
        std::string out;
        for (unsigned char c : bytes) {
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
        return out;
    };
    FakeChat fake(json::array({sse_reply({hex_write(hex(event.substr(0, cut))), hex_write(hex(event.substr(cut)), 20),
                                          text_write("data: {\"choices\":[],\"usage\":{\"prompt_tokens\":2,"
                                                     "\"completion_tokens\":3,\"cost\":0.5}}\n\ndata: [DONE]\n\n")})}));
    auto run = probe({"stream", "--base-url", fake.base_url(), "--model", "m", "--prompt", "hi"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(
        run.out,
        (Lines{
            R"({"kind":"Content","type":"PhaseStart"})",
            "{\"kind\":\"Content\",\"text\":\"price: \xE2\x82\xAC"
            "5\",\"type\":\"Delta\"}",
            R"({"kind":"Content","type":"PhaseEnd"})",
            R"({"model":"m","type":"Done","usage":{"input_tokens":2,"output_tokens":3,"total_cost_usd":0.5,"total_tokens":5}})",
        }));
}

TEST(ProbeStream, ToolCallsInIndexOrderAndTheRequestAsSent) {
    auto fragment = [](int index, const std::string& id, const std::string& name, const std::string& args) {
        json f = {
            {"index", index}, {"id", id}, {"type", "function"}, {"function", {{"name", name}, {"arguments", args}}}};
        return "data: " + json{{"choices", {{{"delta", {{"tool_calls", {f}}}}}}}}.dump() + "\n\n";
    };
    FakeChat fake(json::array({sse_reply(
        {text_write(fragment(1, "call_b", "write", "{\"p\":")), text_write(fragment(0, "call_a", "read", "{}")),
         text_write(fragment(1, "call_b", "", "1}")), text_write("data: [DONE]\n\n")})}));
    auto run = probe({"stream", "--base-url", fake.base_url(), "--model", "vendor/model", "--api-key", "sk-e2e",
                      "--temperature", "0.7", "--max-tokens", "64", "--prompt", "use tools"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, (Lines{
                           R"({"arguments":"{}","id":"call_a","name":"read","type":"ToolCallReady"})",
                           R"({"arguments":"{\"p\":1}","id":"call_b","name":"write","type":"ToolCallReady"})",
                           R"({"model":"vendor/model","type":"Done","usage":null})",
                       }));

    auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["method"], "POST");
    EXPECT_EQ(requests[0]["path"], "/v1/chat/completions");
    EXPECT_EQ(from_hex(requests[0]["body_hex"]),
              R"({"max_tokens":64,"messages":[{"content":"use tools","role":"user"}],"model":"vendor/model",)"
              R"("stream":true,"stream_options":{"include_usage":true},"temperature":0.699999988079071})");
    EXPECT_EQ(header(requests[0], "Accept"), "text/event-stream");
    EXPECT_EQ(header(requests[0], "Authorization"), "Bearer sk-e2e");
    EXPECT_EQ(header(requests[0], "Content-Type"), "application/json");
}

TEST(ProbeStream, RefusedByStatus) {
    const std::string body = R"({"error":{"message":"rate limited"}})";
    FakeChat fake(
        json::array({json{{"status", 429}, {"headers", {{"Content-Type", "application/json"}}}, {"body", body}}}));
    auto run = probe({"stream", "--base-url", fake.base_url(), "--model", "m", "--prompt", "hi"});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, (Lines{json{{"message", body}, {"type", "Error"}}.dump()}));
    EXPECT_EQ(run.last_err_line(), "API error (429): " + body);
}

TEST(ProbeComplete, AnswerAndFailures) {
    FakeChat fake(json::array({
        json{{"status", 200},
             {"headers", {{"Content-Type", "application/json"}}},
             {"body",
              R"({"choices":[{"message":{"content":"hello","tool_calls":[{"id":"c","type":"function",)"
              R"("function":{"name":"n","arguments":"{}"}}]}}],"usage":{"prompt_tokens":1,"completion_tokens":1}})"}},
        json{{"status", 201}, {"headers", {{"Content-Type", "application/json"}}}, {"body", R"({"created":true})"}},
    }));
    auto tools = R"([{"type":"function","function":{"name":"n","description":"d","parameters":{}}}])";
    auto messages = R"([{"role":"system","content":"be brief"},{"role":"user","content":"hi"}])";
    auto ok =
        probe({"complete", "--base-url", fake.base_url(), "--model", "m", "--tools", tools, "--messages", messages});
    EXPECT_EQ(ok.code, 0) << ok.err;
    EXPECT_EQ(
        ok.out,
        Lines{
            R"({"content":"hello","model":"m","reasoning":null,"tool_calls":[{"function":{"arguments":"{}","name":"n"},"id":"c","type":"function"}],"usage":{"input_tokens":1,"output_tokens":1,"total_tokens":2}})"});

    auto refused = probe({"complete", "--base-url", fake.base_url(), "--model", "m", "--prompt", "again"});
    EXPECT_EQ(refused.code, 1);
    EXPECT_TRUE(refused.out.empty());
    EXPECT_EQ(refused.last_err_line(), R"(API error (201): {"created":true})");

    auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(
        from_hex(requests[0]["body_hex"]),
        R"({"messages":[{"content":"be brief","role":"system"},{"content":"hi","role":"user"}],"model":"m",)"
        R"("stream":false,"tools":[{"function":{"description":"d","name":"n","parameters":{}},"type":"function"}]})");
    EXPECT_EQ(header(requests[0], "Authorization"), "Bearer ");
}

TEST(ProbeComplete, KeyThatIsNotAHeaderValue) {
    // A key that is not a header value fails before anything is sent.
    auto run = probe(
        {"complete", "--base-url", "http://127.0.0.1:9/v1", "--model", "m", "--api-key", "sk\nx", "--prompt", "hi"});
    EXPECT_EQ(run.code, 1);
    EXPECT_TRUE(run.last_err_line().starts_with("HTTP request failed: ")) << run.err;
    EXPECT_EQ(run.err.find("sk\nx"), std::string::npos);
}

TEST(ProbeComplete, APasswordInTheBaseUrlIsNeverRepeated) {
    // Port 9 (discard) refuses on loopback: the transport error names the
    // host it tried, not the credentials written into the address.
    for (const char* command : {"complete", "stream"}) {
        auto run =
            probe({command, "--base-url", "http://ann:pw-secret-5@127.0.0.1:9/v1", "--model", "m", "--prompt", "hi"});
        EXPECT_EQ(run.code, 1) << command;
        EXPECT_NE(run.err.find("127.0.0.1:9/v1"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("pw-secret-5"), std::string::npos) << run.err;
        for (const auto& line : run.out) EXPECT_EQ(line.find("pw-secret-5"), std::string::npos) << line;
    }
}

TEST(ProbeComplete, AnEndpointQuotingTheKeyBackNeverRepeatsIt) {
    // An endpoint that refuses the key and quotes it: the failure (on
    // standard error and as the streamed Error event) shows "[key]".
    const std::string key = "sk-echoed-chat-key-0123456789";
    const std::string body = R"({"error":{"message":"Incorrect API key provided: )" + key + R"("}})";
    const json refusal{{"status", 401}, {"headers", {{"Content-Type", "application/json"}}}, {"body", body}};
    for (const char* command : {"complete", "stream"}) {
        SCOPED_TRACE(command);
        FakeChat fake(json::array({refusal}));
        auto run = probe({command, "--base-url", fake.base_url(), "--model", "m", "--api-key", key, "--prompt", "hi"});
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(run.last_err_line(), R"(API error (401): {"error":{"message":"Incorrect API key provided: [key]"}})");
        EXPECT_EQ(run.err.find(key), std::string::npos) << run.err;
        for (const auto& line : run.out) EXPECT_EQ(line.find(key), std::string::npos) << line;
    }
}

TEST(ProbeComplete, AnAnswerFarBeyondAnyCompletionIsRefusedUnread) {
    // 64 MiB of JSON: the client stops at 16 MiB instead of holding it all.
    FakeChat fake(json::array({json{{"status", 200},
                                    {"headers", {{"Content-Type", "application/json"}}},
                                    {"chunks", json::array({text_write(R"({"choices":[{"message":{"content":")"),
                                                            json{{"text", std::string(65536, 'x')}, {"repeat", 1024}},
                                                            text_write(R"("}}]})")})}}}));
    auto run = probe({"complete", "--base-url", fake.base_url(), "--model", "m", "--prompt", "hi"});
    EXPECT_EQ(run.code, 1);
    EXPECT_TRUE(run.out.empty());
    EXPECT_NE(run.last_err_line().find("answer too large: over 16777216 bytes"), std::string::npos)
        << run.last_err_line();
}

TEST(ProbeResolve, BuiltInModelNames) {
    struct Case {
        std::string name;
        std::string line;
    };
    const Case cases[] = {
        {"openrouter:gpt-4o-mini", R"({"model_id":"openai/gpt-4o-mini","provider":"openrouter"})"},
        {"openai/gpt-4o-mini", R"({"model_id":"openai/gpt-4o-mini","provider":"openrouter"})"},
        {"gpt-oss-120b", R"({"model_id":"gpt-oss-120b","provider":"cerebras"})"},
        {"glm-47", "null"},
    };
    for (const auto& c : cases) {
        auto run = probe({"resolve", c.name});
        EXPECT_EQ(run.code, 0);
        EXPECT_EQ(run.out, Lines{c.line}) << c.name;
        EXPECT_EQ(run.err, "") << "every built-in model loads";
    }
}

TEST(ProbeUsage, Dialects) {
    struct Case {
        std::string usage;
        std::string line;
    };
    const Case cases[] = {
        {R"({"prompt_tokens":4000000000,"completion_tokens":4000000000})",
         R"({"input_tokens":4000000000,"output_tokens":4000000000,"total_tokens":4294967295})"},
        {R"({"cost":" 0.0123 "})", R"({"input_tokens":0,"output_tokens":0,"total_tokens":0,"total_cost_usd":0.0123})"},
        {R"({"prompt_tokens":3.0,"completion_tokens":2})", R"({"input_tokens":0,"output_tokens":2,"total_tokens":2})"},
        {R"({"cost":-1,"cost_details":{"upstream_inference_cost":0.5}})",
         R"({"input_tokens":0,"output_tokens":0,"total_tokens":0,"total_cost_usd":0.5})"},
        {R"({"prompt_cache_hit_tokens":5,"prompt_tokens_details":{"cached_tokens":9},"completion_tokens_details":{"reasoning_tokens":1}})",
         R"({"input_tokens":0,"output_tokens":0,"total_tokens":0,"cache_read_input_tokens":5,"reasoning_tokens":1})"},
    };
    for (const auto& c : cases) {
        auto run = probe({"usage", c.usage});
        EXPECT_EQ(run.code, 0);
        EXPECT_EQ(run.out, Lines{c.line}) << c.usage;
    }
}

TEST(ProbeUsageErrors, ExitTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"chat"},
        {"stream", "--model", "m", "--prompt", "x"},
        {"stream", "--base-url", "http://127.0.0.1:9", "--prompt", "x"},
        {"stream", "--base-url", "http://127.0.0.1:9", "--model", "m"},
        {"stream", "--base-url", "http://127.0.0.1:9", "--model", "m", "--prompt", "x", "--messages", "[]"},
        {"complete", "--base-url", "http://127.0.0.1:9", "--model", "m", "--prompt", "x", "--temperature", "warm"},
        {"complete", "--base-url", "http://127.0.0.1:9", "--model", "m", "--prompt", "x", "--max-tokens", "-1"},
        {"complete", "--base-url", "http://127.0.0.1:9", "--model", "m", "--prompt", "x", "--reasoning-format", "tags"},
        {"complete", "--base-url", "http://127.0.0.1:9", "--model", "m", "--prompt", "x", "--tools", "{}"},
        {"complete", "--base-url", "http://127.0.0.1:9", "--model", "m", "--messages", R"([{"role":"robot"}])"},
        {"complete", "--base-url", "http://127.0.0.1:9", "--model", "m", "--prompt", "x", "--verbose"},
        {"complete", "--base-url", "http://127.0.0.1:9", "--model", "m", "--prompt"},
        {"usage", "{not json"},
        {"resolve"},
        {"resolve", "a", "b"},
    };
    for (const auto& args : cases) {
        auto run = probe(args);
        std::string shown;
        for (const auto& a : args) shown += a + " ";
        EXPECT_EQ(run.code, 2) << shown;
        EXPECT_TRUE(run.out.empty()) << shown;
        EXPECT_TRUE(run.err.starts_with("error: ")) << shown << run.err;
    }
}

}  // namespace
