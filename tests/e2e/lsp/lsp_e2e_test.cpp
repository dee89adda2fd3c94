// The language-server routes through the real server program: the root
// route's answers, the socket route's refusals, and a bridged socket to a
// fake language server.
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "quorvane/net/websocket_client.hpp"
#include "quorvane/testing/raw_connection.hpp"
#include "quorvane/testing/wait_until.hpp"
#include "quorvane/testing/note_listener.hpp"
#include "support.hpp"

namespace quorvane::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kToken(48, 'l');
const std::string kFake = std::string(QV_FIXTURES_DIR) + "/lsp/fake_language_server.py";
const std::string kNoServers = "the language servers are not part of this build (no language-servers/ beside the app)";

// The server program linked (or copied) into `folder`, where nothing lies beside it.
fs::path program_alone(const fs::path& folder) {
    fs::create_directories(folder);
    const fs::path program = folder / "quorvane_server";
    std::error_code linked;
    fs::create_hard_link(QV_SERVER_BIN, program, linked);
    if (linked) fs::copy_file(QV_SERVER_BIN, program);
    return program;
}

class LspRoutes : public ::testing::Test {
protected:
    server::e2e::World world;
    fs::path project = fs::canonical(world.home()) / "proj";
    std::optional<server::e2e::Server> server;
    std::optional<quorvane::testing::NoteListener> notes;

    void SetUp() override { world.dir().write("proj/web/src/app.ts", "export const a = 1;\n"); }

    // With `servers`, a language-servers folder holding the server script,
    // and Node pointing at the fake server in `mode`. Without, the program
    // runs from a folder of its own, away from the language servers that the
    // build places beside it.
    void start(bool servers, const std::string& mode = "echo") {
        auto env = world.env(kToken);
        env["QUORVANE_LANGUAGE_SERVERS"] = std::nullopt;
        std::string program = QV_SERVER_BIN;
        if (!servers) program = program_alone(world.home() / "app").string();
        if (servers) {
            world.dir().write("servers/node_modules/typescript-language-server/lib/cli.mjs", "");
            notes.emplace(world.home() / "notes.sock");
            env["QUORVANE_LANGUAGE_SERVERS"] = (world.home() / "servers").string();
            env["QUORVANE_NODE"] = kFake;
            env["FAKE_LSP_EVENTS"] = notes->path().string();
            env["FAKE_LSP_MODE"] = mode;
            // a project API secret given to the server stays with its endpoint scripts
            env["QUORVANE_API_SECRET_MAIL_KEY"] = "mail-secret";
        }
        server.emplace(world.home(), env, std::vector<std::string>{}, program.c_str());
        open_project();
    }

    // Opens the project the way the page does, which registers it.
    void open_project() {
        server::e2e::Server::Call call{.method = "POST", .path = "/api/projects/open", .with_token = false};
        call.headers = {{"x-quorvane-token", kToken}, {"Content-Type", "application/json"}};
        call.body = nlohmann::json{{"path", project.string()}}.dump();
        auto opened = server->send(call);
        ASSERT_EQ(opened.status, 200) << opened.body;
    }

    net::ClientResponse get(const std::string& path, std::vector<std::pair<std::string, std::string>> headers = {}) {
        server::e2e::Server::Call call{
            .method = "GET", .path = path, .headers = std::move(headers), .with_token = false};
        call.headers.emplace_back("x-quorvane-token", kToken);
        return server->send(call);
    }
    // An upgrade request sent as a plain request, to read a refusal.
    net::ClientResponse upgrade(const std::string& path) {
        return get(path, {{"Connection", "Upgrade"},
                          {"Upgrade", "websocket"},
                          {"Sec-WebSocket-Version", "13"},
                          {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}});
    }
    std::unique_ptr<net::WebSocketClient> connect(const std::string& root) {
        net::WebSocketClientOptions options;
        options.headers.set("x-quorvane-token", kToken);
        auto client = net::WebSocketClient::connect(
            "ws://127.0.0.1:" + std::to_string(server->port()) + "/api/lsp/ws?server=typescript&root=" + root, options);
        EXPECT_TRUE(client) << (client ? "" : client.error().message);
        return client ? std::move(*client) : nullptr;
    }
    std::string note() { return notes->next_line(10s).value_or("<no note>"); }
};

TEST_F(LspRoutes, WithoutLanguageServersTheRoutesSaySo) {
    start(false);
    auto unknown = get("/api/lsp/root?server=TypeScript&path=a");
    EXPECT_EQ(unknown.status, 400);
    EXPECT_EQ(unknown.body, R"({"code":"BAD_REQUEST","error":"there is no language server called TypeScript"})");

    auto outside = get("/api/lsp/root?server=typescript&path=..");
    EXPECT_EQ(outside.status, 200);
    EXPECT_EQ(outside.body,
              R"({"available":false,"root":null,"compiler":null,"reason":"the file is outside the project"})");
    EXPECT_EQ(get("/api/lsp/root?server=typescript&path=/etc/passwd").body, outside.body);

    auto missing = get("/api/lsp/root?server=typescript&path=web/src/app.ts");
    EXPECT_EQ(missing.status, 200);
    EXPECT_EQ(nlohmann::json::parse(missing.body),
              (nlohmann::json{{"available", false}, {"root", nullptr}, {"compiler", nullptr}, {"reason", kNoServers}}));

    auto socket = upgrade("/api/lsp/ws?server=typescript&root=web");
    EXPECT_EQ(socket.status, 503);
    EXPECT_EQ(socket.body, kNoServers);

    auto query = get("/api/lsp/root?server=typescript");
    EXPECT_EQ(query.status, 400);
    EXPECT_TRUE(query.body.starts_with("Failed to deserialize query string")) << query.body;
}

