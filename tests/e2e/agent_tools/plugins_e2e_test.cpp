// Plugins on the real server: installing a folder as a link, its page under a
// strict content policy, built-ins hidden by a user copy, the refusals that
// keep the plugins folder intact, plugin data and knowledge.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "e2e_calls.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quorvane::testing::write_file;

class PluginsE2e : public ::testing::Test {
protected:
    // A plugin folder with its page under dist.
    fs::path make_plugin(const std::string& where, const json& manifest) {
        const fs::path folder = outside.path() / where;
        write_file(folder / "plugin.json", manifest.dump());
        write_file(folder / "dist" / "index.html", "<h1>hello</h1>");
        return folder;
    }
    std::map<std::string, std::optional<std::string>> env_with_builtins() const {
        auto env = world.env();
        env["QUORVANE_BUILTIN_PLUGINS"] = (outside.path() / "builtin").string();
        return env;
    }

    World world;
    quorvane::testing::TempDir outside;
    const json hello{{"id", "hello"}, {"name", "Hello"}, {"entry", "index.html"}, {"version", "1.0"}};
};

TEST_F(PluginsE2e, AnInstalledPluginIsALinkAndItsPageIsServedUnderThePolicy) {
    const fs::path folder = make_plugin("hello-src", hello);
    Server server(world);
    auto installed = server.send(json_call("POST", "/api/plugins/install", json{{"path", folder.string()}}.dump()));
    ASSERT_EQ(installed.status, 200) << installed.body;
    const json plugin = body_json(installed)["plugin"];
    EXPECT_EQ(plugin["source"], "user");
    EXPECT_TRUE(installed.body.starts_with(R"({"plugin":{"activationEvents":[],"author":"","contributes":)"))
        << installed.body;
    const fs::path link = world.data() / "plugins" / "hello";
    ASSERT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), fs::canonical(folder));

    net::ClientOptions staying;
    staying.follow_redirects = false;
    const net::HttpClient no_redirects(staying);
    auto bare = server.send(get("/plugin/hello"), &no_redirects);
    EXPECT_EQ(bare.status, 303);
    EXPECT_EQ(bare.headers.get("location").value_or(""), "/plugin/hello/index.html");
    auto page = server.send(get("/plugin/hello/index.html"));
    ASSERT_EQ(page.status, 200) << page.body;
    EXPECT_EQ(page.body, "<h1>hello</h1>");
    EXPECT_EQ(page.headers.get("content-type").value_or(""), "text/html; charset=utf-8");
    EXPECT_EQ(page.headers.get("cache-control").value_or(""), "no-cache");
    EXPECT_EQ(page.headers.get("x-content-type-options").value_or(""), "nosniff");
    const std::string policy(page.headers.get("content-security-policy").value_or(""));
    EXPECT_NE(policy.find("; script-src http://127.0.0.1:" + std::to_string(server.port()) +
                          "/plugin/hello/ 'unsafe-inline' blob: data:;"),
              std::string::npos)
        << policy;
    EXPECT_TRUE(policy.starts_with("default-src 'none'; ")) << policy;

    write_file(outside.path() / "secret.txt", "secret");
    fs::create_symlink(outside.path() / "secret.txt", folder / "dist" / "leak.txt");
    auto leak = server.send(get("/plugin/hello/leak.txt"));
    EXPECT_EQ(leak.status, 400);
    EXPECT_EQ(leak.body, "path escapes plugin");
    auto climb = server.send(get("/plugin/hello/a/%2E%2E/%2E%2E/plugin.json"));  // the client would fold a plain ".."
    EXPECT_EQ(climb.status, 400);
    EXPECT_EQ(climb.body, "illegal path");
    auto cut = server.send(get("/plugin/hello/index.html%00.png"));  // the system would read up to the NUL
    EXPECT_EQ(cut.status, 400);
    EXPECT_EQ(cut.body, "illegal path");
    EXPECT_EQ(server.send(get("/plugin/hello/nope.css")).body, "plugin asset not found");

    auto climbing_id = server.send(json_call("POST", "/api/plugins/uninstall", R"({"id":"../../tmp"})"));
    EXPECT_EQ(climbing_id.status, 400) << climbing_id.body;
    EXPECT_TRUE(fs::is_directory("/tmp"));
    EXPECT_TRUE(fs::is_symlink(link));
}

