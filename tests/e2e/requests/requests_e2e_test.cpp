// What a client sends, read by the real server: every answer is the caller's
// error (4xx) and the server goes on serving.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

namespace fs = std::filesystem;

// Starts a real server for each test and sends it input at or past the edge of what it takes: deep
// nesting, long searches, positional and repeated members, control characters, foreign origins and
// a path that is not UTF-8. Refusals are mostly paired with a close neighbour that is accepted, so
// a limit that became too strict fails as well as one that became too loose. Several tests then
// read state back through another route, the log file or the process's exit code, because the
// direct answer alone would not show what was kept.
std::string read_text(const fs::path& file) {
    // Binary mode keeps the bytes as they are on disk, which the search for '\r' in the log test
    // depends on.
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    // A file that cannot be opened gives an empty text and no exception. Searches for something
    // absent would then pass, so a caller needs at least one search for something present.
    text << in.rdbuf();
    return text.str();
}

// nested(2) is "[[]]": valid JSON, `depth` levels deep and twice as many characters long.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Called after a refusal to show that the process survived it. The check is non-fatal, so a loop
// goes on to its next route.
void expect_serving(const Server& server) {
    auto alive = server.send({.path = "/api/preferences"});
    EXPECT_EQ(alive.status, 200) << alive.body;
}

TEST(RequestsE2e, DeeplyNestedJsonIsRefusedOnEveryJsonRoute) {
    World world;
    Server server(world);
    auto channel = server.send(json_call(
        "POST", "/api/channels", R"({"id":"c","label":"C","icon":"i","target_type":"file","target_path":"a"})"));
    // Fatal, because two of the routes below address channel `c` and would otherwise fail for a
    // reason unrelated to nesting.
    ASSERT_EQ(channel.status, 200) << channel.body;

    // 200000 characters, far beyond the limit, so a reader that recursed without counting levels
    // would risk running out of stack.
    const std::string deep = nested(100000);
    const std::pair<std::string, std::string> routes[] = {
        {"PUT", "/api/ui-state/layout"},
        {"PUT", "/api/preferences"},
        {"PUT", "/api/preferences/editor.font-size"},
        {"PUT", "/api/channels/c/state"},
        {"PUT", "/api/channels/c/state/k"},
        {"POST", "/api/channels"},
        {"POST", "/api/projects/open"},
        {"POST", "/api/diagnostics/studio-error"},
    };
    for (const auto& [method, path] : routes) {
        auto reply = server.send(json_call(method, path, deep));
        EXPECT_EQ(reply.status, 400) << method << " " << path;
        // The expected sentence is shorter than 200 characters, so this is still an exact
        // comparison; the cut only keeps a failure readable. Column 128 is the 128th opening
        // bracket, and it is the same on each route whatever record the route wants.
        EXPECT_EQ(reply.body.substr(0, 200),
                  "Failed to parse the request body as JSON: recursion limit exceeded at line 1 column 128")
            << method << " " << path << ": " << reply.body.substr(0, 200);
        // Asked inside the loop so that a crash is pinned to the route that caused it.
        expect_serving(server);
    }
    // Deep inside a member of an object, too.
    auto member = server.send(json_call("PUT", "/api/ui-state/layout", R"({"a":)" + nested(60000) + "}"));
    EXPECT_EQ(member.status, 400);
    // 127 levels are still a value like any other; the 128th is one too many.
    auto deepest = server.send(json_call("PUT", "/api/ui-state/layout", nested(127)));
    EXPECT_EQ(deepest.status, 200) << deepest.body;
    // Reading the value back shows that the deepest accepted value can also be stored and written
    // out again, not just parsed.
    EXPECT_EQ(server.send({.path = "/api/ui-state/layout"}).body, nested(127));
    EXPECT_EQ(server.send(json_call("PUT", "/api/ui-state/layout", nested(128))).status, 400);
}

