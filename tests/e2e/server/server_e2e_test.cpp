/*
 * Runs the built server as a separate process and checks what a user or client can observe: exit
 * codes, printed lines, files, the log and HTTP answers. Starts that must fail go through
 * World::run, which waits for the end and returns both output streams; starts that must serve use
 * a Server, whose send() adds the door's token unless told not to. Each test makes its World
 * before its Server, so the process is killed before the World is destroyed. Many requests aim at
 * a path without a route: there a 404 means the guards let the request in, and a 403 means they
 * did not.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "quorvane/testing/temp_dir.hpp"
#include "quorvane/testing/wait_until.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

using quorvane::testing::read_file;

// Keeps just the permission bits. When stat fails the zeroed struct yields mode 0, which matches
// neither of the modes the tests expect.
unsigned mode_of(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

TEST(ServerCommandLine, ANonLoopbackDevOriginStopsBeforeAnythingIsCreated) {
    World world;
    // The host is a loopback one; it is the "/app" path that keeps this from being an origin,
    // which consists of scheme, host and port.
    Outcome o = world.run({"--dev-origin", "http://localhost:5173/app"});
    EXPECT_EQ(o.code, 1);
    EXPECT_NE(o.err.find("Error: read the --dev-origin list\n\nCaused by:\n    --dev-origin http://localhost:5173/app "
                         "is not a loopback page origin (expected e.g. http://localhost:5173)\n"),
              std::string::npos)
        << o.err;
    // The folder's absence shows that the list is checked before the data folder is filled.
    EXPECT_FALSE(std::filesystem::exists(world.data() / "USER"));
}

TEST(ServerCommandLine, ParserErrorsExitTwoAndHelpZero) {
    World world;
    // One case per kind of parser error: a port above 65535, a second positional argument where
    // one project folder is accepted, and an unknown option. They exit with 2, while a start that
    // fails after parsing exits with 1.
    for (const auto& args : std::vector<std::vector<std::string>>{{"--port", "70000"}, {"a", "b"}, {"--nope"}}) {
        Outcome o = world.run(args);
        EXPECT_EQ(o.code, 2) << args[0];
        EXPECT_NE(o.err.find("Usage: quorvane-server"), std::string::npos) << o.err;
        EXPECT_TRUE(o.out.empty());
    }
    // Help that was asked for goes to stdout, whereas the usage text of a parser error goes to
    // stderr.
    Outcome help = world.run({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("--dev-origin"), std::string::npos);
}

TEST(ServerCommandLine, ATokenShorterThan32BytesStopsTheStartWithoutShowingIt) {
    World world;
    // "short-secret" is 12 bytes, the number the message must give in place of the token itself.
    Outcome o = world.run({"--port", "0"}, std::string("short-secret"));
    EXPECT_EQ(o.code, 1);
    EXPECT_NE(o.err.find("Error: QUORVANE_LOCAL_TOKEN is set but only 12 bytes long"), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("short-secret"), std::string::npos);
    EXPECT_EQ(o.out.find("listening"), std::string::npos);
}

TEST(ServerCommandLine, AnIndexlessProjectFolderStopsTheStart) {
    World world;
    // The folder exists, so the refusal comes from the missing index database and not from a bad
    // path.
    std::filesystem::create_directories(world.home() / "proj");
    Outcome o = world.run({(world.home() / "proj").string(), "--port", "0"});
    EXPECT_EQ(o.code, 1);
    EXPECT_NE(o.err.find("Error: open the project to start with\n\nCaused by:\n    No database at "), std::string::npos)
        << o.err;
    // It names a way that works in this system.
    EXPECT_NE(o.err.find(". Open it with POST /api/projects/open (or `scripts/run <folder>` from a source checkout), "
                         "which indexes it."),
              std::string::npos)
        << o.err;
    EXPECT_EQ(o.err.find("quorvane-indexer"), std::string::npos) << o.err;
}

TEST(ServerStart, AFreshStartServesTheNoProjectPlaceholderAndWritesItsDoor) {
    World world;
    Server server(world);
    ASSERT_NE(server.port(), 0);
    // Exactly the listening line and the "Project:" line. Server::start stops reading at the
    // latter, so a line printed between them would raise the count.
    ASSERT_EQ(server.lines().size(), 2u);
    EXPECT_EQ(server.lines()[1], "Project: " + (world.data() / "_empty").string());
    EXPECT_EQ(read_file(world.data() / "USER" / "settings.json"), "{}\n");

    const std::string token = server.door_token();
    // No token was passed in, so the server made this one: 64 characters, against the 32 bytes
    // required of a caller's token.
    EXPECT_EQ(token.size(), 64u);
    auto door = nlohmann::json::parse(read_file(server.door_file()));
    EXPECT_EQ(door.at("port"), server.port());
    // The door holds the token in plain text, so the file and its folder must be closed to other
    // users of the machine.
    EXPECT_EQ(mode_of(server.door_file()), 0600u);
    EXPECT_EQ(mode_of(world.data() / "doors"), 0700u);
}

TEST(ServerStart, AnUnknownPathIs404EmptyAndAWrongMethod405WithAllow) {
    World world;
    Server server(world);
    // send() adds the token by default, so these requests pass the guards and the answers come
    // from routing.
    auto missing = server.send({.path = "/api/nothing-here"});
    EXPECT_EQ(missing.status, 404);
    EXPECT_TRUE(missing.body.empty());
    auto wrong = server.send({.method = "DELETE", .path = "/api/local-ticket"});
    EXPECT_EQ(wrong.status, 405);
    EXPECT_EQ(wrong.headers.value_or("Allow", ""), "POST");
}

TEST(ServerStart, TheGuardsRefuseWithTheirSentences) {
    World world;
    Server server(world);
    // The path has no route, yet the answer is 403 and not 404: the guards run before the route
    // lookup.
    auto bare = server.send({.path = "/api/nothing-here", .with_token = false});
    EXPECT_EQ(bare.status, 403);
    EXPECT_EQ(bare.body, "request carried no token");
    // The wildcard lets a page of another origin read the refusal's text, which a browser would
    // otherwise withhold.
    EXPECT_EQ(bare.headers.value_or("Access-Control-Allow-Origin", ""), "*");

    // This request carries the right token and is still refused, so the Host check stands on its
    // own.
    auto foreign = server.send({.path = "/api/nothing-here", .headers = {{"Host", "studio.example.com"}}});
    EXPECT_EQ(foreign.status, 403);
    EXPECT_EQ(foreign.body, "request was addressed to a host that is not this machine");

    auto wrong_token =
        server.send({.path = "/api/x", .headers = {{"x-quorvane-token", std::string(64, '0')}}, .with_token = false});
    EXPECT_EQ(wrong_token.status, 403);
    EXPECT_EQ(wrong_token.body, "request carried a token that is not this boot's");
}

TEST(ServerStart, ATicketOpensOneRequestOnly) {
    World world;
    Server server(world);
    auto minted = server.send({.method = "POST", .path = "/api/local-ticket"});
    ASSERT_EQ(minted.status, 200);
    const std::string ticket = nlohmann::json::parse(minted.body).at("ticket");
    EXPECT_EQ(ticket.size(), 64u);
    // The 404 proves the ticket was accepted. It is also spent by that, although the request found
    // no route, so the same URL gets 403 next.
    auto first = server.send({.path = "/api/nothing-here?ticket=" + ticket, .with_token = false});
    EXPECT_EQ(first.status, 404);
    auto second = server.send({.path = "/api/nothing-here?ticket=" + ticket, .with_token = false});
    EXPECT_EQ(second.status, 403);
    EXPECT_EQ(second.body, "request carried a ticket that is spent, expired or unknown");
}

// The routes tried first on an I/O thread (a raw file, a file's content)
// may hand the request on to the pool: the ticket still opens it once.
TEST(ServerStart, ATicketOpensOneRequestOnAQuickRouteToo) {
    World world;
    Server server(world);
    quorvane::testing::TempDir project;
    quorvane::testing::write_file(project.path() / "a.txt", "the file's text");
    // Both paths below name a file inside the open project, so the loop makes no sense unless this
    // call succeeds; hence the ASSERT on its status.
    auto opened = server.send({.method = "POST",
                               .path = "/api/projects/open",
                               .headers = {{"Content-Type", "application/json"}},
                               .body = nlohmann::json{{"path", project.path().string()}}.dump()});
    ASSERT_EQ(opened.status, 200) << opened.body;
    for (const std::string path : {"/api/files/raw?path=a.txt", "/api/file-content/a.txt"}) {
        SCOPED_TRACE(path);
        for (int round = 0; round < 2; ++round) {  // the second round finds the file in the cache
            // Each round needs a ticket of its own, since the previous one has been spent.
            auto minted = server.send({.method = "POST", .path = "/api/local-ticket"});
            ASSERT_EQ(minted.status, 200);
            const std::string ticket = nlohmann::json::parse(minted.body).at("ticket");
            // The raw path already has a query and gets "&ticket=..."; the other one has none and
            // gets "?ticket=...".
            const std::string joined = path + (path.find('?') == std::string::npos ? "?" : "&") + "ticket=" + ticket;
            auto first = server.send({.path = joined, .with_token = false});
            EXPECT_EQ(first.status, 200) << first.body;
            EXPECT_NE(first.body.find("the file's text"), std::string::npos) << first.body;
            auto second = server.send({.path = joined, .with_token = false});
            EXPECT_EQ(second.status, 403);
            EXPECT_EQ(second.body, "request carried a ticket that is spent, expired or unknown");
        }
    }
}

TEST(ServerStart, TheCallersTokenIsUsedAndPutInTheDoor) {
    World world;
    // 35 bytes long, enough to pass the 32-byte minimum.
    const std::string token = "a-token-the-desktop-made-0123456789";
    Server server(world, {}, token);
    EXPECT_EQ(server.door_token(), token);
    // The spaces around the token must not count: whitespace around an HTTP header's value is not
    // part of the value. The 404 shows the token still matched.
    EXPECT_EQ(server
                  .send({.path = "/api/nothing-here",
                         .headers = {{"x-quorvane-token", " " + token + " "}},
                         .with_token = false})
                  .status,
              404);
}

TEST(ServerStart, ATakenPortStopsAfterTheListeningLinesAndWritesNoDoor) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is still zero here, so the kernel picks a free port; getsockname then reads back
    // which one. The socket stays open until the server has ended, which keeps the port taken
    // throughout.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    const std::string port = std::to_string(ntohs(addr.sin_port));

    World world;
    Outcome o = world.run({"--port", port});
    ::close(fd);
    EXPECT_EQ(o.code, 1);
    // Both lines appear although the start fails, so the server prints them before it has the
    // port. A listening line alone is therefore no proof that the server can be reached.
    EXPECT_EQ(o.out, "quorvane-server listening on http://localhost:" + port +
                         "\nProject: " + (world.data() / "_empty").string() + "\n");
    EXPECT_NE(o.err.find("Error: listen on 127.0.0.1:" + port + "\n\nCaused by:\n    "), std::string::npos) << o.err;
    // The folder may exist as long as it is empty. The exists() test has to come first, because
    // is_empty() throws for a missing path.
    EXPECT_FALSE(std::filesystem::exists(world.data() / "doors") && !std::filesystem::is_empty(world.data() / "doors"));
}

TEST(ServerStart, AMadeTokenThatCannotBeWrittenDownStopsTheStart) {
    World world;
    std::filesystem::create_directories(world.data());
    // A plain file under this name keeps the server from creating the folder. data() is created
    // beforehand, as an ofstream does not make parent folders.
    std::ofstream(world.data() / "doors") << "a file where the door folder belongs";
    // No token is passed, so the server makes one that clients can learn only from the door;
    // without a door nobody could use it, and the start ends with an error.
    Outcome o = world.run({"--port", "0"});
    EXPECT_EQ(o.code, 1);
    EXPECT_NE(o.err.find("Error: write the server door that holds this boot's local token\n\nCaused by:\n    "),
              std::string::npos)
        << o.err;
}

TEST(ServerStart, TheCallersTokenStillServesWhenTheDoorCannotBeWritten) {
    World world;
    std::filesystem::create_directories(world.data());
    std::ofstream(world.data() / "doors") << "a file where the door folder belongs";
    // The counterpart of the test above: the caller already knows this token, so a missing door
    // costs a warning and not the start.
    const std::string token(40, 't');
    auto env = world.env(token);
    env["QUORVANE_LOG"] = "warn";
    Server server(world.home(), env);
    ASSERT_NE(server.port(), 0);
    // The token is given by hand because door_token() would find no door file to read it from.
    EXPECT_EQ(server.send({.path = "/api/nothing-here", .headers = {{"x-quorvane-token", token}}, .with_token = false})
                  .status,
              404);
    // The warning names the programs of this system that look for the door.
    std::string log;
    // The server writes its log on its own time, so the file is read again until the line shows up
    // or ten seconds pass.
    EXPECT_TRUE(quorvane::testing::wait_until(
        [&] {
            log = read_file(world.data() / "logs" / "server.log");
            return log.find("): the task daemon and the agent tools cannot find this server") != std::string::npos;
        },
        std::chrono::seconds(10)))
        << log;
    EXPECT_NE(log.find("server door not written ("), std::string::npos) << log;
}

TEST(ServerStart, AHandlerThatThrowsAnswersThePanicSentence) {
    World world;
    // The probe program has the server's start-up plus the two failing routes requested here.
    Server server(world, {}, std::nullopt, QV_SERVER_PROBE_BIN);
    for (const char* path : {"/api/test/panic", "/api/test/throw"}) {
        auto r = server.send({.path = path});
        EXPECT_EQ(r.status, 500) << path;
        auto body = nlohmann::json::parse(r.body);
        EXPECT_EQ(body.at("code"), "INTERNAL_ERROR");
        EXPECT_EQ(body.at("error"),
                  "The server hit an internal error (a handler panicked). The details are in the server log.");
    }
    // The server goes on serving.
    EXPECT_EQ(server.send({.path = "/api/nothing-here"}).status, 404);
    // Each panic line names the pool worker the handler ran on, not a thread
    // that happened to start the worker.
    std::vector<std::string> panics;
    EXPECT_TRUE(quorvane::testing::wait_until(
        [&] {
            // Every poll reads the whole log from the start, so lines found by the previous poll
            // have to be dropped or they would count twice.
            panics.clear();
            std::istringstream log(read_file(world.data() / "logs" / "server.log"));
            for (std::string line; std::getline(log, line);)
                if (line.find("panic at ") != std::string::npos) panics.push_back(line);
            // One line for each of the two requests above; a fault logged twice would fail here
            // too.
            return panics.size() == 2;
        },
        std::chrono::seconds(10)));
    for (const std::string& line : panics)
        EXPECT_TRUE(std::regex_search(line, std::regex(" on thread pool-[0-9]+: "))) << line;
}

// 64 connections at once, each sending a fixed number of requests; the run
// ends by itself.
TEST(ServerLoad, SixtyFourConcurrentConnectionsWithoutAnError) {
    World world;
    Server server(world);
    // Read before the threads start: door_token() fills its cache without a lock, so the threads
    // share this copy and build their requests themselves.
    const std::string token = server.door_token();
    constexpr int kConnections = 64;
    constexpr int kRequestsEach = 25;
    std::atomic<int> errors{0}, answered{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < kConnections; ++c) {
        // c is captured by value because the loop goes on changing it. The rest is captured by
        // reference, which holds because the threads are joined before those variables go out of
        // scope.
        threads.emplace_back([&, c] {
            net::HttpClient client;
            for (int i = 0; i < kRequestsEach; ++i) {
                net::ClientRequest request;
                // Every fifth request mints a ticket, shifted by the thread's number: thread 0 at
                // i = 0, 5, 10 and so on, thread 1 at i = 4, 9, 14. That makes 5 of each thread's
                // 25, or 320 of the 1600 requests.
                const bool mint = (i + c) % 5 == 0;
                request.method = mint ? "POST" : "GET";
                request.url = "http://127.0.0.1:" + std::to_string(server.port()) +
                              (mint ? "/api/local-ticket" : "/api/load/" + std::to_string(c));
                request.headers.set("x-quorvane-token", token);
                request.timeouts = net::Timeouts{std::chrono::seconds(10), std::chrono::seconds(30), {}};
                auto r = client.send(request);
                // A 404 is the right answer for /api/load/<c>, which has no route; a failed
                // connection or another status counts as an error.
                if (!r || r->status != (mint ? 200 : 404))
                    ++errors;
                else
                    ++answered;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(errors.load(), 0);
    EXPECT_EQ(answered.load(), kConnections * kRequestsEach);
}

}  // namespace
}  // namespace quorvane::server::e2e
