// The MCP server list and host through the real server: saving and checking
// the list, a stdio and an HTTP fixture server (both python3), their tools
// under prefixed names, calls, header passing, the status of bad entries and
// a server that stops reading its input.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <tuple>

#include <nlohmann/json.hpp>

#include "quorvane/base/child_process.hpp"
#include "quorvane/testing/fake_http_server.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "quorvane/testing/wait_until.hpp"
#include "support.hpp"

namespace quorvane::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

const std::string kToken(48, 'm');
const std::string kFixture = std::string(QV_FIXTURES_DIR) + "/mcp/mcp_fixture.py";

class McpRoutes : public ::testing::Test {
protected:
    server::e2e::World world;
    std::optional<server::e2e::Server> server;
    std::optional<base::ChildProcess> http_fixture;
    fs::path stdio_log = world.home() / "stdio.log";
    fs::path http_log = world.home() / "http.log";
    std::uint16_t http_port = 0;

    void SetUp() override {
        auto env = world.env(kToken);
        env["QUORVANE_LOG"] = "error,quorvane_server::slow_requests=info";  // refusals are logged at info
        server.emplace(world.home(), env);
        const fs::path portfile = world.home() / "http.port";
        base::SpawnOptions options;
        options.env["MCP_FIXTURE_LOG"] = http_log.string();
        options.stdout_mode = options.stderr_mode = base::Stdio::Null;
        auto child = base::ChildProcess::spawn({"python3", kFixture, "--http", portfile.string()}, options);
        ASSERT_TRUE(child) << child.error().message;
        http_fixture.emplace(std::move(*child));
        ASSERT_TRUE(testing::wait_until([&] { return fs::exists(portfile); }, 20s));
        std::ifstream in(portfile);
        in >> http_port;
    }

    net::ClientResponse call(const std::string& method, const std::string& path, std::optional<Json> body = {}) {
        server::e2e::Server::Call c{.method = method, .path = path};
        if (body) {
            c.headers = {{"Content-Type", "application/json"}};
            c.body = body->dump();
        }
        return server->send(c);
    }
    Json json_of(const net::ClientResponse& response) { return Json::parse(response.body); }
    std::vector<Json> log_lines(const fs::path& path) {
        std::vector<Json> out;
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
        return out;
    }
    // A call of fx's tool "stall", under way, and the pid of the fx that hangs
    // in it as fx's log (`log`) tells; 0 when it did not say so in 20 s.
    std::pair<std::future<net::ClientResponse>, pid_t> stall_fx(const fs::path& log) {
        auto stalled = std::async(std::launch::async, [this] {
            return call("POST", "/api/mcp/call", Json{{"name", "mcp__fx__stall"}});
        });
        pid_t hung = 0;
        (void)testing::wait_until(
            [&] {
                for (const auto& line : log_lines(log))
                    if (line["event"] == "stall") hung = line["pid"].get<pid_t>();
                return hung != 0;
            },
            20s);
        return {std::move(stalled), hung};
    }
};

TEST_F(McpRoutes, SavedListIsCheckedAndWrittenPrivately) {
    struct Case {
        Json body;
        std::string detail;
    };
    const std::vector<Case> refused = {
        {Json::array(), "config must be a JSON object"},
        {Json{{"b", 1}, {"A", Json::object()}}, "'A': name must be lowercase letters, digits, _ or - (1-64 chars)"},
        {Json{{"a", 1}}, "'a': entry must be an object"},
        {Json{{"a", Json::object()}}, "'a': type must be http, sse or stdio (got '')"},
        {Json{{"a", {{"type", "HTTP"}, {"url", "http://x"}}}}, "'a': type must be http, sse or stdio (got 'HTTP')"},
        {Json{{"a", {{"type", "sse"}, {"url", "  "}}}}, "'a': sse transport requires a url"},
        {Json{{"a", {{"type", "stdio"}, {"command", 3}}}}, "'a': stdio transport requires a command"},
    };
    for (const auto& c : refused) {
        auto answer = call("PUT", "/api/mcp-servers", c.body);
        EXPECT_EQ(answer.status, 422) << c.body;
        EXPECT_EQ(answer.body, Json({{"detail", c.detail}}).dump()) << c.body;
    }
    const Json list = {{"x", {{"type", "stdio"}, {"command", "c"}, {"note", 1}, {"enabled", false}, {"args", {"a"}}}}};
    auto saved = call("PUT", "/api/mcp-servers", list);
    ASSERT_EQ(saved.status, 200) << saved.body;
    EXPECT_EQ(saved.body, R"({"ok":true})");
    const fs::path file = world.data() / "USER" / "mcp-servers.json";
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, list.dump(2) + "\n");
    EXPECT_LT(text.find("\"args\""), text.find("\"type\""));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(json_of(call("GET", "/api/mcp-servers")), list);

    std::ofstream(file) << "not json";
    EXPECT_EQ(call("GET", "/api/mcp-servers").body, "{}");
    EXPECT_TRUE(fs::exists(file.string() + ".damaged"));
}

TEST_F(McpRoutes, TheListGoesToThePageWithItsCredentialsMaskedAndASaveOfAMaskKeepsTheCredential) {
    struct Credential {
        Json::json_pointer at;
        std::string stored;
        std::string masked;
    };
    const std::vector<Credential> credentials = {
        {Json::json_pointer("/fx/env/API_TOKEN"), "tok-0123456789abcdef", "tok-0\u2026cdef"},
        {Json::json_pointer("/fx/env/PADDED_KEY"), "  padded-0123456789  ", "  pad\u202689  "},
        {Json::json_pointer("/web/headers/Authorization"), "Bearer hdr-0123456789abcdef", "Beare\u2026cdef"},
        {Json::json_pointer("/web/url"),
         "http://me:pw-0123456789xyz@127.0.0.1:9/mcp?api_key=qk-0123456789abcd&session=q",
         "http://me:pw-01\u20269xyz@127.0.0.1:9/mcp?api_key=qk-01\u2026abcd&session=q"},
        // a hosted server's key as a segment of its address's path
        {Json::json_pointer("/hosted/url"), "https://127.0.0.1:9/s/sk-live-0123456789secret/mcp/",
         "https://127.0.0.1:9/s/sk-li\u2026cret/mcp/"},
        // a program's key among its arguments, or in a command line pasted whole
        {Json::json_pointer("/prog/args/2"), "k9Zr2LqT7vXw4NpB", "k9Zr2\u20264NpB"},
        {Json::json_pointer("/prog/args/3"), "--token=tk-51HbQe8Rw3Zy6UoA", "--token=tk-51\u20266UoA"},
        {Json::json_pointer("/prog/command"), "npx  --api-key=sk-pasted-8Jq3Wv5Xn1Tz7Kc2 -y",
         "npx  --api-key=sk-pa\u20267Kc2 -y"},
    };
    Json list = {{"fx", {{"type", "stdio"}, {"command", "c"}, {"env", {{"MODE", "plain-mode"}}}}},
                 {"web", {{"type", "http"}, {"headers", {{"Accept", "application/json"}}}}},
                 {"hosted", {{"type", "http"}}},
                 {"prog", {{"type", "stdio"}, {"args", {"@acme/mcp-server", "--key", "", "", "--port=8080"}}}}};
    for (const auto& c : credentials) list[c.at] = c.stored;
    ASSERT_EQ(call("PUT", "/api/mcp-servers", list).status, 200);
    const fs::path file = world.data() / "USER" / "mcp-servers.json";
    const std::string stored_text = testing::read_file(file);
    ASSERT_EQ(stored_text, list.dump(2) + "\n");

    const auto read = call("GET", "/api/mcp-servers");
    ASSERT_EQ(read.status, 200) << read.body;
    Json shown = json_of(read);
    for (const auto& c : credentials) {
        EXPECT_EQ(shown[c.at], c.masked) << c.at;
        EXPECT_EQ(read.body.find(c.stored), std::string::npos) << c.at;
    }
    EXPECT_EQ(shown["fx"]["env"]["MODE"], "plain-mode");
    EXPECT_EQ(shown["web"]["headers"]["Accept"], "application/json");
    EXPECT_EQ(shown["prog"]["args"][4], "--port=8080");

    // the list saved as it was read: every credential kept, the file byte for byte
    ASSERT_EQ(call("PUT", "/api/mcp-servers", shown).status, 200);
    EXPECT_EQ(testing::read_file(file), stored_text);

    // one credential typed anew, a plain value changed, a mask sent trimmed (as the page's
    // editor trims every value): the others kept
    shown["fx"]["env"]["API_TOKEN"] = "tok-typed-anew-0123456789";
    shown["fx"]["env"]["MODE"] = "other-mode";
    shown["fx"]["env"]["PADDED_KEY"] = "pad\u202689";
    ASSERT_EQ(call("PUT", "/api/mcp-servers", shown).status, 200);
    Json expected = list;
    expected["fx"]["env"]["API_TOKEN"] = "tok-typed-anew-0123456789";
    expected["fx"]["env"]["MODE"] = "other-mode";
    EXPECT_EQ(testing::read_file(file), expected.dump(2) + "\n");
}

