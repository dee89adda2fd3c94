// The TypeScript language server that the build places beside the program,
// run for real over the bridge on a two-file project: no fake server, no
// QUORVANE_LANGUAGE_SERVERS, Node from the machine.
#include <gtest/gtest.h>

#include <dirent.h>

#include <set>

#include <nlohmann/json.hpp>

#include "quorvane/net/websocket_client.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "quorvane/testing/wait_until.hpp"
#include "support.hpp"

namespace quorvane::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Goes into the server's environment and into the x-quorvane-token header that the helpers add by
// hand, which is why their calls set with_token to false.
const std::string kToken(48, 't');
const fs::path kFixture = fs::path(QV_FIXTURES_DIR) / "lsp/typescript_project";
// The language servers of this build pin this TypeScript.
const std::string kBundledTypeScript = "6.0.3";

// The processes below `pid` (found through the parent ids in /proc) whose
// command line names the language-servers folder.
std::set<pid_t> language_server_processes(pid_t pid) {
    // Maps each parent id to its children, filled in one pass over /proc before the walk starts.
    // The result is a snapshot: a process started later is not in it.
    std::multimap<pid_t, pid_t> children;
    if (DIR* proc = opendir("/proc")) {
        while (dirent* entry = readdir(proc)) {
            // atoi gives 0 for entries such as "self" or "meminfo", so only the numbered process
            // folders get past the next check.
            const pid_t child = static_cast<pid_t>(std::atoi(entry->d_name));
            if (child <= 0) continue;
            const std::string stat = quorvane::testing::read_file(fs::path("/proc") / entry->d_name / "stat");
            // The command name stands in parentheses and may itself hold spaces or a parenthesis,
            // so parsing starts after the last one. From "42 (a) b) S 7" the scan reads state S
            // and parent 7.
            const auto close = stat.rfind(')');
            if (close == std::string::npos) continue;
            char state = 0;
            long parent = 0;
            if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &parent) == 2)
                children.emplace(static_cast<pid_t>(parent), child);
        }
        closedir(proc);
    }
    std::set<pid_t> found;
    std::vector<pid_t> todo{pid};
    while (!todo.empty()) {
        const pid_t next = todo.back();
        todo.pop_back();
        auto [from, to] = children.equal_range(next);
        for (auto it = from; it != to; ++it) {
            // Queued whether or not its own command line matches, so a language server started
            // through some other process is still reached. The starting pid itself is never
            // tested.
            todo.push_back(it->second);
            const std::string command =
                quorvane::testing::read_file(fs::path("/proc") / std::to_string(it->second) / "cmdline");
            // The arguments in cmdline are separated by NUL bytes, which std::string::find passes
            // over, so the folder may stand in any argument.
            if (command.find("language-servers") != std::string::npos) found.insert(it->second);
        }
    }
    return found;
}

// Runs each test against its own server and its own copy of the project. SetUp starts the server
// and opens the project; connect() must then fill `socket` before notify(), request() or
// next_message() can reach the language server. Members are destroyed in reverse order, so the
// socket goes first, then the server, then the world whose home both use.
class TypeScriptServer : public ::testing::Test {
protected:
    server::e2e::World world;
    // Canonical, because the tests compare this path as text with paths the server reports. It
    // reads `world`, so it must stay declared after it.
    fs::path project = fs::canonical(world.home()) / "proj";
    std::optional<server::e2e::Server> server;
    std::unique_ptr<net::WebSocketClient> socket;
    int next_id = 1;

    void SetUp() override {
        // A copy, since a test adds files to the project and the fixture folder has to stay as it
        // is.
        fs::copy(kFixture, project, fs::copy_options::recursive);
        auto env = world.env(kToken);
        env["QUORVANE_LANGUAGE_SERVERS"] = std::nullopt;
        env["QUORVANE_NODE"] = std::nullopt;
        server.emplace(world.home(), env);
        server::e2e::Server::Call call{.method = "POST", .path = "/api/projects/open", .with_token = false};
        call.headers = {{"x-quorvane-token", kToken}, {"Content-Type", "application/json"}};
        call.body = json{{"path", project.string()}}.dump();
        auto opened = server->send(call);
        ASSERT_EQ(opened.status, 200) << opened.body;
    }

    json get(const std::string& path) {
        server::e2e::Server::Call call{.method = "GET", .path = path, .with_token = false};
        call.headers.emplace_back("x-quorvane-token", kToken);
        auto response = server->send(call);
        EXPECT_EQ(response.status, 200) << response.body;
        // Parses without throwing: a body that is not JSON becomes a discarded value, and the
        // caller's comparison fails instead.
        return json::parse(response.body, nullptr, false);
    }

    pid_t server_pid() const {
        // The pid is read from the door file's name: a stem of "server-4321" loses its first seven
        // characters and leaves 4321.
        return std::stoi(server->door_file().stem().string().substr(std::string("server-").size()));
    }

    // Opens the bridge; a refused handshake fails the test with the reason
    // the root route gives (the 503's own text does not reach the client).
    void connect(const std::string& root) {
        net::WebSocketClientOptions options;
        options.headers.set("x-quorvane-token", kToken);
        auto client = net::WebSocketClient::connect(
            "ws://127.0.0.1:" + std::to_string(server->port()) + "/api/lsp/ws?server=typescript&root=" + root, options);
        // A failed ASSERT leaves only this function, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        ASSERT_TRUE(client) << client.error().message << "; the root route says "
                            << get("/api/lsp/root?server=typescript&path=src/b.ts").dump();
        socket = std::move(*client);
    }

    void notify(const std::string& method, json params) {
        ASSERT_TRUE(socket) << "no bridge to notify over";
        ASSERT_TRUE(
            socket->send_text(json{{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}}.dump()));
    }

