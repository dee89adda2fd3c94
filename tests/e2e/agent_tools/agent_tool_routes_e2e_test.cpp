// The agent tool routes and the user's records on the real server with HOME
// in a temporary folder and the remote service on a closed port (so the
// user's memory reads as off): listing and running tools, the Studio request
// path over the event stream, the native tool switches file, and the
// command and instruction routes.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "e2e_calls.hpp"
#include "event_watch.hpp"
#include "quorvane/base/file_io.hpp"
#include "quorvane/net/client.hpp"
#include "quorvane/testing/wait_until.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Starts a server in each test and drives it over HTTP, then compares its answers with the files
// it keeps under the World's data folder. Projects lie in a second temporary folder and mostly
// have to be opened first, because a tool call that names no place is refused without one. A
// Studio tool needs two threads: the call blocks in a std::async task while the test reads the
// request from the event stream and posts an answer to its id. An EventWatch therefore has to
// exist before such a call starts.
class AgentToolRoutes : public ::testing::Test {
protected:
    // Gives the project a README with known text and returns its path with links resolved, so the
    // temporary folder's own spelling does not matter.
    fs::path make_project(const std::string& name) {
        const fs::path folder = projects.path() / name;
        fs::create_directories(folder);
        std::ofstream(folder / "README.md") << "# " << name << "\n";
        return fs::canonical(folder);
    }
    // Returns void because ASSERT_EQ needs that. A failure here ends this helper, not the test
    // that called it.
    static void open_project(const Server& server, const fs::path& project) {
        auto opened = server.send(json_call("POST", "/api/projects/open", json{{"path", project.string()}}.dump()));
        ASSERT_EQ(opened.status, 200) << opened.body;
    }
    // Expects 200 even for a tool that fails, since the failure is told by success and error in
    // the body. Calls that should get another status use send directly.
    static json run(const Server& server, const json& request) {
        auto ran = server.send(json_call("POST", "/api/tools/execute", request.dump()));
        EXPECT_EQ(ran.status, 200) << ran.body;
        return body_json(ran);
    }
    static bool lists(const Server& server, std::string_view tool) {
        const json listed = body_json(server.send(get("/api/tools")));
        for (const auto& definition : listed["tools"]) {
            if (definition["name"] == tool) return true;
        }
        return false;
    }
    fs::path user_file(const std::string& name) const { return world.data() / "USER" / name; }

    // Both folders belong to the fixture and the Server is a local of each test, so the server
    // stops before its folders are removed.
    World world;
    quorvane::testing::TempDir projects;
};

TEST_F(AgentToolRoutes, NativeSwitchesAreSavedSortedAndADamagedFileIsSetAside) {
    Server server(world);
    // "shell" is sent twice and out of order, and is saved once after "grep". The missing
    // "remembered" is saved as an empty list.
    auto saved = server.send(json_call("PUT", "/api/agent-tools/native", R"({"disabled":["shell","grep","shell"]})"));
    ASSERT_EQ(saved.status, 200) << saved.body;
    EXPECT_EQ(saved.body, R"({"ok":true})");
    // The file's bytes are fixed too: two-space indent, sorted keys and a line end at the close.
    EXPECT_EQ(base::read_file(user_file("agent-tools.json")).value(),
              "{\n  \"disabled\": [\n    \"grep\",\n    \"shell\"\n  ],\n  \"remembered\": []\n}\n");
    EXPECT_EQ(server.send(get("/api/agent-tools/native")).body, R"({"disabled":["grep","shell"],"remembered":[]})");

    // One entry of the wrong type refuses the whole call, and the switches saved before stay in
    // the file.
    auto refused = server.send(json_call("PUT", "/api/agent-tools/native", R"({"remembered":[1]})"));
    EXPECT_EQ(refused.status, 422) << refused.body;
    EXPECT_TRUE(base::read_file(user_file("agent-tools.json")).value().find("grep") != std::string::npos);

    // The file is damaged behind the running server, so the next answer has to come from the disk
    // and not from memory.
    std::ofstream(user_file("agent-tools.json"), std::ios::trunc) << "{";
    EXPECT_EQ(server.send(get("/api/agent-tools/native")).body, R"({"disabled":[],"remembered":[]})");
    // The unreadable text is kept under another name. The plain name stays free, as reading the
    // switches does not write a new file.
    EXPECT_EQ(base::read_file(user_file("agent-tools.json.damaged")).value(), "{");
    EXPECT_FALSE(fs::exists(user_file("agent-tools.json")));
    const fs::path log = world.data() / "logs" / "server.log";
    // The log line may reach the file after the answer has been sent, so it is polled for up to 30
    // s. A log that does not exist yet counts as not there.
    EXPECT_TRUE(quorvane::testing::wait_until(
        [&] {
            auto text = base::read_file(log);
            return text && text->find("the native tool switches could not be read (") != std::string::npos;
        },
        30s))
        << base::read_file(log).value_or("(no server.log)");
}

