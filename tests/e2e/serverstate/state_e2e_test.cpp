// The server's own state routes over HTTP against the real program.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "event_reader.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

using namespace std::chrono_literals;
using Call = Server::Call;

const std::vector<std::pair<std::string, std::string>> kJson{{"Content-Type", "application/json"}};

std::string events_url(const Server& server) {
    auto minted = server.send({.method = "POST", .path = "/api/local-ticket"});
    EXPECT_EQ(minted.status, 200);
    const std::string ticket = nlohmann::json::parse(minted.body).at("ticket");
    return "http://127.0.0.1:" + std::to_string(server.port()) + "/api/events?ticket=" + ticket;
}

TEST(ServerStateE2E, AFreshStoreListsExactlyTheSixDefaultPreferences) {
    World world;
    Server server(world);
    auto r = server.send({.path = "/api/preferences"});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"editor.font-size":14,"editor.line-wrapping":true,"editor.tab-size":2,)"
                      R"("graph3d.background-color":"#000000","panels.left-width":224,"panels.right-width":288})");
    auto schema = nlohmann::json::parse(server.send({.path = "/api/preferences/schema"}).body);
    ASSERT_EQ(schema.size(), 6u);
    EXPECT_EQ(schema[0]["key"], "editor.line-wrapping");
}

TEST(ServerStateE2E, ASubscriberHearsAPreferenceChangeAndThenAKeepAliveAfterFifteenQuietSeconds) {
    World world;
    Server server(world);
    EventReader reader(events_url(server));

    // The stream has subscribed once the first change reaches it; repeat the
    // write until it does.
    const std::string expected =
        "data: {\"type\":\"PreferenceChanged\",\"payload\":{\"key\":\"editor.font-size\",\"value\":16,"
        "\"origin\":\"settings-window\"}}\n\n";
    bool heard = false;
    for (int attempt = 0; attempt < 50 && !heard; ++attempt) {
        auto put =
            server.send({.method = "PUT",
                         .path = "/api/preferences/editor.font-size",
                         .headers = {{"Content-Type", "application/json"}, {"x-quorvane-origin", "settings-window"}},
                         .body = "16"});
        ASSERT_EQ(put.status, 200);
        EXPECT_EQ(put.body, R"({"ok":true})");
        heard = reader.wait_for([&](const std::string& b) { return b.find(expected) != std::string::npos; }, 200ms);
    }
    ASSERT_TRUE(heard) << reader.bytes();
    EXPECT_EQ(reader.status(), 200);
    EXPECT_EQ(reader.header("Content-Type"), "text/event-stream");
    EXPECT_EQ(reader.header("Cache-Control"), "no-cache");
    EXPECT_EQ(nlohmann::json::parse(server.send({.path = "/api/preferences"}).body)["editor.font-size"], 16);

    // The file watcher the server starts announces itself on the bus shortly
    // after start-up, possibly after the change above; the quiet seconds are
    // counted from whichever event came last.
    std::string next;
    EventReader::Clock::duration waited{};
    for (int skipped = 0; skipped < 2; ++skipped) {
        const auto quiet_from = reader.last_growth();
        const std::size_t before = reader.bytes().size();
        ASSERT_TRUE(reader.wait_for([&](const std::string& b) { return b.size() > before; }, 25s));
        waited = reader.last_growth() - quiet_from;
        next = reader.bytes().substr(before);
        const bool watch_started = next.starts_with("data: {\"type\":\"WatchStarted\"") && next.ends_with("\n\n");
        if (!watch_started) break;
    }
    EXPECT_EQ(next, ":\n\n");
    EXPECT_GE(waited, 14500ms);
    EXPECT_LE(waited, 18s);
}

TEST(ServerStateE2E, TheStreamNeedsATicketOrTheToken) {
    World world;
    Server server(world);
    auto refused = server.send({.path = "/api/events", .with_token = false});
    EXPECT_EQ(refused.status, 403);
    auto spent = server.send({.path = "/api/events?ticket=" + std::string(64, 'a'), .with_token = false});
    EXPECT_EQ(spent.status, 403);
}