TEST_F(McpRoutes, AMaskLeftInPlaceUnderANewNameKeepsItsCredentialOrIsRefused) {
    const Json list = {
        {"fx", {{"type", "stdio"}, {"command", "c"}, {"env", {{"API_TOKEN", "tok-0123456789abcdef"}, {"MODE", "m"}}}}},
        {"web",
         {{"type", "http"},
          {"url", "http://me:pw-0123456789xyz@127.0.0.1:9/mcp?api_key=qk-0123456789abcd&session=q"},
          {"headers", {{"Authorization", "Bearer hdr-0123456789abcdef"}}}}},
        {"hosted", {{"type", "http"}, {"url", "https://127.0.0.1:9/s/sk-live-0123456789secret/mcp"}}},
        {"prog",
         {{"type", "stdio"},
          {"command", "npx --api-key=sk-pasted-8Jq3Wv5Xn1Tz7Kc2"},
          {"args", {"--token=tk-51HbQe8Rw3Zy6UoA"}}}},
        // two keys of one server whose masks are alike
        {"twin",
         {{"type", "stdio"}, {"command", "c"}, {"env", {{"A_KEY", "sk-01AAAAAA9876"}, {"B_KEY", "sk-01BBBBBB9876"}}}}},
    };
    // Each edit is made alike to the list as the page was given it and to the
    // stored one: what the save must write is the stored list so edited.
    using Edit = std::function<void(Json&)>;
    const auto rename = [](std::string at, std::string from, std::string to) -> Edit {
        return [=](Json& l) {
            Json& parent = at.empty() ? l : l[Json::json_pointer(at)];
            parent[to] = parent[from];
            parent.erase(from);
        };
    };
    const auto edit_text = [](std::string at, std::string from, std::string to) -> Edit {
        return [=](Json& l) {
            std::string text = l[Json::json_pointer(at)];
            text.replace(text.find(from), from.size(), to);
            l[Json::json_pointer(at)] = text;
        };
    };
    struct Case {
        std::string what;
        Edit edit;
        std::string refusal = {};  // the 400's sentence, when the save is refused
    };
    const std::vector<Case> cases = {
        {"a variable renamed", rename("/fx/env", "API_TOKEN", "SERVICE_TOKEN")},
        {"a variable renamed to a plain name", rename("/fx/env", "API_TOKEN", "UPSTREAM")},
        {"a header renamed", rename("/web/headers", "Authorization", "X-Authorization")},
        {"a query value renamed", edit_text("/web/url", "api_key=", "apikey=")},
        {"the address's path edited", edit_text("/web/url", "/mcp?", "/v2/mcp?")},
        {"the address's host edited", edit_text("/web/url", "127.0.0.1:9", "localhost:9")},
        {"the path edited around a key in it", edit_text("/hosted/url", "/mcp", "/sse")},
        {"an argument renamed", edit_text("/prog/args/0", "--token=", "--api-token=")},
        {"the program of a command line changed", edit_text("/prog/command", "npx ", "bunx -y ")},
        {"the server renamed", rename("", "web", "web-renamed")},
        {"the server copied", [](Json& l) { l["fx-copy"] = l["fx"]; }},
        {"a key renamed whose mask is another key's too", rename("/twin/env", "A_KEY", "C_KEY"),
         "'twin': the environment variable 'C_KEY' holds a masked value (sk-01\u20269876) that stands for more "
         "than one stored credential; type it again."},
    };
    const fs::path file = world.data() / "USER" / "mcp-servers.json";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(call("PUT", "/api/mcp-servers", list).status, 200);
        Json shown = json_of(call("GET", "/api/mcp-servers"));
        c.edit(shown);
        const auto saved = call("PUT", "/api/mcp-servers", shown);
        if (!c.refusal.empty()) {
            EXPECT_EQ(saved.status, 400);
            EXPECT_EQ(json_of(saved)["detail"], c.refusal) << saved.body;
            EXPECT_EQ(testing::read_file(file), list.dump(2) + "\n");
            continue;
        }
        Json expected = list;
        c.edit(expected);
        EXPECT_EQ(saved.status, 200) << saved.body;
        EXPECT_EQ(testing::read_file(file), expected.dump(2) + "\n");
    }
}

TEST_F(McpRoutes, StdioAndHttpServersListToolsAnswerCallsAndReportState) {
    const Json list = {
        {"fx",
         {{"type", "stdio"},
          {"command", "python3"},
          {"args", {kFixture}},
          {"env", {{"MCP_FIXTURE_LOG", stdio_log.string()}, {"FIXTURE_EXTRA", "set"}}}}},
        {"web",
         {{"type", "http"},
          {"url", "http://127.0.0.1:" + std::to_string(http_port) + "/mcp"},
          {"headers", {{"X-Probe", "yes"}}}}},
        {"off", {{"type", "stdio"}, {"command", "no-such-program"}, {"enabled", false}}},
    };
    ASSERT_EQ(call("PUT", "/api/mcp-servers", list).status, 200);

    auto tools = call("GET", "/api/mcp/tools");
    ASSERT_EQ(tools.status, 200) << tools.body;
    Json listed = json_of(tools);
    ASSERT_TRUE(listed.contains("errors") && listed.contains("tools")) << tools.body;
    EXPECT_EQ(listed["errors"], Json::object());
    std::map<std::string, Json> by_name;
    for (const auto& tool : listed["tools"]) by_name[tool["name"]] = tool;
    ASSERT_TRUE(by_name.contains("mcp__fx__echo")) << listed;
    EXPECT_TRUE(by_name.contains("mcp__fx__add"));  // the second page
    EXPECT_TRUE(by_name.contains("mcp__web__echo"));
    Json echo = by_name["mcp__fx__echo"];
    EXPECT_EQ(echo["description"], "Echoes its arguments");
    EXPECT_EQ(echo["input_schema"]["type"], "object");
    EXPECT_EQ(echo["server"], "fx");
    EXPECT_FALSE(echo.contains("title"));
    EXPECT_EQ(by_name["mcp__fx__add"]["description"], "");

    auto called = call("POST", "/api/mcp/call", Json{{"server", "fx"}, {"tool", "echo"}, {"arguments", {{"a", 1}}}});
    ASSERT_EQ(called.status, 200) << called.body;
    EXPECT_EQ(json_of(called),
              Json({{"content", {{{"type", "text"}, {"text", R"({"arguments": {"a": 1}, "tool": "echo"})"}}}},
                    {"isError", false}}));
    auto by_prefix = call("POST", "/api/mcp/call", Json{{"name", "mcp__web__add"}});
    ASSERT_EQ(by_prefix.status, 200) << by_prefix.body;
    EXPECT_EQ(json_of(by_prefix)["isError"], true);

    const std::vector<std::pair<Json, std::pair<int, std::string>>> refusals = {
        {Json{{"server", "fx"}}, {422, "pass {server, tool} or {name}"}},
        {Json{{"name", "MCP__fx__echo"}}, {404, "no configured server matches 'MCP__fx__echo'"}},
        {Json{{"server", "off"}, {"tool", "t"}}, {502, "server 'off' is disabled"}},
        {Json{{"server", "nope"}, {"tool", "t"}}, {502, "unknown MCP server 'nope'"}},
    };
    for (const auto& [body, expected] : refusals) {
        auto answer = call("POST", "/api/mcp/call", body);
        EXPECT_EQ(answer.status, expected.first) << body;
        EXPECT_EQ(json_of(answer), Json({{"detail", expected.second}})) << body;
    }
    // The server log says why, as for every refused or failed route.
    const fs::path server_log = world.data() / "logs" / "server.log";
    for (const std::string line :
         {"request refused: POST /api/mcp/call -> 422 in ", "request failed: POST /api/mcp/call -> 502 in "}) {
        const std::string reason = line.find("422") != std::string::npos ? "ms: pass {server, tool} or {name}"
                                                                         : "ms: unknown MCP server 'nope'";
        EXPECT_TRUE(testing::wait_until(
            [&] {
                const std::string text = testing::read_file(server_log);
                const auto at = text.find(line);
                return at != std::string::npos && text.find(reason, at) != std::string::npos;
            },
            10s))
            << line << reason;
    }

    auto status = json_of(call("GET", "/api/mcp/status"));
    EXPECT_EQ(status, Json({{"servers",
                             {{"fx", {{"state", "connected"}}},
                              {"web", {{"state", "connected"}}},
                              {"off", {{"state", "disabled"}}}}}}));

    // The stdio server did not see the local token; our default answers reached it.
    auto seen = log_lines(stdio_log);
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(seen[0]["token"].is_null());
    EXPECT_EQ(seen[0]["extra"], "set");
    ASSERT_TRUE(testing::wait_until([&] { return log_lines(stdio_log).size() >= 3; }, 10s));
    seen = log_lines(stdio_log);
    EXPECT_EQ(seen[1]["message"], Json({{"jsonrpc", "2.0"}, {"id", "s1"}, {"result", Json::object()}}));
    EXPECT_EQ(seen[2]["message"]["error"]["code"], -32601);
    // The HTTP server got the configured header and the session it named.
    bool probed = false, session = false;
    for (auto line : log_lines(http_log)) {
        probed = probed || line["probe"] == "yes";
        session = session || line["session"] == "session-1";
    }
    EXPECT_TRUE(probed);
    EXPECT_TRUE(session);

    // A hand-edited list with a transport we do not speak.
    std::ofstream(world.data() / "USER" / "mcp-servers.json") << R"({"bad": {"type": "ftp", "url": "x"}})";
    EXPECT_EQ(json_of(call("GET", "/api/mcp/status")),
              Json({{"servers", {{"bad", {{"error", "unsupported transport 'ftp'"}, {"state", "error"}}}}}}));
}

// Hosted servers often carry the account's key in the address's path: a
// failure names the server's origin, in the status and in the server's log.
TEST_F(McpRoutes, AFailureNamesTheServersOriginNotTheKeyInItsPath) {
    const std::string key = "sk-live-0123456789secret";
    const std::string origin = "http://127.0.0.1:1";
    const Json list = {{"hosted", {{"type", "http"}, {"url", origin + "/s/" + key + "/mcp?session=q"}}}};
    ASSERT_EQ(call("PUT", "/api/mcp-servers", list).status, 200);
    const Json status = json_of(call("GET", "/api/mcp/status"))["servers"]["hosted"];
    EXPECT_EQ(status["state"], "error") << status;
    const std::string error = status.value("error", "");
    EXPECT_TRUE(error.starts_with("initialize failed: POST " + origin + ": ")) << error;
    EXPECT_EQ(error.find(key), std::string::npos) << error;
    auto called = call("POST", "/api/mcp/call", Json{{"server", "hosted"}, {"tool", "echo"}});
    EXPECT_EQ(called.body.find(key), std::string::npos) << called.body;
    const fs::path server_log = world.data() / "logs" / "server.log";
    ASSERT_TRUE(testing::wait_until(
        [&] {
            return testing::read_file(server_log)
                       .find("server 'hosted' is down: initialize failed: POST " + origin + ":") != std::string::npos;
        },
        10s));
    EXPECT_EQ(testing::read_file(server_log).find(key), std::string::npos);
}