TEST_F(AgentToolRoutes, ToolsNeedAProjectAndAnswerTheirFailuresAsResults) {
    Server server(world);
    auto none = server.send(get("/api/tools"));
    EXPECT_EQ(none.status, 404);
    EXPECT_EQ(body_json(none)["error"], "No active project — open a project before running tools");
    EXPECT_EQ(server.send(json_call("POST", "/api/tools/execute", R"({"tool_name":"read_file","args":{}})")).status,
              404);
    // Places are matched by exact spelling: "Companion" is not "companion", so the call is treated
    // like one without a place and needs a project.
    EXPECT_EQ(
        server
            .send(json_call("POST", "/api/tools/execute", R"({"tool_name":"read_file","args":{},"place":"Companion"})"))
            .status,
        404);

    open_project(server, make_project("shop"));
    const json listed = body_json(server.send(get("/api/tools")));
    std::set<std::string> names;
    for (const auto& definition : listed["tools"]) {
        names.insert(definition["name"].get<std::string>());
        // With the user's memory off, no tool of that category may be offered.
        EXPECT_NE(definition["category"], "memory") << definition.dump();
    }
    EXPECT_TRUE(names.contains("read_file"));
    EXPECT_FALSE(names.contains("speak"));  // speech is not switched on

    EXPECT_EQ(server.send(json_call("POST", "/api/tools/execute", R"({"tool_name":"nope","args":{}})")).body,
              R"({"error":"Not found: Tool not found: nope","success":false})");
    const json read = run(server, {{"tool_name", "read_file"}, {"args", {{"path", "README.md"}}}});
    EXPECT_EQ(read["success"], true) << read.dump();
    // The file holds "# shop" and a line end; the tool's content leaves out that last line end.
    EXPECT_EQ(read["data"]["content"], "# shop");

    // A dev server runs on, so it is marked detached and its command may come back with more
    // around it, hence the search. The plain listing below comes back unchanged.
    const json bound = body_json(server.send(json_call("POST", "/api/shell/bound", R"({"command":"npm run dev"})")));
    EXPECT_EQ(bound["detached"], true);
    EXPECT_NE(bound["command"].get<std::string>().find("npm run dev"), std::string::npos);
    EXPECT_EQ(server.send(json_call("POST", "/api/shell/bound", R"({"command":"ls -la"})")).body,
              R"({"command":"ls -la","detached":false})");
}

TEST_F(AgentToolRoutes, TheCompanionWithoutAFolderMayOnlySpeakAndRemember) {
    Server server(world);
    // The refusal is an ordinary tool result with status 200, so the agent can read why it was
    // refused.
    const json refused = run(server, {{"tool_name", "read_file"}, {"args", {{"path", "x"}}}, {"place", "companion"}});
    EXPECT_EQ(refused, (json{{"success", false},
                             {"error",
                              "read_file is not available here: this agent has no project on this machine yet. Allow "
                              "it in a project (Project Manager → Your Agents) to give it tools."}}));
    // speak gets past the project rule and fails later because speech is off. The different error
    // tells the two apart.
    const json speak = run(server, {{"tool_name", "speak"}, {"args", json::object()}, {"place", "companion"}});
    EXPECT_EQ(speak["error"], "Not found: Tool not found: speak");

    const fs::path folder = make_project("elsewhere");
    // Naming a folder gives the companion its tools although no project was opened. The blanks
    // around the path are trimmed, and README.md is looked up in that folder.
    const json inside = run(server, {{"tool_name", "read_file"},
                                     {"args", {{"path", "README.md"}}},
                                     {"place", "companion"},
                                     {"folder", " " + folder.string() + " "}});
    EXPECT_EQ(inside["success"], true) << inside.dump();
}

