// quorvane_bridge_run from the outside: bindings, the chat route's refusals,
// the runner request line, and the streamed and collected bodies of calls
// answered by the fake agent runner.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/child_process.hpp"
#include "quorvane/testing/fake_runner.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quorvane::testing::FakeRunner;
using quorvane::testing::TempDir;

struct Ran {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// The frames of an event-stream body ("data: x\n\n" each), without "data: ".
std::vector<std::string> frames_of(const std::string& body) {
    std::vector<std::string> frames;
    for (std::size_t at = 0; at < body.size();) {
        const auto end = body.find("\n\n", at);
        if (end == std::string::npos) break;
        std::string frame = body.substr(at, end - at);
        if (frame.starts_with("data: ")) frame.erase(0, 6);
        frames.push_back(frame);
        at = end + 2;
    }
    return frames;
}

class BridgeRun : public ::testing::Test {
protected:
    Ran run(std::vector<std::string> args, std::optional<std::string> token = "per-boot-token") {
        args.insert(args.begin(), QV_BRIDGE_RUN_BIN);
        quorvane::base::CommandOptions options;
        options.spawn.env["HOME"] = temp.path().string();
        options.spawn.env["QUORVANE_NODE"] = "python3";
        options.spawn.env["QUORVANE_SDK_RUNNER"] = runner.script().string();
        options.spawn.env["QUORVANE_LOCAL_TOKEN"] = token;
        options.timeout = std::chrono::seconds(60);
        auto ran = quorvane::base::run_command(args, options);
        EXPECT_TRUE(ran) << (ran ? "" : ran.error().message);
        if (!ran) return {};
        return {ran->status.code.value_or(-1), ran->stdout_text, ran->stderr_text};
    }
    Ran call(const json& request, const std::string& mode) {
        runner.set_mode(mode);
        return run({"call", "--request", request.dump()});
    }
    void write_switches(const std::string& text) {
        fs::create_directories(temp.path() / ".quorvane" / "USER");
        std::ofstream(temp.path() / ".quorvane" / "USER" / "cli-providers.json") << text;
    }