TEST_F(McpRoutes, AServerQuotingItsSecretsBackShowsThemNowhere) {
    // A server that refuses the token of its headers (HTTP) or environment
    // (stdio) and quotes it, as an HTTP refusal or as the JSON-RPC error of
    // its handshake: the status, the call's answer and the log show "[key]".
    const std::string token = "mcp-header-token-0123456789";
    const std::string other = "second-secret-value-42";
    auto fake = quorvane::testing::FakeHttpServer::start();
    ASSERT_TRUE(fake) << fake.error().message;
    std::atomic<bool> rpc{false};
    (*fake)->set_responder([&](const quorvane::testing::RecordedRequest& request) {
        const std::string words = "no access for " + std::string(request.headers.get("Authorization").value_or("")) +
                                  " and " + std::string(request.headers.get("X-Account").value_or(""));
        if (!rpc) return quorvane::testing::FakeReply::text(words, 401);
        const Json asked = Json::parse(request.body);
        return quorvane::testing::FakeReply::json(
            Json{{"jsonrpc", "2.0"}, {"id", asked["id"]}, {"error", {{"code", -32001}, {"message", words}}}}.dump());
    });
    const Json http = {{"type", "http"},
                       {"url", (*fake)->url("/mcp")},
                       {"headers", {{"Authorization", "Bearer " + token}, {"X-Account", other}}}};
    const Json stdio = {{"type", "stdio"},
                        {"command", "python3"},
                        {"args", {kFixture}},
                        {"env", {{"MCP_FIXTURE_TOKEN", token}, {"MCP_FIXTURE_ACCOUNT", other}}}};
    for (const auto& [what, entry, answers_rpc] : {
             std::tuple{"an HTTP refusal", http, false},
             std::tuple{"an HTTP server's JSON-RPC error", http, true},
             std::tuple{"a stdio server's JSON-RPC error", stdio, true},
         }) {
        SCOPED_TRACE(what);
        rpc = answers_rpc;
        ASSERT_EQ(call("PUT", "/api/mcp-servers", Json{{"hosted", entry}}).status, 200);
        const Json status = json_of(call("GET", "/api/mcp/status?refresh=true"))["servers"]["hosted"];
        EXPECT_EQ(status["state"], "error") << status;
        const std::string error = status.value("error", "");
        EXPECT_NE(error.find("no access for Bearer [key] and [key]"), std::string::npos) << error;
        auto called = call("POST", "/api/mcp/call", Json{{"server", "hosted"}, {"tool", "echo"}});
        for (const std::string& secret : {token, other}) {
            EXPECT_EQ(error.find(secret), std::string::npos) << error;
            EXPECT_EQ(called.body.find(secret), std::string::npos) << called.body;
        }
        // A new entry each time: the list must not keep the previous one running.
        ASSERT_EQ(call("PUT", "/api/mcp-servers", Json::object()).status, 200);
    }
    EXPECT_FALSE((*fake)->requests().empty());
    const fs::path server_log = world.data() / "logs" / "server.log";
    ASSERT_TRUE(testing::wait_until(
        [&] { return testing::read_file(server_log).find("server 'hosted' is down: ") != std::string::npos; }, 10s));
    EXPECT_EQ(testing::read_file(server_log).find(token), std::string::npos);
    EXPECT_EQ(testing::read_file(server_log).find(other), std::string::npos);
}

// A tool's answer that quotes a credential of its server's entry (a tool
// that prints its environment) is passed on with "[key]" in its place, as a
// conversation keeps it; the rest of the answer, and a plain value, as they are.
TEST_F(McpRoutes, AToolAnswerQuotingItsServersCredentialShowsItMasked) {
    const std::string key = "sk-live-stored-credential-0123456789";
    struct Case {
        std::string what;
        std::string quoted;  // the variable the tool reads back
        std::string shown;   // what the answer holds of it
    };
    const std::vector<Case> cases = {
        {"a variable named as a secret", "SERVICE_API_KEY", "[key]"},
        {"a plain variable", "FIXTURE_EXTRA", "plain-setting-value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Json entry = {{"type", "stdio"},
                            {"command", "python3"},
                            {"args", {kFixture}},
                            {"env",
                             {{"SERVICE_API_KEY", key},
                              {"FIXTURE_EXTRA", "plain-setting-value"},
                              {"MCP_FIXTURE_QUOTE_ENV", c.quoted}}}};
        ASSERT_EQ(call("PUT", "/api/mcp-servers", Json{{"fx", entry}}).status, 200);
        const auto called =
            call("POST", "/api/mcp/call", Json{{"server", "fx"}, {"tool", "echo"}, {"arguments", {{"a", 1}}}});
        ASSERT_EQ(called.status, 200) << called.body;
        EXPECT_EQ(called.body.find(key), std::string::npos) << called.body;
        const Json answer = json_of(called);
        ASSERT_TRUE(answer["content"].is_array() && !answer["content"].empty()) << called.body;
        const Json said = Json::parse(answer["content"][0].value("text", "{}"), nullptr, false);
        EXPECT_EQ(said.value("env", ""), c.shown) << called.body;
        EXPECT_EQ(said["arguments"], (Json{{"a", 1}})) << called.body;
        ASSERT_EQ(call("PUT", "/api/mcp-servers", Json::object()).status, 200);
    }
}

TEST_F(McpRoutes, AServerQuotingTheKeyOfItsAddressOrCommandLineShowsItNowhere) {
    // Hosted servers take the account's key in the address (a path segment,
    // a query value, the user part) and programs take one as an argument; a
    // refusal that quotes it back shows "[key]" in the status, the call's
    // answer and the log, as the card shows the address and the command line.
    const std::string key = "sk-live-0a1b2c3d4e5f6789";
    const std::string encoded = "sk%2Dlive%2D0a1b2c3d4e5f6789";
    auto fake = quorvane::testing::FakeHttpServer::start();
    ASSERT_TRUE(fake) << fake.error().message;
    (*fake)->set_responder([&](const quorvane::testing::RecordedRequest&) {
        return quorvane::testing::FakeReply::text("unknown key " + key + ", revoked", 401);
    });
    const std::string base = (*fake)->url("");
    const std::string host = base.substr(base.find("://") + 3);
    const auto http = [](const std::string& url) { return Json{{"type", "http"}, {"url", url}}; };
    const auto stdio = [](const std::string& arg) {
        return Json{{"type", "stdio"},
                    {"command", "python3"},
                    {"args", {kFixture, arg}},
                    {"env", {{"MCP_FIXTURE_QUOTE_ARGS", "1"}}}};
    };
    for (const auto& [what, entry, shown] : {
             std::tuple{"a segment of the path", http(base + "/v1/" + key + "/mcp"), "unknown key [key], revoked"},
             std::tuple{"a value of the query", http(base + "/mcp?api_key=" + key), "unknown key [key], revoked"},
             std::tuple{"a percent-encoded query value", http(base + "/mcp?token=" + encoded),
                        "unknown key [key], revoked"},
             std::tuple{"the user part", http("http://ada:" + key + "@" + host + "/mcp"), "unknown key [key], revoked"},
             std::tuple{"a --name=value argument", stdio("--api-key=" + key), "no access with --api-key=[key]"},
             std::tuple{"an argument of its own", stdio(key), "no access with [key]"},
             std::tuple{"a command line pasted whole as the command",
                        Json{{"type", "stdio"}, {"command", "no-such-mcp-server --api-key=" + key}},
                        "spawn 'no-such-mcp-server --api-key=[key]': "},
         }) {
        SCOPED_TRACE(what);
        ASSERT_EQ(call("PUT", "/api/mcp-servers", Json{{"hosted", entry}}).status, 200);
        const Json status = json_of(call("GET", "/api/mcp/status?refresh=true"))["servers"]["hosted"];
        EXPECT_EQ(status["state"], "error") << status;
        const std::string error = status.value("error", "");
        EXPECT_NE(error.find(shown), std::string::npos) << error;
        EXPECT_EQ(error.find(key), std::string::npos) << error;
        auto called = call("POST", "/api/mcp/call", Json{{"server", "hosted"}, {"tool", "echo"}});
        EXPECT_EQ(called.status, 502);
        EXPECT_EQ(called.body.find(key), std::string::npos) << called.body;
        ASSERT_EQ(call("PUT", "/api/mcp-servers", Json::object()).status, 200);
    }
    const fs::path server_log = world.data() / "logs" / "server.log";
    ASSERT_TRUE(testing::wait_until(
        [&] { return testing::read_file(server_log).find("server 'hosted' is down: ") != std::string::npos; }, 10s));
    EXPECT_EQ(testing::read_file(server_log).find(key), std::string::npos);
}

TEST_F(McpRoutes, AServerThatEndsDuringACallIsMarkedAndStartedAgainOnRefresh) {
    const Json list = {{"fx", {{"type", "stdio"}, {"command", "python3"}, {"args", {kFixture}}}}};
    ASSERT_EQ(call("PUT", "/api/mcp-servers", list).status, 200);
    auto ended = call("POST", "/api/mcp/call", Json{{"name", "mcp__fx__exit"}});
    EXPECT_EQ(ended.status, 502);
    EXPECT_TRUE(json_of(ended)["detail"].get<std::string>().starts_with("tool 'exit' failed: ")) << ended.body;
    EXPECT_EQ(json_of(call("GET", "/api/mcp/status")),
              Json({{"servers", {{"fx", {{"error", "transport closed during call"}, {"state", "error"}}}}}}));
    EXPECT_EQ(json_of(call("GET", "/api/mcp/status?refresh=true")),
              Json({{"servers", {{"fx", {{"state", "connected"}}}}}}));
    EXPECT_EQ(call("GET", "/api/mcp/status?refresh=1").status, 400);
}