TEST_F(AgentToolRoutes, AStudioRequestWaitsForThePagesAnswer) {
    Server server(world);
    open_project(server, make_project("shop"));
    ASSERT_TRUE(lists(server, "switch_studio"));

    // With no page on the event stream the tool answers with an error instead of waiting for an
    // answer nobody can give.
    const json nobody = run(server, {{"tool_name", "switch_studio"}, {"args", {{"to", "media"}}}});
    EXPECT_EQ(nobody["error"], "Internal error: The Studio is not listening: nothing can perform this here.");

    // From here on the watch counts as a listening page; without it the calls below would get the
    // error above.
    EventWatch watch(server);
    // One round for each kind of answer: a plain output makes the tool succeed, and is_error turns
    // the output text into the tool's error.
    for (const auto& [answer, expected] : std::vector<std::pair<std::string, json>>{
             {R"({"output":{"studio":"three-d"}})", {{"success", true}}},
             {R"({"is_error":true,"output":"boom"})", {{"success", false}, {"error", "Internal error: boom"}}}}) {
        // The first round's request is still in the watch during the second, so each round waits
        // for one more than it found: 1, then 2. Otherwise round two would answer an id that is
        // already settled.
        const std::size_t before = watch.payloads("StudioToolRequested").size();
        // The call does not return until its answer is posted, so it needs a thread of its own.
        auto ran = std::async(std::launch::async, [&] {
            return run(server, {{"tool_name", "switch_studio"},
                                {"args", {{"to", " Three-D "}}},
                                {"conversation_id", "c1"},
                                {"agent_id", "a1"}});
        });
        // If this fails the test returns, but the future's destructor still waits for the run to
        // end.
        ASSERT_TRUE(watch.wait_for("StudioToolRequested", static_cast<int>(before) + 1));
        const json request = watch.payloads("StudioToolRequested").back();
        EXPECT_EQ(request["name"], "switch_studio");
        // The page gets the cleaned value: " Three-D " was trimmed and put in lower case.
        EXPECT_EQ(request["input"], (json{{"to", "three-d"}}));
        EXPECT_EQ(request["conversation_id"], "c1");
        EXPECT_EQ(request["agent_id"], "a1");
        // The id from the event ties this answer to the waiting call; "delivered" says that a call
        // was there to take it.
        auto delivered =
            server.send(json_call("POST", "/api/studio-tools/" + request["id"].get<std::string>() + "/answer", answer));
        EXPECT_EQ(delivered.body, R"({"ok":true,"delivered":true})");
        const json result = ran.get();
        EXPECT_EQ(result["success"], expected["success"]) << result.dump();
        if (expected.contains("error")) {
            EXPECT_EQ(result["error"], expected["error"]);
        }
    }
}

TEST_F(AgentToolRoutes, TheEditorsAreAskedForProjectFilesOnly) {
    Server server(world);
    const fs::path project = make_project("shop");
    fs::create_directories(project / "img");
    std::ofstream(project / "img" / "pic.png") << "\x89PNG";
    std::ofstream(projects.path() / "away.png") << "\x89PNG";
    // The link lies inside the project but points outside it, so a check of the spelled path alone
    // would let it through.
    fs::create_symlink(projects.path() / "away.png", project / "img" / "away.png");
    open_project(server, project);
    EventWatch watch(server);

    auto ran = std::async(std::launch::async, [&] {
        return run(server,
                   {{"tool_name", "open_in_media_editor"}, {"args", {{"path", "img/pic.png"}, {"as", "LAYER"}}}});
    });
    ASSERT_TRUE(watch.wait_for("StudioToolRequested"));
    const json request = watch.payloads("StudioToolRequested").back();
    EXPECT_EQ(request["name"], "open_in_media_editor");
    // "LAYER" arrives in lower case, and the server adds "file", the last part of the path, which
    // the caller did not send.
    EXPECT_EQ(request["input"], (json{{"as", "layer"}, {"file", "pic.png"}, {"path", "img/pic.png"}}));
    EXPECT_EQ(server
                  .send(json_call("POST", "/api/studio-tools/" + request["id"].get<std::string>() + "/answer",
                                  R"({"output":{"said":" Opened pic.png as a layer. "}})"))
                  .body,
              R"({"ok":true,"delivered":true})");
    // The page's "said" becomes the result's text, with the blanks around it trimmed.
    EXPECT_EQ(ran.get(), (json{{"success", true}, {"data", {{"text", "Opened pic.png as a layer."}}}}));

    // Calls that must fail in the server, before any page is asked. The five pictures do not exist
    // either, yet the error is about their number, so the count is checked before the files.
    struct Case {
        std::string tool;
        json args;
        std::string error;
    } refused[] = {
        {"open_in_media_editor",
         {{"path", "img/away.png"}},
         "Invalid argument: Path escapes the workspace boundary: img/away.png"},
        {"open_in_media_editor",
         {{"path", "img/pic.png"}, {"as", "window"}},
         "Invalid argument: as is 'window'; send 'tab' or 'layer'."},
        {"texture_from_pictures",
         {{"pictures", {"a.png", "b.png", "c.png", "d.png", "e.png"}}},
         "Invalid argument: 5 pictures were sent; a model takes one for each side, 4 at most (front, back, left, right)."},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(run(server, {{"tool_name", c.tool}, {"args", c.args}})["error"], c.error) << c.args.dump();
    }
    // Still the one request from the successful call: none of the refused ones reached the event
    // stream.
    EXPECT_EQ(watch.payloads("StudioToolRequested").size(), 1u);
}