TEST(ServerStateE2E, UiStateKeepsTheStoredFormAndRefusesWhatTheReaderRefuses) {
    World world;
    Server server(world);
    auto put = server.send({.method = "PUT", .path = "/api/ui-state/k", .headers = kJson, .body = R"({"b":1,"a":2})"});
    EXPECT_EQ(put.status, 200);
    EXPECT_EQ(put.body, R"({"ok":true})");
    auto get = server.send({.path = "/api/ui-state/k"});
    EXPECT_EQ(get.status, 200);
    EXPECT_EQ(get.body, R"({"a":2,"b":1})");
    EXPECT_EQ(server.send({.path = "/api/ui-state/never-written"}).body, "null");

    auto plain = server.send(
        {.method = "PUT", .path = "/api/ui-state/k", .headers = {{"Content-Type", "text/plain"}}, .body = "1"});
    EXPECT_EQ(plain.status, 415);
    EXPECT_EQ(server.send({.path = "/api/ui-state/k"}).body, R"({"a":2,"b":1})") << "nothing was stored";

    // The router-wide limit is 32 MiB: one byte more is refused before the handler.
    constexpr std::size_t kLimit = 33'554'432;
    std::string at_limit = "\"" + std::string(kLimit - 2, 'x') + "\"";
    EXPECT_EQ(server.send({.method = "PUT", .path = "/api/ui-state/big", .headers = kJson, .body = at_limit}).status,
              200);
    auto over = server.send({.method = "PUT", .path = "/api/ui-state/big2", .headers = kJson, .body = at_limit + " "});
    EXPECT_EQ(over.status, 413);
    EXPECT_EQ(server.send({.path = "/api/ui-state/big2"}).body, "null");

    EXPECT_EQ(server.send({.method = "DELETE", .path = "/api/ui-state/k"}).body, R"({"ok":true})");
    EXPECT_EQ(server.send({.path = "/api/ui-state/k"}).body, "null");
}

// A window's UI-state or preference call made in one project can reach the
// server after another window opened the next: named for the project it was
// made in, it neither lands among the next one's keys nor reads them; a
// user-wide key is the same whichever project is open.
TEST(ServerStateE2E, UiStateAndPreferenceCallsNamingAProjectAnswerOnlyWhileItIsOpen) {
    World world;
    Server server(world);
    quorvane::testing::TempDir projects;
    const auto folder = [&](const std::string& name) {
        std::filesystem::create_directories(projects.path() / name);
        std::ofstream(projects.path() / name / (name + ".ts")) << "export const name = \"" << name << "\";\n";
        return std::filesystem::canonical(projects.path() / name).string();
    };
    const std::string left = folder("left");
    const std::string open = folder("open");
    for (const auto& path : {left, open}) {
        auto opened = server.send(json_post("/api/projects/open", {{"path", path}}));
        ASSERT_EQ(opened.status, 200) << opened.body;
    }
    for (const auto& [path, body] : std::vector<std::pair<std::string, std::string>>{
             {"/api/ui-state/explorer-selected", R"("open.ts")"}, {"/api/preferences/editor.font-size", "16"}}) {
        ASSERT_EQ(server.send({.method = "PUT", .path = path, .headers = kJson, .body = body}).status, 200);
    }
    const auto stored = [&] {
        return server.send({.path = "/api/ui-state/explorer-selected"}).body + " " +
               server.send({.path = "/api/preferences"}).body;
    };
    const std::string before = stored();

    struct Case {
        std::string name;
        std::string method;
        std::string path;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"a key read", "GET", "/api/ui-state/explorer-selected", ""},
        {"a key written", "PUT", "/api/ui-state/explorer-selected", R"("left.ts")"},
        {"a key removed", "DELETE", "/api/ui-state/explorer-selected", ""},
        {"the preferences read", "GET", "/api/preferences", ""},
        {"preferences written", "PUT", "/api/preferences", R"({"editor.tab-size":8})"},
        {"preferences with a user-wide one", "PUT", "/api/preferences", R"({"theme.left":true,"editor.tab-size":8})"},
        {"a preference written", "PUT", "/api/preferences/editor.font-size", "20"},
        {"a preference removed", "DELETE", "/api/preferences/editor.font-size", ""},
    };
    const auto send = [&](const Case& c, const std::string& project) {
        Call call{.method = c.method, .path = c.path + "?project=" + project, .body = c.body};
        if (!c.body.empty()) call.headers = kJson;
        return server.send(call);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto refused = send(c, left);
        EXPECT_EQ(refused.status, 409) << refused.body;
        EXPECT_EQ(refused.body, R"({"code":"CONFLICT","error":"The project )" + left + R"( is not the open one"})");
        EXPECT_EQ(stored(), before) << "nothing of the open project was written";
        EXPECT_EQ(server.send({.path = "/api/ui-state/theme.left"}).body, "null");
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answered = send(c, open + "/");
        EXPECT_EQ(answered.status, 200) << answered.body;
    }
    EXPECT_EQ(server.send({.path = "/api/ui-state/theme.left"}).body, "true");

    // A user-wide key is the user's whichever project is open.
    for (const auto& c : std::vector<Case>{{"a user-wide key", "PUT", "/api/ui-state/theme.mode", R"("dark")"},
                                           {"a user-wide preference", "PUT", "/api/preferences/team.name", R"("t")"},
                                           {"user-wide preferences", "PUT", "/api/preferences", R"({"dev.x":1})"}}) {
        SCOPED_TRACE(c.name);
        const auto answered = send(c, left);
        EXPECT_EQ(answered.status, 200) << answered.body;
    }
    EXPECT_EQ(server.send({.path = "/api/ui-state/theme.mode?project=" + left}).body, R"("dark")");
    const auto preferences = body_json(server.send({.path = "/api/preferences"}));
    EXPECT_EQ(preferences["team.name"], "t");
    EXPECT_EQ(preferences["dev.x"], 1);
}