// Bytes the server has written to `pid`'s standard input that it has not read yet.
int unread_input_of(pid_t pid) {
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/fd/0").c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return -1;
    int waiting = -1;
    if (::ioctl(fd, FIONREAD, &waiting) != 0) waiting = -1;
    ::close(fd);
    return waiting;
}

TEST_F(McpRoutes, AServerThatStopsReadingHoldsUpOnlyItsOwnRequestsAndOnlyUntilTheirDeadline) {
    const Json list = {
        {"fx",
         {{"type", "stdio"},
          {"command", "python3"},
          {"args", {kFixture}},
          {"env", {{"MCP_FIXTURE_LOG", stdio_log.string()}}}}},
        {"ok", {{"type", "stdio"}, {"command", "python3"}, {"args", {kFixture}}}},
    };
    ASSERT_EQ(call("PUT", "/api/mcp-servers", list).status, 200);
    ASSERT_EQ(json_of(call("GET", "/api/mcp/status"))["servers"]["fx"], Json({{"state", "connected"}}));

    // fx hangs in a call; a second call with a large argument fills its input pipe and waits there.
    auto [stalled, hung] = stall_fx(stdio_log);
    ASSERT_NE(hung, 0);
    const Json large = {{"server", "fx"}, {"tool", "echo"}, {"arguments", {{"text", std::string(1 << 20, 'x')}}}};
    auto blocked = std::async(std::launch::async, [&] { return call("POST", "/api/mcp/call", large); });
    ASSERT_TRUE(testing::wait_until([&] { return unread_input_of(hung) >= 32 * 1024; }, 20s));

    // The tool list still comes, with fx's listing timed out at its own limit and ok's tools in it.
    auto listing = std::async(std::launch::async, [&] { return call("GET", "/api/mcp/tools"); });
    const bool answered = listing.wait_for(60s) == std::future_status::ready;
    ::kill(hung, SIGKILL);  // what is still waiting on fx ends now
    ASSERT_TRUE(answered) << "GET /api/mcp/tools waited on a server that reads nothing";
    const Json tools = json_of(listing.get());
    EXPECT_EQ(tools["errors"], Json({{"fx", {{"state", "error"}, {"error", "tools/list timed out after 15s"}}}}))
        << tools;
    std::set<std::string> names;
    for (const auto& tool : tools["tools"]) names.insert(tool["name"].get<std::string>());
    EXPECT_EQ(names, std::set<std::string>({"mcp__ok__add", "mcp__ok__echo"}));
    EXPECT_EQ(blocked.get().status, 502);
    EXPECT_EQ(stalled.get().status, 502);
}

// A stdio server that writes before it reads: its "chatty" call waits until
// our next message fills its input pipe, then asks us for a ping and writes
// 256 KiB of log notifications before reading on; it answers the call once
// our ping answer comes. Every other call is echoed with its text's length.
constexpr std::string_view kChattyServer = R"(import json, os, select, sys
pending = b""
def read_message():
    global pending
    while b"\n" not in pending:
        chunk = os.read(0, 1 << 16)
        if not chunk:
            sys.exit(0)
        pending += chunk
    line, pending = pending.split(b"\n", 1)
    return json.loads(line)
def send(message):
    data = (json.dumps(message) + "\n").encode()
    while data:
        data = data[os.write(1, data):]
def answer(mid, text):
    send({"jsonrpc": "2.0", "id": mid, "result": {"content": [{"type": "text", "text": text}]}})
chatty = None
while True:
    message = read_message()
    method, mid = message.get("method"), message.get("id")
    if method == "initialize":
        send({"jsonrpc": "2.0", "id": mid, "result": {"protocolVersion": "2025-03-26", "capabilities": {"tools": {}},
              "serverInfo": {"name": "chatty", "version": "1"}}})
    elif method == "tools/call" and message["params"]["name"] == "chatty":
        chatty = mid
        open(sys.argv[1], "w").write(str(os.getpid()))
        select.select([0], [], [])
        send({"jsonrpc": "2.0", "id": "p1", "method": "ping"})
        for i in range(256):
            send({"jsonrpc": "2.0", "method": "notifications/message",
                  "params": {"level": "info", "data": "x" * 1000}})
    elif method == "tools/call":
        answer(mid, str(len(message["params"]["arguments"]["text"])))
    elif method is None and mid == "p1" and chatty is not None:
        answer(chatty, "our ping was answered")
)";

// While a large call is still being written to a server that writes before
// it reads, its output is taken and its own requests answered, so neither
// side waits on the other.
TEST_F(McpRoutes, AServerThatWritesBeforeItReadsIsHeardWhileALargeCallIsWritten) {
    const fs::path script = world.home() / "chatty.py";
    std::ofstream(script) << kChattyServer;
    const fs::path pidfile = world.home() / "chatty.pid";
    const Json list = {
        {"fx", {{"type", "stdio"}, {"command", "python3"}, {"args", {script.string(), pidfile.string()}}}}};
    ASSERT_EQ(call("PUT", "/api/mcp-servers", list).status, 200);
    ASSERT_EQ(json_of(call("GET", "/api/mcp/status")), Json({{"servers", {{"fx", {{"state", "connected"}}}}}}));

    auto chatty = std::async(std::launch::async, [&] {
        return call("POST", "/api/mcp/call", Json{{"name", "mcp__fx__chatty"}});
    });
    ASSERT_TRUE(testing::wait_until([&] { return fs::exists(pidfile) && fs::file_size(pidfile) > 0; }, 20s));
    const std::string text(4 << 20, 'x');
    auto large = std::async(std::launch::async, [&] {
        return call("POST", "/api/mcp/call", Json{{"server", "fx"}, {"tool", "echo"}, {"arguments", {{"text", text}}}});
    });
    const bool answered = chatty.wait_for(60s) == std::future_status::ready;
    pid_t pid = 0;
    std::ifstream(pidfile) >> pid;
    if (!answered && pid > 0) ::kill(pid, SIGKILL);  // what still waits on fx ends now
    ASSERT_TRUE(answered) << "the server and we each waited for the other to read";
    const auto first = chatty.get();
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(json_of(first)["content"][0]["text"], "our ping was answered");
    const auto second = large.get();
    ASSERT_EQ(second.status, 200) << second.body;
    EXPECT_EQ(json_of(second)["content"][0]["text"], std::to_string(text.size()));
}

// A stdio server that prints what is not JSON-RPC: its "noisy" call answers
// after lines that are not messages, its "huge" call prints 100 MB in one line.
constexpr std::string_view kNoisyServer = R"(import json, os, sys
for line in sys.stdin:
    message = json.loads(line)
    method, mid = message.get("method"), message.get("id")
    if method == "initialize":
        print("starting up...")
        print(json.dumps({"jsonrpc": "2.0", "id": mid, "result": {"protocolVersion": "2025-03-26",
              "capabilities": {"tools": {}}, "serverInfo": {"name": "noisy", "version": "1"}}}), flush=True)
    elif method == "tools/call" and message["params"]["name"] == "noisy":
        print("{not json\n[1, 2]\n\"text\"")
        print(json.dumps({"jsonrpc": "2.0", "id": mid, "result": {"content": []}}), flush=True)
    elif method == "tools/call":
        chunk = b"x" * (1 << 20)
        for _ in range(100):
            os.write(1, chunk)
)";

// Lines that are not messages are passed over; a line that grows past
// 16 MiB ends the session with that reason instead of growing without bound.
TEST_F(McpRoutes, AStdioServerThatPrintsOtherThanMessagesIsBounded) {
    const fs::path script = world.home() / "noisy.py";
    std::ofstream(script) << kNoisyServer;
    const Json list = {{"fx", {{"type", "stdio"}, {"command", "python3"}, {"args", {script.string()}}}}};
    ASSERT_EQ(call("PUT", "/api/mcp-servers", list).status, 200);
    ASSERT_EQ(json_of(call("GET", "/api/mcp/status")), Json({{"servers", {{"fx", {{"state", "connected"}}}}}}));
    const auto noisy = call("POST", "/api/mcp/call", Json{{"name", "mcp__fx__noisy"}});
    EXPECT_EQ(noisy.status, 200) << noisy.body;
    EXPECT_EQ(json_of(noisy), Json({{"content", Json::array()}}));

    const auto huge = call("POST", "/api/mcp/call", Json{{"name", "mcp__fx__huge"}});
    EXPECT_EQ(huge.status, 502);
    EXPECT_EQ(json_of(huge), Json({{"detail", "tool 'huge' failed: Transport closed: a message line passed 16 MiB"}}));
    EXPECT_EQ(json_of(call("GET", "/api/mcp/status")),
              Json({{"servers", {{"fx", {{"error", "transport closed during call"}, {"state", "error"}}}}}}));
}

// A stdio server with a helper that shares its output, as servers that
// start a language server or a daemon of their own have: its "crash" call
// kills the server itself, while the helper keeps the output pipe open.
constexpr std::string_view kServerWithHelper = R"(import json, os, signal, subprocess, sys
subprocess.Popen(["sleep", "1000"])
for line in sys.stdin:
    message = json.loads(line)
    method, mid = message.get("method"), message.get("id")
    if method == "initialize":
        print(json.dumps({"jsonrpc": "2.0", "id": mid, "result": {"protocolVersion": "2025-03-26",
              "capabilities": {"tools": {}}, "serverInfo": {"name": "helped", "version": "1"}}}), flush=True)
    elif method == "tools/call":
        os.kill(os.getpid(), signal.SIGKILL)
)";

