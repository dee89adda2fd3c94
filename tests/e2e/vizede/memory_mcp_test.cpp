// The daemon's memory-mcp mode from outside: JSON-RPC lines in, answers out
// on stdout only, the memory door played by a loopback fake.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/child_process.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/testing/fake_http_server.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace qt = quorvane::testing;

// Result of one finished run of the server. exit_code stays at -1 when the process could not be
// run or ended without an exit code, so a check against 0 fails in both cases. answers holds one
// parsed value per non-empty stdout line, in output order.
struct Served {
    int exit_code = -1;
    std::vector<json> answers;
    std::string err;
};

class MemoryMcpTest : public ::testing::Test {
protected:
    // The token is written with leading spaces and a trailing newline on purpose:
    // ListsAndCallsThroughTheMemoryDoor expects the header "Bearer tok-1", which holds only if the
    // server trims what it reads.
    void SetUp() override {
        std::filesystem::create_directories(home.path() / ".quorvane" / "tasks");
        std::ofstream(home.path() / ".quorvane" / "tasks" / "token") << "  tok-1\n";
        std::filesystem::create_directories(workdir());
    }

    std::filesystem::path workdir() const { return home.path() / "work"; }

    // Runs the binary once to its end: the caller's args go after the binary and the mode name,
    // and the whole input is handed over as stdin up front. Each call is a fresh process, so
    // nothing carries over between calls except the files under home and whatever the fake server
    // has recorded.
    Served serve(std::vector<std::string> args, const std::string& input, const std::string& api) {
        args.insert(args.begin(), {QV_VIZEDE_BIN, "memory-mcp"});
        quorvane::base::CommandOptions options;
        options.spawn.env["HOME"] = home.path().string();
        options.spawn.env["QUORVANE_RUN_API_URL"] = std::nullopt;
        options.spawn.env["QUORVANE_API_URL"] = api;
        options.stdin_data = input;
        options.timeout = 120s;
        auto ran = quorvane::base::run_command(args, options);
        EXPECT_TRUE(ran) << (ran ? "" : ran.error().message);
        // The empty Served makes the callers' size checks fail too; the EXPECT above has already
        // marked the test as failed, even where a caller expects a non-zero exit and no answers.
        if (!ran) return {};
        Served served{ran->status.code.value_or(-1), {}, ran->stderr_text};
        // json::parse throws on anything that is not JSON, so a log line that strays onto stdout
        // fails the test here. This is what enforces that stdout carries answers alone.
        for (auto line : quorvane::base::split_lines(ran->stdout_text))
            if (!line.empty()) served.answers.push_back(json::parse(line));
        return served;
    }

    // The tools a task's server lists, and its answer to a channel_post call made after.
    struct ListedThenPosted {
        std::vector<std::string> listed;
        json posted;
    };
    // Makes both requests in one process, so the list and the call see the same settings. The
    // checks are EXPECT and not ASSERT because gtest's ASSERT macros return without a value, which
    // a function returning a struct can't do.
    ListedThenPosted list_then_post(const std::string& api) {
        auto served = serve({"a1", "--no-memory", "--workdir", workdir().string()},
                            "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/list\"}\n"
                            "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":"
                            "\"channel_post\",\"arguments\":{\"text\":\"hi\"}}}\n",
                            api);
        EXPECT_EQ(served.exit_code, 0) << served.err;
        EXPECT_EQ(served.answers.size(), 2u) << served.err;
        ListedThenPosted out;
        // Guards the indexing below; the caller then compares against an empty list and a null
        // result.
        if (served.answers.size() != 2) return out;
        for (const auto& tool : served.answers[0]["result"]["tools"]) out.listed.push_back(tool["name"]);
        out.posted = served.answers[1]["result"];
        return out;
    }

