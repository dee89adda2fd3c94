// Custom tools on the real server: saving and listing them per scope, the
// preview, HTTP calls against a scripted loopback server, and script tools,
// whose invocation the server answers and never runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e_calls.hpp"
#include "quorvane/base/file_io.hpp"
#include "quorvane/testing/fake_http_server.hpp"
#include "quorvane/testing/wait_until.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using quorvane::testing::FakeHttpServer;
using quorvane::testing::FakeReply;

json weather(const std::string& url, const std::string& scope = "user") {
    return {{"name", "weather"},
            {"description", "Today's weather"},
            {"params", {{{"name", "q"}, {"required", true}}}},
            {"kind", "http"},
            {"method", "GET"},
            {"url", url + "/w?q={{q}}"},
            {"scope", scope}};
}

class CustomToolsE2e : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = FakeHttpServer::start();
        ASSERT_TRUE(started);
        fake = std::move(*started);
    }
    fs::path make_project(const std::string& name) {
        const fs::path folder = projects.path() / name;
        fs::create_directories(folder);
        return fs::canonical(folder);
    }
    static json call(const Server& server, const json& body, int status = 200) {
        auto answered = server.send(json_call("POST", "/api/custom-tools/call", body.dump()));
        EXPECT_EQ(answered.status, status) << answered.body;
        return body_json(answered);
    }

    World world;
    quorvane::testing::TempDir projects;
    std::unique_ptr<FakeHttpServer> fake;
};

TEST_F(CustomToolsE2e, AnHttpToolIsSavedPreviewedAndCalled) {
    Server server(world);
    auto made = server.send(json_call("POST", "/api/custom-tools", weather(fake->url()).dump()));
    ASSERT_EQ(made.status, 201) << made.body;
    EXPECT_EQ(made.body, R"({"ok":true})");
    // Written with its keys in byte order (a tool is encoded as a JSON value).
    EXPECT_EQ(base::read_file(world.data() / "USER" / "tools" / "weather.json").value(),
              nlohmann::json::parse(R"({"name":"weather","description":"Today's weather",
                  "params":[{"name":"q","description":"","type":"string","required":true}],
                  "permission":"critical","remember":true,"kind":"http","method":"GET",
                  "url":")" + fake->url() +
                                    R"(/w?q={{q}}","headers":{}})")
                      .dump(2) +
                  "\n");
    auto again = server.send(json_call("POST", "/api/custom-tools", weather(fake->url()).dump()));
    EXPECT_EQ(again.status, 400);
    EXPECT_EQ(body_json(again)["error"], "tool 'weather' already exists at this scope");

    const json preview =
        body_json(server.send(json_call("POST", "/api/custom-tools/render",
                                        json{{"tool", weather(fake->url())}, {"args", {{"q", "a b&c/d"}}}}.dump())));
    EXPECT_TRUE(preview["url"].get<std::string>().ends_with("q=a%20b%26c%2Fd")) << preview.dump();
    EXPECT_EQ(preview["timeout_ms"], 30000);

    FakeReply big = FakeReply::text(std::string(300000, 'x'));
    fake->push(big);
    const json outcome = call(server, {{"name", "weather"}, {"args", {{"q", "x"}}}});
    EXPECT_EQ(outcome["kind"], "http");
    EXPECT_EQ(outcome["status"], 200);
    EXPECT_EQ(outcome["ok"], true);
    EXPECT_TRUE(outcome["content_type"].is_string()) << outcome.dump();
    EXPECT_EQ(outcome["body"].get<std::string>().size(), 262144u);
    EXPECT_EQ(outcome["truncated"], true);
    EXPECT_EQ(fake->requests().back().target, "/w?q=x");

    fake->push(FakeReply::text("gone", 404));
    const json missing = call(server, {{"name", "weather"}, {"args", {{"q", "x"}}}});
    EXPECT_EQ(missing["status"], 404);
    EXPECT_EQ(missing["ok"], false);

    fake->stop();
    const json refused = call(server, {{"name", "weather"}, {"args", {{"q", "x"}}}}, 500);
    EXPECT_TRUE(refused["error"].get<std::string>().starts_with("request to ")) << refused.dump();

    const json no_q = call(server, json::array({"weather"}), 400);
    EXPECT_EQ(no_q["error"], "missing required parameter 'q'");
    EXPECT_EQ(call(server, {{"name", "nope"}}, 404)["error"], "no custom tool named 'nope'");
}