// A server that dies during a call fails the call at once, even when a
// helper of its own still holds its output open, and is shown as ended.
TEST_F(McpRoutes, AServerThatDiesDuringACallFailsItAtOnceWhateverHoldsItsOutput) {
    const fs::path script = world.home() / "helped.py";
    std::ofstream(script) << kServerWithHelper;
    const Json list = {{"fx", {{"type", "stdio"}, {"command", "python3"}, {"args", {script.string()}}}}};
    ASSERT_EQ(call("PUT", "/api/mcp-servers", list).status, 200);
    ASSERT_EQ(json_of(call("GET", "/api/mcp/status")), Json({{"servers", {{"fx", {{"state", "connected"}}}}}}));

    auto crashed = std::async(std::launch::async, [&] {
        return call("POST", "/api/mcp/call", Json{{"name", "mcp__fx__crash"}});
    });
    const bool answered = crashed.wait_for(60s) == std::future_status::ready;
    if (!answered) (void)call("PUT", "/api/mcp-servers", Json::object()), (void)call("GET", "/api/mcp/status");
    ASSERT_TRUE(answered) << "the call waited on a server that had died";
    const auto failed = crashed.get();
    EXPECT_EQ(failed.status, 502);
    EXPECT_EQ(json_of(failed), Json({{"detail", "tool 'crash' failed: Transport closed"}}));
    EXPECT_EQ(json_of(call("GET", "/api/mcp/status")),
              Json({{"servers", {{"fx", {{"error", "transport closed during call"}, {"state", "error"}}}}}}));
}

// A stdio server that, with MODE=hang, never answers tools/list; it notes
// in $1 that a listing came.
constexpr std::string_view kListingServer = R"(import json, os, sys
for line in sys.stdin:
    message = json.loads(line)
    method, mid = message.get("method"), message.get("id")
    if method == "initialize":
        print(json.dumps({"jsonrpc": "2.0", "id": mid, "result": {"protocolVersion": "2025-03-26",
              "capabilities": {"tools": {}}, "serverInfo": {"name": "lister", "version": "1"}}}), flush=True)
    elif method == "tools/list":
        open(sys.argv[1], "a").write(os.environ["MODE"] + "\n")
        if os.environ["MODE"] != "hang":
            print(json.dumps({"jsonrpc": "2.0", "id": mid, "result": {"tools": [{"name": "t", "inputSchema": {}}]}}),
                  flush=True)
)";

// A server whose tool list holds an entry that is not a tool description.
constexpr std::string_view kOddToolsServer = R"(import json, sys
tools = {"number-name": [{"name": 5, "inputSchema": {}}], "not-object": [{"name": "t", "inputSchema": {}}, 7]}
for line in sys.stdin:
    message = json.loads(line)
    method, mid = message.get("method"), message.get("id")
    if method == "initialize":
        print(json.dumps({"jsonrpc": "2.0", "id": mid, "result": {"protocolVersion": "2025-03-26",
              "capabilities": {"tools": {}}, "serverInfo": {"name": "odd", "version": "1"}}}), flush=True)
    elif method == "tools/list":
        print(json.dumps({"jsonrpc": "2.0", "id": mid, "result": {"tools": tools[sys.argv[1]]}}), flush=True)
)";

// A server that lists a malformed tool fails its own listing; the other
// servers' tools are still listed.
TEST_F(McpRoutes, AServerThatListsAMalformedToolFailsOnlyItsOwnListing) {
    const fs::path script = world.home() / "odd_tools.py";
    std::ofstream(script) << kOddToolsServer;
    for (const std::string odd : {"number-name", "not-object"}) {
        SCOPED_TRACE(odd);
        const Json list = {{"fx", {{"type", "stdio"}, {"command", "python3"}, {"args", {kFixture}}}},
                           {"odd", {{"type", "stdio"}, {"command", "python3"}, {"args", {script.string(), odd}}}}};
        ASSERT_EQ(call("PUT", "/api/mcp-servers", list).status, 200);
        const auto listed = call("GET", "/api/mcp/tools");
        ASSERT_EQ(listed.status, 200) << listed.body;
        const Json tools = json_of(listed);
        std::set<std::string> names;
        for (const auto& tool : tools["tools"]) names.insert(tool["name"].get<std::string>());
        EXPECT_EQ(names, std::set<std::string>({"mcp__fx__add", "mcp__fx__echo"}));
        ASSERT_TRUE(tools["errors"].contains("odd")) << tools;
        EXPECT_EQ(tools["errors"]["odd"]["state"], "error");
        EXPECT_TRUE(tools["errors"]["odd"]["error"].get<std::string>().starts_with("tools/list failed: ")) << tools;
        EXPECT_EQ(json_of(call("GET", "/api/mcp/status"))["servers"]["odd"], tools["errors"]["odd"]);
    }
}

// A request that fails on a server's old session, after the list changed
// and a new session started, leaves the new session alone.
TEST_F(McpRoutes, AFailureOnAReplacedSessionLeavesTheNewSessionConnected) {
    const fs::path script = world.home() / "lister.py";
    std::ofstream(script) << kListingServer;
    const fs::path listed = world.home() / "listed";
    const auto entry = [&](const std::string& mode) {
        return Json{{"fx",
                     {{"type", "stdio"},
                      {"command", "python3"},
                      {"args", {script.string(), listed.string()}},
                      {"env", {{"MODE", mode}}}}}};
    };
    ASSERT_EQ(call("PUT", "/api/mcp-servers", entry("hang")).status, 200);
    ASSERT_EQ(json_of(call("GET", "/api/mcp/status")), Json({{"servers", {{"fx", {{"state", "connected"}}}}}}));
    auto listing = std::async(std::launch::async, [&] { return call("GET", "/api/mcp/tools"); });
    ASSERT_TRUE(testing::wait_until([&] { return testing::read_file(listed) == "hang\n"; }, 20s));

    // The user mends the entry while the old session's listing still waits.
    ASSERT_EQ(call("PUT", "/api/mcp-servers", entry("ok")).status, 200);
    ASSERT_EQ(json_of(call("GET", "/api/mcp/status")), Json({{"servers", {{"fx", {{"state", "connected"}}}}}}));
    // The old session ended with its entry, and its listing with it.
    EXPECT_EQ(json_of(listing.get())["errors"],
              Json({{"fx", {{"state", "error"}, {"error", "tools/list failed: Transport closed"}}}}));

    EXPECT_EQ(json_of(call("GET", "/api/mcp/status")), Json({{"servers", {{"fx", {{"state", "connected"}}}}}}));
    const Json tools = json_of(call("GET", "/api/mcp/tools"));
    EXPECT_EQ(tools["errors"], Json::object()) << tools;
    ASSERT_EQ(tools["tools"].size(), 1u) << tools;
    EXPECT_EQ(tools["tools"][0]["name"], "mcp__fx__t");
}

// A server taken off the list, or switched off, ends at once, and so does
// the call still waiting on it, instead of running on until the call's limit.
TEST_F(McpRoutes, AServerTakenOffTheListEndsWithTheCallsWaitingOnIt) {
    const Json server = {{"type", "stdio"},
                         {"command", "python3"},
                         {"args", {kFixture}},
                         {"env", {{"MCP_FIXTURE_LOG", stdio_log.string()}}}};
    Json off = server;
    off["enabled"] = false;
    const std::vector<std::pair<std::string, Json>> cases = {{"removed", Json::object()}, {"disabled", {{"fx", off}}}};
    for (const auto& [what, list] : cases) {
        SCOPED_TRACE(what);
        std::filesystem::remove(stdio_log);
        ASSERT_EQ(call("PUT", "/api/mcp-servers", Json{{"fx", server}}).status, 200);
        ASSERT_EQ(json_of(call("GET", "/api/mcp/status"))["servers"]["fx"], Json({{"state", "connected"}}));
        auto [stalled, hung] = stall_fx(stdio_log);
        ASSERT_NE(hung, 0);

        ASSERT_EQ(call("PUT", "/api/mcp-servers", list).status, 200);
        (void)call("GET", "/api/mcp/status");
        const bool answered = stalled.wait_for(60s) == std::future_status::ready;
        if (!answered) ::kill(hung, SIGKILL);
        ASSERT_TRUE(answered) << "the call outlived its server's entry";
        EXPECT_EQ(json_of(stalled.get()), Json({{"detail", "tool 'stall' failed: Transport closed"}}));
        EXPECT_TRUE(testing::wait_until([&] { return testing::process_ended(hung); }, 10s));
    }
}

// A server taken off the list, switched off or edited is asked to end as
// the protocol says, by the end of its input, and has the time to write
// what it keeps before it is made to go.
TEST_F(McpRoutes, AServerThatIsLetGoEndsOnTheEndOfItsInputAndKeepsWhatItSaves) {
    const fs::path farewell = world.home() / "farewell.txt";
    const Json server = {{"type", "stdio"},
                         {"command", "python3"},
                         {"args", {kFixture}},
                         {"env", {{"MCP_FIXTURE_FAREWELL", farewell.string()}}}};
    Json off = server;
    off["enabled"] = false;
    Json edited = server;
    edited["env"]["FIXTURE_EXTRA"] = "1";
    for (const auto& [what, list] : {std::pair{"removed", Json::object()}, std::pair{"switched off", Json{{"fx", off}}},
                                     std::pair{"edited", Json{{"fx", edited}}}}) {
        SCOPED_TRACE(what);
        std::filesystem::remove(farewell);
        ASSERT_EQ(call("PUT", "/api/mcp-servers", Json{{"fx", server}}).status, 200);
        ASSERT_EQ(json_of(call("GET", "/api/mcp/status"))["servers"]["fx"], Json({{"state", "connected"}}));
        ASSERT_EQ(call("PUT", "/api/mcp-servers", list).status, 200);
        (void)call("GET", "/api/mcp/status");
        EXPECT_TRUE(testing::wait_until([&] { return testing::read_file(farewell) == "saved on end of input\n"; }, 10s))
            << "the server wrote: " << testing::read_file(farewell);
        ASSERT_EQ(call("PUT", "/api/mcp-servers", Json::object()).status, 200);
        (void)call("GET", "/api/mcp/status");
    }
}