// A project that holds the user's home holds the studio's own data folder
// too, with the account token in it: no tool reads, searches, copies or
// overwrites it, by any spelling of its path or through a link to it.
TEST_F(AgentToolRoutes, TheStudiosOwnDataFolderIsNoProjectFile) {
    // A distinctive string, so finding it in any answer means that the credentials file was read.
    const std::string token = "acct-token-do-not-leak-7q";
    fs::create_directories(world.data() / "USER");
    const fs::path credentials = world.data() / "USER" / "credentials.json";
    std::ofstream(credentials) << json{{"token", token}}.dump() << "\n";
    const fs::path home = fs::canonical(world.home());
    fs::create_directories(home / "notes");
    // A relative link is resolved from its own folder, notes, so it leads to the USER folder in
    // the data folder under home.
    fs::create_symlink("../.quorvane/USER", home / "notes" / "keys");
    std::ofstream(home / "notes" / "todo.md") << "token: none here\n";
    Server server(world);
    open_project(server, home);

    const std::string relative = ".quorvane/USER/credentials.json";
    // The same file is tried by relative and absolute path, with dot segments, through the link
    // and next to an allowed file. Then come the tools that write, search, list, copy and move. A
    // dry run has to be refused too, since it could show the text.
    struct Case {
        std::string tool;
        json args;
    } cases[] = {
        {"read_file", {{"path", relative}}},
        {"read_file", {{"path", (home / relative).string()}}},
        {"read_file", {{"path", "notes/../.quorvane/./USER/credentials.json"}}},
        {"read_file", {{"path", "notes/keys/credentials.json"}}},
        {"read_files", {{"paths", {"notes/todo.md", relative}}}},
        {"edit_file",
         {{"path", relative}, {"dry_run", true}, {"edits", {{{"type", "insert"}, {"line", 0}, {"content", "x"}}}}}},
        {"create_file", {{"path", relative}, {"content", "{}"}, {"overwrite", true}}},
        {"code_grep", {{"pattern", "token"}, {"path", ".quorvane"}}},
        {"code_grep", {{"pattern", "token"}, {"path", "notes/keys"}}},
        {"list_dir", {{"path", ".quorvane/USER"}}},
        {"copy_path", {{"sources", {relative}}, {"destination", "notes/leak.json"}}},
        {"move_path", {{"sources", {relative}}, {"destination", "notes/moved.json"}}},
    };
    for (const auto& c : cases) {
        const json answer = run(server, {{"tool_name", c.tool}, {"args", c.args}});
        // Checked for every case, whatever the tool reports: a refusal must not quote the file it
        // refuses.
        EXPECT_EQ(answer.dump().find(token), std::string::npos) << c.tool << " " << c.args.dump();
        // Catches an answer that lists the file as a folder entry with its size, which would not
        // contain the token.
        EXPECT_EQ(answer.dump().find("credentials.json\",\"size"), std::string::npos) << answer.dump();
        // Copy and move report on each source, so the refusal is one entry in "failed". The other
        // tools fail as a whole, including read_files, where one of the two paths is allowed.
        if (c.tool == "copy_path" || c.tool == "move_path") {
            EXPECT_EQ(answer["data"]["failed"].size(), 1u) << answer.dump();
        } else {
            EXPECT_EQ(answer["success"], false) << c.tool << " " << c.args.dump() << " " << answer.dump();
            EXPECT_NE(answer.value("error", "").find("the studio's own data folder"), std::string::npos)
                << answer.dump();
        }
    }
    // The exact text first written, so an edit, an overwrite or a half-done move would show as a
    // difference.
    const std::string kept = json{{"token", token}}.dump() + "\n";
    EXPECT_EQ(base::read_file(credentials).value(), kept);
    EXPECT_FALSE(fs::exists(home / "notes" / "leak.json"));
    EXPECT_FALSE(fs::exists(home / "notes" / "moved.json"));

    // The rest of the project is the project's as before.
    const json todo = run(server, {{"tool_name", "read_file"}, {"args", {{"path", "notes/todo.md"}}}});
    EXPECT_EQ(todo["data"]["content"], "token: none here") << todo.dump();
}

