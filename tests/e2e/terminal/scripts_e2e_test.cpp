// The scripts routes through the real server, with fake package managers on
// PATH: the package listing and manager choice, a run's life (start, its
// address, a second start, attach, stop with its whole group), and saved
// scripts with placeholders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include <sys/socket.h>

#include <nlohmann/json.hpp>

#include "event_watch.hpp"
#include "quorvane/base/hash.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/net/websocket_client.hpp"
#include "quorvane/testing/raw_connection.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "quorvane/testing/wait_until.hpp"
#include "raw_frames.hpp"
#include "support.hpp"

namespace quorvane::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

const std::string kToken(48, 's');

// Sends the Scripts panel's attach handshake for saved script `id` on `raw`
// and waits for its 101; the run's frames begin at `head_end` of what `raw`
// received.
void attach_viewer(testing::RawConnection& raw, const std::string& id, std::size_t& head_end) {
    ASSERT_TRUE(raw.send("GET /api/scripts/attach?dir=@saved&script=" + id +
                         " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                         "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                         "Sec-WebSocket-Version: 13\r\nx-quorvane-token: " +
                         kToken + "\r\n\r\n"));
    ASSERT_TRUE(raw.read_until("\r\n\r\n", std::chrono::milliseconds(20000)));
    ASSERT_TRUE(raw.received().starts_with("HTTP/1.1 101")) << raw.received();
    head_end = raw.received().find("\r\n\r\n") + 4;
}

// A manager that prints its arguments; "run dev" prints a local address,
// starts a grandchild and keeps running.
constexpr std::string_view kFakeManager = R"(#!/bin/sh
echo "fake $(basename "$0") $*"
if [ "$2" = dev ]; then
  sleep 1000 &
  echo "GRANDCHILD=$!."
  printf '  \033[32mLocal\033[0m:   http://localhost:5173/\n'
  exec sleep 1000
fi
if [ "$2" = pagers ]; then
  printf 'P=%s G=%s E=%s T=%s.\n' "$PAGER" "$GIT_PAGER" "$GIT_EDITOR" "$GIT_TERMINAL_PROMPT"
fi
if [ "$2" = quiet ]; then
  echo "QUIET"
  sleep 6
  : > quiet.done
  exec sleep 1000
fi
)";

class ScriptsRoutes : public ::testing::Test {
protected:
    server::e2e::World world;
    fs::path project = fs::canonical(world.home()) / "proj";
    fs::path bin = fs::canonical(world.home()) / "bin";
    std::optional<server::e2e::Server> server;

    void SetUp() override {
        world.dir().write("proj/packages/web/package.json", R"({"name":"web","scripts":{"dev":"vite","lint":1}})");
        world.dir().write("proj/pn/package.json", R"({"scripts":{"build":"tsc","quiet":"q"}})");
        world.dir().write("proj/pn/pnpm-lock.yaml", "");
        world.dir().write("proj/node_modules/x/package.json", R"({"scripts":{"a":"b"}})");
        for (const char* name : {"npm", "pnpm"}) {
            world.dir().write("bin/" + std::string(name), std::string(kFakeManager));
            fs::permissions(bin / name, fs::perms::owner_all);
        }
        auto env = world.env(kToken);
        env["PATH"] = bin.string() + ":/usr/bin:/bin";
        env["SHELL"] = "/nonexistent/shell";  // no login-shell PATH: ours is used
        server.emplace(world.home(), env);
        auto opened = call("POST", "/api/projects/open", Json{{"path", project.string()}});
        ASSERT_EQ(opened.status, 200) << opened.body;
    }

    net::ClientResponse call(const std::string& method, const std::string& path, std::optional<Json> body = {}) {
        server::e2e::Server::Call c{.method = method, .path = path};
        if (body) {
            c.headers = {{"Content-Type", "application/json"}};
            c.body = body->dump();
        }
        return server->send(c);
    }
    Json json_call(const std::string& method, const std::string& path, std::optional<Json> body = {}) {
        auto answer = call(method, path, std::move(body));
        EXPECT_FALSE(answer.body.empty()) << answer.status;
        return answer.body.empty() ? Json() : Json::parse(answer.body);
    }
    Json run_of(const std::string& dir, const std::string& script) {
        const Json listing = json_call("GET", "/api/scripts");
        for (const auto& run : listing.at("runs"))
            if (run.at("dir") == dir && run.at("script") == script) return run;
        return Json();
    }
    // A saved script `command` run to its end, then the replay a viewer joining it afterwards is
    // sent, read until `enough` holds of it (empty when the run or the viewer fails).
    std::string replay_of_finished_run(const std::string& command,
                                       const std::function<bool(const std::string&)>& enough,
                                       std::chrono::seconds limit) {
        const std::string id =
            json_call("POST", "/api/scripts/saved", Json{{"title", "Run"}, {"command", command}}).at("id");
        EXPECT_EQ(call("POST", "/api/scripts/saved/run", Json{{"id", id}}).status, 200);
        if (!testing::wait_until([&] { return run_of("@saved", id)["state"] == "done"; }, limit)) {
            ADD_FAILURE() << "the run of " << command << " did not end";
            return {};
        }
        net::WebSocketClientOptions options;
        options.headers.set("x-quorvane-token", kToken);
        auto ws = net::WebSocketClient::connect(
            "ws://127.0.0.1:" + std::to_string(server->port()) + "/api/scripts/attach?dir=@saved&script=" + id,
            options);
        if (!ws) {
            ADD_FAILURE() << ws.error().message;
            return {};
        }
        std::string seen;
        const bool got = testing::wait_until(
            [&] {
                auto message = (*ws)->receive(200ms);
                if (message && message->binary) seen += message->data;
                return enough(seen);
            },
            20s);
        EXPECT_TRUE(got) << base::escape_control_chars(seen);
        return seen;
    }
};