    // The answer to a call of a channel tool the run does not offer.
    static json not_offered() {
        // Compared as a json value, so key order and spacing don't matter. A refused tool comes
        // back as a normal result with isError set, not as a JSON-RPC error.
        return json::parse(R"({"content":[{"text":"tool \"channel_post\" is not available in this run",)"
                           R"("type":"text"}],"isError":true})");
    }

    // gtest builds a new fixture for each test, so token, credentials and tool switches written
    // under it never reach another test.
    qt::TempDir home;
};

// A fake service whose user settings have Quorvane Memory on (localOnly false, memory true),
// and the account's credentials for it: what the channel tools need to be offered.
std::unique_ptr<qt::FakeHttpServer> memory_switched_on(const qt::TempDir& home) {
    auto fake = qt::FakeHttpServer::start();
    EXPECT_TRUE(fake);
    if (!fake) return nullptr;
    (*fake)->set_responder([](const qt::RecordedRequest& request) {
        // Every path but the settings gets a 404, the channel endpoints included. Tests can
        // therefore look at whether a post was sent, but not at a successful one.
        if (request.path == "/api/v1/user-settings")
            return qt::FakeReply::json(R"({"settings":{"localOnly":false,"quorvane_memory":true}})");
        return qt::FakeReply::text("no scripted reply", 404);
    });
    std::filesystem::create_directories(home.path() / ".quorvane" / "USER");
    // The file name carries the fake's port, for example credentials.local-40123.json for port
    // 40123, so it can be written only once the server has started.
    std::ofstream(home.path() / ".quorvane" / "USER" /
                  ("credentials.local-" + std::to_string((*fake)->port()) + ".json"))
        << R"({"token":"acct-1"})";
    // The move is needed because the pointer sits inside the start result and a unique_ptr can't
    // be copied out of it.
    return std::move(*fake);
}

TEST_F(MemoryMcpTest, AnswersRequestsInOrderAndOnlyThem) {
    auto service = memory_switched_on(home);
    ASSERT_TRUE(service);
    // Eight lines go in and three answers are due. The ping has no id, which makes it a
    // notification; the blank line, the plain text, the invalid UTF-8 and the array get no answer
    // either. None of them may stop the loop, and the request ending in CRLF must still be
    // understood.
    const std::string input =
        "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"protocolVersion\":\"2024-11-05\"}}\n"
        "{\"jsonrpc\":\"2.0\",\"method\":\"ping\"}\n"
        "   \n"
        "not json at all\n"
        "\xff\xfe{}\n"
        "[1,2]\n"
        "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/list\"}\r\n"
        "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"foo\"}\n";
    auto served = serve({"a1", "--no-memory", "--workdir", workdir().string()}, input, service->url());
    EXPECT_EQ(served.exit_code, 0) << served.err;
    ASSERT_EQ(served.answers.size(), 3u) << served.err;
    EXPECT_EQ(served.answers[0]["result"]["protocolVersion"], "2024-11-05");
    EXPECT_EQ(served.answers[0]["result"]["serverInfo"]["name"], "quorvane");
    std::vector<std::string> names;
    for (const auto& tool : served.answers[1]["result"]["tools"]) {
        names.push_back(tool["name"]);
        EXPECT_TRUE(tool["inputSchema"].is_object());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"channel_post", "channel_read"}));
    // Comparing text works because nlohmann::json keeps object keys sorted: error, id, jsonrpc.
    EXPECT_EQ(served.answers[2].dump(),
              R"({"error":{"code":-32601,"message":"method not found: foo"},"id":3,"jsonrpc":"2.0"})");
    EXPECT_NE(served.err.find("[memory-mcp] not JSON: not json at all"), std::string::npos);
}