TEST_F(PluginsE2e, TheRedirectToThePageCarriesTheEntryAndTheIdPercentEncoded) {
    // The manifest is read again at every visit of /plugin/{id} (the
    // installed folder is a link, edited at will), and that route takes no
    // token: a line break in `entry` or in the id must not become a header,
    // nor a second answer in the server's own origin outside the plugin's
    // policy. The redirect still leads to the page the manifest names.
    const fs::path folder = make_plugin("hello-src", hello);
    write_file(folder / "dist" / "sub dir" / "page #1.html", "<p>one</p>");
    Server server(world);
    ASSERT_EQ(server.send(json_call("POST", "/api/plugins/install", json{{"path", folder.string()}}.dump())).status,
              200);
    net::ClientOptions staying;
    staying.follow_redirects = false;
    const net::HttpClient no_redirects(staying);
    const struct {
        std::string entry, location;
        int status;  // of the page the redirect leads to
    } cases[] = {
        {"index.html\r\nX-Injected: yes", "/plugin/hello/index.html%0D%0AX-Injected%3A%20yes", 404},
        {"index.html\nX-Injected: yes", "/plugin/hello/index.html%0AX-Injected%3A%20yes", 404},
        {"index.html\r\n\r\n<script>alert(1)</script>",
         "/plugin/hello/index.html%0D%0A%0D%0A%3Cscript%3Ealert%281%29%3C/script%3E", 404},
        {"sub dir/page #1.html", "/plugin/hello/sub%20dir/page%20%231.html", 200},
    };
    for (const auto& c : cases) {
        json manifest = hello;
        manifest["entry"] = c.entry;
        write_file(folder / "plugin.json", manifest.dump());
        SCOPED_TRACE(manifest["entry"].dump());
        auto answer = server.send({.path = "/plugin/hello", .with_token = false}, &no_redirects);
        EXPECT_EQ(answer.status, 303) << answer.body;
        EXPECT_FALSE(answer.headers.get("x-injected").has_value());
        EXPECT_EQ(answer.body.find("<script>"), std::string::npos);
        EXPECT_EQ(answer.headers.get("location").value_or(""), c.location);
        auto page = server.send(get(c.location));
        EXPECT_EQ(page.status, c.status) << page.body;
        if (c.status == 200) {
            EXPECT_EQ(page.body, "<p>one</p>");
        }
    }
    auto odd_id = server.send({.path = "/plugin/a%0D%0AX-Injected:%20yes/", .with_token = false}, &no_redirects);
    EXPECT_EQ(odd_id.status, 303) << odd_id.body;
    EXPECT_FALSE(odd_id.headers.get("x-injected").has_value());
    EXPECT_EQ(odd_id.headers.get("location").value_or(""), "/plugin/a%0D%0AX-Injected%3A%20yes/index.html");
}