TEST_F(LspRoutes, TheSocketRouteRefusesFoldersOutsideTheProject) {
    start(true);
    fs::create_directory_symlink(world.home(), project / "up");
    struct Case {
        std::string root;
        int status;
    };
    const Case cases[] = {{"..", 400}, {"up", 400}, {"web/src/app.ts", 400}, {"nowhere", 400}, {"/tmp", 400}};
    for (const Case& c : cases) {
        auto response = upgrade("/api/lsp/ws?server=typescript&root=" + c.root);
        EXPECT_EQ(response.status, c.status) << c.root;
        EXPECT_EQ(response.body, "the folder is not inside the project") << c.root;
    }
    auto unknown = upgrade("/api/lsp/ws?server=tsserver&root=");
    EXPECT_EQ(unknown.status, 400);
    EXPECT_EQ(unknown.body, R"({"code":"BAD_REQUEST","error":"there is no language server called tsserver"})");

    auto root = get("/api/lsp/root?server=typescript&path=web%2Fsrc%2Fapp.ts");
    EXPECT_EQ(root.body, R"({"available":true,"root":")" + project.string() +
                             R"(","compiler":{"source":"bundled","version":null},"reason":null})");
}

TEST_F(LspRoutes, ABridgedSocketRelaysAndEndsTheServer) {
    start(true);
    auto client = connect("");
    ASSERT_TRUE(client);
    const std::string started = note();
    EXPECT_TRUE(started.starts_with("start token=absent args=" + (world.home() / "servers").string())) << started;
    EXPECT_TRUE(started.ends_with(" --stdio cwd=" + project.string())) << started;

    const std::string initialize = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"rootUri":null}})";
    ASSERT_TRUE(client->send_text(initialize));
    auto answer = client->receive(10s);
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_FALSE(answer->binary);
    EXPECT_EQ(answer->data, R"({"jsonrpc":"2.0","id":1,"result":{"capabilities":{"hoverProvider":true}}})");
    EXPECT_EQ(note(), "recv " + std::to_string(initialize.size()) + " " + initialize);

    client->close();
    EXPECT_EQ(note(), R"(recv 76 {"jsonrpc":"2.0","id":"quorvane-shutdown","method":"shutdown","params":null})");
    EXPECT_EQ(note(), R"(recv 47 {"jsonrpc":"2.0","method":"exit","params":null})");
    EXPECT_TRUE(notes->wait_end(10s));
}

TEST_F(LspRoutes, AServerThatIgnoresShutdownIsGoneWithinFourSeconds) {
    start(true, "ignore-shutdown");
    auto client = connect("web");
    ASSERT_TRUE(client);
    EXPECT_TRUE(note().ends_with("cwd=" + (project / "web").string()));
    client->close();
    EXPECT_EQ(note(), R"(recv 76 {"jsonrpc":"2.0","id":"quorvane-shutdown","method":"shutdown","params":null})");
    EXPECT_EQ(note(), R"(recv 47 {"jsonrpc":"2.0","method":"exit","params":null})");
    // The server and a child of its own hold the report socket: its end
    // means both are gone.
    EXPECT_TRUE(notes->wait_end(4s));
}

// A server that floods a page that never reads is held back through its pipe:
// the studio's memory stays bounded instead of queueing every message.
TEST_F(LspRoutes, AFloodingServerIsHeldBackByAPageThatDoesNotRead) {
    start(true, "flood");
    auto socket = quorvane::testing::RawConnection::open(server->port());
    ASSERT_TRUE(socket);
    ASSERT_TRUE(
        socket->send("GET /api/lsp/ws?server=typescript&root=web HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                     "x-quorvane-token: " +
                     kToken +
                     "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                     "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n"));
    ASSERT_TRUE(socket->read_until("\r\n\r\n", 10s)) << socket->received();
    ASSERT_TRUE(socket->received().starts_with("HTTP/1.1 101")) << socket->received();
    EXPECT_EQ(note().substr(0, 6), "start ");
    EXPECT_EQ(note(), "flooding");

    // From here on the page reads nothing.
    auto resident_mib = [&] { return server->status_number("VmRSS") / 1024; };
    long most = 0;
    EXPECT_FALSE(quorvane::testing::wait_until(
        [&] {
            most = std::max(most, resident_mib());
            return most >= 300;
        },
        20s))
        << "the server grew to " << most << " MiB";
}

// A page that floods a server that never reads is bounded the other way
// round: the relay holds at most a message's worth and then lets the page go.
TEST_F(LspRoutes, AFloodingPageIsLetGoWhenTheServerDoesNotRead) {
    start(true, "deaf");
    auto client = connect("web");
    ASSERT_TRUE(client);
    EXPECT_EQ(note().substr(0, 6), "start ");
    EXPECT_EQ(note(), "not reading");
    const std::string body(1024 * 1024, 'x');
    const std::string frame = R"({"jsonrpc":"2.0","method":"x","params":")" + body + R"("})";
    long most = 0;
    bool let_go = false;
    const auto started = std::chrono::steady_clock::now();
    for (int sent = 0; sent < 2000 && std::chrono::steady_clock::now() - started < 20s; ++sent) {
        if (!client->send_text(frame) || !client->is_open()) {
            let_go = true;
            break;
        }
        most = std::max(most, server->status_number("VmRSS") / 1024);
    }
    if (!let_go) let_go = !client->receive(20s).has_value();
    EXPECT_TRUE(let_go);
    EXPECT_LT(most, 300) << "the server grew to " << most << " MiB";
}

}  // namespace
}  // namespace quorvane::e2e