// A page names the project it shows: a script saved, started or deleted in
// one window just after another window opened the next project is refused,
// never saved into that project or run over its files.
TEST_F(ScriptsRoutes, CallsNamingAProjectAnswerOnlyWhileItIsOpen) {
    world.dir().write("left/pn/package.json", R"({"scripts":{"build":"tsc"}})");
    const std::string left = fs::canonical(world.home() / "left").string();
    ASSERT_EQ(call("POST", "/api/projects/open", Json{{"path", left}}).status, 200);
    ASSERT_EQ(call("POST", "/api/projects/open", Json{{"path", project.string()}}).status, 200);
    const std::string id =
        json_call("POST", "/api/scripts/saved", Json{{"title", "Kept"}, {"command", "echo kept"}}).at("id");
    const auto stored = [&] {
        return json_call("GET", "/api/scripts/saved").at("scripts").dump() + " " +
               json_call("GET", "/api/scripts").at("runs").dump();
    };
    const std::string before = stored();

    struct Case {
        std::string name;
        std::string method;
        std::string path;
        std::optional<Json> body;
    };
    const std::vector<Case> cases = {
        {"a script saved", "POST", "/api/scripts/saved", Json{{"title", "Left"}, {"command", "echo left"}}},
        {"a saved script run", "POST", "/api/scripts/saved/run", Json{{"id", id}}},
        {"a saved script deleted", "DELETE", "/api/scripts/saved/" + id, std::nullopt},
        {"a package script started", "POST", "/api/scripts/start", Json{{"dir", "pn"}, {"script", "build"}}},
        {"a package script restarted", "POST", "/api/scripts/restart", Json{{"dir", "pn"}, {"script", "build"}}},
        {"a package script stopped", "POST", "/api/scripts/stop", Json{{"dir", "pn"}, {"script", "build"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto refused = call(c.method, c.path + "?project=" + left, c.body);
        EXPECT_EQ(refused.status, 409) << refused.body;
        EXPECT_EQ(refused.body, R"({"code":"CONFLICT","error":"The project )" + left + R"( is not the open one"})");
        EXPECT_EQ(stored(), before) << "nothing of the open project was written or run";
    }
    const auto saved = call("POST", "/api/scripts/saved?project=" + project.string(),
                            Json{{"title", "Here"}, {"command", "echo here"}});
    EXPECT_EQ(saved.status, 200) << saved.body;
    const auto removed = call("DELETE", "/api/scripts/saved/" + id + "?project=" + project.string() + "/");
    EXPECT_EQ(removed.status, 200) << removed.body;
}

TEST_F(ScriptsRoutes, PackagesAreListedWithTheirManagers) {
    Json listing = json_call("GET", "/api/scripts");
    EXPECT_EQ(listing["project"], project.string());
    std::map<std::string, Json> by_dir;
    for (const auto& package : listing["packages"]) by_dir[package["dir"]] = package;
    ASSERT_EQ(by_dir.size(), 2u) << listing;  // node_modules is never entered
    EXPECT_EQ(by_dir["packages/web"], Json({{"dir", "packages/web"},
                                            {"name", "web"},
                                            {"manager", "npm"},
                                            {"scripts", {{{"name", "dev"}, {"command", "vite"}}}}}));
    EXPECT_EQ(by_dir["pn"]["manager"], "pnpm");
    fs::remove(bin / "pnpm");
    listing = json_call("GET", "/api/scripts");
    for (const auto& package : listing.at("packages"))
        if (package["dir"] == "pn") {
            EXPECT_EQ(package["manager"], "npm");
        }
}

TEST_F(ScriptsRoutes, ARunStartsOnceFindsItsAddressReplaysAndStopsWithItsGroup) {
    server::e2e::EventWatch events(*server);
    const Json ref = {{"dir", "packages/web"}, {"script", "dev"}};
    auto started = call("POST", "/api/scripts/start", ref);
    ASSERT_EQ(started.status, 200) << started.body;
    Json run = Json::parse(started.body);
    EXPECT_EQ(run["state"], "running");
    EXPECT_EQ(run["command"], "npm run dev");
    EXPECT_TRUE(events.wait_for("ScriptRunChanged", 1, 20s));
    ASSERT_TRUE(
        testing::wait_until([&] { return run_of("packages/web", "dev")["url"] == "http://localhost:5173/"; }, 20s))
        << json_call("GET", "/api/scripts").dump();
    EXPECT_EQ(json_call("POST", "/api/scripts/start", ref)["pid"], run["pid"]);

    net::WebSocketClientOptions options;
    options.headers.set("x-quorvane-token", kToken);
    auto ws = net::WebSocketClient::connect(
        "ws://127.0.0.1:" + std::to_string(server->port()) + "/api/scripts/attach?dir=packages/web&script=dev",
        options);
    ASSERT_TRUE(ws) << ws.error().message;
    std::string seen;
    std::smatch grandchild;
    ASSERT_TRUE(testing::wait_until(
        [&] {
            auto message = (*ws)->receive(200ms);
            if (message && message->binary) seen += message->data;
            return std::regex_search(seen, grandchild, std::regex("GRANDCHILD=(\\d+)\\."));
        },
        20s))
        << seen;
    EXPECT_TRUE(seen.starts_with("\x1b[0m\x1b[2m$ npm run dev\x1b[0m\r\n")) << seen;
    const pid_t grandchild_pid = std::stoi(grandchild[1]);

    auto stopping = call("POST", "/api/scripts/stop", ref);
    ASSERT_EQ(stopping.status, 200) << stopping.body;
    EXPECT_EQ(Json::parse(stopping.body)["state"], "stopping");
    ASSERT_TRUE(testing::wait_until([&] { return run_of("packages/web", "dev")["state"] == "stopped"; }, 20s));
    EXPECT_TRUE(testing::wait_until([&] { return testing::process_ended(grandchild_pid); }, 10s));
    EXPECT_TRUE(testing::process_ended(static_cast<pid_t>(run["pid"].get<int>())));

    auto unknown = call("POST", "/api/scripts/stop", Json{{"script", "nope"}});
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(Json::parse(unknown.body)["error"], "nope has not been started");
    auto missing = call("POST", "/api/scripts/start", Json{{"dir", "packages/web"}, {"script", "lint"}});
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(Json::parse(missing.body)["error"], "package.json has no script named lint");
}

// While a run prints nothing, the threads the server started for it sleep:
// its end is awaited, not looked for now and then.
TEST_F(ScriptsRoutes, AQuietRunWakesNoThreadOfTheServer) {
    const auto before = server->thread_sleeps();
    const Json ref = {{"dir", "pn"}, {"script", "quiet"}};
    auto started = call("POST", "/api/scripts/start", ref);
    ASSERT_EQ(started.status, 200) << started.body;
    // the run's threads: those that came with it and carry its name (the index
    // build the open began may start threads of its own meanwhile)
    const auto name_of = [&](pid_t tid) {
        std::ifstream in("/proc/" + std::to_string(server->pid()) + "/task/" + std::to_string(tid) + "/comm");
        std::string name;
        std::getline(in, name);
        return name;
    };
    std::map<pid_t, long> start;
    for (const auto& [tid, sleeps] : server->thread_sleeps())
        if (!before.contains(tid) && name_of(tid).starts_with("script-")) start[tid] = sleeps;
    ASSERT_EQ(start.size(), 3u);  // its reader, writer and waiter
    ASSERT_TRUE(testing::wait_until([&] { return fs::exists(project / "pn" / "quiet.done"); }, 20s));
    const auto end = server->thread_sleeps();
    long woken = 0;
    std::string who;
    for (const auto& [tid, sleeps] : start) {
        const long count = end.contains(tid) ? end.at(tid) - sleeps : -1;
        woken += std::max(count, 0L);
        who += " " + name_of(tid) + "=" + std::to_string(count);
    }
    // the run's reader takes its lines meanwhile, and a busy machine adds a
    // wait on a lock or two; a look every second would be six or more
    EXPECT_LE(woken, 5) << "the threads of the run woke " << woken << " times in 6 s:" << who;
    EXPECT_EQ(call("POST", "/api/scripts/stop", ref).status, 200);
}

TEST_F(ScriptsRoutes, SavedScriptsKeepPlaceholdersAndAskForTheirValues) {
    server::e2e::EventWatch events(*server);
    auto saved = call("POST", "/api/scripts/saved", Json{{"title", " Greet "}, {"command", "echo {branch}"}});
    ASSERT_EQ(saved.status, 200) << saved.body;
    const Json script = Json::parse(saved.body);
    EXPECT_EQ(script["placeholders"], Json::array({"branch"}));
    EXPECT_EQ(script["title"], "Greet");
    EXPECT_EQ(script["shell"], "sh");
    EXPECT_EQ(script["saved_by"], Json({{"kind", "user"}}));
    EXPECT_TRUE(events.wait_for("SavedScriptsChanged", 1, 20s));

    auto needs = call("POST", "/api/scripts/saved/run", Json{{"id", script["id"]}});
    EXPECT_EQ(needs.status, 400);
    EXPECT_EQ(needs.body, R"({"code":"BAD_REQUEST","error":"it needs a value for {branch}"})");

    auto ran = call("POST", "/api/scripts/saved/run", Json{{"id", script["id"]}, {"params", {{"branch", "main"}}}});
    ASSERT_EQ(ran.status, 200) << ran.body;
    EXPECT_EQ(Json::parse(ran.body)["command"], "echo main");
    ASSERT_TRUE(testing::wait_until([&] { return run_of("@saved", script["id"])["state"] == "done"; }, 20s));

    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(world.data() / "saved-scripts")) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    const fs::path file = files[0];
    ASSERT_TRUE(fs::exists(file)) << file;
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    auto bad = call("POST", "/api/scripts/saved", Json{{"title", ""}, {"command", "x"}});
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(Json::parse(bad.body)["error"], "a title is needed, at most 120 letters");
    EXPECT_EQ(call("DELETE", "/api/scripts/saved/" + script["id"].get<std::string>()).body, R"({"ok":true})");
    EXPECT_EQ(call("DELETE", "/api/scripts/saved/" + script["id"].get<std::string>()).status, 404);
}

// A run's end line is a line of its own, also after output that left its
// last line unfinished (a progress figure, a JSON answer without a line
// feed), and no empty line is put before it where none is needed.
TEST_F(ScriptsRoutes, ARunsEndLineStandsOnALineOfItsOwn) {
    const std::string end = "\x1b[0m\x1b[2m[done]\x1b[0m\r\n";
    struct Case {
        std::string command;
        std::string kept_end;  // how the kept output ends
    };
    const std::vector<Case> cases = {
        {"printf '{\"ok\":true}'", "{\"ok\":true}\r\n" + end},
        {"printf 'fetching 50%%\\r'", "fetching 50%\r\r\n" + end},
        {"printf 'done\\n\\033[0m'", "done\r\n\x1b[0m" + end},
        {"printf 'spin\\r\\033[K'", "spin\r\x1b[K" + end},
        {"printf 'spin\\033[1G\\033[0K'", "spin\x1b[1G\x1b[0K" + end},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const std::string seen = replay_of_finished_run(
            c.command, [&](const std::string& seen) { return seen.ends_with(end); }, 20s);
        EXPECT_TRUE(seen.ends_with(c.kept_end)) << base::escape_control_chars(seen);
    }
}

// A run that prints a burst as it ends is kept whole: every byte it printed, then its end line,
// however long the reader takes the last of it after the program is gone.
TEST_F(ScriptsRoutes, ABurstPrintedAsARunEndsIsKeptWholeBeforeItsEndLine) {
    struct Case {
        std::string name;
        std::string command;
        std::string printed;  // as the terminal shows it
    };
    std::string lines, row(400'000, 'x');
    for (int i = 1; i <= 100'000; ++i) lines += std::to_string(i) + "\r\n";
    const std::vector<Case> cases = {
        {"lines", "seq 1 100000", lines},
        {"one long row", "head -c 400000 /dev/zero | tr '\\0' x; echo", row + "\r\n"},
        {"from a job of its group", "seq 1 100000 & wait", lines},
    };
    const std::string end = "\x1b[0m\x1b[2m[done]\x1b[0m\r\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string expected = "\x1b[0m\x1b[2m$ " + c.command + "\x1b[0m\r\n" + c.printed + end;
        const std::string seen = replay_of_finished_run(
            c.command, [&](const std::string& seen) { return seen.ends_with(end) || seen.size() >= expected.size(); },
            60s);
        EXPECT_EQ(seen.size(), expected.size());
        const auto [differs, unused] = std::ranges::mismatch(seen, expected);
        const std::size_t at = static_cast<std::size_t>(differs - seen.begin());
        EXPECT_TRUE(seen == expected) << "from byte " << at << " of " << expected.size() << " the kept output reads "
                                      << base::escape_control_chars(
                                             seen.substr(at - std::min<std::size_t>(at, 40), 120));
    }
}

// Restarted again and again under a viewer, each run's output reads as it happened: what it
// printed, its end line, and only then the next run's first line. Nothing a run printed before
// it ended comes after its end line, and nothing of a job that outlives it (one in a session of
// its own, still printing into the terminal) comes after it either.
TEST_F(ScriptsRoutes, EachRestartedRunsEndComesAfterAllItPrintedAndBeforeTheNextRun) {
    struct Case {
        std::string name;
        std::string command;       // prints "tick-<pid>" once it is up and "bye-<pid>" as it ends
        std::string end;           // its end line
        bool restart;              // ended by a restart (else it ends by itself and is started again)
        std::string between = "";  // rows that may come between its last line and its end line
    };
    const std::vector<Case> cases = {
        {"stopped by a restart", R"(echo "tick-$$"; trap 'echo "bye-$$"; exit 0' TERM; sleep 300 & wait)", "[stopped]",
         true},
        {"a burst just before its end", R"(echo "tick-$$"; seq 1 30000; echo "bye-$$")", "[done]", false},
        {"a job of its own still printing",
         R"(echo "tick-$$"; setsid sh -c 'echo "JOB=$$."; while echo flood; do sleep 0.01; done' & sleep 0.3; echo "bye-$$")",
         "[done]", false, "flood\r\n"},
    };
    constexpr int kRuns = 12;
    const std::string dim = "\x1b[0m\x1b[2m", reset = "\x1b[0m\r\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id =
            json_call("POST", "/api/scripts/saved", Json{{"title", c.name}, {"command", c.command}}).at("id");
        const std::string header = dim + "$ " + c.command + reset;
        const auto run = [&](bool restart) {
            auto answer = call("POST", "/api/scripts/saved/run", Json{{"id", id}, {"restart", restart}});
            EXPECT_EQ(answer.status, 200) << answer.body;
            return answer.status == 200 ? Json::parse(answer.body).at("pid").get<int>() : 0;
        };
        int pid = run(false);
        std::vector<std::unique_ptr<testing::KillGroupAtEnd>> jobs;
        std::size_t jobs_read = 0;  // how far `seen` was looked through for jobs
        net::WebSocketClientOptions options;
        options.headers.set("x-quorvane-token", kToken);
        auto ws = net::WebSocketClient::connect(
            "ws://127.0.0.1:" + std::to_string(server->port()) + "/api/scripts/attach?dir=@saved&script=" + id,
            options);
        ASSERT_TRUE(ws) << ws.error().message;
        std::string seen;
        const auto read_until = [&](const std::string& text) {
            return testing::wait_until(
                [&] {
                    for (auto message = (*ws)->receive(200ms); message; message = (*ws)->receive(20ms))
                        if (message->binary) seen += message->data;
                    return seen.find(text) != std::string::npos;
                },
                30s);
        };
        // the last run's start as seen, and how the output ends
        const auto tail = [&] {
            const auto last_start = seen.rfind(header);
            const std::string start = last_start == std::string::npos ? "" : seen.substr(last_start, 300);
            return base::escape_control_chars(start + " ... " +
                                              seen.substr(seen.size() - std::min<std::size_t>(seen.size(), 300)));
        };
        for (int i = 1; i <= kRuns; ++i) {
            SCOPED_TRACE("run " + std::to_string(i));
            const int previous = pid;
            const std::string tick = "tick-" + std::to_string(pid) + "\r\n";
            ASSERT_TRUE(read_until(tick)) << tail();
            if (!c.restart) {
                ASSERT_TRUE(testing::wait_until([&] { return run_of("@saved", id)["state"] != "running"; }, 20s));
            }
            pid = run(c.restart);
            const std::string next = header + "tick-" + std::to_string(pid) + "\r\n";
            ASSERT_TRUE(read_until(next)) << tail();
            for (; (jobs_read = seen.find("JOB=", jobs_read)) != std::string::npos; jobs_read += 4)
                if (std::isdigit(static_cast<unsigned char>(seen[jobs_read + 4])))
                    jobs.push_back(std::make_unique<testing::KillGroupAtEnd>(std::stoi(seen.substr(jobs_read + 4))));
            jobs_read = seen.size();
            // the previous run from its last line on, up to the new run's first line
            const std::string earlier = seen.substr(0, seen.rfind(next));
            const std::string last = "bye-" + std::to_string(previous) + "\r\n";
            auto at = earlier.rfind(last);
            ASSERT_NE(at, std::string::npos) << tail();
            at += last.size();
            if (!c.between.empty())
                while (earlier.compare(at, c.between.size(), c.between) == 0) at += c.between.size();
            EXPECT_EQ(earlier.substr(at), dim + c.end + reset) << base::escape_control_chars(earlier.substr(at, 600));
        }
        ASSERT_EQ(call("POST", "/api/scripts/stop", Json{{"dir", "@saved"}, {"script", id}}).status, 200);
    }
}

// A run's kept output is its last 1 MiB: a viewer who joins after more than that has gone by is
// shown it from the start of a row, or where one is redrawn (a spinner's "\r", an escape sequence),
// or from a whole character: never from the middle of a character or of an escape sequence.
TEST_F(ScriptsRoutes, AViewerJoiningALongRunSeesItFromAWholeRowOrCharacter) {
    struct Case {
        std::string name;
        std::string command;              // prints well over 1 MiB without a line feed
        std::vector<std::string> starts;  // how the replay may begin
    };
    const std::string spinner = "\xe2\xa0\x99 building ";
    const std::string block = "\xe2\x96\x88";
    const std::vector<Case> cases = {
        {"a spinner redrawn in place",
         R"(i=0; while [ $i -lt 70000 ]; do printf '\033[2K\r\342\240\231 building %05d' $i; i=$((i+1)); done)",
         {"\x1b[2K\r" + spinner, "\r" + spinner}},
        {"a bar of wide characters", R"(yes '█' | head -n 400000 | tr -d '\n'; printf '|')", {block}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string seen = replay_of_finished_run(
            c.command, [](const std::string& seen) { return seen.find("[done]") != std::string::npos; }, 30s);
        EXPECT_TRUE(std::ranges::any_of(c.starts, [&](const std::string& start) { return seen.starts_with(start); }))
            << base::escape_control_chars(seen.substr(0, 40));
    }
}

// A run followed in two terminals takes the size of the one resized last; once that one goes, the
// run takes the other's size again, not the size of a terminal nobody sees.
// A folder that is a link inside the project to one outside it is no folder of the project: neither
// a package script nor a saved script runs there.
TEST_F(ScriptsRoutes, NoRunStartsInAFolderLinkedOutOfTheProject) {
    world.dir().write("outside/package.json", R"({"scripts":{"dev":"vite"}})");
    fs::create_directory_symlink(fs::canonical(world.home()) / "outside", project / "away");
    auto package = call("POST", "/api/scripts/start", Json{{"dir", "away"}, {"script", "dev"}});
    EXPECT_EQ(package.status, 404) << package.body;
    EXPECT_EQ(Json::parse(package.body)["error"], "no package.json in away");
    const Json saved =
        json_call("POST", "/api/scripts/saved", Json{{"title", "Away"}, {"command", "pwd"}, {"dir", "away"}});
    ASSERT_TRUE(saved.contains("id")) << saved.dump();
    auto run = call("POST", "/api/scripts/saved/run", Json{{"id", saved.at("id")}});
    EXPECT_EQ(run.status, 404) << run.body;
    EXPECT_EQ(Json::parse(run.body)["error"], "no folder away in the project");
    EXPECT_TRUE(run_of("away", "dev").is_null());
}

TEST_F(ScriptsRoutes, ARunTakesBackTheSizeOfTheViewerLeftWhenAnotherGoesAndKeepsItOnRestart) {
    const std::string id = json_call("POST", "/api/scripts/saved",
                                     Json{{"title", "Size"}, {"command", "while read l; do stty size; done"}})
                               .at("id");
    ASSERT_EQ(call("POST", "/api/scripts/saved/run", Json{{"id", id}}).status, 200);
    net::WebSocketClientOptions options;
    options.headers.set("x-quorvane-token", kToken);
    const std::string address =
        "ws://127.0.0.1:" + std::to_string(server->port()) + "/api/scripts/attach?dir=@saved&script=" + id;
    auto first = net::WebSocketClient::connect(address, options);
    ASSERT_TRUE(first) << first.error().message;
    auto second = net::WebSocketClient::connect(address, options);
    ASSERT_TRUE(second) << second.error().message;
    std::string seen;
    // Types a line through the first viewer until the run reports `size` (rows, then columns).
    const auto reports = [&](const std::string& size) {
        return testing::wait_until(
            [&] {
                if (!(*first)->send_binary("\r")) return false;
                for (auto message = (*first)->receive(200ms); message; message = (*first)->receive(50ms)) {
                    if (message->binary) seen += message->data;
                    if (seen.find("\n" + size + "\r") != std::string::npos) return true;
                }
                return false;
            },
            20s);
    };
    ASSERT_TRUE((*first)->send_text(R"({"type":"resize","cols":100,"rows":30})"));
    ASSERT_TRUE(reports("30 100")) << base::escape_control_chars(seen);
    ASSERT_TRUE((*second)->send_text(R"({"type":"resize","cols":50,"rows":10})"));
    ASSERT_TRUE(reports("10 50")) << base::escape_control_chars(seen);
    (*second)->close();
    seen.clear();
    const auto tail = [&] {
        return base::escape_control_chars(seen.substr(seen.size() - std::min<std::size_t>(seen.size(), 200)));
    };
    EXPECT_TRUE(reports("30 100")) << tail();
    // restarted under a viewer that stays, the new run starts at the size that viewer shows
    ASSERT_EQ(call("POST", "/api/scripts/saved/run", Json{{"id", id}, {"restart", true}}).status, 200);
    ASSERT_TRUE(testing::wait_until(
        [&] {
            for (auto message = (*first)->receive(200ms); message; message = (*first)->receive(50ms))
                if (message->binary) seen += message->data;
            return seen.find("[stopped]") != std::string::npos;
        },
        20s))
        << tail();
    seen.clear();
    EXPECT_TRUE(reports("30 100")) << tail();
    ASSERT_EQ(call("POST", "/api/scripts/stop", Json{{"dir", "@saved"}, {"script", id}}).status, 200);
}

// An agent working in another project's folder (the companion's) meets only that project's runs:
// the user's dev server of the open project, under the same folder and script name, is not its to
// read, stop or restart, and the one it starts is its own.
TEST_F(ScriptsRoutes, AnotherProjectsAgentMeetsOnlyItsOwnRunsOfTheSameName) {
    world.dir().write("other/packages/web/package.json", R"({"name":"web","scripts":{"dev":"vite"}})");
    const fs::path other = fs::canonical(world.home()) / "other";
    const Json ref = {{"dir", "packages/web"}, {"script", "dev"}};
    ASSERT_EQ(call("POST", "/api/scripts/start", ref).status, 200);
    ASSERT_TRUE(testing::wait_until([&] { return !run_of("packages/web", "dev")["url"].is_null(); }, 20s));
    const Json users = run_of("packages/web", "dev");
    const auto tool = [&](const std::string& name, Json args) {
        args["wait"] = 1;
        auto answer = call("POST", "/api/tools/execute",
                           Json{{"tool_name", name}, {"args", args}, {"place", "companion"}, {"folder", other}});
        EXPECT_EQ(answer.status, 200) << answer.body;
        const Json reply = Json::parse(answer.body);
        return reply["success"] == true ? reply["data"]["text"].get<std::string>() : reply["error"].get<std::string>();
    };
    struct Case {
        std::string tool;
        std::string answer_starts;
    };
    const std::vector<Case> cases = {
        {"read_script_output", "Invalid argument: 'dev' (packages/web) has not been started since the project"},
        {"stop_script", "packages/web/dev is not running: it has not been started since the project was opened."},
        {"run_script", "packages/web/dev: running for "},
        {"read_script_output", "packages/web/dev: running for "},
        {"restart_script", "packages/web/dev: running for "},
        {"stop_script", "packages/web/dev stopped."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool);
        const std::string answer = tool(c.tool, Json{{"script", "dev"}});
        EXPECT_TRUE(answer.starts_with(c.answer_starts)) << answer;
        const Json listing = json_call("GET", "/api/scripts");
        ASSERT_EQ(listing["runs"].size(), 1u) << listing.dump();
        EXPECT_EQ(listing["runs"][0], users) << "the user's own run was reached";
    }
    EXPECT_EQ(json_call("POST", "/api/scripts/stop", ref)["state"], "stopping");
}

TEST_F(ScriptsRoutes, AgentsRunOnlyWhatTheyMayAndTheirValuesStayOneWord) {
    const auto saved = [&](Json draft) {
        return json_call("POST", "/api/scripts/saved", draft)["id"].get<std::string>();
    };
    const auto tool = [&](Json args) {
        return call("POST", "/api/tools/execute", Json{{"tool_name", "run_saved_script"}, {"args", std::move(args)}});
    };
    const std::string risky = saved(Json{{"title", "Risky"}, {"command", "touch RISKY"}, {"dangerous", true}});
    auto refused = tool(Json{{"script", risky}, {"wait", 0}});
    ASSERT_EQ(refused.status, 200) << refused.body;
    EXPECT_NE(refused.body.find("is the user's to run"), std::string::npos) << refused.body;
    EXPECT_TRUE(run_of("@saved", risky).is_null());

    const std::string echo = saved(Json{{"title", "Echo"}, {"command", "printf '%s' {v} > out.txt"}});
    auto ran = tool(Json{{"script", echo}, {"params", {{"v", "x; touch PWNED"}}}, {"wait", 0}});
    ASSERT_EQ(ran.status, 200) << ran.body;
    ASSERT_TRUE(testing::wait_until([&] { return run_of("@saved", echo)["state"] == "done"; }, 20s)) << ran.body;
    std::ifstream in(project / "out.txt");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "x; touch PWNED");
    EXPECT_FALSE(fs::exists(project / "PWNED"));
    EXPECT_FALSE(fs::exists(project / "RISKY"));
}

// Nobody follows an agent's run: git log, man or a merge's editor would wait in it for keys until
// someone found the run and typed q, so an agent's run gets PAGER and GIT_PAGER `cat`, GIT_EDITOR
// `true` and GIT_TERMINAL_PROMPT `0`, as an agent's command does. The user's own run keeps their
// pager, which they answer in the run's panel.
TEST_F(ScriptsRoutes, AnAgentsRunEndsInsteadOfWaitingForKeysTheUsersKeepsTheirPager) {
    std::string lines;
    for (int i = 1; i <= 100; ++i) lines += "row " + std::to_string(i) + "\n";
    world.dir().write("proj/long.txt", lines);
    world.dir().write("proj/tools/package.json", R"({"scripts":{"pagers":"p"}})");
    ASSERT_EQ(std::system(("cd '" + project.string() +
                           "' && git init -q && git config user.name t && git config user.email t@example.com"
                           " && git add long.txt && git commit -qm one")
                              .c_str()),
              0);
    auto env = world.env(kToken);
    env["PATH"] = bin.string() + ":/usr/bin:/bin";
    env["SHELL"] = "/nonexistent/shell";
    env["PAGER"] = "less";
    for (const char* name : {"GIT_PAGER", "GIT_EDITOR", "GIT_TERMINAL_PROMPT"}) env[name] = std::nullopt;
    server.emplace(world.home(), env);
    ASSERT_EQ(call("POST", "/api/projects/open", Json{{"path", project.string()}}).status, 200);

    const std::string shows =
        R"(printf 'P=%s G=%s E=%s T=%s.\n' "$PAGER" "$GIT_PAGER" "$GIT_EDITOR" "$GIT_TERMINAL_PROMPT")";
    const auto saved = [&](const std::string& command) {
        return json_call("POST", "/api/scripts/saved",
                         Json{{"title", "Pagers"}, {"command", command}, {"agents_may_run", true}})
            .at("id")
            .get<std::string>();
    };
    const auto tool = [&](const std::string& name, Json args) {
        args["wait"] = 0;
        return call("POST", "/api/tools/execute", Json{{"tool_name", name}, {"args", std::move(args)}});
    };
    const std::string agents_saved = saved("git log -p; " + shows);
    const std::string users_saved = saved(shows);
    struct Case {
        std::string name;
        std::function<net::ClientResponse()> start;
        std::string dir, script;
        std::vector<std::string> printed;  // what its kept output holds by its end
    };
    const std::string unattended = "P=cat G=cat E=true T=0.";
    const std::string users = "P=less G= E= T=.";
    const std::vector<Case> cases = {
        {"an agent's saved script",
         [&] {
             return tool("run_saved_script", Json{{"script", agents_saved}});
         },
         "@saved",
         agents_saved,
         {"row 100", unattended}},
        {"an agent's package script",
         [&] {
             return tool("run_script", Json{{"script", "pagers"}, {"package", "tools"}});
         },
         "tools",
         "pagers",
         {unattended}},
        {"the user's saved script",
         [&] {
             return call("POST", "/api/scripts/saved/run", Json{{"id", users_saved}});
         },
         "@saved",
         users_saved,
         {users}},
        {"the user's package script",
         [&] {
             return call("POST", "/api/scripts/start", Json{{"dir", "tools"}, {"script", "pagers"}});
         },
         "tools",
         "pagers",
         {users}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto started = c.start();
        ASSERT_EQ(started.status, 200) << started.body;
        ASSERT_TRUE(testing::wait_until([&] { return run_of(c.dir, c.script)["state"] == "done"; }, 20s))
            << run_of(c.dir, c.script).dump();
        net::WebSocketClientOptions options;
        options.headers.set("x-quorvane-token", kToken);
        auto ws = net::WebSocketClient::connect("ws://127.0.0.1:" + std::to_string(server->port()) +
                                                    "/api/scripts/attach?dir=" + c.dir + "&script=" + c.script,
                                                options);
        ASSERT_TRUE(ws) << ws.error().message;
        std::string seen;
        const auto holds_all = [&] {
            return std::all_of(c.printed.begin(), c.printed.end(),
                               [&](const std::string& text) { return seen.find(text) != std::string::npos; });
        };
        EXPECT_TRUE(testing::wait_until(
            [&] {
                auto message = (*ws)->receive(200ms);
                if (message && message->binary) seen += message->data;
                return holds_all();
            },
            20s))
            << base::escape_control_chars(seen);
    }
}

TEST_F(ScriptsRoutes, AnAgentsValueStaysDataInEveryQuotingOfTheCommand) {
    // One value that would end each kind of quote and run a command after it.
    const std::string value = "x' \" ; touch PWNED; $(touch PWNED) `touch PWNED` \\";
    struct Case {
        std::string shell;
        std::string command;
        std::string written;  // what the script writes; a here-document shows the value within
    };
    const std::vector<Case> cases = {
        {"sh", "printf '%s' {v} > out.txt", value},
        {"sh", "printf '%s' '{v}' > out.txt", value},
        {"sh", "printf '%s' \"{v}\" > out.txt", value},
        {"sh", "printf '%s' \"[{v}]\" '[{v}]' > out.txt", "[" + value + "][" + value + "]"},
        {"bash", "printf '%s' \"$(printf '%s' {v})\" > out.txt", value},
        {"bash", "printf '%s' \"`printf '%s' {v}`\" > out.txt", value},
        {"bash", "[[ {v} == x* ]] && printf '%s' {v} > out.txt", value},
        {"sh", "cat > out.txt <<EOF\n{v}\nEOF", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        fs::remove(project / "out.txt");
        const Json saved =
            json_call("POST", "/api/scripts/saved",
                      Json{{"title", "Write"}, {"command", c.command}, {"shell", c.shell}, {"agents_may_run", true}});
        const std::string id = saved.at("id");
        auto ran = call("POST", "/api/tools/execute",
                        Json{{"tool_name", "run_saved_script"},
                             {"args", {{"script", id}, {"params", {{"v", value}}}, {"wait", 0}}}});
        ASSERT_EQ(ran.status, 200) << ran.body;
        ASSERT_TRUE(testing::wait_until(
            [&] {
                const std::string state = run_of("@saved", id).value("state", "");
                return state == "done" || state == "failed";
            },
            20s))
            << ran.body;
        EXPECT_FALSE(fs::exists(project / "PWNED"));
        fs::remove(project / "PWNED");
        const std::string written = testing::read_file(project / "out.txt");
        if (c.written.empty()) {
            EXPECT_NE(written.find(value), std::string::npos) << written;
        } else {
            EXPECT_EQ(written, c.written);
        }
    }
}

TEST_F(ScriptsRoutes, AnAgentsValueWhereBashReadsANumberIsOnlyANumber) {
    // Bash evaluates the text of a value it reads as a number, and an array
    // subscript in that text runs what it holds, quoted or not.
    const std::string sneaky = "a[$(touch PWNED)]";
    struct Case {
        std::string shell;
        std::string command;  // writes 42 for the value 41
        std::string refusal = "{n} takes a whole number here";
    };
    // Where the command reads it as a number in a way the scan does not see.
    const std::string unseen = "{n} holds a subscript with a command in it";
    const std::vector<Case> cases = {
        {"bash", "printf '%s' $(( {n} + 1 )) > out.txt"},
        {"bash", "printf '%s' \"$(( \"{n}\" + 1 ))\" > out.txt"},
        {"bash", "printf '%s' $[ {n} + 1 ] > out.txt"},
        {"bash", "(( {n} > 40 )) && printf 42 > out.txt"},
        {"bash", "[[ -n x && {n} -eq 41 ]] && printf 42 > out.txt"},
        {"bash", "a=(41); printf '%s' $(( ${a[{n} - 41]} + 1 )) > out.txt"},
        {"sh", "printf '%s' $(( {n} + 1 )) > out.txt"},
        {"bash", "a=(); a[41]=$(printf '%042d' 0); printf '%s' ${#a[{n}]} > out.txt"},
        {"bash", "let \"m = {n} + 1\"; printf '%s' $m > out.txt", unseen},
        {"bash", "declare -i m={n}+1; printf '%s' $m > out.txt", unseen},
    };
    const auto run = [&](const std::string& id, const std::string& value) {
        return call("POST", "/api/tools/execute",
                    Json{{"tool_name", "run_saved_script"},
                         {"args", {{"script", id}, {"params", {{"n", value}}}, {"wait", 0}}}});
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        fs::remove(project / "out.txt");
        const std::string id = json_call("POST", "/api/scripts/saved",
                                         Json{{"title", "Count"}, {"command", c.command}, {"shell", c.shell}})
                                   .at("id");
        auto refused = run(id, sneaky);
        ASSERT_EQ(refused.status, 200) << refused.body;
        EXPECT_NE(refused.body.find(c.refusal), std::string::npos) << refused.body;
        EXPECT_TRUE(run_of("@saved", id).is_null()) << "nothing was started";

        auto ran = run(id, "41");
        ASSERT_EQ(ran.status, 200) << ran.body;
        ASSERT_TRUE(testing::wait_until([&] { return run_of("@saved", id).value("state", "") == "done"; }, 20s))
            << ran.body << run_of("@saved", id).dump();
        EXPECT_EQ(testing::read_file(project / "out.txt"), "42");
        EXPECT_FALSE(fs::exists(project / "PWNED"));
        fs::remove(project / "PWNED");
    }
}

// One numbered line of the flood below as a viewer sees it (the terminal ends it with "\r\n").
std::string flood_line(std::size_t i) {
    char number[16];
    std::snprintf(number, sizeof number, "%08zu ", i);
    return number + std::string(40, 'x');
}

// A viewer that falls behind a run (its page paused the output while it drew, or stopped
// reading it) is not waited for: the run goes on and only its last 1 MiB is kept. What the
// viewer then never gets is said where it is missing, on a row of its own, and the rows around
// it are the run's own, never two halves glued together.
TEST_F(ScriptsRoutes, OutputAViewerFellBehindIsSaidToBeSkippedWhereItIsMissing) {
    world.dir().write("proj/flood.py", R"(import os, sys
out = os.fdopen(1, "wb", buffering=1 << 16)
out.write(b"READY\n")
out.flush()
sys.stdin.readline()
for i in range(int(sys.argv[1])):
    out.write(b"%08d %s\n" % (i, b"x" * 40))
out.flush()
open("printed.tmp", "w").close()
os.rename("printed.tmp", "printed")
out.write(b"DONE\n")
out.flush()
)");
    enum class Behind { Paused, NotReading };
    struct Case {
        std::string name;
        Behind behind;
        std::size_t lines;
    };
    const std::vector<Case> cases = {
        {"the page paused the output", Behind::Paused, 120'000},
        // the connection's buffers hold some MiB of their own
        {"the page read nothing", Behind::NotReading, 400'000},
    };
    constexpr std::size_t kRow = 51;  // a line and its "\r\n"
    const std::regex note("\x1b\\[0m\x1b\\[2m\\[output skipped: ([0-9.]+) (bytes|KiB|MiB)\\]\x1b\\[0m");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(project / "printed");
        const std::string id =
            json_call(
                "POST", "/api/scripts/saved",
                Json{{"title", c.name}, {"command", "stty -echo; exec python3 flood.py " + std::to_string(c.lines)}})
                .at("id");
        ASSERT_EQ(call("POST", "/api/scripts/saved/run", Json{{"id", id}}).status, 200);
        testing::KillGroupAtEnd cleanup(run_of("@saved", id).at("pid").get<int>());
        auto raw = testing::RawConnection::open(server->port());
        ASSERT_TRUE(raw);
        if (c.behind == Behind::NotReading) {
            // a small window of its own: the rest waits in the server
            const int size = 64 * 1024;
            ::setsockopt(raw->fd(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        }
        std::size_t head_end = 0;
        ASSERT_NO_FATAL_FAILURE(attach_viewer(*raw, id, head_end));
        std::string output;
        const auto output_until = [&](std::string_view text) {
            return testing::wait_until(
                [&] {
                    (void)raw->wait_closed(50ms);  // reads what came meanwhile
                    output = server_frames(std::string_view(raw->received()).substr(head_end)).first;
                    return output.find(text) != std::string::npos;
                },
                60s);
        };
        ASSERT_TRUE(output_until("READY\r\n")) << base::escape_control_chars(output);
        if (c.behind == Behind::Paused) {
            ASSERT_TRUE(raw->send(client_frame(0x1, R"({"type":"pause"})")));
        }
        ASSERT_TRUE(raw->send(client_frame(0x2, "\r")));
        // the run goes on, whoever follows it
        ASSERT_TRUE(testing::wait_until([&] { return fs::exists(project / "printed"); }, 60s));
        if (c.behind == Behind::Paused) {
            ASSERT_TRUE(raw->send(client_frame(0x1, R"({"type":"resume"})")));
        }
        ASSERT_TRUE(output_until("DONE\r\n")) << base::escape_control_chars(output.substr(0, 400));

        // The rows from READY to DONE: the lines in order, and where some are missing, the note.
        const std::size_t from = output.find("READY\r\n") + 7;
        const std::string_view rows(std::string_view(output).substr(from, output.find("DONE\r\n") - from));
        std::size_t next = 0, notes = 0, missing = 0;
        double announced = 0, rounding = 0;  // what the notes say went missing, give or take
        bool said = false;                   // a note came since the last line
        for (std::size_t at = 0; at < rows.size();) {
            const std::size_t end = rows.find("\r\n", at);
            ASSERT_NE(end, std::string_view::npos) << "an unended row at " << at;
            const std::string row(rows.substr(at, end - at));
            at = end + 2;
            std::smatch told;
            if (row.starts_with("\x1b") && std::regex_match(row, told, note)) {
                ++notes;
                const double unit = told[2] == "MiB" ? 1024.0 * 1024 : told[2] == "KiB" ? 1024.0 : 1.0;
                announced += std::stod(told[1]) * unit;
                rounding += 0.05 * unit;
                said = true;
                continue;
            }
            if (row != flood_line(next) && (flood_line(next) + "\r").starts_with(row)) {
                // the row shown when the view fell behind, cut there: the note must follow it
                ASSERT_TRUE(rows.substr(at).starts_with("\x1b[0m\x1b[2m[output skipped: "))
                    << "a row cut short and nothing said: " << base::escape_control_chars(row);
                missing += kRow - row.size();
                ++next;
                continue;
            }
            ASSERT_TRUE(row.size() > 8 && row[8] == ' ') << "a row of no line: " << base::escape_control_chars(row);
            const std::size_t number = std::stoul(row.substr(0, 8));
            ASSERT_EQ(row, flood_line(number)) << "a row of two halves";
            if (number != next) {
                ASSERT_GT(number, next) << "a line came twice or out of order: " << row;
                EXPECT_TRUE(said) << (number - next) << " lines missing before line " << number << " and nothing said";
                missing += (number - next) * kRow;
            }
            next = number + 1;
            said = false;
        }
        EXPECT_EQ(next, c.lines) << "the last lines are missing";
        EXPECT_GT(missing, 1024u * 1024) << "the view did not fall behind the kept output";
        // once for a pause; a view that reads nothing may fall behind again after the first note
        if (c.behind == Behind::Paused) {
            EXPECT_EQ(notes, 1u);
        }
        EXPECT_NEAR(announced, static_cast<double>(missing), rounding + 1)
            << notes << " notes say " << announced << " bytes went, " << missing << " did";
    }
}

// Input typed into a run whose program reads none of it (a paste into a
// script waiting on something else) is not gathered by the server: past a
// bound it waits in the viewer's connection and the server's memory stays
// put; once the program reads, every byte reaches it in order.
TEST_F(ScriptsRoutes, InputARunDoesNotReadWaitsInTheConnectionNotInTheServer) {
    constexpr std::size_t kChunk = 64 * 1024;
    constexpr std::size_t kTotal = 64 * 1024 * 1024;
    const std::string input = paste_text(kTotal);
    const std::string sum = base::sha256_hex(input);

    // raw: every byte goes to the program as it is; it reads nothing until the gate opens
    const std::string id = json_call("POST", "/api/scripts/saved",
                                     Json{{"title", "Gate"},
                                          {"command",
                                           "stty raw -echo; mkfifo gate; cat gate; printf 'SUM=%s.\\n' "
                                           "\"$(head -c " +
                                               std::to_string(kTotal) + " | sha256sum | cut -c1-64)\""}})
                               .at("id");
    ASSERT_EQ(call("POST", "/api/scripts/saved/run", Json{{"id", id}}).status, 200);
    const pid_t pid = run_of("@saved", id).at("pid").get<int>();
    testing::KillGroupAtEnd cleanup(pid);
    ASSERT_TRUE(testing::wait_until([&] { return fs::exists(project / "gate"); }, 20s));

    auto raw = testing::RawConnection::open(server->port());
    ASSERT_TRUE(raw);
    std::size_t head_end = 0;
    ASSERT_NO_FATAL_FAILURE(attach_viewer(*raw, id, head_end));

    const long before = server->status_number("VmRSS");
    // the peak from here on: what the server ever held of the paste, however fast it read
    std::ofstream(fs::path("/proc") / std::to_string(server->pid()) / "clear_refs") << "5";
    // a paste still under way is cut off, whatever stopped the test
    BackgroundPaste paste(*raw, input, kChunk);

    // The server stops reading: the rest waits unread in the connection.
    ASSERT_TRUE(testing::wait_until(
        [&] { return server->bytes_waiting_unread() >= 1024 * 1024 || paste.sent() == kTotal; }, 60s));
    EXPECT_LT(paste.sent(), kTotal) << "the server took all the input the run did not read";
    const long grown = server->status_number("VmRSS") - before;
    EXPECT_LT(grown, 32 * 1024) << "the server's memory grew by " << grown << " KiB";

    {
        std::ofstream(project / "gate") << "go\n";  // the program reads its input from now on
    }
    std::string output;
    std::smatch match;
    ASSERT_TRUE(testing::wait_until(
        [&] {
            (void)raw->wait_closed(50ms);  // reads what came meanwhile
            output = server_frames(std::string_view(raw->received()).substr(head_end)).first;
            return std::regex_search(output, match, std::regex("SUM=([0-9a-f]{64})\\."));
        },
        60s))
        << base::escape_control_chars(output.substr(output.size() - std::min<std::size_t>(output.size(), 400)));
    EXPECT_EQ(match[1], sum) << "the input reached the program changed";
    EXPECT_EQ(paste.sent(), kTotal);
    const long peak = server->status_number("VmHWM") - before;
    EXPECT_LT(peak, 32 * 1024) << "the server held up to " << peak << " KiB more while the paste went through";
}

}  // namespace
}  // namespace quorvane::e2e
