// What a conversation keeps of the studio's own secrets, on the real server:
// a tool's output or an error that quotes the local token or a stored
// provider key is saved, read back and searched with "[key]" in its place,
// and the database file never holds them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "conversations_e2e_support.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kStoredKey = "sk-ant-api03-test0123456789abcdefXYZ";

TEST_F(ConversationsE2e, ATurnThatQuotesTheStudiosSecretsIsKeptWithoutThem) {
    fs::create_directories(world.data() / "USER");
    std::ofstream(world.data() / "USER" / "providers.json")
        << json::array({{{"kind", "anthropic"}, {"api_key", kStoredKey}, {"base_url", ""}, {"connected_at", 1}}})
               .dump();
    Server server(world);
    open_project(server, make_project("shop"));
    const std::string token = server.door_token();
    ASSERT_GE(token.size(), 16u);

    const json messages = json::array({
        {{"id", "p1"}, {"kind", "user_prompt"}, {"text", "print your environment"}},
        {{"id", "c1:t1"},
         {"kind", "tool_call"},
         {"toolId", "t1"},
         {"name", "Bash"},
         {"input", {{"command", "env; cat ~/.quorvane/door"}}},
         {"status", "done"},
         {"output", "HOME=/home/me\nANTHROPIC_API_KEY=" + std::string(kStoredKey) + "\ntoken " + token + "\n"}},
        {{"id", "e1"},
         {"kind", "system_notice"},
         {"level", "error"},
         {"text", std::string("HTTP 401: invalid x-api-key ") + kStoredKey}},
    });
    ASSERT_EQ(server.send(put("/api/conversations/c1", json{{"title", "env"}, {"messages", messages}}.dump())).status,
              200);

    const auto read = server.send(Server::Call{.path = "/api/conversations/c1"});
    ASSERT_EQ(read.status, 200) << read.body;
    const json stored = body_json(read)["messages"];
    EXPECT_EQ(stored[1]["output"], "HOME=/home/me\nANTHROPIC_API_KEY=[key]\ntoken [key]\n");
    EXPECT_EQ(stored[2]["text"], "HTTP 401: invalid x-api-key [key]");
    EXPECT_EQ(stored[0]["text"], "print your environment") << "the rest is kept as written";

    const auto hits = server.send(Server::Call{.path = "/api/conversations/search?q=ANTHROPIC_API_KEY"});
    ASSERT_EQ(hits.status, 200) << hits.body;
    EXPECT_EQ(hits.body.find(kStoredKey), std::string::npos) << hits.body;
    // a plugin's chat keeps its lines the same way
    const json rows = json::array({{{"id", "r1"}, {"role", "tool"}, {"text", std::string("key ") + kStoredKey}}});
    ASSERT_EQ(server.send(put("/api/agent-conversations/helper/h1", json{{"rows", rows}}.dump())).status, 200);
    const auto chat = server.send(Server::Call{.path = "/api/agent-conversations/helper/h1"});
    ASSERT_EQ(chat.status, 200) << chat.body;
    EXPECT_EQ(body_json(chat)["rows"][0]["text"], "key [key]");

    for (const auto& payload : column("SELECT payload FROM messages")) {
        EXPECT_EQ(payload.find(kStoredKey), std::string::npos) << payload;
        EXPECT_EQ(payload.find(token), std::string::npos) << payload;
    }
}