TEST_F(PluginsE2e, PathsSpelledToClimbOrToMeetAnOddEntryServeNothingOfIt) {
    const fs::path folder = make_plugin("odd-src", hello);
    write_file(folder / "top-secret.txt", "secret");  // beside dist, outside the content root
    fs::create_directories(folder / "dist" / "page.html");
    write_file(folder / "dist" / "page.html" / "inner.txt", "inner");
    ASSERT_EQ(::mkfifo((folder / "dist" / "pipe.html").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", folder / "dist" / "zero.html");
    fs::create_symlink("../top-secret.txt", folder / "dist" / "up.txt");
    Server server(world);
    ASSERT_EQ(server.send(json_call("POST", "/api/plugins/install", json{{"path", folder.string()}}.dump())).status,
              200);
    const struct {
        std::string path;
        int status;
        std::string body;
    } cases[] = {
        {"%2E%2E%2Ftop-secret.txt", 400, "illegal path"},
        {"%2e%2e/top-secret.txt", 400, "illegal path"},
        {"a%5C..%5C..%5Ctop-secret.txt", 400, "illegal path"},
        {"%2Ftop-secret.txt", 404, "plugin asset not found"},
        {"page.html", 404, "plugin asset not found"},
        {"page.html/", 404, "plugin asset not found"},
        {"page.html%2Finner.txt", 200, "inner"},
        {"pipe.html", 404, "plugin asset not found"},
        {"zero.html", 400, "path escapes plugin"},
        {"up.txt", 400, "path escapes plugin"},
        {"./index.html", 400, "illegal path"},
        {"sub/./../index.html", 400, "illegal path"},
    };
    for (const auto& c : cases) {
        auto answer = server.send({.path = "/plugin/hello/" + c.path, .with_token = false});
        SCOPED_TRACE(c.path);
        EXPECT_EQ(answer.status, c.status) << answer.body;
        EXPECT_EQ(answer.body, c.body);
    }
}

TEST_F(PluginsE2e, ADistThatLeadsOutOfThePluginFolderServesNothing) {
    // A plugin installed while its dist was its own, then dist swapped for a
    // link to a folder elsewhere; and one placed by hand with such a link.
    const fs::path folder = make_plugin("swapped-src", hello);
    write_file(outside.path() / "elsewhere" / "index.html", "<p>not the plugin's</p>");
    write_file(outside.path() / "elsewhere" / "secret.txt", "secret");
    Server server(world);
    ASSERT_EQ(server.send(json_call("POST", "/api/plugins/install", json{{"path", folder.string()}}.dump())).status,
              200);
    fs::remove_all(folder / "dist");
    fs::create_directory_symlink(outside.path() / "elsewhere", folder / "dist");
    const json by_hand{{"id", "byhand"}, {"name", "By hand"}, {"entry", "index.html"}};
    write_file(world.data() / "plugins" / "byhand" / "plugin.json", by_hand.dump());
    fs::create_directory_symlink(outside.path() / "elsewhere", world.data() / "plugins" / "byhand" / "dist");
    for (const std::string id : {"hello", "byhand"}) {
        SCOPED_TRACE(id);
        for (const std::string file : {"index.html", "secret.txt"}) {
            for (const bool token : {true, false}) {
                auto answer = server.send({.path = "/plugin/" + id + "/" + file, .with_token = token});
                EXPECT_EQ(answer.status, 400) << answer.body;
                EXPECT_EQ(answer.body, "path escapes plugin");
            }
        }
    }
    // Installing such a folder is refused before anything is linked.
    const fs::path again = make_plugin("linked-src", json{{"id", "linked"}, {"name", "L"}, {"entry", "index.html"}});
    fs::remove_all(again / "dist");
    fs::create_directory_symlink(outside.path() / "elsewhere", again / "dist");
    auto refused = server.send(json_call("POST", "/api/plugins/install", json{{"path", again.string()}}.dump()));
    EXPECT_EQ(refused.status, 400) << refused.body;
    EXPECT_EQ(body_json(refused)["error"], "path escapes plugin");
    EXPECT_FALSE(fs::exists(world.data() / "plugins" / "linked"));
    // A dist that is a link inside the plugin's own folder still serves.
    fs::create_directories(again / "build");
    write_file(again / "build" / "index.html", "<p>built</p>");
    fs::remove(again / "dist");
    fs::create_directory_symlink(again / "build", again / "dist");
    ASSERT_EQ(server.send(json_call("POST", "/api/plugins/install", json{{"path", again.string()}}.dump())).status,
              200);
    EXPECT_EQ(server.send(get("/plugin/linked/index.html")).body, "<p>built</p>");
}

TEST_F(PluginsE2e, AUserCopyHidesTheBuiltInUntilItIsUninstalled) {
    make_plugin("builtin/hello", hello);
    const fs::path folder = make_plugin("mine", hello);
    Server server(world.home(), env_with_builtins());
    EXPECT_EQ(body_json(server.send(get("/api/plugins")))["plugins"][0]["source"], "builtin");

    ASSERT_EQ(server.send(json_call("POST", "/api/plugins/install", json{{"path", folder.string()}}.dump())).status,
              200);
    json listed = body_json(server.send(get("/api/plugins")))["plugins"];
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["source"], "user");

    auto inside = server.send(json_call("POST", "/api/plugins/install",
                                        json{{"path", (world.data() / "plugins" / "hello").string()}}.dump()));
    EXPECT_EQ(inside.status, 400);
    EXPECT_EQ(body_json(inside)["error"], "cannot install a plugin from inside the plugins folder: " +
                                              (world.data() / "plugins" / "hello").string());
    EXPECT_TRUE(fs::is_symlink(world.data() / "plugins" / "hello"));

    EXPECT_EQ(server.send(json_call("POST", "/api/plugins/uninstall", R"({"id":"hello"})")).body, R"({"ok":true})");
    EXPECT_TRUE(fs::exists(folder / "dist" / "index.html"));
    listed = body_json(server.send(get("/api/plugins")))["plugins"];
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["source"], "builtin");
    auto again = server.send(json_call("POST", "/api/plugins/uninstall", R"({"id":"hello"})"));
    EXPECT_EQ(again.status, 500);
    EXPECT_EQ(body_json(again)["error"], "Plugin install error: hello ships with Quorvane and cannot be uninstalled");

    const fs::path bare = outside.path() / "bare";
    write_file(bare / "plugin.json", R"({"id":"bare","name":"Bare"})");
    auto nothing = server.send(json_call("POST", "/api/plugins/install", json{{"path", bare.string()}}.dump()));
    EXPECT_EQ(nothing.status, 400);
    EXPECT_EQ(body_json(nothing)["error"], "plugin declares nothing: it needs an `entry` or a `contributes` block");

    write_file(outside.path() / "a-file", "not a folder");
    for (const fs::path& missing : {outside.path() / "never-made", outside.path() / "never" / "made" / "deeper",
                                    outside.path() / "a-file" / "below", fs::path("relative/never-made")}) {
        auto absent = server.send(json_call("POST", "/api/plugins/install", json{{"path", missing.string()}}.dump()));
        EXPECT_EQ(absent.status, 400) << absent.body;
        EXPECT_EQ(body_json(absent)["error"], "no plugin.json in " + missing.string());
    }
}