// The channel tools belong to the memory library, which the studio's turns lose while the user's
// Quorvane Memory is off (Settings → Privacy): a task's agent loses them alike, and so it does
// when the user's settings cannot be read.
TEST_F(MemoryMcpTest, TheChannelToolsGoWithTheUsersMemorySwitch) {
    struct Case {
        const char* name;
        int status;
        const char* settings;
        std::vector<std::string> listed;
    };
    const Case cases[] = {
        {"memory off", 200, R"({"settings":{"localOnly":false,"quorvane_memory":false}})", {}},
        {"everything stays here", 200, R"({"settings":{"localOnly":true,"quorvane_memory":true}})", {}},
        {"settings unread", 500, R"({"detail":"down"})", {}},
        // last: its call of channel_post goes out
        {"on", 200, R"({"settings":{"localOnly":false,"quorvane_memory":true}})", {"channel_post", "channel_read"}},
    };
    auto service = memory_switched_on(home);
    ASSERT_TRUE(service);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the responder that memory_switched_on installed. Capturing c by reference is
        // fine, since it names an element of cases, which is declared before service and so
        // outlives it.
        service->set_responder([&c](const qt::RecordedRequest& request) {
            if (request.path == "/api/v1/user-settings") return qt::FakeReply::json(c.settings, c.status);
            return qt::FakeReply::text("no scripted reply", 404);
        });
        const auto served = list_then_post(service->url());
        EXPECT_EQ(served.listed, c.listed);
        if (!c.listed.empty()) continue;
        EXPECT_EQ(served.posted, not_offered());
        // requests() covers the fake's whole life, not just this case, so a channel request from
        // an earlier case would fail a later one. That is why the case that posts has to come
        // last.
        for (const auto& request : service->requests())
            EXPECT_EQ(request.path.find("/api/v1/channels"), std::string::npos) << "nothing is posted while off";
    }
}

// Settings → Tools → Native Tools holds for the channel tools this server offers a task's Claude
// Code or Codex as it does for the studio's turns: one switched off is neither listed nor run.
TEST_F(MemoryMcpTest, AChannelToolSwitchedOffIsNeitherListedNorRun) {
    struct Case {
        const char* name;
        const char* switches;
        std::vector<std::string> listed;
    };
    // The second case also names a tool this server does not list and leaves out "remembered"; the
    // third shows that being in "remembered" does not hide a tool.
    const Case cases[] = {
        {"post off", R"({"disabled":["channel_post"],"remembered":[]})", {"channel_read"}},
        {"both off", R"({"disabled":["channel_read","channel_post","edit_file"]})", {}},
        {"others off", R"({"disabled":["edit_file"],"remembered":["channel_post"]})", {"channel_post", "channel_read"}},
    };
    auto service = memory_switched_on(home);
    ASSERT_TRUE(service);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Opening the stream truncates the previous case's file, and the temporary closes at the
        // end of this statement, so the content is on disk before the server starts.
        std::ofstream(home.path() / ".quorvane" / "USER" / "agent-tools.json") << c.switches;
        // Marks where this case's requests begin. Only entries from this index on are checked, so
        // these cases, unlike those of the memory switch test, can stand in any order.
        const std::size_t before = service->requests().size();
        const auto served = list_then_post(service->url());
        EXPECT_EQ(served.listed, c.listed);
        if (std::ranges::find(c.listed, "channel_post") != c.listed.end()) continue;
        EXPECT_EQ(served.posted, not_offered());
        const auto seen = service->requests();
        for (std::size_t i = before; i < seen.size(); ++i)
            EXPECT_FALSE(seen[i].path.starts_with("/api/v1/channels")) << "posted to " << seen[i].path;
    }
}