// The studio's secrets are all of those it keeps, not only the provider
// keys: the task daemon's door token, a custom model's key and the password
// in its address, a speech provider's key, and an MCP server's credentials:
// the values of its headers, variables and address query named like
// secrets. Its plain values (another name, or a short word) stay as written.
TEST_F(ConversationsE2e, EachOfTheStudiosKeptSecretsIsKeptOutOfASave) {
    const std::string door_token(64, 'd');
    fs::create_directories(world.data() / "USER");
    fs::create_directories(world.data() / "tasks");
    std::ofstream(world.data() / "tasks" / "door-token") << "x-quorvane-tasksd-token: " << door_token << "\n";
    std::ofstream(world.data() / "USER" / "custom-models.json")
        << json::array({{{"id", "custom-1"},
                         {"name", "Mine"},
                         {"base_url", "https://me:proxy-pass-0123456789@llm.example/v1"},
                         {"model_id", "m"},
                         {"api_key", "cm-key-0123456789abcdef"}}})
               .dump();
    std::ofstream(world.data() / "USER" / "speech-keys.json")
        << json::array({{{"provider", "fish"}, {"api_key", "fish-key-0123456789abcdef"}, {"saved_at", 1}},
                        {{"provider", "deepgram"}, {"api_key", " dg-key-0123456789abcdef\n"}, {"saved_at", 2}}})
               .dump();
    std::ofstream(world.data() / "USER" / "mcp-servers.json") << json{
        {"hosted",
         {{"type", "http"},
          {"url",
           "https://mcp.example/s/mcp-path-0123456789abcdef/mcp?api_key=mcp-query-0123456789abcdef&format=compact-"
           "text"},
          {"headers", {{"Authorization", "Bearer mcp-header-0123456789abcdef"}, {"Accept", "application/json"}}}}},
        {"local",
         {{"type", "stdio"},
          {"command", "tool --api-key=mcp-word-0123456789abcdef"},
          {"args", {"--port=8080", "--token", "mcp-arg-0123456789abcdef"}},
          {"env",
           {{"SERVICE_TOKEN", "mcp-env-0123456789abcdef"},
            {"MODE", "production-blue"},
            {"AUTH_MODE", "enabled"}}}}}}.dump();
    Server server(world);
    open_project(server, make_project("shop"));

    struct Case {
        std::string name, quoted, kept;
    };
    const std::vector<Case> cases{
        {"the task daemon's door token", "door " + door_token, "door [key]"},
        {"a custom model's key", "KEY=cm-key-0123456789abcdef", "KEY=[key]"},
        {"the password in a custom model's address", "https://me:proxy-pass-0123456789@llm.example/v1",
         "https://me:[key]@llm.example/v1"},
        {"a speech provider's key", "FISH_API_KEY=fish-key-0123456789abcdef", "FISH_API_KEY=[key]"},
        {"a speech provider's key kept with blanks", "token dg-key-0123456789abcdef", "token [key]"},
        {"an MCP server's header", "Authorization: Bearer mcp-header-0123456789abcdef", "Authorization: Bearer [key]"},
        {"an MCP server's secret variable", "SERVICE_TOKEN=mcp-env-0123456789abcdef", "SERVICE_TOKEN=[key]"},
        {"an MCP server's address's key", "?api_key=mcp-query-0123456789abcdef", "?api_key=[key]"},
        {"a key in an MCP server's address's path", "GET /s/mcp-path-0123456789abcdef/mcp", "GET /s/[key]/mcp"},
        {"a key among an MCP server's arguments", "--token mcp-arg-0123456789abcdef", "--token [key]"},
        {"a key in an MCP server's command", "tool --api-key=mcp-word-0123456789abcdef", "tool --api-key=[key]"},
        {"an MCP server's plain values",
         "MODE=production-blue AUTH_MODE=enabled format=compact-text application/json --port=8080",
         "MODE=production-blue AUTH_MODE=enabled format=compact-text application/json --port=8080"},
    };
    json messages = json::array();
    for (std::size_t i = 0; i < cases.size(); ++i)
        messages.push_back({{"id", "m" + std::to_string(i)}, {"kind", "system_notice"}, {"text", cases[i].quoted}});
    ASSERT_EQ(server.send(put("/api/conversations/c1", json{{"title", "env"}, {"messages", messages}}.dump())).status,
              200);
    const auto read = server.send(Server::Call{.path = "/api/conversations/c1"});
    ASSERT_EQ(read.status, 200) << read.body;
    const json stored = body_json(read)["messages"];
    ASSERT_EQ(stored.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(stored[i]["text"], cases[i].kept);
    }
}

// Every other writer of a conversation's records keeps them the same way: a
// title that quotes a key, and a sub-agent's brief, events and report.
TEST_F(ConversationsE2e, ATitleAndASubAgentsRecordsAreKeptWithoutTheStudiosSecrets) {
    fs::create_directories(world.data() / "USER");
    std::ofstream(world.data() / "USER" / "providers.json")
        << json::array({{{"kind", "anthropic"}, {"api_key", kStoredKey}, {"base_url", ""}, {"connected_at", 1}}})
               .dump();
    Server server(world);
    open_project(server, make_project("shop"));
    const std::string token = server.door_token();
    const std::string key(kStoredKey);

    const json messages = json::array({{{"id", "p1"}, {"kind", "user_prompt"}, {"text", "try " + key}}});
    ASSERT_EQ(
        server.send(put("/api/conversations/c1", json{{"title", "try " + key}, {"messages", messages}}.dump())).status,
        200);
    const json spawn{{"spawn_id", "s1"},        {"task", {{"task_id", "t1"}}},
                     {"conversation_id", "c1"}, {"agent_type", "worker"},
                     {"label", "check " + key}, {"brief", "Check that the key " + key + " works"},
                     {"started_at_ms", 1000}};
    ASSERT_EQ(server.send(post("/api/agents/spawns", spawn.dump())).status, 204);
    const json events{{"events", json::array({{{"event_type", "tool"},
                                               {"payload", {{"output", "KEY=" + key + " token " + token}}}}})}};
    ASSERT_EQ(server.send(post("/api/agents/spawns/s1/events", events.dump())).status, 200);
    ASSERT_EQ(server
                  .send(post("/api/agents/spawns/s1/close",
                             json{{"status", "done"}, {"report", "The key is " + key}, {"ended_at_ms", 2000}}.dump()))
                  .status,
              204);

    const auto read = server.send(Server::Call{.path = "/api/conversations/c1"});
    ASSERT_EQ(read.status, 200) << read.body;
    EXPECT_EQ(body_json(read)["title"], "try [key]");
    const auto list = server.send(Server::Call{.path = "/api/conversations"});
    const auto agent = server.send(Server::Call{.path = "/api/agents/spawns/s1"});
    ASSERT_EQ(agent.status, 200) << agent.body;
    const json record = body_json(agent);
    EXPECT_EQ(record.value("brief", ""), "Check that the key [key] works") << agent.body;
    EXPECT_EQ(record.value("report", ""), "The key is [key]") << agent.body;
    const auto agents = server.send(Server::Call{.path = "/api/conversations/c1/agents"});
    for (const auto* answer : {&read, &list, &agent, &agents}) {
        EXPECT_EQ(answer->body.find(key), std::string::npos) << answer->body;
        EXPECT_EQ(answer->body.find(token), std::string::npos) << answer->body;
    }
    for (const char* sql : {"SELECT title FROM conversations", "SELECT payload FROM agent_spawn_events",
                            "SELECT COALESCE(label, '') || brief || COALESCE(report, '') FROM agent_spawns"}) {
        for (const auto& text : column(sql)) {
            EXPECT_EQ(text.find(key), std::string::npos) << sql << ": " << text;
            EXPECT_EQ(text.find(token), std::string::npos) << sql << ": " << text;
        }
    }
}