TEST(RequestsE2e, ATooLongSearchIsTheCallersMistake) {
    World world;
    Server server(world);
    auto reply = server.send({.path = "/api/search?q=" + std::string(60000, 'a')});
    EXPECT_EQ(reply.status, 400) << reply.body.substr(0, 300);
    // Compared as parsed JSON, so member order and spacing do not matter, while the count in the
    // sentence must match the 60000 characters sent.
    EXPECT_EQ(
        body_json(reply),
        (nlohmann::json{
            {"code", "BAD_REQUEST"},
            {"error", "The search text is too long (60000 characters); at most 1000 characters can be searched."}}));
    // Exactly 1000 characters: the limit itself is still allowed.
    auto fits = server.send({.path = "/api/search?q=" + std::string(1000, 'a')});
    EXPECT_EQ(fits.status, 200) << fits.body.substr(0, 300);
}

TEST(RequestsE2e, RecordsTakeTheArrayFormAndRefuseARepeatedMemberWhileFreeValuesTakeAnyJson) {
    World world;
    Server server(world);
    // Resolved through any links, so the spelling sent is the folder's real path.
    const fs::path folder = fs::canonical(world.home()) / "proj";
    fs::create_directories(folder);
    // dump() adds the quotes and escapes, so the path can be spliced into the hand-written bodies
    // below.
    const std::string path_json = nlohmann::json(folder.string()).dump();

    struct Case {
        std::string method;
        std::string path;
        std::string body;
        int status;
        std::string answer;  // the start of the answer
    };
    // The order matters: the project is opened before it is renamed, and channel `c1` is created
    // before its state is set. In the array form members go by position. A fifth element is
    // refused as a parse error (400), and in `["/nope",null,false,null,1]` that element is
    // character 26, hence the column.
    const Case cases[] = {
        {"POST", "/api/projects/open", R"(["/nope",null,false,null])", 404,
         R"({"code":"NOT_FOUND","error":"Directory not found: /nope"})"},
        {"POST", "/api/projects/open", R"(["/nope",null,false,null,1])", 400,
         "Failed to parse the request body as JSON: trailing characters at line 1 column 26"},
        {"POST", "/api/projects/open", "[" + path_json + R"(,"Mine",false,null])", 200, R"({"project":{"active":true)"},
        {"POST", "/api/projects/rename", "{\"path\":" + path_json + R"(,"label":"a","label":"b"})", 422,
         "Failed to deserialize the JSON body into the target type: duplicate field `label`"},
        {"POST", "/api/projects/rename", "[" + path_json + R"(,"Renamed"])", 200, R"({"active":true)"},
        {"POST", "/api/channels", R"(["c1","C","i","file","a.rs"])", 200, R"({"id":"c1","label":"C","icon":"i")"},
        {"POST", "/api/channels", R"({"id":"c2","id":"c3","label":"C","icon":"i","target_type":"f","target_path":"a"})",
         422, "Failed to deserialize the JSON body into the target type: duplicate field `id`"},
        {"POST", "/api/diagnostics/page-load", R"(["loaded"])", 204, ""},
        {"PUT", "/api/ui-state/k", R"({"a":1,"a":2})", 200, R"({"ok":true})"},
        {"PUT", "/api/preferences/p.k", R"({"a":{"b":1,"b":2}})", 200, R"({"ok":true})"},
        {"PUT", "/api/channels/c1/state", R"({"x":1,"x":2})", 200, R"({"ok":true})"},
    };
    for (const auto& c : cases) {
        auto reply = server.send(json_call(c.method, c.path, c.body));
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.path << " " << c.body << ": " << reply.body;
        // A prefix is enough here, since successful answers go on with further members and the 422
        // sentences go on after the field's name.
        EXPECT_TRUE(reply.body.starts_with(c.answer))
            << c.method << " " << c.path << " " << c.body << ": " << reply.body;
    }
    // In free values the last repeated member wins: `{"a":1,"a":2}` is kept as `{"a":2}`.
    EXPECT_EQ(server.send({.path = "/api/ui-state/k"}).body, R"({"a":2})");
    EXPECT_EQ(server.send({.path = "/api/channels/c1/state"}).body, R"({"x":2})");
    // Confirms through a separate route that the rename sent as an array took effect.
    auto listed = body_json(server.send({.path = "/api/projects"}));
    EXPECT_NE(listed.dump().find("\"label\":\"Renamed\""), std::string::npos) << listed;
}