    // Sends a request and waits for its answer; the server's own requests
    // met on the way are answered with null, its notifications skipped.
    json request(const std::string& method, json params, std::chrono::seconds limit = 60s) {
        // ASSERT macros cannot be used in a function that returns a value, so the failure is
        // recorded and a null JSON returned.
        if (!socket) {
            ADD_FAILURE() << method << ": no bridge to ask over";
            return json();
        }
        const int id = next_id++;
        EXPECT_TRUE(socket->send_text(
            json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}}.dump()));
        // One deadline covers the whole wait, so a stream of notifications cannot prolong it; each
        // receive gets only the time left.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            auto m = next_message(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
            if (!m) break;
            // The server numbers its own requests too, so an id of 1 may be theirs or ours; the
            // absence of "method" marks an answer. Answers to other ids are dropped.
            if (!m->contains("method") && m->value("id", json()) == id) return *m;
        }
        ADD_FAILURE() << method << " got no answer";
        return json();
    }

    // The next message from the server within `limit`; a request of the
    // server's own is answered with null on the way.
    std::optional<json> next_message(std::chrono::milliseconds limit) {
        if (!socket) return std::nullopt;
        auto message = socket->receive(limit);
        if (!message) return std::nullopt;
        json m = json::parse(message->data, nullptr, false);
        // Only a request carries both fields: a notification has no id, an answer no method. The
        // server may be waiting for this reply, and silence could stall the answer the test wants.
        // The message is still returned to the caller.
        if (m.contains("method") && m.contains("id"))
            (void)socket->send_text(json{{"jsonrpc", "2.0"}, {"id", m["id"]}, {"result", nullptr}}.dump());
        return m;
    }

    json at(const std::string& file, int line, int character) {
        return json{{"textDocument", {{"uri", "file://" + (project / file).string()}}},
                    {"position", {{"line", line}, {"character", character}}}};
    }
};

TEST_F(TypeScriptServer, TheRootRouteFindsTheShippedServerAndAWorkspaceCompiler) {
    EXPECT_EQ(get("/api/lsp/root?server=typescript&path=src/b.ts"),
              (json{{"available", true},
                    {"root", project.string()},
                    {"compiler", {{"source", "bundled"}, {"version", kBundledTypeScript}}},
                    {"reason", nullptr}}));

    // A TypeScript package under web/ moves the answer for files below it: the root becomes web
    // rather than the project, and the version comes from this package.json.
    world.dir().write("proj/web/node_modules/typescript/package.json", R"({"name": "typescript", "version": "5.4.2"})");
    world.dir().write("proj/web/src/app.ts", "export const a = 1;\n");
    EXPECT_EQ(get("/api/lsp/root?server=typescript&path=web/src/app.ts"),
              (json{{"available", true},
                    {"root", (project / "web").string()},
                    {"compiler", {{"source", "workspace"}, {"version", "5.4.2"}}},
                    {"reason", nullptr}}));
}

TEST_F(TypeScriptServer, GoesToADefinitionAcrossFilesHoversItAndEndsWithTheSocket) {
    ASSERT_NO_FATAL_FAILURE(connect(""));
    // The protocol fixes this order: initialize must be answered before the initialized
    // notification, and the document is opened before anything is asked about it.
    const json initialized =
        request("initialize",
                {{"processId", nullptr}, {"rootUri", "file://" + project.string()}, {"capabilities", json::object()}});
    ASSERT_TRUE(initialized.contains("result")) << initialized.dump();
    EXPECT_TRUE(initialized["result"]["capabilities"].value("definitionProvider", false)) << initialized.dump();
    notify("initialized", json::object());
    notify("textDocument/didOpen", {{"textDocument",
                                     {{"uri", "file://" + (project / "src/b.ts").string()},
                                      {"languageId", "typescript"},
                                      {"version", 1},
                                      {"text", quorvane::testing::read_file(project / "src/b.ts")}}}});

    // `greet(name, true)` on line 3 of b.ts; greet is declared on line 1 of a.ts.
    const json call = at("src/b.ts", 3, 10);
    // Until the project has loaded, the answer is the import binding in b.ts.
    json definition;
    // Checked only between questions, each of which may itself wait up to 60 seconds. If time runs
    // out, `definition` keeps the last answer and the checks below report it.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        definition = request("textDocument/definition", call);
        if (definition.dump().find("src/a.ts") != std::string::npos) break;
        // Lets the server get on with loading (or say something) before asking again.
        (void)next_message(200ms);
    }
    const json result = definition["result"];
    // The protocol allows a single location or a list of them; the first of a list is taken.
    const json location = result.is_array() && !result.empty() ? result[0] : result;
    EXPECT_EQ(location.value("uri", ""), "file://" + (project / "src/a.ts").string()) << definition.dump();
    EXPECT_EQ(location["range"]["start"]["line"], 1) << definition.dump();

    const json hover = request("textDocument/hover", call);
    EXPECT_NE(hover["result"]["contents"].dump().find("greet(name: string, excited: boolean): string"),
              std::string::npos)
        << hover.dump();

    // Collected while the socket is open, because a child whose parent has died gets a new parent
    // and could no longer be found below the server.
    const std::set<pid_t> started = language_server_processes(server_pid());
    // Also keeps the wait below meaningful: with an empty set it would succeed at once.
    EXPECT_GE(started.size(), 2u) << "the language server and its tsserver";
    socket->close();
    EXPECT_TRUE(quorvane::testing::wait_until(
        [&] {
            for (pid_t pid : started)
                if (!quorvane::testing::process_ended(pid)) return false;
            return true;
        },
        4s))
        << "the language server or a tsserver outlived the socket";
}

}  // namespace
}  // namespace quorvane::e2e