// A value a built-in number preference does not take (written by a script,
// another client or an older page: a number its range leaves out, one
// between its steps, a number given as text, any other kind) would reach
// every window: the write is refused with the key and what it takes named,
// and nothing of it is stored, a batch holding one such value included, and
// the same key written through the UI-state route too. The ends of each
// range are taken, a whole number written with a fraction's point too, and
// null (the key's default again).
TEST(ServerStateE2E, AValueANumberPreferenceDoesNotTakeIsRefusedAndNothingIsStored) {
    World world;
    Server server(world);
    const std::string defaults = server.send({.path = "/api/preferences"}).body;
    struct Case {
        std::string what;
        std::string path;
        std::string body;
        std::string sentence;
    };
    const std::vector<Case> refused = {
        {"a font size far too large", "/api/preferences/editor.font-size", "100000",
         "editor.font-size takes a number from 8 to 32, so 100000 was not stored."},
        {"a font size just below", "/api/preferences/editor.font-size", "7.5",
         "editor.font-size takes a number from 8 to 32, so 7.5 was not stored."},
        {"no tab size", "/api/preferences/editor.tab-size", "0",
         "editor.tab-size takes a number from 1 to 8, so 0 was not stored."},
        {"a negative tab size", "/api/preferences/editor.tab-size", "-3",
         "editor.tab-size takes a number from 1 to 8, so -3 was not stored."},
        {"a left panel a billion wide", "/api/preferences/panels.left-width", "1e9",
         "panels.left-width takes a number from 120 to 480, so 1000000000.0 was not stored."},
        {"a right panel too narrow", "/api/preferences/panels.right-width", "199",
         "panels.right-width takes a number from 200 to 500, so 199 was not stored."},
        {"a batch with one wrong value", "/api/preferences", R"({"editor.tab-size":4,"panels.left-width":1e9})",
         "panels.left-width takes a number from 120 to 480, so 1000000000.0 was not stored."},
        {"the same row written as UI state", "/api/ui-state/editor.font-size", "100000",
         "editor.font-size takes a number from 8 to 32, so 100000 was not stored."},
        {"a tab size between two", "/api/preferences/editor.tab-size", "2.5",
         "editor.tab-size takes a whole number from 1 to 8, so 2.5 was not stored."},
        {"a font size given as text", "/api/preferences/editor.font-size", R"("12")",
         R"(editor.font-size takes a whole number from 8 to 32, so "12" was not stored.)"},
        {"a panel width given as a switch", "/api/preferences/panels.left-width", "true",
         "panels.left-width takes a whole number from 120 to 480, so true was not stored."},
        {"a panel width in a list", "/api/preferences/panels.right-width", "[300]",
         "panels.right-width takes a whole number from 200 to 500, so [300] was not stored."},
        {"a batch with one width as text", "/api/preferences", R"({"editor.tab-size":4,"panels.right-width":"300"})",
         R"(panels.right-width takes a whole number from 200 to 500, so "300" was not stored.)"},
        {"a fraction written as UI state", "/api/ui-state/editor.tab-size", "4.25",
         "editor.tab-size takes a whole number from 1 to 8, so 4.25 was not stored."},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        const auto answer = server.send({.method = "PUT", .path = c.path, .headers = kJson, .body = c.body});
        EXPECT_EQ(answer.status, 400) << answer.body;
        EXPECT_EQ(answer.body, (nlohmann::json{{"code", "BAD_REQUEST"}, {"error", c.sentence}}.dump()));
        EXPECT_EQ(server.send({.path = "/api/preferences"}).body, defaults) << "nothing was stored";
    }
    for (const auto& [path, body] : std::vector<std::pair<std::string, std::string>>{
             {"/api/preferences/editor.font-size", "8"},
             {"/api/preferences/editor.tab-size", "8"},
             {"/api/preferences", R"({"panels.left-width":120,"panels.right-width":500})"},
             {"/api/preferences/editor.line-wrapping", "false"},
             {"/api/preferences/team.size", "100000"},
             {"/api/preferences/team.name", R"("12")"}}) {
        SCOPED_TRACE(path + " " + body);
        EXPECT_EQ(server.send({.method = "PUT", .path = path, .headers = kJson, .body = body}).status, 200);
    }
    EXPECT_EQ(server.send({.path = "/api/preferences"}).body,
              R"({"editor.font-size":8,"editor.line-wrapping":false,"editor.tab-size":8,)"
              R"("graph3d.background-color":"#000000","panels.left-width":120,"panels.right-width":500,)"
              R"("team.name":"12","team.size":100000})");
    for (const auto& [path, body] : std::vector<std::pair<std::string, std::string>>{
             {"/api/preferences/editor.font-size", "12.0"}, {"/api/ui-state/editor.tab-size", "null"}}) {
        SCOPED_TRACE(path + " " + body);
        EXPECT_EQ(server.send({.method = "PUT", .path = path, .headers = kJson, .body = body}).status, 200);
    }
    const auto listed = nlohmann::json::parse(server.send({.path = "/api/preferences"}).body);
    EXPECT_EQ(listed["editor.font-size"].dump(), "12.0") << "stored as it was written";
    EXPECT_TRUE(listed["editor.tab-size"].is_null());
}

TEST(ServerStateE2E, PingAnswersItsTimeAndAnUnknownJobIs404) {
    World world;
    Server server(world);
    auto ping = server.send({.method = "POST", .path = "/api/system-jobs/ping"});
    EXPECT_EQ(ping.status, 200);
    auto reply = nlohmann::ordered_json::parse(ping.body);
    ASSERT_EQ(reply.size(), 3u);
    EXPECT_EQ(reply.begin().key(), "at");
    EXPECT_EQ(reply["job"], "ping");
    EXPECT_EQ(reply["ok"], true);
    const std::string at = reply["at"];
    EXPECT_EQ(at.size() >= 20 && at[10] == 'T' && at.back() == 'Z', true) << at;

    auto unknown = server.send({.method = "POST", .path = "/api/system-jobs/rebuild"});
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.body, R"({"error":"unknown system job: rebuild"})");
}

}  // namespace
}  // namespace quorvane::server::e2e