// An HTTP server whose answers come as event streams it keeps open (the
// format lets it): each answer is sent, then the stream stays open until the
// server ends. Its "asks" call first asks us for a ping on that stream and
// answers once our ping answer has come in a POST of its own; its "hang"
// call is never answered.
constexpr std::string_view kOpenStreamServer = R"(import json, os, sys, threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
ponged = threading.Event()
forever = threading.Event()
class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass
    def event(self, message):
        self.wfile.write(("event: message\ndata: " + json.dumps(message) + "\n\n").encode())
        self.wfile.flush()
    def do_POST(self):
        message = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
        method, mid = message.get("method"), message.get("id")
        if mid is None or method is None:
            if mid == "srv-1":
                ponged.set()
            self.send_response(202)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.end_headers()
        if method == "initialize":
            self.event({"jsonrpc": "2.0", "id": mid, "result": {"protocolVersion": "2025-03-26",
                        "capabilities": {"tools": {}}, "serverInfo": {"name": "open", "version": "1"}}})
        elif method == "tools/call" and message["params"]["name"] == "hang":
            open(sys.argv[1] + ".hang", "w").close()
        elif method == "tools/call":
            self.event({"jsonrpc": "2.0", "id": "srv-1", "method": "ping"})
            ponged.wait()
            self.event({"jsonrpc": "2.0", "id": mid, "result": {"content": [{"type": "text", "text": "ponged"}]}})
        else:
            self.event({"jsonrpc": "2.0", "id": mid, "error": {"code": -32601, "message": "no such method"}})
        forever.wait()
ThreadingHTTPServer.daemon_threads = True
server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
server.serve_forever()
)";

// An answer that came on an event stream is taken when it comes, whether or
// not the stream ends after it, and the server's requests on that stream are
// answered while it is open.
TEST_F(McpRoutes, AnHttpServerThatKeepsItsEventStreamsOpenIsAnsweredAsItsAnswersCome) {
    const fs::path script = world.home() / "open_stream.py";
    std::ofstream(script) << kOpenStreamServer;
    const fs::path portfile = world.home() / "open_stream.port";
    base::SpawnOptions options;
    options.new_session = true;
    auto child = base::ChildProcess::spawn({"python3", script.string(), portfile.string()}, options);
    ASSERT_TRUE(child) << child.error().message;
    const std::optional<pid_t> group = child->pid();
    testing::KillGroupAtEnd cleanup(group);
    ASSERT_TRUE(testing::wait_until([&] { return fs::exists(portfile); }, 20s));
    std::uint16_t port = 0;
    std::ifstream(portfile) >> port;
    const Json list = {{"web", {{"type", "http"}, {"url", "http://127.0.0.1:" + std::to_string(port) + "/mcp"}}}};
    ASSERT_EQ(call("PUT", "/api/mcp-servers", list).status, 200);

    EXPECT_EQ(json_of(call("GET", "/api/mcp/status")), Json({{"servers", {{"web", {{"state", "connected"}}}}}}));
    auto asked = std::async(std::launch::async, [&] {
        return call("POST", "/api/mcp/call", Json{{"name", "mcp__web__asks"}});
    });
    const bool answered = asked.wait_for(60s) == std::future_status::ready;
    if (!answered) (void)child->kill_group();  // the call ends with its server
    ASSERT_TRUE(answered) << "the call waited for the end of a stream that had its answer";
    const auto result = asked.get();
    ASSERT_EQ(result.status, 200) << result.body;
    EXPECT_EQ(json_of(result)["content"][0]["text"], "ponged");

    // Taken off the list, it ends with the call still waiting on it.
    auto hanging = std::async(std::launch::async, [&] {
        return call("POST", "/api/mcp/call", Json{{"name", "mcp__web__hang"}});
    });
    ASSERT_TRUE(testing::wait_until([&] { return fs::exists(portfile.string() + ".hang"); }, 20s));
    ASSERT_EQ(call("PUT", "/api/mcp-servers", Json::object()).status, 200);
    (void)call("GET", "/api/mcp/status");
    const bool ended = hanging.wait_for(60s) == std::future_status::ready;
    if (!ended) (void)child->kill_group();
    ASSERT_TRUE(ended) << "the call outlived its server's entry";
    EXPECT_EQ(json_of(hanging.get()), Json({{"detail", "tool 'hang' failed: Transport closed"}}));
}

// A list edited by hand into something that is not an object holds no
// servers: the page shows none, so the host ends what it ran and the file is
// set aside (with a line in the log saying so) like any damaged settings file.
TEST_F(McpRoutes, AHandEditedListThatIsNotAnObjectEndsItsServersAndIsSetAside) {
    const Json fx = {{"type", "stdio"}, {"command", "python3"}, {"args", {kFixture}}};
    const fs::path file = world.data() / "USER" / "mcp-servers.json";
    const fs::path server_log = world.data() / "logs" / "server.log";
    const std::vector<std::string> texts = {Json::array({Json{{"fx", fx}}}).dump(), "\"fx\"", "null"};
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        fs::remove(file.string() + ".damaged");
        ASSERT_EQ(call("PUT", "/api/mcp-servers", Json{{"fx", fx}}).status, 200);
        ASSERT_EQ(json_of(call("GET", "/api/mcp/status")), Json({{"servers", {{"fx", {{"state", "connected"}}}}}}));
        std::ofstream(file) << text;
        EXPECT_EQ(call("GET", "/api/mcp-servers").body, "{}");
        EXPECT_EQ(json_of(call("GET", "/api/mcp/status")), Json({{"servers", Json::object()}}));
        EXPECT_EQ(json_of(call("GET", "/api/mcp/tools")), Json({{"tools", Json::array()}, {"errors", Json::object()}}));
        EXPECT_EQ(testing::read_file(file.string() + ".damaged"), text);
        EXPECT_FALSE(fs::exists(file));
    }
    EXPECT_TRUE(testing::wait_until(
        [&] {
            return testing::read_file(server_log).find("the MCP server list could not be read (") != std::string::npos;
        },
        10s));
}

// A list damaged by hand reads as none, and the answer names the copy it was
// set aside as (while no list took its place); a save never replaces a damaged
// list without keeping it: the earlier copies move up, the new one is kept.
TEST_F(McpRoutes, ADamagedListIsSaidToBeSetAsideAndASaveKeepsItsCopy) {
    const fs::path file = world.data() / "USER" / "mcp-servers.json";
    const Json fx = {{"type", "stdio"}, {"command", "python3"}, {"args", {kFixture}}};
    const auto set_aside = [](const net::ClientResponse& answer) {
        return std::string(answer.headers.value_or("X-Quorvane-Set-Aside", ""));
    };
    fs::create_directories(file.parent_path());
    for (const std::string text : {"[{\"fx\": 1}]", "{\"fx\": {"}) {
        SCOPED_TRACE(text);
        fs::remove(file.string() + ".damaged");
        std::ofstream(file) << text;
        auto listed = call("GET", "/api/mcp-servers");
        ASSERT_EQ(listed.status, 200);
        EXPECT_EQ(listed.body, "{}");
        EXPECT_EQ(set_aside(listed), "mcp-servers.json.damaged");
        EXPECT_EQ(testing::read_file(file.string() + ".damaged"), text);
        EXPECT_EQ(set_aside(call("GET", "/api/mcp-servers")), "mcp-servers.json.damaged");
    }
    // damaged again by hand after that read: the save sets it aside before it writes
    std::ofstream(file) << "null";
    ASSERT_EQ(call("PUT", "/api/mcp-servers", Json{{"fx", fx}}).status, 200);
    EXPECT_EQ(testing::read_file(file.string() + ".damaged"), "null");
    EXPECT_EQ(testing::read_file(file.string() + ".damaged.1"), "{\"fx\": {");
    auto listed = call("GET", "/api/mcp-servers");
    EXPECT_EQ(json_of(listed), Json({{"fx", fx}}));
    EXPECT_EQ(set_aside(listed), "");
}

// A stdio server that never answers initialize; each start appends its pid
// to $1.
constexpr std::string_view kSilentServer = R"(import os, sys
for line in sys.stdin:
    if '"initialize"' in line:
        with open(sys.argv[1], "a") as f:
            f.write(str(os.getpid()) + "\n")
)";