TEST_F(AgentToolRoutes, AnAnswerNobodyWaitsForIsNotDelivered) {
    Server server(world);
    // An unknown id is not an error: the answer is accepted and reported as undelivered, as
    // happens when the call has already ended.
    EXPECT_EQ(server.send(json_call("POST", "/api/studio-tools/1-0/answer", "{}")).body,
              R"({"ok":true,"delivered":false})");
    // A body that gives the same key twice is refused, not read as its last value.
    EXPECT_EQ(server.send(json_call("POST", "/api/studio-tools/1-0/answer", R"({"output":1,"output":2})")).status, 422);
}

// A caller that leaves a tool run (its turn stopped, its process gone) takes
// the programs the run started with it: they do not go on to their time limit.
TEST_F(AgentToolRoutes, ACommandWhoseCallerLeavesEndsWithIt) {
    Server server(world);
    const fs::path project = make_project("shop");
    open_project(server, project);
    // Lies beside the project folder, not in it; the command writes it through an absolute path.
    const fs::path pid_file = projects.path() / "sleeper.pid";
    net::CancelToken leave;
    auto abandoned = std::async(std::launch::async, [&] {
        // Built by hand because the call has to carry a cancel token, so it also sets the address
        // and the access header itself.
        net::ClientRequest request;
        request.method = "POST";
        request.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/api/tools/execute";
        request.headers.set("x-quorvane-token", server.door_token());
        request.headers.set("Content-Type", "application/json");
        // The shell writes its own pid, and exec then puts sleep in its place under the same pid,
        // so the file names the sleeping process. Its 300 s and the 290 s limit are far beyond the
        // 20 s waits below, so an end within those waits comes from the caller leaving.
        request.body = json{
            {"tool_name", "run_command"},
            {"args",
             {{"command", "bash"},
              {"args", {"-c", "echo $$ > '" + pid_file.string() + "'; exec sleep 300"}},
              {"timeout_ms",
               290000}}}}.dump();
        return net::HttpClient().send(request, &leave);
    });
    pid_t pid = 0;
    // The file may be missing or still empty when it is read. The pid is then 0 and the wait goes
    // on.
    ASSERT_TRUE(quorvane::testing::wait_until(
        [&] {
            std::ifstream(pid_file) >> pid;
            return pid > 0;
        },
        20s));
    // Must come after the pid is known; cancelled earlier, the call might end before the command
    // had started.
    leave.cancel();
    // A cancelled send yields no response, so its result reads as false.
    EXPECT_FALSE(abandoned.get());
    // Signal 0 sends nothing and just asks whether the process exists. An ended process that its
    // parent has not reaped still exists for kill, so the server has to collect it as well.
    EXPECT_TRUE(quorvane::testing::wait_until([&] { return ::kill(pid, 0) != 0; }, 20s))
        << "the command went on after its caller left";
    // The server takes the next call as before.
    EXPECT_EQ(run(server, json{{"tool_name", "run_command"}, {"args", {{"command", "true"}}}})["success"], true);
}

TEST_F(AgentToolRoutes, CommandsFollowTheNameRuleAndTheWorkspaceShadowsTheUser) {
    Server server(world);
    // Each case breaks one rule; the last name has 65 characters, one more than allowed.
    struct Case {
        std::string name;
        int status;
        std::string error;
    } cases[] = {
        {".x", 400, "name cannot start with a dot"},
        {"a/b", 400, "name contains illegal character: '/'"},
        {"", 400, "name cannot be empty"},
        {std::string(65, 'a'), 400, "name too long (max 64)"},
    };
    for (const auto& c : cases) {
        auto made = server.send(
            json_call("POST", "/api/commands",
                      json{{"scope", "user"}, {"name", c.name}, {"description", ""}, {"body", "x"}}.dump()));
        EXPECT_EQ(made.status, c.status) << c.name;
        EXPECT_EQ(body_json(made)["error"], c.error) << c.name;
    }
    // The user scope needs no project, but a workspace command has no folder to go to without one.
    auto no_project = server.send(
        json_call("POST", "/api/commands", R"({"scope":"workspace","name":"deploy","description":"","body":"x"})"));
    EXPECT_EQ(body_json(no_project)["error"],
              "Command write error: Cannot resolve workspace command path: no active project");

    open_project(server, make_project("shop"));
    // The same name may exist once in each scope, so both are created.
    for (const std::string scope : {"user", "workspace"}) {
        auto made = server.send(json_call(
            "POST", "/api/commands",
            json{{"scope", scope}, {"name", "deploy"}, {"description", "say \"hi\""}, {"body", "Run " + scope}}
                .dump()));
        EXPECT_EQ(made.status, 201) << made.body;
    }
    // Creating does not overwrite: a second "deploy" in the user scope is refused, and a change
    // has to go through PUT.
    auto again = server.send(
        json_call("POST", "/api/commands", R"({"scope":"user","name":"deploy","description":"","body":"x"})"));
    EXPECT_EQ(again.status, 400);
    EXPECT_EQ(body_json(again)["error"], "command 'deploy' already exists at this scope");
    // Two commands named "deploy" exist and one is listed, as the workspace's hides the user's.
    EXPECT_EQ(
        server.send(get("/api/commands")).body,
        R"({"commands":[{"body":"Run workspace","description":"say \\\"hi\\","name":"deploy","scope":"workspace"}]})");

    auto missing = server.send(json_call("PUT", "/api/commands/user/x", R"({"description":"","body":""})"));
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(body_json(missing)["error"], "command 'x' not found at this scope");
    // "User" is not a known scope, which is a bad request (400) and not a missing command (404).
    EXPECT_EQ(server.send(json_call("PUT", "/api/commands/User/deploy", R"({"description":"","body":""})")).status,
              400);
    EXPECT_EQ(server.send(Server::Call{.method = "DELETE", .path = "/api/commands/workspace/deploy"}).status, 200);
    // With the workspace command gone the user's shows again; it was hidden, not replaced.
    EXPECT_EQ(body_json(server.send(get("/api/commands")))["commands"][0]["scope"], "user");
    // A delete stays in the scope it names: it answers 404 and does not go on to the user's
    // command.
    EXPECT_EQ(server.send(Server::Call{.method = "DELETE", .path = "/api/commands/workspace/deploy"}).status, 404);
}