TEST_F(PluginsE2e, APluginWhoseManifestWasBrokenByHandIsListedAsBrokenWithWhy) {
    // Two installs, then one's plugin.json edited into what does not read and
    // a built-in's into what breaks a rule: each is listed apart with why, its
    // files kept, the good one listed as before.
    make_plugin("builtin/shipped", json{{"id", "shipped"}, {"name", "Shipped"}});
    const fs::path good = make_plugin("good-src", hello);
    const fs::path bad = make_plugin("bad-src", json{{"id", "bad"}, {"name", "Bad"}, {"entry", "index.html"}});
    Server server(world.home(), env_with_builtins());
    for (const fs::path& folder : {good, bad})
        ASSERT_EQ(server.send(json_call("POST", "/api/plugins/install", json{{"path", folder.string()}}.dump())).status,
                  200);
    write_file(bad / "plugin.json", R"({"id":"bad","name":)");
    auto listed = server.send(get("/api/plugins"));
    ASSERT_EQ(listed.status, 200) << listed.body;
    const json answer = body_json(listed);
    ASSERT_EQ(answer["plugins"].size(), 1u) << listed.body;
    EXPECT_EQ(answer["plugins"][0]["id"], "hello");
    ASSERT_EQ(answer["broken"].size(), 2u) << listed.body;
    EXPECT_EQ(answer["broken"][0]["id"], "bad");
    EXPECT_EQ(answer["broken"][0]["source"], "user");
    EXPECT_TRUE(answer["broken"][0]["error"].get<std::string>().starts_with("bad manifest: ")) << listed.body;
    EXPECT_EQ(answer["broken"][1],
              (json{{"id", "shipped"},
                    {"source", "builtin"},
                    {"error", "plugin declares nothing: it needs an `entry` or a `contributes` block"}}));
    EXPECT_TRUE(fs::is_symlink(world.data() / "plugins" / "bad"));
    EXPECT_TRUE(fs::exists(bad / "dist" / "index.html"));
}

TEST_F(PluginsE2e, APluginWhoseIdWasEditedByHandIsListedAsBrokenUnderItsInstallAndUninstalls) {
    // Its pages, its data and its uninstall go by the name it was installed
    // under: listed under another id it could be neither opened nor removed.
    const fs::path folder = make_plugin("moved-src", hello);
    Server server(world);
    ASSERT_EQ(server.send(json_call("POST", "/api/plugins/install", json{{"path", folder.string()}}.dump())).status,
              200);
    json edited = hello;
    edited["id"] = "greeter";
    write_file(folder / "plugin.json", edited.dump());
    const json answer = body_json(server.send(get("/api/plugins")));
    EXPECT_EQ(answer["plugins"], json::array()) << answer;
    EXPECT_EQ(answer["broken"],
              (json::array({{{"id", "hello"},
                             {"source", "user"},
                             {"error",
                              "its id is now \"greeter\", but it is installed as \"hello\": install it again "
                              "from its folder"}}})));
    EXPECT_EQ(server.send(json_call("POST", "/api/plugins/uninstall", R"({"id":"hello"})")).body, R"({"ok":true})");
    EXPECT_EQ(body_json(server.send(get("/api/plugins")))["broken"], json::array());
    EXPECT_TRUE(fs::exists(folder / "plugin.json"));
}

TEST_F(PluginsE2e, AnInstallWhoseFolderIsGoneIsListedAsBrokenAndUninstalls) {
    const fs::path folder = make_plugin("gone-src", hello);
    Server server(world);
    ASSERT_EQ(server.send(json_call("POST", "/api/plugins/install", json{{"path", folder.string()}}.dump())).status,
              200);
    const fs::path target = fs::read_symlink(world.data() / "plugins" / "hello");
    fs::remove_all(folder);
    const json answer = body_json(server.send(get("/api/plugins")));
    EXPECT_EQ(answer["plugins"], json::array()) << answer;
    EXPECT_EQ(answer["broken"], (json::array({{{"id", "hello"},
                                               {"source", "user"},
                                               {"error", "its folder " + target.string() +
                                                             " is gone: install it again from where it is now, or "
                                                             "uninstall it"}}})));
    EXPECT_EQ(server.send(json_call("POST", "/api/plugins/uninstall", R"({"id":"hello"})")).body, R"({"ok":true})");
    EXPECT_FALSE(fs::is_symlink(world.data() / "plugins" / "hello"));
    EXPECT_EQ(body_json(server.send(get("/api/plugins")))["broken"], json::array());

    // the folder still there, its plugin.json gone: the same
    const fs::path emptied = make_plugin("emptied-src", hello);
    ASSERT_EQ(server.send(json_call("POST", "/api/plugins/install", json{{"path", emptied.string()}}.dump())).status,
              200);
    fs::remove(emptied / "plugin.json");
    EXPECT_EQ(body_json(server.send(get("/api/plugins")))["broken"],
              (json::array({{{"id", "hello"},
                             {"source", "user"},
                             {"error", "its folder " + fs::canonical(emptied).string() + " holds no plugin.json"}}})));
}