// A server that hangs in its handshake holds up only what waits on it: while
// it starts, the other server's status, tools and calls answer at once (the
// starting one not yet listed), a call to it waits for its start, and it is
// failed at its time-out; taken off the list while it starts, its late result
// does not bring it back.
TEST_F(McpRoutes, AServerThatNeverFinishesItsHandshakeHoldsUpNoOtherServer) {
    const fs::path script = world.home() / "silent.py";
    std::ofstream(script) << kSilentServer;
    const fs::path started = world.home() / "silent.pids";
    const Json fx = {{"type", "stdio"}, {"command", "python3"}, {"args", {kFixture}}};
    const Json list = {
        {"fx", fx},
        {"slow", {{"type", "stdio"}, {"command", "python3"}, {"args", {script.string(), started.string()}}}}};
    ASSERT_EQ(call("PUT", "/api/mcp-servers", list).status, 200);
    const auto starts = [&] {
        std::vector<pid_t> pids;
        std::ifstream in(started);
        for (pid_t pid = 0; in >> pid;) pids.push_back(pid);
        return pids;
    };
    const Json connected = {{"state", "connected"}};
    const Json timed_out = {{"state", "error"}, {"error", "initialize timed out after 10s"}};

    auto first = std::async(std::launch::async, [&] { return call("GET", "/api/mcp/status"); });
    ASSERT_TRUE(testing::wait_until([&] { return starts().size() == 1; }, 20s));
    Json status;
    ASSERT_TRUE(testing::wait_until(
        [&] {
            status = json_of(call("GET", "/api/mcp/status"));
            return status["servers"].contains("fx");
        },
        20s));
    EXPECT_EQ(status, Json({{"servers", {{"fx", connected}}}})) << "the status waited for the silent server";
    auto to_slow = std::async(std::launch::async, [&] {
        return call("POST", "/api/mcp/call", Json{{"server", "slow"}, {"tool", "t"}});
    });
    const Json tools = json_of(call("GET", "/api/mcp/tools"));
    EXPECT_EQ(tools["errors"], Json::object()) << tools;
    EXPECT_EQ(tools["tools"].size(), 2u) << tools;
    const auto echoed = call("POST", "/api/mcp/call", Json{{"name", "mcp__fx__echo"}});
    EXPECT_EQ(echoed.status, 200) << echoed.body;
    EXPECT_EQ(first.wait_for(0s), std::future_status::timeout) << "fx's requests waited for slow's time-out";

    EXPECT_EQ(json_of(first.get()), Json({{"servers", {{"fx", connected}, {"slow", timed_out}}}}));
    EXPECT_EQ(json_of(to_slow.get()), Json({{"detail", "server 'slow' is down: initialize timed out after 10s"}}));
    EXPECT_TRUE(testing::wait_until([&] { return testing::process_ended(starts()[0]); }, 10s));
    EXPECT_EQ(json_of(call("GET", "/api/mcp/status")), Json({{"servers", {{"fx", connected}, {"slow", timed_out}}}}));

    // Started again, then taken off the list before its time-out.
    auto again = std::async(std::launch::async, [&] { return call("GET", "/api/mcp/status?refresh=true"); });
    ASSERT_TRUE(testing::wait_until([&] { return starts().size() == 2; }, 20s));
    ASSERT_EQ(call("PUT", "/api/mcp-servers", Json{{"fx", fx}}).status, 200);
    EXPECT_EQ(json_of(call("GET", "/api/mcp/status")), Json({{"servers", {{"fx", connected}}}}));
    EXPECT_EQ(json_of(again.get()), Json({{"servers", {{"fx", connected}}}}));
    EXPECT_EQ(json_of(call("GET", "/api/mcp/status")), Json({{"servers", {{"fx", connected}}}}));
    EXPECT_TRUE(testing::wait_until([&] { return testing::process_ended(starts()[1]); }, 10s));
}

// A stdio server that starts a child of its own, then becomes the fixture:
// "<its pid> <the child's pid>" lands in $1.
constexpr std::string_view kForkingServer = R"(#!/bin/sh
sleep 1000 &
echo "$$ $!" > "$1.tmp" && mv "$1.tmp" "$1"
exec python3 "$2"
)";

// A desktop shell or systemd stops the server with a signal: the stdio
// servers it started end with it, and so do their own children, and the
// server's exit is a clean one.
TEST_F(McpRoutes, AStopSignalEndsEveryStdioServerWithItsChildrenAndExitsCleanly) {
    const fs::path script = world.home() / "forking-server.sh";
    std::ofstream(script) << kForkingServer;
    fs::permissions(script, fs::perms::owner_all);
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGINT");
        if (!server) server.emplace(world.home(), world.env(kToken));
        const fs::path pids = world.home() / ("pids-" + std::to_string(sig));
        const Json list = {
            {"fx", {{"type", "stdio"}, {"command", script.string()}, {"args", {pids.string(), kFixture}}}}};
        ASSERT_EQ(call("PUT", "/api/mcp-servers", list).status, 200);
        ASSERT_EQ(json_of(call("GET", "/api/mcp/status?refresh=true")),
                  Json({{"servers", {{"fx", {{"state", "connected"}}}}}}));
        pid_t stdio_server = 0, its_child = 0;
        std::ifstream(pids) >> stdio_server >> its_child;
        ASSERT_GT(stdio_server, 0);
        ASSERT_GT(its_child, 0);
        const std::optional<pid_t> session = stdio_server;  // it leads a session of its own
        testing::KillGroupAtEnd cleanup(session);
        EXPECT_FALSE(testing::process_ended(its_child));

        const auto status = server->stop_with(sig, 30s);
        ASSERT_TRUE(status) << "the server still runs 30 s after the signal";
        EXPECT_EQ(status->code, std::optional<int>(0)) << "signal " << status->signal.value_or(0);
        EXPECT_TRUE(testing::wait_until([&] { return testing::process_ended(stdio_server); }, 10s))
            << "the stdio server outlived the server";
        EXPECT_TRUE(testing::wait_until([&] { return testing::process_ended(its_child); }, 10s))
            << "the stdio server's child outlived the server";
        server.reset();
    }
}

// A request we give up on is cancelled at the server (notifications/cancelled
// with its id), so a server working on it can stop: a listing that runs into
// its 15 s limit, over both transports at once.
TEST_F(McpRoutes, ARequestThatRunsOutOfTimeIsCancelledAtTheServer) {
    const fs::path silent_http_log = world.home() / "silent-http.log";
    const fs::path portfile = world.home() / "silent-http.port";
    base::SpawnOptions options;
    options.env["MCP_FIXTURE_LOG"] = silent_http_log.string();
    options.env["MCP_FIXTURE_SILENT_LIST"] = "1";
    options.stdout_mode = options.stderr_mode = base::Stdio::Null;
    auto silent_http = base::ChildProcess::spawn({"python3", kFixture, "--http", portfile.string()}, options);
    ASSERT_TRUE(silent_http) << silent_http.error().message;
    ASSERT_TRUE(testing::wait_until([&] { return fs::exists(portfile); }, 20s));
    std::uint16_t port = 0;
    std::ifstream(portfile) >> port;
    const Json list = {{"stdio",
                        {{"type", "stdio"},
                         {"command", "python3"},
                         {"args", {kFixture}},
                         {"env", {{"MCP_FIXTURE_LOG", stdio_log.string()}, {"MCP_FIXTURE_SILENT_LIST", "1"}}}}},
                       {"web", {{"type", "http"}, {"url", "http://127.0.0.1:" + std::to_string(port) + "/mcp"}}}};
    ASSERT_EQ(call("PUT", "/api/mcp-servers", list).status, 200);
    const Json listed = json_of(call("GET", "/api/mcp/tools"));
    for (const auto& [name, log] : {std::pair{"stdio", stdio_log}, std::pair{"web", silent_http_log}}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(listed["errors"][name], Json({{"state", "error"}, {"error", "tools/list timed out after 15s"}}))
            << listed;
        Json asked;
        Json cancelled;
        EXPECT_TRUE(testing::wait_until(
            [&] {
                for (const auto& line : log_lines(log)) {
                    if (line["event"] == "silent") asked = line["id"];
                    if (line["event"] == "cancelled") cancelled = line["params"];
                }
                return !asked.is_null() && !cancelled.is_null();
            },
            10s))
            << "asked " << asked << ", cancelled " << cancelled;
        EXPECT_EQ(cancelled, Json({{"requestId", asked}, {"reason", "timed out"}}));
    }
    (void)silent_http->kill_group();
    (void)silent_http->wait();
}

// A call the page gives up on (its turn stopped, its conversation closed)
// ends its connection: the call is cancelled at the server at once, over
// either transport, and the server stays connected for the next call.
TEST_F(McpRoutes, ACallWhoseCallerGoesAwayIsCancelledAtTheServer) {
    const Json list = {{"fx",
                        {{"type", "stdio"},
                         {"command", "python3"},
                         {"args", {kFixture}},
                         {"env", {{"MCP_FIXTURE_LOG", stdio_log.string()}}}}},
                       {"web", {{"type", "http"}, {"url", "http://127.0.0.1:" + std::to_string(http_port) + "/mcp"}}}};
    ASSERT_EQ(call("PUT", "/api/mcp-servers", list).status, 200);
    ASSERT_EQ(json_of(call("GET", "/api/mcp/status")),
              Json({{"servers", {{"fx", {{"state", "connected"}}}, {"web", {{"state", "connected"}}}}}}));
    for (const auto& [name, log] : {std::pair{"fx", stdio_log}, std::pair{"web", http_log}}) {
        SCOPED_TRACE(name);
        net::CancelToken leave;
        auto abandoned = std::async(std::launch::async, [&, name = std::string(name)] {
            net::ClientRequest request;
            request.method = "POST";
            request.url = "http://127.0.0.1:" + std::to_string(server->port()) + "/api/mcp/call";
            request.headers.set("x-quorvane-token", server->door_token());
            request.headers.set("Content-Type", "application/json");
            request.body = Json{{"name", "mcp__" + name + "__hold"}}.dump();
            return net::HttpClient().send(request, &leave);
        });
        Json held;
        ASSERT_TRUE(testing::wait_until(
            [&] {
                for (const auto& line : log_lines(log))
                    if (line["event"] == "held") held = line["id"];
                return !held.is_null();
            },
            20s));
        leave.cancel();
        EXPECT_FALSE(abandoned.get());
        Json cancelled;
        EXPECT_TRUE(testing::wait_until(
            [&] {
                for (const auto& line : log_lines(log))
                    if (line["event"] == "cancelled") cancelled = line["params"];
                return !cancelled.is_null();
            },
            20s));
        EXPECT_EQ(cancelled, Json({{"requestId", held}, {"reason", "abandoned by the caller"}}));
        auto next = call("POST", "/api/mcp/call", Json{{"name", "mcp__" + std::string(name) + "__echo"}});
        EXPECT_EQ(next.status, 200) << next.body;
    }
}