    TempDir temp;
    FakeRunner runner{QV_FIXTURES_DIR, temp.path() / "runner"};
};

TEST_F(BridgeRun, BindingGivesTheTargetWithTheLocalTokenAndRefusesWithoutOne) {
    auto bound = run({"binding", "--model", "claude_code: x", "--base-url", "http://127.0.0.1:4000//"});
    EXPECT_EQ(bound.exit_code, 0);
    EXPECT_EQ(
        bound.out,
        R"({"base_url":"http://127.0.0.1:4000/api/bridge/v1","api_key":"per-boot-token","model_id":"claude_code/x"})"
        "\n");

    auto acp = run({"binding", "--model", "acp: codex :gpt-5/mini", "--base-url", "http://h"});
    EXPECT_EQ(json::parse(acp.out)["model_id"], "acp:codex/gpt-5/mini");

    auto not_bridge = run({"binding", "--model", "openrouter/x", "--base-url", "http://h"});
    EXPECT_EQ(not_bridge.exit_code, 1);
    EXPECT_EQ(not_bridge.err, "openrouter/x is not a bridge model\n");

    // The placeholder key is never handed out.
    auto no_token = run({"binding", "--model", "x", "--base-url", "http://h"}, std::nullopt);
    EXPECT_EQ(no_token.exit_code, 1);
    EXPECT_EQ(no_token.out, "");
    EXPECT_NE(no_token.err.find("QUORVANE_LOCAL_TOKEN"), std::string::npos);
}

TEST_F(BridgeRun, PrintRequestShowsTheSortedRunnerLine) {
    const json request{{"model", "sonnet"},
                       {"messages",
                        {{{"role", "system"}, {"content", "Be brief."}},
                         {{"role", "user"}, {"content", "first"}},
                         {{"role", "user"},
                          {"content",
                           {{{"type", "text"}, {"text", "second"}},
                            {{"type", "image_url"}, {"image_url", {{"url", "data:image/png;base64,AAAA"}}}}}}}}}};
    auto ran = run({"call", "--request", request.dump(), "--print-request"});
    EXPECT_EQ(ran.exit_code, 0);
    EXPECT_EQ(
        ran.out,
        R"({"images":[{"data":"AAAA","mime_type":"image/png"}],"mode":"ask","model":"sonnet",)"
        R"("prompt":"User: first\n\nUser: second [picture 1]","provider":"claude_code","system_prompt":"Be brief."})"
        "\n");
    EXPECT_TRUE(runner.records().empty());  // nothing was started
}

TEST_F(BridgeRun, RefusalsPrintTheBridgeErrorObjectWithoutStartingARunner) {
    write_switches(R"({"acp:codex": false})");
    const std::string long_url = "https://example.com/" + std::string(100, 'p');
    struct Case {
        json request;
        std::string message;
    } cases[] = {
        {{{"model", "gpt-4o/mini"}},
         "unknown bridge model \"gpt-4o/mini\" \u2014 expected claude_code/<model> or acp:<agent>/<model>"},
        {{{"model", "acp:codex/gpt-5"}}, "acp:codex is switched off (Settings \u2192 Providers)"},
        {{{"model", "acp:other/gpt-5"}}, "acp:other is switched off (Settings \u2192 Providers)"},
        {{{"model", "x"},
          {"messages",
           {{{"role", "user"}, {"content", {{{"type", "image_url"}, {"image_url", {{"url", long_url}}}}}}}}}},
         "the model bridge takes pictures inline as base64 data: URLs, not " + long_url.substr(0, 60) + "\u2026"},
    };
    for (const auto& c : cases) {
        auto ran = call(c.request, "bridge-answer");
        EXPECT_EQ(ran.exit_code, 1) << c.request;
        const json expected{{"error", {{"code", "bridge_error"}, {"message", c.message}, {"type", "server_error"}}}};
        EXPECT_EQ(ran.out, expected.dump() + "\n");
    }
    write_switches(R"({"claude_code": false})");
    EXPECT_NE(call({{"model", "x"}}, "bridge-answer").out.find("claude_code is switched off"), std::string::npos);
    EXPECT_TRUE(runner.records().empty());
}

TEST_F(BridgeRun, StreamedCallsEndWithDoneAndCarryEitherStopOrErrors) {
    const json request{{"model", "x"}, {"stream", true}, {"messages", {{{"role", "user"}, {"content", "hello"}}}}};

    // A runner that breaks off: the delta (with the role), the stopped-early error, the end.
    auto broken = call(request, "bridge-no-end");
    EXPECT_EQ(broken.exit_code, 0);
    auto frames = frames_of(broken.out);
    ASSERT_EQ(frames.size(), 3u) << broken.out;
    const json delta = json::parse(frames[0]);
    EXPECT_EQ(delta["object"], "chat.completion.chunk");
    EXPECT_EQ(delta["model"], "claude_code/x");
    EXPECT_EQ(delta["choices"][0]["delta"], (json{{"content", "partial"}, {"role", "assistant"}}));
    EXPECT_TRUE(delta["choices"][0]["finish_reason"].is_null());
    EXPECT_EQ(json::parse(frames[1])["error"]["message"],
              "The model runner stopped before it finished; the answer above is incomplete.");
    EXPECT_EQ(frames[2], "[DONE]");
    EXPECT_EQ(runner.last()["stdin"],
              R"({"mode":"ask","model":"x","prompt":"hello","provider":"claude_code","system_prompt":null})");

    // A runner that reports an error and completes: no "stop" chunk.
    auto failed = call(request, "bridge-error");
    frames = frames_of(failed.out);
    ASSERT_EQ(frames.size(), 2u) << failed.out;
    EXPECT_EQ(json::parse(frames[0]),
              (json{{"error", {{"code", "bridge_error"}, {"message", "boom"}, {"type", "server_error"}}}}));
    EXPECT_EQ(frames[1], "[DONE]");

    // A clean run: role only on the first delta, the final chunk with the usage.
    auto clean = call(request, "bridge-reasoning");
    frames = frames_of(clean.out);
    ASSERT_EQ(frames.size(), 4u) << clean.out;
    const json first = json::parse(frames[0]), second = json::parse(frames[1]), last = json::parse(frames[2]);
    EXPECT_EQ(first["choices"][0]["delta"], (json{{"reasoning_content", "think"}, {"role", "assistant"}}));
    EXPECT_EQ(second["choices"][0]["delta"], (json{{"content", "said"}}));
    EXPECT_EQ(last["choices"][0]["finish_reason"], "stop");
    EXPECT_EQ(last["choices"][0]["delta"], json::object());
    EXPECT_EQ(first["id"], last["id"]);
    EXPECT_EQ(frames[3], "[DONE]");
}

TEST_F(BridgeRun, CollectedCallsAnswerTheWholeReplyOrTheErrorObject) {
    const json request{{"model", "claude_code:x"}, {"messages", {{{"role", "user"}, {"content", "hello"}}}}};

    auto answered = call(request, "bridge-answer");
    EXPECT_EQ(answered.exit_code, 0);
    const json reply = json::parse(answered.out);
    EXPECT_EQ(reply["object"], "chat.completion");
    EXPECT_EQ(reply["choices"][0]["message"], (json{{"content", "hi"}, {"role", "assistant"}}));
    EXPECT_EQ(reply["choices"][0]["finish_reason"], "stop");
    EXPECT_EQ(reply["usage"], (json{{"completion_tokens", 5}, {"prompt_tokens", 10}, {"total_tokens", 15}}));
    EXPECT_FALSE(reply.contains("bridge_error"));

    auto again = call(request, "bridge-answer");
    EXPECT_NE(json::parse(again.out)["id"], reply["id"]);  // ids never repeat, even within one second

    // Text, then the runner broke off: 200 with the text and `bridge_error`.
    auto broken = call(request, "bridge-no-end");
    EXPECT_EQ(broken.exit_code, 0);
    EXPECT_EQ(json::parse(broken.out)["bridge_error"],
              "The model runner stopped before it finished; the answer above is incomplete.");
    // No text and an error: the error object.
    auto failed = call(request, "bridge-error");
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_EQ(failed.out, R"({"error":{"code":"bridge_error","message":"boom","type":"server_error"}})"
                          "\n");
}

TEST_F(BridgeRun, ARunnerThatLingersAfterItsEndIsStoppedAndReaped) {
    auto ran = call({{"model", "x"}}, "bridge-linger");
    EXPECT_EQ(ran.exit_code, 0);
    EXPECT_EQ(json::parse(ran.out)["choices"][0]["message"]["content"], "hi");
    const int pid = runner.last()["pid"].get<int>();
    EXPECT_NE(::kill(pid, 0), 0);  // gone, not left running
}

}  // namespace