TEST_F(PluginsE2e, DataIsKeptPerKeyAndKnowledgeSkipsBadNotes) {
    Server server(world);
    const std::string data = "/api/plugins/hello/data/count";
    EXPECT_EQ(server.send(get(data)).body, R"({"value":null})");
    EXPECT_EQ(server.send(json_call("PUT", data, R"({"value":42})")).body, R"({"ok":true})");
    EXPECT_EQ(server.send(get(data)).body, R"({"value":42})");
    EXPECT_EQ(server.send(json_call("PUT", data, R"({"value":null})")).status, 200);
    EXPECT_EQ(server.send(get(data)).body, R"({"value":null})");
    EXPECT_EQ(server.send(del(data)).body, R"({"deleted":false})");
    auto long_key = server.send(get("/api/plugins/hello/data/" + std::string(65, 'k')));
    EXPECT_EQ(long_key.status, 400);
    EXPECT_EQ(body_json(long_key)["error"], "key must be 1-64 characters");

    json manifest = hello;
    manifest["contributes"] = {{"knowledge", "notes"}, {"chat", {{"title", "Ask"}}}};
    const fs::path folder = make_plugin("knowing", manifest);
    write_file(folder / "notes" / "a.md", "---\ndescription: \"First\"\n---\nAlpha\n");
    write_file(folder / "notes" / "b.md", "Beta");
    write_file(folder / "notes" / "README.md", "not a note");
    write_file(folder / "notes" / "-x.md", "bad name");
    ASSERT_EQ(server.send(json_call("POST", "/api/plugins/install", json{{"path", folder.string()}}.dump())).status,
              200);
    EXPECT_EQ(server.send(get("/api/plugins/hello/knowledge")).body,
              R"({"agent":null,"chatTitle":"Ask","instructions":null,"notes":[)"
              R"({"body":"Alpha","description":"First","name":"a"},{"body":"Beta","description":"","name":"b"}],)"
              R"x("skipped":["-x.md: the name must be letters, digits, '.', '_' or '-' (128 at most)"]})x");
}

TEST_F(PluginsE2e, KnowledgeNotesThatLinkOutOfThePluginAreSkippedUnread) {
    json manifest = hello;
    manifest["contributes"] = {{"knowledge", "knowledge"}};
    const fs::path folder = make_plugin("linked", manifest);
    write_file(outside.path() / "id_rsa", "PRIVATE-KEY-TEXT");
    write_file(folder / "shared.txt", "Kept inside");
    write_file(folder / "knowledge" / "a.md", "Alpha");
    fs::create_symlink(outside.path() / "id_rsa", folder / "knowledge" / "c.md");
    fs::create_symlink(folder / "shared.txt", folder / "knowledge" / "d.md");  // a link that stays inside
    fs::create_symlink(fs::path("..") / ".." / "id_rsa", folder / "knowledge" / "e.md");
    write_file(folder / "knowledge" / "huge.md", std::string(1024 * 1024, 'h'));

    Server server(world);
    ASSERT_EQ(server.send(json_call("POST", "/api/plugins/install", json{{"path", folder.string()}}.dump())).status,
              200);
    auto knowledge = server.send(get("/api/plugins/hello/knowledge"));
    ASSERT_EQ(knowledge.status, 200) << knowledge.body;
    EXPECT_EQ(knowledge.body.find("PRIVATE-KEY-TEXT"), std::string::npos) << knowledge.body;
    const json answer = body_json(knowledge);
    EXPECT_EQ(answer["notes"], (json{{{"body", "Alpha"}, {"description", ""}, {"name", "a"}},
                                     {{"body", "Kept inside"}, {"description", ""}, {"name", "d"}}}));
    EXPECT_EQ(answer["skipped"],
              (json{"c.md: path escapes plugin", "e.md: path escapes plugin", "huge.md: over 256 KiB"}));
}