TEST(RequestsE2e, PageTextReachesTheLogAsOneLineWithoutControlCharacters) {
    World world;
    auto env = world.env();
    // Has to be in the environment handed to the server at its start.
    env["QUORVANE_LOG"] = "info";
    Server server(world.home(), env);
    // A line break followed by what looks like a log line of its own, then an escape sequence that
    // would colour a terminal.
    const std::string forged = "done\r\n2099-01-01T00:00:00Z ERROR forged line\x1b[31m red";
    for (const std::string route : {"page-load", "studio-error"}) {
        // dump() writes the control characters as JSON escapes, so the body is valid and the
        // server gets the real characters back on parsing.
        auto reply =
            server.send(json_call("POST", "/api/diagnostics/" + route, nlohmann::json{{"message", forged}}.dump()));
        EXPECT_EQ(reply.status, 204) << route;
    }
    const fs::path log = world.data() / "logs" / "server.log";
    // The doubled backslashes stand for single ones in the log: visible text in place of the
    // control characters.
    const std::string escaped = "done\\r\\n2099-01-01T00:00:00Z ERROR forged line\\u{1b}[31m red";
    // The line is written before the route answers.
    const std::string text = read_text(log);
    // The trailing "\n" makes sure the message ends its line, with nothing cut off or added.
    EXPECT_NE(text.find("studio page loaded: " + escaped + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("studio error: " + escaped + "\n"), std::string::npos) << text;
    // This and the next two searches cover the whole log. The positive searches above keep them
    // from passing on an empty file.
    EXPECT_EQ(text.find("\n2099-01-01"), std::string::npos) << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
    EXPECT_EQ(text.find('\r'), std::string::npos) << text;
}

TEST(RequestsE2e, TheDesktopPageOriginIsTheDesktopsOwnScheme) {
    World world;
    Server server(world);
    // One origin is accepted. The last entry begins with that very text, so a prefix comparison
    // would let it in; the second has the right scheme but another host.
    const std::pair<std::string, int> origins[] = {
        {"quorvane://localhost", 200},
        {"quorvane://desktop.app", 403},
        {"http://desktop.quorvane.localhost", 403},
        {"quorvane://localhost.example.com", 403},
    };
    for (const auto& [origin, status] : origins) {
        auto reply = server.send({.path = "/api/preferences", .headers = {{"Origin", origin}}});
        EXPECT_EQ(reply.status, status) << origin << ": " << reply.body;
    }
}

TEST(RequestsE2e, AFolderWhosePathIsNotUtf8IsRefusedAtOpenAndAtStart) {
    World world;
    // The literal is split because a hex escape takes in every hex digit that follows: unsplit,
    // the `d` of "dir" would join `\xff`. The byte 0xff never occurs in valid UTF-8.
    const fs::path odd = fs::canonical(world.home()) /
                         "bad\xff"
                         "dir";
    fs::create_directories(odd);
    // The link's own name is plain ASCII, because JSON text cannot carry the odd byte and dump()
    // would throw on it. The server meets the bad path only once it resolves the link.
    fs::create_directory_symlink(odd, world.home() / "link");
    {
        // The inner scope stops this server before the same world is used for another run.
        Server server(world);
        auto reply = server.send(
            json_call("POST", "/api/projects/open", nlohmann::json{{"path", (world.home() / "link").string()}}.dump()));
        EXPECT_EQ(reply.status, 400) << reply.body;
        const auto error = body_json(reply).value("error", "");
        EXPECT_TRUE(error.starts_with("The folder ")) << error;
        EXPECT_NE(error.find("its path is not valid UTF-8 text"), std::string::npos) << error;
        // The refused folder must not have been added to the project list.
        EXPECT_EQ(server.send({.path = "/api/projects"}).body, "[]");
    }
    // A command-line argument can carry the raw byte, so the folder is named directly here,
    // without the link.
    const auto started = world.run({odd.string()});
    EXPECT_EQ(started.code, 1) << started.out << started.err;
    EXPECT_NE(started.err.find("its path is not valid UTF-8 text"), std::string::npos) << started.err;
}

}  // namespace
}  // namespace quorvane::server::e2e