// Settings name the project they show: a project's command or instruction
// saved, changed or deleted there just after another window opened the next
// project is written in the project it was made in, never in that one.
TEST_F(AgentToolRoutes, AProjectsRecordsWrittenForAProjectAreWrittenInThatProject) {
    Server server(world);
    const std::string left = make_project("left").string();
    const std::string open = make_project("open").string();
    open_project(server, fs::path(left));
    // Opened last, so this is the active project, where a call that names no project writes.
    open_project(server, fs::path(open));
    // The open project gets records with the same names that the cases use, so a write to the
    // wrong project would clash with or change them.
    ASSERT_EQ(server
                  .send(json_call("POST", "/api/commands",
                                  R"({"scope":"workspace","name":"deploy","description":"","body":"open"})"))
                  .status,
              201);
    ASSERT_EQ(
        server.send(json_call("POST", "/api/instructions", R"({"name":"style","body":"open\n","type":"auto"})")).status,
        201);
    // The bodies of the named project's command and instructions (a record
    // file's body keeps the line end it was saved with).
    const auto line = [](const json& body) {
        std::string text = body.get<std::string>();
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    };
    // Sums up a project's records in one string, such as "command open;instruction open;", so a
    // single comparison covers both kinds. User commands are skipped because they belong to no
    // project.
    const auto held = [&](const std::string& project) {
        std::string bodies;
        const json commands = body_json(server.send(get("/api/commands?project=" + project)));
        for (const auto& c : commands["commands"])
            if (c["scope"] == "workspace") bodies += "command " + line(c["body"]) + ";";
        const json instructions = body_json(server.send(get("/api/instructions/list?project=" + project)));
        for (const auto& i : instructions["project"]) bodies += "instruction " + line(i["body"]) + ";";
        return bodies;
    };
    // Taken once before the cases and compared after each of them.
    const std::string open_holds = held(open);
    struct Case {
        std::string name;
        std::string method;
        std::string path;
        std::string body;
        int status;
        // What held must return for the named project once this case has run.
        std::string left_holds;
    };
    // The order matters, as each case starts from the records the one before it left: make,
    // change, then delete, ending with none.
    const std::vector<Case> cases = {
        {"a command made", "POST", "/api/commands",
         R"({"scope":"workspace","name":"deploy","description":"","body":"left"})", 201, "command left;"},
        {"a command changed", "PUT", "/api/commands/workspace/deploy", R"({"description":"","body":"left 2"})", 200,
         "command left 2;"},
        {"an instruction made", "POST", "/api/instructions", R"({"name":"style","body":"left","type":"auto"})", 201,
         "command left 2;instruction left;"},
        {"an instruction changed", "PUT", "/api/instructions/style", R"({"body":"left 2","type":"auto"})", 200,
         "command left 2;instruction left 2;"},
        {"a command deleted", "DELETE", "/api/commands/workspace/deploy", "", 200, "instruction left 2;"},
        {"an instruction deleted", "DELETE", "/api/instructions/style", "", 200, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The project goes in the query for every method, so the bodies are the same as for calls
        // on the open project.
        Server::Call call{.method = c.method, .path = c.path + "?project=" + left, .body = c.body};
        // The deletes have no body and so send no content type.
        if (!c.body.empty()) call.headers = {{"Content-Type", "application/json"}};
        const auto answered = server.send(call);
        EXPECT_EQ(answered.status, c.status) << answered.body;
        EXPECT_EQ(held(left), c.left_holds);
        EXPECT_EQ(held(open), open_holds) << "the open project's records are as they were";
    }
}

TEST_F(AgentToolRoutes, InstructionsNeedAProjectForNamedOnesAndMigrateTheScopeText) {
    Server server(world);
    auto no_project =
        server.send(json_call("POST", "/api/instructions", R"({"name":"style","body":"Be brief.","type":"auto"})"));
    EXPECT_EQ(no_project.status, 400);
    EXPECT_EQ(body_json(no_project)["error"], "No active project");
    // The scope's single text fails with 500 where the named instruction above got 400; callers
    // see both statuses for the same cause.
    auto save = server.send(json_call("PUT", "/api/instructions?scope=workspace", R"({"content":"x"})"));
    EXPECT_EQ(save.status, 500);
    EXPECT_EQ(body_json(save)["error"],
              "Instructions write error: Cannot save workspace instructions: no active project");
    // Reading without a project gives an empty text, while saving without one is an error.
    EXPECT_EQ(server.send(get("/api/instructions?scope=workspace")).body, R"({"content":""})");
    // The scope's spelling is exact here as well.
    EXPECT_EQ(server.send(get("/api/instructions?scope=Workspace")).status, 400);

    open_project(server, make_project("shop"));
    ASSERT_EQ(
        server.send(json_call("PUT", "/api/instructions?scope=workspace", R"({"content":"Use tabs.\n\n"})")).status,
        200);
    // Listing turns the old single text into an instruction named "general" of type auto, with the
    // line ends at its close removed.
    EXPECT_EQ(
        server.send(get("/api/instructions/list")).body,
        R"({"global":{"body":""},"project":[)"
        R"({"body":"Use tabs.","description":"Migrated from legacy instructions","name":"general","type":"auto"}]})");
    auto made = server.send(json_call("POST", "/api/instructions",
                                      R"({"name":"style","description":"How","body":"Be brief.","type":"manual"})"));
    EXPECT_EQ(made.status, 201) << made.body;
    // Second in the list, after the migrated "general".
    EXPECT_EQ(body_json(server.send(get("/api/instructions/list")))["project"][1],
              (json{{"body", "Be brief."}, {"description", "How"}, {"name", "style"}, {"type", "manual"}}));
    // The migration copies: the old text is still there with both of its line ends.
    EXPECT_EQ(server.send(get("/api/instructions?scope=workspace")).body, R"({"content":"Use tabs.\n\n"})");
    auto missing = server.send(json_call("PUT", "/api/instructions/nope", R"({"body":"x","type":"auto"})"));
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(body_json(missing)["error"], "instruction 'nope' not found");
}

// Two windows on one record: one saves a change while the other deletes it.
// Either order is fine (the change then the delete: gone; the delete then the
// change: 404), but a delete that answered 200 is never undone by a change
// that also answered 200.
TEST_F(AgentToolRoutes, AChangeRacingADeleteNeverBringsTheRecordBack) {
    Server server(world);
    open_project(server, make_project("shop"));
    const json tool = {{"name", "probe"},
                       {"description", "Looks"},
                       {"kind", "http"},
                       {"method", "GET"},
                       {"url", "http://127.0.0.1:1/x"}};
    // One kind of record with the calls that create and change it, the address to delete it at,
    // and the file it is kept in.
    struct Record {
        std::string what;
        Server::Call create, change;
        std::string address;
        fs::path file;
    };
    const fs::path workspace = world.data() / "WORKSPACE";
    // The instruction's file is left empty because its folder under WORKSPACE is not known
    // beforehand; file_of searches for it.
    const Record records[] = {
        {"command",
         json_post("/api/commands", {{"scope", "user"}, {"name", "ship"}, {"description", ""}, {"body", "x"}}),
         json_call("PUT", "/api/commands/user/ship", R"({"description":"d","body":"y"})"), "/api/commands/user/ship",
         world.data() / "USER" / "commands" / "ship.md"},
        {"instruction", json_post("/api/instructions", {{"name", "style"}, {"body", "x"}, {"type", "auto"}}),
         json_call("PUT", "/api/instructions/style", R"({"body":"y","type":"auto"})"), "/api/instructions/style", ""},
        {"custom tool", json_post("/api/custom-tools", tool),
         json_call("PUT", "/api/custom-tools/user/probe", tool.dump()), "/api/custom-tools/user/probe",
         world.data() / "USER" / "tools" / "probe.json"},
    };
    // The project's named instructions lie in its workspace folder.
    const auto file_of = [&](const Record& record) {
        if (!record.file.empty()) return record.file;
        for (const auto& entry : fs::recursive_directory_iterator(workspace))
            if (entry.path().filename() == "style.md") return entry.path();
        // Nothing found gives an empty path, which fails the exists check in the loop below.
        return fs::path();
    };
    // One client for each racing thread, so the two requests do not share one.
    net::HttpClient changer, deleter;
    for (const auto& record : records) {
        // Which call wins varies from run to run, so the race is repeated 40 times for each kind.
        // Every round creates the record anew, which also needs the round before to have left
        // nothing behind.
        for (int round = 0; round < 40; ++round) {
            ASSERT_EQ(server.send(record.create).status, 201) << record.what << " round " << round;
            // Looked up before the race, since afterwards the file should be gone and could not be
            // found by searching.
            const fs::path file = file_of(record);
            ASSERT_TRUE(fs::exists(file)) << record.what;
            // A starting gate: both threads wait on the shared future and are let go together by
            // set_value, which brings the two requests close enough to overlap.
            std::promise<void> go;
            std::shared_future<void> start = go.get_future().share();
            auto changed = std::async(std::launch::async, [&] {
                start.wait();
                return server.send(record.change, &changer).status;
            });
            auto deleted = std::async(std::launch::async, [&] {
                start.wait();
                return server.send(del(record.address), &deleter).status;
            });
            go.set_value();
            const int change_status = changed.get();
            const int delete_status = deleted.get();
            // The record exists when the race starts and a change does not remove it, so the
            // delete must succeed in either order.
            ASSERT_EQ(delete_status, 200) << record.what << " round " << round;
            // Change 200 with the file gone means the change came first, and 404 means the delete
            // did. A change with 200 and a file still there means the change wrote it back after
            // the delete.
            ASSERT_FALSE(change_status == 200 && fs::exists(file))
                << "the " << record.what << " deleted with 200 came back in round " << round;
        }
    }
}

// A description is one line of the record file's front matter: line breaks in
// it (from a caller other than the page's one-line field) become spaces, so
// they never end the front matter early nor add a line of their own to it.
TEST_F(AgentToolRoutes, ADescriptionWithLineBreaksKeepsTheBodyAndTypeWhole) {
    Server server(world);
    open_project(server, make_project("shop"));
    // The first case holds a line that would close the front matter, and the second a line that
    // would set the type. The third shows the counting: CR, LF and a CR LF pair each become one
    // space, so two LF in a row leave two.
    const struct {
        std::string description, shown;
    } cases[] = {
        {"one\n---\ntwo", "one --- two"},
        {"short\r\ntype: manual", "short type: manual"},
        {"a\rb\n\nc", "a b  c"},
    };
    int n = 0;
    // A new name for each case (r0, r1, r2), because creating a name that exists is refused.
    for (const auto& c : cases) {
        const std::string name = "r" + std::to_string(n++);
        ASSERT_EQ(server
                      .send(json_post(
                          "/api/commands",
                          {{"scope", "user"}, {"name", name}, {"description", c.description}, {"body", "Run it."}}))
                      .status,
                  201);
        // Saved as auto, so a "type: manual" line taken from the description would show in the
        // type read back.
        ASSERT_EQ(server
                      .send(json_post(
                          "/api/instructions",
                          {{"name", name}, {"description", c.description}, {"body", "Always on."}, {"type", "auto"}}))
                      .status,
                  201);
        const json commands = body_json(server.send(get("/api/commands")));
        const json instructions = body_json(server.send(get("/api/instructions/list")));
        // Both stay null if the name is not listed, and the comparisons below then fail.
        json command, instruction;
        for (const auto& listed : commands["commands"])
            if (listed["name"] == name) command = listed;
        for (const auto& listed : instructions["project"])
            if (listed["name"] == name) instruction = listed;
        // The whole object is compared, so text that moved from the description into the body or
        // another field would show.
        EXPECT_EQ(command, (json{{"body", "Run it."}, {"description", c.shown}, {"name", name}, {"scope", "user"}}))
            << c.description;
        EXPECT_EQ(instruction,
                  (json{{"body", "Always on."}, {"description", c.shown}, {"name", name}, {"type", "auto"}}))
            << c.description;
    }
}

}  // namespace
}  // namespace quorvane::server::e2e
