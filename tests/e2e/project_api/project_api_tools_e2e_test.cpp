// The project API's agent tools on the real server, run as agents run them
// through POST /api/tools/execute: the texts they answer while the API is
// off, and a whole session of collections, records, the change feed, the
// request log, sign-in, users, secrets and calls once it is on.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "event_watch.hpp"
#include "quorvane/base/file_io.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Every record id a tool's text names, in order of appearance.
std::vector<std::string> ids_in(const std::string& text, std::string_view after) {
    std::vector<std::string> ids;
    const auto at = text.find(after);
    if (at == std::string::npos) return ids;
    const std::string rest = text.substr(at + after.size(), text.find('.', at + after.size()) - at - after.size());
    static const std::regex kId("[A-Za-z0-9_-]+");
    for (std::sregex_iterator it(rest.begin(), rest.end(), kId), end; it != end; ++it) ids.push_back(it->str());
    return ids;
}

class ProjectApiTools : public ::testing::Test {
protected:
    void SetUp() override {
        fs::copy(fs::path(QV_FIXTURES_DIR) / "api" / "desk", project, fs::copy_options::recursive);
        project = fs::canonical(project);
    }
    void open(const Server& server) {
        auto opened = server.send(json_post("/api/projects/open", {{"path", project.string()}}));
        ASSERT_EQ(opened.status, 200) << opened.body;
    }
    // The tool's text; a failed run is reported and answers "".
    static std::string text(const Server& server, const std::string& tool, const json& args) {
        const json result = run(server, tool, args);
        EXPECT_EQ(result["success"], true) << tool << ": " << result.dump();
        return result.value("/data/text"_json_pointer, std::string());
    }
    // The tool's error; a successful run is reported and answers "".
    static std::string error(const Server& server, const std::string& tool, const json& args) {
        const json result = run(server, tool, args);
        EXPECT_EQ(result["success"], false) << tool << ": " << result.dump();
        return result.value("error", std::string());
    }
    static json run(const Server& server, const std::string& tool, const json& args) {
        auto ran = server.send(json_post("/api/tools/execute", {{"tool_name", tool}, {"args", args}}));
        EXPECT_EQ(ran.status, 200) << ran.body;
        return json::parse(ran.body, nullptr, false);
    }

    World world;
    quorvane::testing::TempDir projects;
    fs::path project = projects.path() / "desk";
};