// A value a model puts into the URL stays the one path segment or query
// value it was given: percent-encoded, and sent as written, so that a segment
// of dots does not climb to another path of the tool's host.
TEST_F(CustomToolsE2e, AnArgumentStaysOneSegmentOfTheUrl) {
    Server server(world);
    json tool = weather(fake->url());
    tool["name"] = "profile";
    tool["params"] = {{{"name", "id"}, {"required", true}}, {{"name", "tab"}}};
    tool["url"] = fake->url() + "/users/{{id}}/profile?tab={{tab}}";
    ASSERT_EQ(server.send(json_call("POST", "/api/custom-tools", tool.dump())).status, 201);
    const struct {
        std::string id, tab, target;
    } cases[] = {
        {"..", "", "/users/../profile?tab="},
        {".", "x", "/users/./profile?tab=x"},
        {"../../admin", "", "/users/..%2F..%2Fadmin/profile?tab="},
        {"%2e%2e", "a&admin=1#f", "/users/%252e%252e/profile?tab=a%26admin%3D1%23f"},
        {"a/b", "../x", "/users/a%2Fb/profile?tab=..%2Fx"},
    };
    for (const auto& c : cases) {
        fake->push(FakeReply::text("ok"));
        const json outcome = call(server, {{"name", "profile"}, {"args", {{"id", c.id}, {"tab", c.tab}}}});
        ASSERT_FALSE(fake->requests().empty()) << c.id;
        EXPECT_EQ(fake->requests().back().target, c.target) << c.id;
        EXPECT_EQ(outcome["url"], fake->url() + c.target) << c.id;
    }
}

// A key the user wrote into a tool's address (its query or its user part)
// stays out of the failure sentence, which the model reads and the server
// logs; the sentence still names where the call went.
TEST_F(CustomToolsE2e, AFailedCallNamesItsAddressWithoutTheKeyInIt) {
    Server server(world);
    const std::string port = fake->url().substr(fake->url().rfind(':') + 1);
    const struct {
        std::string url, named;
    } cases[] = {
        {fake->url() + "/w?key=sk-query-secret-1&q={{q}}", fake->url() + "/w"},
        {"http://ada:pw-secret-2@127.0.0.1:" + port + "/w#frag-secret-3", "http://127.0.0.1:" + port + "/w"},
    };
    fake->stop();
    for (const auto& c : cases) {
        json tool = weather(fake->url());
        tool["url"] = c.url;
        const json refused = body_json(server.send(
            json_call("POST", "/api/custom-tools/try", json{{"tool", tool}, {"args", {{"q", "x"}}}}.dump())));
        const std::string error = refused.value("error", "");
        EXPECT_TRUE(error.starts_with("request to " + c.named + " failed: ")) << error;
        EXPECT_EQ(error.find("secret"), std::string::npos) << error;
    }
    // The failed requests are in the server's log, without the keys.
    const fs::path log = world.data() / "logs" / "server.log";
    ASSERT_TRUE(quorvane::testing::wait_until(
        [&] {
            const std::string text = base::read_file(log).value_or("");
            std::size_t seen = 0;
            for (std::size_t at = text.find("/api/custom-tools/try -> 500"); at != std::string::npos;
                 at = text.find("/api/custom-tools/try -> 500", at + 1))
                ++seen;
            return seen == std::size(cases);
        },
        std::chrono::seconds(10)));
    EXPECT_EQ(base::read_file(log).value_or("").find("secret"), std::string::npos);
}

// The keys of every object of `text`, in the order the text writes them,
// each list with the path of its object.
void collect_key_orders(const nlohmann::ordered_json& value, const std::string& path,
                        std::vector<std::pair<std::string, std::vector<std::string>>>& out) {
    if (value.is_object()) {
        std::vector<std::string> keys;
        for (const auto& [key, member] : value.items()) {
            keys.push_back(key);
            collect_key_orders(member, path + "." + key, out);
        }
        out.emplace_back(path, std::move(keys));
    } else if (value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i)
            collect_key_orders(value[i], path + "[" + std::to_string(i) + "]", out);
    }
}

void expect_keys_in_byte_order(const std::string& text, const std::string& what) {
    std::vector<std::pair<std::string, std::vector<std::string>>> orders;
    collect_key_orders(nlohmann::ordered_json::parse(text), "", orders);
    EXPECT_FALSE(orders.empty()) << what;
    for (const auto& [path, keys] : orders) {
        auto sorted = keys;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(keys, sorted) << what << " at " << (path.empty() ? "the top" : path);
    }
}