TEST_F(MemoryMcpTest, ListsAndCallsThroughTheMemoryDoor) {
    auto door = qt::FakeHttpServer::start();
    ASSERT_TRUE(door);
    auto& fake = **door;
    fake.set_responder([](const qt::RecordedRequest& request) {
        if (request.method == "GET")
            return qt::FakeReply::json(
                R"({"tools":[{"name":"recall","description":"d","parameters":{"type":"object","properties":{}}},{"name":"bare"}]})");
        // Matches the third request: its name "../fails" arrives encoded as "..%2Ffails", which
        // still ends in "fails".
        if (request.path.ends_with("fails")) return qt::FakeReply::json(R"({"detail":"no such tool"})", 404);
        return qt::FakeReply::json(R"({"output":"remembered","is_error":false})");
    });
    const std::string input =
        "{\"jsonrpc\":\"2.0\",\"id\":\"l\",\"method\":\"tools/list\"}\n"
        "{\"jsonrpc\":\"2.0\",\"id\":4,\"method\":\"tools/call\",\"params\":{\"name\":\"recall\",\"arguments\":{\"q\":1}}}\n"
        "{\"jsonrpc\":\"2.0\",\"id\":5,\"method\":\"tools/call\",\"params\":{\"name\":\"../fails\"}}\n";
    auto served = serve({"a/1", "--task", "t1"}, input, fake.url());
    EXPECT_EQ(served.exit_code, 0) << served.err;
    ASSERT_EQ(served.answers.size(), 3u) << served.err;

    const json tools = served.answers[0]["result"]["tools"];
    ASSERT_EQ(tools.size(), 2u);
    // The door gave this tool only a name. The missing description becomes null and the missing
    // parameters become a bare object schema, so inputSchema is present even then.
    EXPECT_EQ(tools[1], json::parse(R"({"name":"bare","description":null,"inputSchema":{"type":"object"}})"));
    EXPECT_EQ(served.answers[1]["result"],
              json::parse(R"({"content":[{"text":"remembered","type":"text"}],"isError":false})"));
    // The door's 404 reaches the client as a tool result whose text includes the door's detail.
    EXPECT_EQ(served.answers[2]["result"]["isError"], true);
    EXPECT_NE(served.answers[2]["result"]["content"][0]["text"].get<std::string>().find("no such tool"),
              std::string::npos);

    const auto requests = fake.requests();
    // One GET for the list and one POST per call: a call does not fetch the list again, and
    // "../fails" is passed on although the door never listed it.
    ASSERT_EQ(requests.size(), 3u);
    // The agent id and the tool name stay one path segment each.
    EXPECT_EQ(requests[0].path, "/api/v1/memory/agents/a%2F1/tools");
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].path, "/api/v1/memory/agents/a%2F1/tools/recall");
    // The client's "arguments" object is sent on under the key "args".
    EXPECT_EQ(json::parse(requests[1].body), json::parse(R"({"args":{"q":1}})"));
    EXPECT_EQ(requests[1].headers.get("Authorization").value_or(""), "Bearer tok-1");
    // Only the slash is encoded and the dots stay, so the name can't climb to a parent path.
    EXPECT_EQ(requests[2].path, "/api/v1/memory/agents/a%2F1/tools/..%2Ffails");
}

TEST_F(MemoryMcpTest, WithoutMemoryOrTokenNothingIsServed) {
    // No fake service is started and no credentials are written here, so neither memory nor
    // channel tools are offered. The list is then an empty result rather than an error.
    auto served = serve({"a1", "--no-memory"},
                        "{\"id\":1,\"method\":\"tools/list\"}\n"
                        "{\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":\"recall\"}}\n",
                        "http://127.0.0.1:9");
    ASSERT_EQ(served.answers.size(), 2u) << served.err;
    EXPECT_EQ(served.answers[0]["result"], json::parse(R"({"tools":[]})"));
    EXPECT_EQ(
        served.answers[1]["result"],
        json::parse(
            R"({"content":[{"text":"tool \"recall\" is not available in this run","type":"text"}],"isError":true})"));

    // The token is needed even with --no-memory: the same arguments served answers a moment ago,
    // and now the process must exit with a failure before answering the ping.
    std::filesystem::remove(home.path() / ".quorvane" / "tasks" / "token");
    auto refused = serve({"a1", "--no-memory"}, "{\"id\":1,\"method\":\"ping\"}\n", "http://127.0.0.1:9");
    EXPECT_NE(refused.exit_code, 0);
    EXPECT_TRUE(refused.answers.empty());
}

}  // namespace