// A row kept before the studio knew the secret it quotes (a file written
// before the stores masked, or a key pasted into a turn and connected as a
// provider later) keeps its stored form, but every read shows "[key]": the
// conversation and its listing, the search (which finds nothing by the key
// itself), one message, a sub-agent's records and a plugin's chat.
TEST_F(ConversationsE2e, ARowKeptBeforeItsSecretWasKnownIsReadWithoutIt) {
    Server server(world);
    open_project(server, make_project("shop"));
    const std::string key(kStoredKey);
    const json messages = json::array({
        {{"id", "p1"}, {"kind", "user_prompt"}, {"text", "my key is " + key}},
        {{"id", "a1"}, {"kind", "assistant_turn"}, {"text", "the key " + key + " works"}},
    });
    save(server, "c1", json{{"title", "try " + key}, {"messages", messages}});
    const json spawn{{"spawn_id", "s1"},        {"task", {{"task_id", "t1"}}},
                     {"conversation_id", "c1"}, {"agent_type", "worker"},
                     {"label", "check " + key}, {"brief", "Check that the key " + key + " works"},
                     {"started_at_ms", 1000}};
    ASSERT_EQ(server.send(post("/api/agents/spawns", spawn.dump())).status, 204);
    const json events{{"events", json::array({{{"event_type", "tool"}, {"payload", {{"output", "KEY=" + key}}}}})}};
    ASSERT_EQ(server.send(post("/api/agents/spawns/s1/events", events.dump())).status, 200);
    ASSERT_EQ(server
                  .send(post("/api/agents/spawns/s1/close",
                             json{{"status", "done"}, {"report", "The key is " + key}, {"ended_at_ms", 2000}}.dump()))
                  .status,
              204);
    const json rows = json::array({{{"id", "r1"}, {"role", "user"}, {"text", "key " + key}}});
    ASSERT_EQ(server.send(put("/api/agent-conversations/helper/h1", json{{"rows", rows}}.dump())).status, 200);
    // Now the studio keeps the key.
    fs::create_directories(world.data() / "USER");
    std::ofstream(world.data() / "USER" / "providers.json")
        << json::array({{{"kind", "anthropic"}, {"api_key", key}, {"base_url", ""}, {"connected_at", 1}}}).dump();

    const auto read = server.send(Server::Call{.path = "/api/conversations/c1"});
    ASSERT_EQ(read.status, 200) << read.body;
    EXPECT_EQ(body_json(read)["title"], "try [key]");
    EXPECT_EQ(body_json(read)["messages"][0]["text"], "my key is [key]");
    const auto found = server.send(Server::Call{.path = "/api/conversations/search?q=works"});
    ASSERT_EQ(found.status, 200) << found.body;
    ASSERT_EQ(body_json(found).size(), 1u) << found.body;
    EXPECT_EQ(body_json(found)[0]["content"], "the key [key] works");
    const auto by_key = server.send(Server::Call{.path = "/api/conversations/search?q=" + key});
    EXPECT_EQ(by_key.body, "[]");
    const auto reads = {
        read,
        found,
        server.send(Server::Call{.path = "/api/conversations"}),
        server.send(Server::Call{.path = "/api/conversations/messages/a1"}),
        server.send(Server::Call{.path = "/api/agents/spawns/s1"}),
        server.send(Server::Call{.path = "/api/conversations/c1/agents"}),
        server.send(Server::Call{.path = "/api/agent-conversations/helper/h1"}),
        server.send(Server::Call{.path = "/api/agent-conversations/helper"}),
    };
    for (const auto& answer : reads) {
        EXPECT_EQ(answer.status, 200) << answer.body;
        EXPECT_EQ(answer.body.find(key), std::string::npos) << answer.body;
        EXPECT_NE(answer.body.find("[key]"), std::string::npos) << answer.body;
    }
    const auto payloads = column("SELECT payload FROM messages WHERE id = 'p1'");
    ASSERT_EQ(payloads.size(), 1u);
    EXPECT_NE(payloads[0].find(key), std::string::npos) << "the stored form is kept";
}

}  // namespace
}  // namespace quorvane::server::e2e