// A tool is encoded as a JSON value: in its file under USER/tools/ and in the
// list answer, its own and its request's keys, its parameters' and its headers'
// keys are in ascending byte order.
TEST_F(CustomToolsE2e, AToolIsWrittenAndAnsweredWithItsKeysInByteOrder) {
    Server server(world);
    const json tools[] = {
        {{"name", "fetch"},
         {"description", "d"},
         {"kind", "http"},
         {"method", "POST"},
         {"url", fake->url() + "/x"},
         {"headers", {{"X-Zeta", "1"}, {"Accept", "a"}, {"x-alpha", "2"}}},
         {"body", "{}"},
         {"timeout_ms", 5000},
         {"permission", "edits"},
         {"remember", false},
         {"params", {{{"name", "q"}, {"type", "number"}, {"required", true}, {"description", "what"}}}}},
        {{"name", "build"},
         {"description", "d"},
         {"kind", "bash"},
         {"script", "make"},
         {"shell", "sh"},
         {"cwd", "scripts"},
         {"timeout_ms", 1000},
         {"params", {{{"name", "target"}}}}},
    };
    for (const auto& tool : tools) {
        const std::string name = tool["name"];
        ASSERT_EQ(server.send(json_call("POST", "/api/custom-tools", tool.dump())).status, 201) << name;
        std::ifstream file(world.data() / "USER" / "tools" / (name + ".json"));
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        expect_keys_in_byte_order(text, name + ".json");
        EXPECT_EQ(json::parse(text)["params"][0]["name"], tool["params"][0]["name"]) << name;
    }
    auto listed = server.send(get("/api/custom-tools"));
    ASSERT_EQ(listed.status, 200) << listed.body;
    EXPECT_EQ(body_json(listed)["tools"].size(), 2u);
    expect_keys_in_byte_order(listed.body, "the list");
}

// A window's Settings name the project they show: a workspace tool saved,
// changed or deleted there just after another window opened the next
// project is written in the project it was made in, never in that one.
TEST_F(CustomToolsE2e, AWorkspaceToolWrittenForAProjectIsWrittenInThatProject) {
    Server server(world);
    const std::string left = make_project("left").string();
    const std::string open = make_project("open").string();
    for (const auto& path : {left, open})
        ASSERT_EQ(server.send(json_call("POST", "/api/projects/open", json{{"path", path}}.dump())).status, 200);
    ASSERT_EQ(server.send(json_call("POST", "/api/custom-tools", weather(fake->url(), "workspace").dump())).status,
              201);
    // The description of the named project's workspace tool; "none" without one.
    const auto described = [&](const std::string& project) {
        auto listed = body_json(server.send(get("/api/custom-tools?project=" + project)));
        for (const auto& tool : listed["tools"])
            if (tool["scope"] == "workspace") return tool["description"].get<std::string>();
        return std::string("none");
    };
    const auto said = [&](std::string description) {
        json tool = weather(fake->url(), "workspace");
        tool["description"] = std::move(description);
        return tool.dump();
    };
    struct Case {
        std::string name;
        std::string method;
        std::string path;
        std::string body;
        int status;
        std::string left_has;
    };
    const std::vector<Case> cases = {
        {"made", "POST", "/api/custom-tools", said("left"), 201, "left"},
        {"changed", "PUT", "/api/custom-tools/workspace/weather", said("left again"), 200, "left again"},
        {"deleted", "DELETE", "/api/custom-tools/workspace/weather", "", 200, "none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Server::Call call{.method = c.method, .path = c.path + "?project=" + left, .body = c.body};
        if (!c.body.empty()) call.headers = {{"Content-Type", "application/json"}};
        const auto answered = server.send(call);
        EXPECT_EQ(answered.status, c.status) << answered.body;
        EXPECT_EQ(described(left), c.left_has);
        EXPECT_EQ(described(open), "Today's weather") << "the open project's tool is as it was";
    }
}

TEST_F(CustomToolsE2e, AWorkspaceToolHidesTheUserToolOfItsName) {
    Server server(world);
    auto no_project = server.send(json_call("POST", "/api/custom-tools", weather(fake->url(), "workspace").dump()));
    EXPECT_EQ(no_project.status, 400);
    EXPECT_EQ(body_json(no_project)["error"], "no active project for a workspace tool");
    ASSERT_EQ(server.send(json_call("POST", "/api/custom-tools", weather(fake->url()).dump())).status, 201);

    auto opened =
        server.send(json_call("POST", "/api/projects/open", json{{"path", make_project("shop").string()}}.dump()));
    ASSERT_EQ(opened.status, 200) << opened.body;
    ASSERT_EQ(server.send(json_call("POST", "/api/custom-tools", weather(fake->url(), "workspace").dump())).status,
              201);
    json listed = body_json(server.send(get("/api/custom-tools")))["tools"];
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["scope"], "workspace");
    EXPECT_EQ(server.send(del("/api/custom-tools/workspace/weather")).status, 200);
    listed = body_json(server.send(get("/api/custom-tools")))["tools"];
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["scope"], "user");

    auto bad = server.send(del("/api/custom-tools/user/Weather"));
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(body_json(bad)["error"], "name must start with a lowercase letter");
    auto update = server.send(json_call("PUT", "/api/custom-tools/user/forecast", weather(fake->url()).dump()));
    EXPECT_EQ(update.status, 404);
    EXPECT_EQ(body_json(update)["error"], "tool 'forecast' not found at this scope");
}