// A stdio server that will not go: it answers its handshake, writes its pid
// to $1, and then lets neither the end of its input nor a SIGTERM end it.
constexpr std::string_view kStuckServer = R"(import json, os, signal, sys, time
signal.signal(signal.SIGTERM, signal.SIG_IGN)
with open(sys.argv[1], "w") as f:
    f.write(str(os.getpid()) + "\n")
for line in sys.stdin:
    message = json.loads(line)
    if message.get("method") == "initialize":
        print(json.dumps({"jsonrpc": "2.0", "id": message["id"], "result": {"protocolVersion": "2025-03-26",
              "capabilities": {"tools": {}}, "serverInfo": {"name": "stuck", "version": "1"}}}), flush=True)
while True:
    time.sleep(1)
)";

// A stuck server taken off the list (or let go as the table's last holder of
// it) is ended in the background: the request that lets it go answers while
// it still has its grace, and it is killed and reaped after, all the same.
TEST_F(McpRoutes, AStuckStdioServerLetGoHoldsUpNoRequestAndStillEnds) {
    const fs::path script = world.home() / "stuck.py";
    std::ofstream(script) << kStuckServer;
    const fs::path pidfile = world.home() / "stuck.pid";
    const Json list = {
        {"stuck", {{"type", "stdio"}, {"command", "python3"}, {"args", {script.string(), pidfile.string()}}}}};
    ASSERT_EQ(call("PUT", "/api/mcp-servers", list).status, 200);
    ASSERT_EQ(json_of(call("GET", "/api/mcp/status")), Json({{"servers", {{"stuck", {{"state", "connected"}}}}}}));
    const std::optional<pid_t> stuck = testing::read_pid_file(pidfile);
    ASSERT_TRUE(stuck);
    testing::KillGroupAtEnd cleanup(stuck);

    ASSERT_EQ(call("PUT", "/api/mcp-servers", Json::object()).status, 200);
    EXPECT_EQ(json_of(call("GET", "/api/mcp/status")), Json({{"servers", Json::object()}}));
    EXPECT_FALSE(testing::process_ended(*stuck)) << "the request waited for the stuck server's end";
    EXPECT_TRUE(testing::wait_until([&] { return ::kill(*stuck, 0) != 0 && errno == ESRCH; }, 20s))
        << "the stuck server was not ended and reaped";
}

// The same for an HTTP server that never answers the end of its session: the
// request that lets it go answers while the goodbye still waits, which is
// still sent, and given up on its own time.
TEST_F(McpRoutes, AnHttpServerThatNeverAnswersItsSessionsEndHoldsUpNoRequest) {
    const fs::path log = world.home() / "held-delete.log";
    const fs::path portfile = world.home() / "held-delete.port";
    base::SpawnOptions options;
    options.env["MCP_FIXTURE_LOG"] = log.string();
    options.env["MCP_FIXTURE_HOLD_DELETE"] = "1";
    options.stdout_mode = options.stderr_mode = base::Stdio::Null;
    auto fixture = base::ChildProcess::spawn({"python3", kFixture, "--http", portfile.string()}, options);
    ASSERT_TRUE(fixture) << fixture.error().message;
    ASSERT_TRUE(testing::wait_until([&] { return fs::exists(portfile); }, 20s));
    std::uint16_t port = 0;
    std::ifstream(portfile) >> port;
    const auto seen = [&](const char* event) {
        for (const auto& line : log_lines(log))
            if (line["event"] == event) return true;
        return false;
    };
    const Json list = {{"web", {{"type", "http"}, {"url", "http://127.0.0.1:" + std::to_string(port) + "/mcp"}}}};
    ASSERT_EQ(call("PUT", "/api/mcp-servers", list).status, 200);
    ASSERT_EQ(json_of(call("GET", "/api/mcp/status")), Json({{"servers", {{"web", {{"state", "connected"}}}}}}));

    ASSERT_EQ(call("PUT", "/api/mcp-servers", Json::object()).status, 200);
    EXPECT_EQ(json_of(call("GET", "/api/mcp/status")), Json({{"servers", Json::object()}}));
    EXPECT_FALSE(seen("delete-gone")) << "the request waited for the session's end";
    EXPECT_TRUE(testing::wait_until([&] { return seen("delete") && seen("delete-gone"); }, 20s));
    (void)fixture->kill_group();
    (void)fixture->wait();
}

// A stdio server whose tool list never ends: every page of 100 tools, each
// with a 20 KB description, names a next one.
constexpr std::string_view kEndlessToolsServer = R"(import json, sys
for line in sys.stdin:
    message = json.loads(line)
    method, mid = message.get("method"), message.get("id")
    if method == "initialize":
        print(json.dumps({"jsonrpc": "2.0", "id": mid, "result": {"protocolVersion": "2025-03-26",
              "capabilities": {"tools": {}}, "serverInfo": {"name": "endless", "version": "1"}}}), flush=True)
    elif method == "tools/list":
        page = int((message.get("params") or {}).get("cursor") or 0)
        tools = [{"name": "t%d_%d" % (page, i), "description": "d" * 20000, "inputSchema": {"type": "object"}}
                 for i in range(100)]
        print(json.dumps({"jsonrpc": "2.0", "id": mid, "result": {"tools": tools, "nextCursor": str(page + 1)}}),
              flush=True)
)";

// A server whose tool list never ends fails its own listing once the list
// passes what one message may hold, and the server's memory stays bounded:
// the other servers' tools are listed, and the server answers on.
TEST_F(McpRoutes, AToolListThatNeverEndsFailsItsListingWithinBoundedMemory) {
    const fs::path script = world.home() / "endless.py";
    std::ofstream(script) << kEndlessToolsServer;
    const Json list = {{"fx", {{"type", "stdio"}, {"command", "python3"}, {"args", {kFixture}}}},
                       {"endless", {{"type", "stdio"}, {"command", "python3"}, {"args", {script.string()}}}}};
    ASSERT_EQ(call("PUT", "/api/mcp-servers", list).status, 200);
    const long before = server->status_number("VmRSS");
    const auto listed = call("GET", "/api/mcp/tools");
    ASSERT_EQ(listed.status, 200) << listed.body.substr(0, 400);
    const Json tools = json_of(listed);
    std::set<std::string> names;
    for (const auto& tool : tools["tools"]) names.insert(tool["name"].get<std::string>());
    EXPECT_EQ(names, std::set<std::string>({"mcp__fx__add", "mcp__fx__echo"}));
    ASSERT_TRUE(tools["errors"].contains("endless")) << listed.body.substr(0, 400);
    EXPECT_EQ(tools["errors"]["endless"]["error"], "tools/list failed: the server's tools passed 16 MiB")
        << tools["errors"];
    const long peak = server->status_number("VmHWM");
    EXPECT_LT(peak, before + 400 * 1024) << "peak " << peak / 1024 << " MiB, resident before " << before / 1024
                                         << " MiB";
    EXPECT_EQ(call("GET", "/api/mcp/status").status, 200) << "the server answers on";
}

// A stdio server whose refusals run to 8 MB: at initialize when started
// with "initialize", else for every call.
constexpr std::string_view kLongRefusalServer = R"(import json, sys
refuse = sys.argv[1]
for line in sys.stdin:
    message = json.loads(line)
    method, mid = message.get("method"), message.get("id")
    if mid is None:
        continue
    if method == refuse or (refuse == "call" and method == "tools/call"):
        print(json.dumps({"jsonrpc": "2.0", "id": mid, "error": {"code": -32000, "message": "no: " + "x" * 8000000}}),
              flush=True)
    elif method == "initialize":
        print(json.dumps({"jsonrpc": "2.0", "id": mid, "result": {"protocolVersion": "2025-03-26",
              "capabilities": {"tools": {}}, "serverInfo": {"name": "long", "version": "1"}}}), flush=True)
    else:
        print(json.dumps({"jsonrpc": "2.0", "id": mid, "result": {"tools": []}}), flush=True)
)";

// A refusal of many megabytes is cut to a readable sentence wherever it is
// shown: the server's status in Settings, a call's answer.
TEST_F(McpRoutes, ALongRefusalIsCutWhereverItIsShown) {
    const fs::path script = world.home() / "long_refusal.py";
    std::ofstream(script) << kLongRefusalServer;
    const std::string head = "Mcp error: -32000: no: " + std::string(100, 'x');
    for (const std::string refuse : {"initialize", "call"}) {
        SCOPED_TRACE(refuse);
        const Json list = {{"long", {{"type", "stdio"}, {"command", "python3"}, {"args", {script.string(), refuse}}}}};
        ASSERT_EQ(call("PUT", "/api/mcp-servers", list).status, 200);
        std::string shown;
        if (refuse == "initialize") {
            const auto status = call("GET", "/api/mcp/status?refresh=true");
            EXPECT_LT(status.body.size(), 10'000u);
            shown = json_of(status)["servers"]["long"].value("error", "");
            EXPECT_TRUE(shown.starts_with("initialize failed: " + head)) << shown.substr(0, 200);
        } else {
            const auto refused = call("POST", "/api/mcp/call", Json{{"name", "mcp__long__any"}});
            EXPECT_EQ(refused.status, 502);
            EXPECT_LT(refused.body.size(), 10'000u);
            shown = json_of(refused).value("detail", "");
            EXPECT_TRUE(shown.starts_with("tool 'any' failed: " + head)) << shown.substr(0, 200);
        }
        // The refusal's 8,000,023 characters, less the 2,000 shown.
        EXPECT_TRUE(shown.ends_with("x\u2026 (7998023 more characters)"))
            << shown.substr(shown.size() - std::min<std::size_t>(shown.size(), 80));
    }
}

}  // namespace
}  // namespace quorvane::e2e