TEST_F(PluginsE2e, KnowledgeReadsNoDotEntryOfThePluginFolder) {
    // The plugin's working folder holds its secrets beside its texts; the
    // knowledge answer goes to the page and on into a model's instructions.
    const fs::path folder = outside.path() / "working";
    write_file(folder / "dist" / "index.html", "<h1>hello</h1>");
    write_file(folder / ".env", "API_KEY=dot-env-secret");
    write_file(folder / ".git" / "config", "url = https://me:git-secret@example.com/x.git");
    write_file(folder / ".git" / "notes.md", "git-note-secret");
    write_file(folder / "notes" / "a.md", "Alpha");
    write_file(folder / "notes" / ".draft.md", "draft-note-secret");
    fs::create_symlink(fs::path("..") / ".env", folder / "notes" / "env.md");  // inside, to a dot file
    fs::create_symlink(".env", folder / "brief.md");
    write_file(folder / "chat.md", "Be brief.");
    Server server(world);

    struct Case {
        const char* name;
        json contributes;
        int status;  // as for a text that is not there
    };
    const Case cases[] = {
        {"chat instructions in .env", {{"chat", {{"title", "Ask"}, {"instructions", ".env"}}}}, 400},
        {"chat instructions through a link to .env", {{"chat", {{"title", "Ask"}, {"instructions", "brief.md"}}}}, 400},
        {"agent identity in .git", {{"agent", {{"name", "A"}, {"identity", ".git/config"}}}}, 400},
        {"knowledge in .git", {{"knowledge", ".git"}}, 400},
        {"knowledge beside a dot note and a link to .env", {{"knowledge", "notes"}}, 200},
        {"chat instructions of a plain file", {{"chat", {{"title", "Ask"}, {"instructions", "chat.md"}}}}, 200},
    };
    // The install refuses to name a dot path; a plugin.json edited since still reads none.
    write_file(folder / "plugin.json", hello.dump());
    ASSERT_EQ(server.send(json_call("POST", "/api/plugins/install", json{{"path", folder.string()}}.dump())).status,
              200);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json manifest = hello;
        manifest["contributes"] = c.contributes;
        write_file(folder / "plugin.json", manifest.dump());
        auto knowledge = server.send(get("/api/plugins/hello/knowledge"));
        EXPECT_EQ(knowledge.status, c.status) << knowledge.body;
        EXPECT_EQ(knowledge.body.find("secret"), std::string::npos) << knowledge.body;
        EXPECT_EQ(knowledge.body.find(".draft"), std::string::npos) << knowledge.body;
        if (c.status != 200) continue;
        const json answer = body_json(knowledge);
        if (c.contributes.contains("knowledge")) {
            EXPECT_EQ(answer["notes"], (json{{{"body", "Alpha"}, {"description", ""}, {"name", "a"}}}));
            EXPECT_EQ(answer["skipped"], json::array());
        } else {
            EXPECT_EQ(answer["instructions"], "Be brief.");
        }
    }
}

TEST_F(PluginsE2e, WhatLiesUnderADotNameIsNeverServedAndTheUserIsToldWhy) {
    // Some site generators build into a dot folder (".output"): what lies there
    // is never served, so the install says so, and a plugin.json edited to name
    // it since is listed with why, instead of a page that stays blank.
    const std::string move = "; move the built files to a folder whose name has no leading dot";
    struct Case {
        const char* name;
        json manifest;
        std::string file;    // what the manifest names, below the folder
        std::string served;  // its page's path, "" for none
        std::string why;
    };
    const Case cases[] = {
        {"an entry in .output",
         {{"entry", ".output/index.html"}},
         ".output/index.html",
         ".output/index.html",
         R"(entry ".output/index.html" cannot be served: nothing whose name starts with a dot (".output") is served, )"
         R"(so that .env or .git never leak)" +
             move},
        {"an entry deeper under .vitepress",
         {{"entry", "docs/.vitepress/dist/index.html"}},
         "docs/.vitepress/dist/index.html",
         "docs/.vitepress/dist/index.html",
         R"(entry "docs/.vitepress/dist/index.html" cannot be served: nothing whose name starts with a dot )"
         R"((".vitepress") is served, so that .env or .git never leak)" +
             move},
        {"an entry that is a dot file",
         {{"entry", ".index.html"}},
         ".index.html",
         ".index.html",
         R"(entry ".index.html" cannot be served: nothing whose name starts with a dot (".index.html") is served, )"
         R"(so that .env or .git never leak; rename it without the leading dot)"},
        {"a wallpaper in .output",
         {{"contributes", {{"backgrounds", {{{"id", "sky"}, {"name", "Sky"}, {"entry", ".output/sky.html"}}}}}}},
         ".output/sky.html",
         ".output/sky.html",
         R"(background "sky" entry ".output/sky.html" cannot be served: nothing whose name starts with a dot )"
         R"((".output") is served, so that .env or .git never leak)" +
             move},
        {"knowledge in .docs",
         {{"contributes", {{"knowledge", ".docs"}}}},
         ".docs/a.md",
         "",
         R"(contributes.knowledge ".docs" cannot be served: nothing whose name starts with a dot (".docs") is )"
         R"(served, so that .env or .git never leak; move the notes to a folder whose name has no leading dot)"},
    };
    Server server(world);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = outside.path() / "site";
        fs::remove_all(folder);
        json manifest{{"id", "site"}, {"name", "Site"}};
        manifest.update(c.manifest);
        write_file(folder / "plugin.json", manifest.dump());
        write_file(folder / c.file, "<h1>built</h1>");
        auto installed = server.send(json_call("POST", "/api/plugins/install", json{{"path", folder.string()}}.dump()));
        EXPECT_EQ(installed.status, 400) << installed.body;
        EXPECT_EQ(body_json(installed)["error"], c.why);
        EXPECT_FALSE(fs::exists(fs::symlink_status(world.data() / "plugins" / "site")));

        // Installed with a page that serves, then plugin.json edited to name the dot path: still listed, with why.
        write_file(folder / "plugin.json", hello.dump());
        write_file(folder / "index.html", "<h1>hello</h1>");
        ASSERT_EQ(server.send(json_call("POST", "/api/plugins/install", json{{"path", folder.string()}}.dump())).status,
                  200);
        manifest["id"] = "hello";
        write_file(folder / "plugin.json", manifest.dump());
        const json listing = body_json(server.send(get("/api/plugins")));
        ASSERT_EQ(listing["plugins"].size(), 1u) << listing.dump();
        EXPECT_EQ(listing["plugins"][0]["warning"], c.why);
        EXPECT_EQ(listing["broken"], json::array());
        if (!c.served.empty()) {
            auto page = server.send(get("/plugin/hello/" + c.served));
            EXPECT_EQ(page.status, 404) << page.body;
            EXPECT_EQ(page.body, "plugin asset not found");
        }
        ASSERT_EQ(server.send(json_call("POST", "/api/plugins/uninstall", json{{"id", "hello"}}.dump())).status, 200);
    }

    // What lies under no dot name is listed as before, with no warning.
    const fs::path plain = make_plugin("plain-src", hello);
    ASSERT_EQ(server.send(json_call("POST", "/api/plugins/install", json{{"path", plain.string()}}.dump())).status,
              200);
    const json listing = body_json(server.send(get("/api/plugins")));
    ASSERT_EQ(listing["plugins"].size(), 1u) << listing.dump();
    EXPECT_FALSE(listing["plugins"][0].contains("warning")) << listing.dump();
}