// A call whose caller goes away (the page's turn stopped, its conversation
// closed, the page reloaded: each ends the call's connection) ends its
// request at once, not at the tool's time-out; a saved tool's call and a
// try from Settings alike.
TEST_F(CustomToolsE2e, ACallWhoseCallerGoesAwayEndsItsRequest) {
    Server server(world);
    json tool = weather(fake->url());
    tool["timeout_ms"] = 300000;
    ASSERT_EQ(server.send(json_call("POST", "/api/custom-tools", tool.dump())).status, 201);
    const json args = {{"q", "x"}};
    const std::vector<std::pair<std::string, json>> cases = {
        {"/api/custom-tools/call", {{"name", "weather"}, {"args", args}}},
        {"/api/custom-tools/try", {{"tool", tool}, {"args", args}}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& [path, body] = cases[i];
        SCOPED_TRACE(path);
        fake->push(FakeReply::hanging());
        net::CancelToken leave;
        auto left = std::async(std::launch::async, [&] {
            net::ClientRequest request;
            request.method = "POST";
            request.url = "http://127.0.0.1:" + std::to_string(server.port()) + path;
            request.headers.set("x-quorvane-token", server.door_token());
            request.headers.set("Content-Type", "application/json");
            request.body = body.dump();
            return net::HttpClient().send(request, &leave);
        });
        ASSERT_TRUE(fake->wait_for_requests(i + 1, 20s));
        leave.cancel();
        EXPECT_FALSE(left.get());
        EXPECT_TRUE(fake->wait_for_hang_ups(i + 1, 20s)) << "the tool's request went on";
    }
    // the server goes on calling tools
    fake->push(FakeReply::text("sunny"));
    EXPECT_EQ(call(server, {{"name", "weather"}, {"args", args}})["body"], "sunny");
}

TEST_F(CustomToolsE2e, AScriptToolAnswersItsInvocationAndRunsNothing) {
    const fs::path shop = make_project("shop");
    Server server(world);
    auto opened = server.send(json_call("POST", "/api/projects/open", json{{"path", shop.string()}}.dump()));
    ASSERT_EQ(opened.status, 200) << opened.body;
    const json tool = {
        {"name", "forecast"},
        {"description", "Forecast"},
        {"params",
         {{{"name", "city"}, {"required", true}}, {{"name", "days"}}, {{"name", "count"}, {"type", "number"}}}},
        {"kind", "bash"},
        {"script", "touch ran"}};
    ASSERT_EQ(server.send(json_call("POST", "/api/custom-tools", tool.dump())).status, 201);
    const json outcome = call(server, {{"name", "forecast"}, {"args", {{"city", "Oslo"}}}});
    EXPECT_EQ(outcome, (json{{"kind", "bash"},
                             {"command", "bash"},
                             {"args", {"-lc", "touch ran"}},
                             {"env", {{"CITY", "Oslo"}, {"COUNT", ""}, {"DAYS", ""}, {"QUORVANE_TOOL", "forecast"}}}}));
    EXPECT_FALSE(fs::exists(shop / "ran"));
    EXPECT_FALSE(fs::exists(world.home() / "ran"));

    EXPECT_EQ(call(server, {{"name", "forecast"}, {"args", json::object()}}, 400)["error"],
              "missing required parameter 'city'");
    EXPECT_EQ(call(server, {{"name", "forecast"}, {"args", {{"city", "x"}, {"count", "12 apples"}}}}, 400)["error"],
              R"(parameter 'count' must be a number (got "12 apples"))");
}

}  // namespace
}  // namespace quorvane::server::e2e