TEST_F(ProjectApiTools, WhileTheApiIsOffEveryDataToolSendsTheAgentToTheStatus) {
    Server server(world);
    open(server);
    EXPECT_EQ(text(server, "api_turn_off", json::object()),
              "The API is switched off for now on this machine. Its files and data are untouched; api_turn_on "
              "switches it back on.");
    const std::string hint =
        "Invalid argument: the project's API is not running. api_status says whether it is off, switched off for "
        "now, or failed to start.";
    struct Case {
        std::string tool;
        json args;
    } cases[] = {
        {"api_query", {{"collection", "posts"}}},
        {"api_events", json::object()},
        {"api_requests", json::object()},
        {"api_users", json::object()},
        {"api_call", {{"method", "GET"}, {"path", "/data/posts"}}},
        {"api_set_secret", {{"name", "MAIL_KEY"}, {"value", "never-kept"}}},
        {"api_set_user", {{"email", "ann@example.com"}, {"password", "long-enough-1"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(error(server, c.tool, c.args), hint) << c.tool;
    // A batch reports the sentence for each record it could not add.
    const std::string sentence = hint.substr(std::string_view("Invalid argument: ").size());
    EXPECT_EQ(
        error(server, "api_add_records", {{"collection", "posts"}, {"records", {{{"title", "a"}}, {{"title", "b"}}}}}),
        "Invalid argument: No record was added to posts.\n  record 1: " + sentence + "\n  record 2: " + sentence);
    EXPECT_NE(text(server, "api_status", json::object()).find("switched off for now on this machine"),
              std::string::npos);
    EXPECT_EQ(error(server, "api_define_collection", {{"name", "tags"}}),
              "Invalid argument: the project's API is not running");
    EXPECT_FALSE(fs::exists(project / "api/collections/tags.json"));
}

TEST_F(ProjectApiTools, AProjectWithoutAnApiGetsOneOnlyWhenTheAgentTurnsItOn) {
    fs::remove_all(project / "api");
    Server server(world);
    open(server);
    EXPECT_TRUE(text(server, "api_status", json::object()).starts_with("This project has no API yet."));
    EXPECT_EQ(error(server, "api_turn_off", json::object()),
              "Invalid argument: This project has no API, so there is nothing to switch off.");
    const std::string on = text(server, "api_turn_on", json::object());
    EXPECT_TRUE(
        on.starts_with("The API is on. It shows in the Studio's API window.\nThe project's API is on at "
                       "http://localhost:"))
        << on;
    EXPECT_NE(on.find("It has no collections yet: api_define_collection makes one."), std::string::npos) << on;
    EXPECT_TRUE(fs::exists(project / "api/quorvane-api.json"));
}

TEST_F(ProjectApiTools, AnAgentBuildsAndUsesTheApiThroughTheTools) {
    Server server(world);
    open(server);
    ASSERT_TRUE(text(server, "api_turn_off", json::object()).starts_with("The API is switched off"));
    EventWatch watch(server);
    const std::string on = text(server, "api_turn_on", json::object());
    EXPECT_TRUE(
        on.starts_with("The API is on. It shows in the Studio's API window.\nThe project's API is on at "
                       "http://localhost:18800. "))
        << on;
    EXPECT_NE(on.find("\n  posts (0 records): title text, required"), std::string::npos) << on;
    EXPECT_TRUE(watch.wait_for("ProjectApiChanged"));

    // A visitor is refused, and the log says why.
    const std::string refused = text(server, "api_call", {{"method", "GET"}, {"path", "/data/secretive"}});
    EXPECT_TRUE(refused.starts_with("GET /data/secretive as a visitor -> 401\n")) << refused;
    EXPECT_TRUE(refused.ends_with("Why, from the request log:\n  sign in to read secretive")) << refused;

    // Collections: made at once, a bad name refused before anything is written.
    const std::string made = text(server, "api_define_collection", {{"name", "tags"}});
    EXPECT_TRUE(made.starts_with("Created the collection tags.\nApplied:\n  create the collection tags")) << made;
    EXPECT_NE(made.find("As it is served now:\n  tags (0 records): no fields of its own"), std::string::npos) << made;
    const std::string grown =
        text(server, "api_define_collection", {{"name", "tags"}, {"fields", {{{"name", "label"}, {"type", "text"}}}}});
    EXPECT_TRUE(grown.starts_with("Changed the collection tags.\nApplied:\n  ")) << grown;
    EXPECT_NE(grown.find("As it is served now:\n  tags (0 records): label text"), std::string::npos) << grown;
    EXPECT_NE(made.find("Its records are at http://localhost:18800/data/tags."), std::string::npos) << made;
    EXPECT_TRUE(fs::exists(project / "api/collections/tags.json"));
    EXPECT_EQ(error(server, "api_define_collection", {{"name", "../x"}}),
              "Invalid argument: name \"../x\" is not a collection name: lowercase letters, digits and _, starting "
              "with a letter (posts, order_items).");
    EXPECT_FALSE(fs::exists(project / "api/x.json"));

    // Records: a batch keeps what passes and lists what is refused; the studio hears of it.
    const int seen = static_cast<int>(watch.payloads("ProjectApiChanged").size());
    const std::string added =
        text(server, "api_add_records",
             {{"collection", "posts"}, {"records", {{{"title", "one"}}, {{"title", "two"}}, json::object()}}});
    EXPECT_TRUE(added.starts_with("Added 2 records to posts. Ids, in order: ")) << added;
    EXPECT_NE(added.find("\nRefused 1:\n  record 3: "), std::string::npos) << added;
    EXPECT_TRUE(watch.wait_for("ProjectApiChanged", seen + 1));
    const auto ids = ids_in(added, "Ids, in order: ");
    ASSERT_EQ(ids.size(), 2u) << added;
    const std::string found = text(server, "api_query", {{"collection", "posts"}, {"filter", {{"title", "one"}}}});
    EXPECT_TRUE(found.starts_with("1 of 1 matching record in posts:\n{")) << found;
    EXPECT_NE(found.find("\"id\":\"" + ids[0] + "\""), std::string::npos) << found;
    EXPECT_EQ(text(server, "api_update_records",
                   {{"collection", "posts"}, {"changes", {{{"id", ids[0]}, {"title", "uno"}}}}}),
              "Changed 1 record in posts: " + ids[0] + ".");
    const std::string missing =
        error(server, "api_update_records", {{"collection", "posts"}, {"changes", {{{"id", "nope"}, {"title", "x"}}}}});
    EXPECT_TRUE(missing.starts_with("Invalid argument: No record in posts was changed.\n  change 1 (nope): "))
        << missing;
    EXPECT_EQ(text(server, "api_delete_records", {{"collection", "posts"}, {"ids", {ids[1]}}}),
              "Deleted 1 record from posts: " + ids[1] +
                  ". Each one, as it last was, is in the feed of changes "
                  "(api_events).");
    EXPECT_TRUE(text(server, "api_query", {{"collection", "posts"}}).starts_with("1 of 1 matching record in posts:"));

    // The change feed holds the three changes of posts in order.
    const std::string feed = text(server, "api_events", {{"collection", "posts"}});
    EXPECT_TRUE(feed.starts_with("The latest 4 changes in posts, oldest first:\n")) << feed;
    for (const std::string& change : {" created posts/" + ids[0] + " ", " created posts/" + ids[1] + " ",
                                      " updated posts/" + ids[0] + " ", " deleted posts/" + ids[1] + " "})
        EXPECT_NE(feed.find(change), std::string::npos) << change << "\n" << feed;
    EXPECT_TRUE(feed.ends_with("To read only what comes after these, pass since: 4.")) << feed;
    EXPECT_EQ(text(server, "api_events", {{"since", 4}, {"collection", "posts"}}),
              "Nothing has changed in posts since change 4.");

    // The request log has the visitor's refusal with its reason.
    const std::string log = text(server, "api_requests", {{"failed_only", true}});
    EXPECT_TRUE(log.starts_with("1 request remembered, 1 failed. Latest last:\n")) << log;
    EXPECT_NE(log.find(" GET /data/secretive -> 401 ("), std::string::npos) << log;
    EXPECT_TRUE(log.ends_with("\n    why: sign in to read secretive")) << log;

    // A secret reaches the endpoint's code, and its value shows nowhere.
    const std::string secret_value = "mk-3f9c2e7d1b";
    EXPECT_EQ(text(server, "api_set_secret", {{"name", "MAIL_KEY"}, {"value", secret_value}}),
              "The secret MAIL_KEY is kept. The code reads it as secrets.MAIL_KEY; it is in "
              ".quorvane-api/secrets.json, which is not committed.");
    const std::string hello = text(server, "api_call", {{"method", "GET"}, {"path", "/hello?x=1"}});
    EXPECT_EQ(hello, "GET /hello?x=1 as a visitor -> 200\n{\"hi\":\"there\"}\nThe code said:\n  mail key kept: yes");
    const std::string endpoints = text(server, "api_endpoints", json::object());
    EXPECT_NE(endpoints.find("  GET /hello  api/routes/hello.js"), std::string::npos) << endpoints;
    EXPECT_TRUE(endpoints.ends_with("Secrets the code may read as secrets.NAME: MAIL_KEY. Their values are not shown."))
        << endpoints;

    // Sign-in settings, a user made by the agent, and a call signed in as that user.
    const std::string password = "pw-7d1b3f9c2e";
    const std::string signed_in = text(server, "api_set_sign_in", {{"on", true}, {"sign_up", "nobody"}});
    EXPECT_TRUE(
        signed_in.starts_with("Sign-in is on (0 users; accounts are made only with api_set_user; a password "
                              "has at least 8 characters; a sign-in lasts 30 days)."))
        << signed_in;
    EXPECT_NE(signed_in.find("Still open to anyone, with no rules: posts, tags."), std::string::npos) << signed_in;
    EXPECT_EQ(error(server, "api_set_user", {{"email", "bob@example.com"}, {"role", "admin"}}),
              "Invalid argument: there is no user \"bob@example.com\"; to make the account, send a password too");
    const std::string user = text(server, "api_set_user", {{"email", "ann@example.com"}, {"password", password}});
    EXPECT_TRUE(user.starts_with("Made the user ann@example.com (")) << user;
    EXPECT_TRUE(user.ends_with(", role user). It can sign in with the password you gave.")) << user;
    EXPECT_TRUE(
        text(server, "api_set_user", {{"email", "ann@example.com"}, {"role", "admin"}}).ends_with(", role admin)."));
    const std::string users = text(server, "api_users", json::object());
    EXPECT_TRUE(users.starts_with("1 of 1 user, newest first:\n  ")) << users;
    EXPECT_NE(users.find("  ann@example.com  role admin  made "), std::string::npos) << users;
    const std::string as_ann =
        text(server, "api_call", {{"method", "GET"}, {"path", "/data/secretive"}, {"as", "ann@example.com"}});
    EXPECT_TRUE(as_ann.starts_with("GET /data/secretive as ann@example.com -> 200\n")) << as_ann;
    EXPECT_EQ(error(server, "api_call", {{"method", "GET"}, {"path", "/data/posts"}, {"as", "eve@example.com"}}),
              "Invalid argument: there is no user \"eve@example.com\"");

    // Taking a collection out holds its data.
    const std::string removed = text(server, "api_remove_collection", {{"name", "tags"}});
    EXPECT_TRUE(
        removed.starts_with("The collection tags is out of the API: its file is removed and it is no longer "
                            "served."))
        << removed;
    EXPECT_NE(removed.find("HELD, because it deletes data"), std::string::npos) << removed;
    EXPECT_FALSE(fs::exists(project / "api/collections/tags.json"));
    EXPECT_TRUE(text(server, "api_apply", json::object()).starts_with("HELD, because it deletes data"));
    EXPECT_EQ(text(server, "api_apply", {{"allow_delete", true}}),
              "Applied:\n  delete the collection tags and its records");
    EXPECT_EQ(text(server, "api_apply", {{"allow_delete", true}}),
              "The data already agrees with the files; nothing to apply.");

    // Neither the secret nor the password reached the server's log.
    const auto server_log = base::read_file(world.data() / "logs" / "server.log").value_or("");
    EXPECT_EQ(server_log.find(secret_value), std::string::npos);
    EXPECT_EQ(server_log.find(password), std::string::npos);
}

}  // namespace
}  // namespace quorvane::server::e2e