TEST_F(PluginsE2e, APluginFolderServesNoDotEntryAndOnlyTheStudioReadsItsFiles) {
    // A plugin installed from its own working folder, without dist: the
    // folder's secrets sit beside its page.
    const fs::path folder = outside.path() / "working";
    write_file(folder / "plugin.json", hello.dump());
    write_file(folder / "index.html", "<script type=\"module\" src=\"app.js\"></script>");
    write_file(folder / "app.js", "export {};");
    write_file(folder / "config" / "settings.json", "{}");
    write_file(folder / ".env", "API_KEY=dot-env-secret");
    write_file(folder / ".git" / "config", "[remote]\n\turl = https://me:git-secret@example.com/x.git\n");
    write_file(folder / ".ssh" / "id_rsa", "ssh-secret");
    write_file(folder / "sub" / ".npmrc", "token=npmrc-secret");
    fs::create_symlink(".env", folder / "env.txt");  // a link inside, to a dot file
    const std::string studio = "http://localhost:5173";
    Server server(world, {"--dev-origin", studio});
    ASSERT_EQ(server.send(json_call("POST", "/api/plugins/install", json{{"path", folder.string()}}.dump())).status,
              200);

    for (const std::string path : {".env", ".git/config", ".ssh/id_rsa", "sub/.npmrc", "env.txt", "%2Eenv", ".git/"}) {
        for (const std::string& origin : std::vector<std::string>{"", "http://evil.example", "null", studio}) {
            for (const bool token : {false, true}) {
                Server::Call call{.path = "/plugin/hello/" + path, .with_token = token};
                if (!origin.empty()) call.headers = {{"Origin", origin}};
                auto answer = server.send(call);
                SCOPED_TRACE(path + " from " + origin + (token ? " with the token" : ""));
                EXPECT_EQ(answer.status, 404) << answer.body;
                EXPECT_EQ(answer.body, "plugin asset not found");
                EXPECT_EQ(answer.body.find("secret"), std::string::npos);
            }
        }
    }

    // Its other files are served; who may read them across origins is the
    // studio's own page, and a sandboxed frame's subresource loads.
    struct Case {
        std::string origin;
        std::string dest;  // Sec-Fetch-Dest, "" for none
        std::optional<std::string> allowed;
    };
    const std::vector<Case> cases{
        {"", "", std::nullopt},
        {"http://evil.example", "", std::nullopt},
        {"http://evil.example", "empty", std::nullopt},
        {"http://evil.example", "script", std::nullopt},
        {"null", "", std::nullopt},
        {"null", "empty", std::nullopt},  // a fetch from any site's sandboxed frame
        {"null", "script", "null"},       // the plugin frame's module script
        {"null", "font", "null"},
        {"http://127.0.0.1:5173", "", std::nullopt},  // a loopback page the server was not started for
        {studio, "", studio},
        {studio, "empty", studio},
        {"quorvane://localhost", "empty", "quorvane://localhost"},
    };
    for (const std::string path : {"app.js", "config/settings.json", "index.html"}) {
        for (const auto& c : cases) {
            Server::Call call{.path = "/plugin/hello/" + path, .with_token = false};
            if (!c.origin.empty()) call.headers.emplace_back("Origin", c.origin);
            if (!c.dest.empty()) call.headers.emplace_back("Sec-Fetch-Dest", c.dest);
            auto answer = server.send(call);
            SCOPED_TRACE(path + " from " + c.origin + " for " + c.dest);
            EXPECT_EQ(answer.status, 200) << answer.body;
            const auto allow = answer.headers.get("access-control-allow-origin");
            EXPECT_EQ(allow ? std::optional<std::string>(std::string(*allow)) : std::nullopt, c.allowed);
            // A preflight from the same page is answered alike.
            call.method = "OPTIONS";
            call.headers.emplace_back("Access-Control-Request-Method", "GET");
            auto preflight = server.send(call);
            const auto preflight_allow = preflight.headers.get("access-control-allow-origin");
            EXPECT_EQ(preflight_allow ? std::optional<std::string>(std::string(*preflight_allow)) : std::nullopt,
                      c.allowed);
        }
    }
    // The rest of the server keeps its own answer.
    auto api = server.send({.path = "/api/plugins", .headers = {{"Origin", studio}}});
    EXPECT_EQ(api.headers.get("access-control-allow-origin").value_or(""), "*");
}

TEST_F(PluginsE2e, AFolderSwappedForALinkWhileItIsReadServesNoOutsideByte) {
    // dist, a folder below it, or a folder of the plugin's knowledge texts,
    // exchanged over and over with a link to a folder elsewhere that holds a
    // file of the same name.
    struct Case {
        std::string swapped;  // below the plugin folder
        std::string route;    // what reads it
    };
    const Case cases[] = {
        {"dist", "/plugin/hello/secret.txt"},
        {"dist/assets", "/plugin/hello/assets/secret.txt"},
        {"notes", "/api/plugins/hello/knowledge"},
        {"texts", "/api/plugins/hello/knowledge"},
    };
    json manifest = hello;
    manifest["contributes"] = {{"knowledge", "notes"}, {"chat", {{"title", "Ask"}, {"instructions", "texts/chat.md"}}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.swapped);
        quorvane::testing::TempDir here;
        const fs::path folder = here.path() / "src";
        write_file(folder / "plugin.json", manifest.dump());
        write_file(folder / "dist" / "index.html", "<h1>hello</h1>");
        for (const std::string file : {"dist/secret.txt", "dist/assets/secret.txt", "notes/a.md", "texts/chat.md"}) {
            write_file(folder / file, "inside");
            const fs::path away =
                fs::path(file).begin()->string() == "dist" ? fs::path(file).lexically_relative("dist") : fs::path(file);
            write_file(here.path() / "elsewhere" / away, "OUTSIDE");
        }
        // A note only the elsewhere has: not even its name may show.
        write_file(here.path() / "elsewhere" / "notes" / "OUTSIDE-only.md", "note");
        const fs::path real = folder / c.swapped;
        const fs::path link = folder / (c.swapped + ".link");
        const fs::path swapped(c.swapped);
        const fs::path away = swapped.begin()->string() == "dist" ? swapped.lexically_relative("dist") : swapped;
        fs::create_directory_symlink(here.path() / "elsewhere" / away, link);

        World own;
        Server server(own);
        ASSERT_EQ(server.send(json_call("POST", "/api/plugins/install", json{{"path", folder.string()}}.dump())).status,
                  200);
        std::atomic<bool> stop{false};
        std::atomic<long> swaps{0};
        std::thread swapper([&] {
            while (!stop.load()) {
                if (::renameat2(AT_FDCWD, real.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
            }
        });
        const bool page = c.route.starts_with("/plugin/");
        int inside = 0, outside_bytes = 0, refused = 0;
        for (int i = 0; i < 3000; ++i) {
            auto answer = server.send({.path = c.route, .with_token = !page || (i % 2) == 0});
            if (answer.body.find("OUTSIDE") != std::string::npos)
                ++outside_bytes;
            else if (answer.status == 200 &&
                     (page ? answer.body == "inside" : answer.body.find("inside") != std::string::npos))
                ++inside;
            else
                ++refused;
        }
        stop = true;
        swapper.join();
        if (fs::is_symlink(real)) ::renameat2(AT_FDCWD, real.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
        EXPECT_EQ(outside_bytes, 0) << inside << " inside, " << refused << " refused, " << swaps << " swaps";
        EXPECT_GT(inside, 0);
        EXPECT_GT(swaps.load(), 3000);
    }
}

}  // namespace
}  // namespace quorvane::server::e2e
