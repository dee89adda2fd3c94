// The terminal and exec sockets through the real server: a bash terminal's
// environment, folder and size, the end of its whole session on close or on
// the shell's exit, and the exec socket's refusals, time-out and exit codes.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <regex>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "quorvane/base/hash.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/net/websocket_client.hpp"
#include "quorvane/testing/raw_connection.hpp"
#include "quorvane/testing/wait_until.hpp"
#include "raw_frames.hpp"
#include "support.hpp"

namespace quorvane::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kToken(48, 't');

// Processes whose session id is `sid` (from /proc/<pid>/stat).
std::vector<pid_t> session_members(pid_t sid) {
    std::vector<pid_t> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
        std::ifstream in(entry.path() / "stat");
        std::string line;
        if (!std::getline(in, line)) continue;
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        long ppid = 0, pgrp = 0, session = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %ld %ld %ld", &state, &ppid, &pgrp, &session) == 4 &&
            session == sid && state != 'Z')
            out.push_back(std::stoi(name));
    }
    return out;
}

// One program started on each of the two sockets: the terminal's (typed
// into its shell) and the exec socket's (its first frame names the program).
struct SocketStartCase {
    std::string name;
    std::string path;
    std::string start;  // the frame that starts the program
    bool start_is_text;
};

class TerminalSockets : public ::testing::Test {
protected:
    server::e2e::World world;
    fs::path project = fs::canonical(world.home()) / "proj";
    std::optional<server::e2e::Server> server;

    void SetUp() override {
        world.dir().write("proj/sub/keep.txt", "x\n");
        auto env = world.env(kToken);
        env["QUORVANE_TERMINAL_SHELL"] = "/bin/bash";
        // a project API secret given to the server: its endpoint scripts' alone
        env["QUORVANE_API_SECRET_MAIL_KEY"] = "mail-secret";
        server.emplace(world.home(), env);
        ASSERT_EQ(post("/api/projects/open", nlohmann::json{{"path", project.string()}}.dump()), 200);
    }

    // A JSON POST with the token in its header, as the page sends one; its status.
    int post(const std::string& path, const std::string& body) {
        server::e2e::Server::Call c{.method = "POST", .path = path, .with_token = false};
        c.headers = {{"x-quorvane-token", kToken}, {"Content-Type", "application/json"}};
        c.body = body;
        return server->send(c).status;
    }

    // Another project, opened in the project's place.
    fs::path open_other() {
        world.dir().write("other/sub/keep.txt", "x\n");
        const fs::path other = fs::canonical(world.home()) / "other";
        EXPECT_EQ(post("/api/projects/open", nlohmann::json{{"path", other.string()}}.dump()), 200);
        return other;
    }

    std::unique_ptr<net::WebSocketClient> connect(const std::string& path) {
        net::WebSocketClientOptions options;
        options.headers.set("x-quorvane-token", kToken);
        auto client = net::WebSocketClient::connect("ws://127.0.0.1:" + std::to_string(server->port()) + path, options);
        EXPECT_TRUE(client) << (client ? "" : client.error().message);
        return client ? std::move(*client) : nullptr;
    }

    // Connects to the case's socket and sends the frame that starts its
    // program; null when either failed.
    std::unique_ptr<net::WebSocketClient> start(const SocketStartCase& c) {
        auto ws = connect(c.path);
        if (ws && !(c.start_is_text ? ws->send_text(c.start) : ws->send_binary(c.start))) {
            ADD_FAILURE() << "the start frame was not sent";
            return nullptr;
        }
        return ws;
    }
};

// Reads binary frames into `seen` until `pattern` matches it.
std::optional<std::smatch> read_until(net::WebSocketClient& ws, std::string& seen, const std::regex& pattern) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    std::smatch match;
    while (!std::regex_search(seen, match, pattern)) {
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        auto message = ws.receive(1s);
        if (!message) {
            if (message.error().kind == Error::Kind::Timeout) continue;
            return std::nullopt;
        }
        if (message->binary) seen += message->data;
    }
    return match;
}

TEST_F(TerminalSockets, ShellSeesNoTokenGetsTermAndFolderResizesAndLeavesNothingBehind) {
    auto ws = connect("/api/terminal/ws?cwd=sub");
    ASSERT_TRUE(ws);
    std::string seen;
    ASSERT_TRUE(ws->send_binary(
        "sleep 1000 & echo \"PID=$$.\"; echo \"[$QUORVANE_LOCAL_TOKEN$QUORVANE_API_SECRET_MAIL_KEY]\"; echo \"$TERM\"; pwd\r"));
    auto pid_match = read_until(*ws, seen, std::regex("PID=(\\d+)\\."));
    ASSERT_TRUE(pid_match) << seen;
    const pid_t shell = std::stoi((*pid_match)[1]);
    ASSERT_TRUE(read_until(*ws, seen, std::regex("\n\\[\\]\r?\n"))) << seen;
    ASSERT_TRUE(read_until(*ws, seen, std::regex("\nxterm-256color\r?\n"))) << seen;
    ASSERT_TRUE(read_until(*ws, seen, std::regex("\n" + (project / "sub").string() + "\r?\n"))) << seen;

    ASSERT_TRUE(ws->send_text(R"({"type":"resize","cols":120,"rows":40})"));
    // Unreadable control frames are dropped without ending the session.
    ASSERT_TRUE(ws->send_text(R"({"type":"resize","cols":70000,"rows":40})"));
    ASSERT_TRUE(ws->send_text(R"({"type":"Pause"})"));
    ASSERT_TRUE(ws->send_binary("stty size\r"));
    ASSERT_TRUE(read_until(*ws, seen, std::regex("[^0-9]40 120\r?\n"))) << seen;
    EXPECT_GE(session_members(shell).size(), 2u);  // the shell and its background sleep

    ws->close();
    EXPECT_TRUE(testing::wait_until([&] { return session_members(shell).empty(); }, 20s))
        << session_members(shell).size() << " processes of the shell's session are left";
}

// The folder a terminal starts in: a `cwd` under the project, else the project's root, also when
// the `cwd` is a link inside the project that leads out of it.
TEST_F(TerminalSockets, ATerminalStartsInsideTheProjectWhateverItsCwdLinksTo) {
    const fs::path outside = fs::canonical(world.home()) / "outside";
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, project / "away");
    fs::create_directory_symlink(project / "sub", project / "near");
    struct Case {
        std::string cwd;
        fs::path expected;  // the folder `pwd -P` shows
    };
    const std::vector<Case> cases = {
        {"sub", project / "sub"},
        {"near", project / "sub"},
        {"away", project},
        {"away/", project},
        {(project / "away").string(), project},
        {"..", project},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cwd);
        auto ws = connect("/api/terminal/ws?cwd=" + c.cwd);
        ASSERT_TRUE(ws);
        std::string seen;
        ASSERT_TRUE(ws->send_binary("echo \"AT=$(pwd -P).\"\r"));
        auto match = read_until(*ws, seen, std::regex("AT=(/[^\r\n]*)\\."));
        ASSERT_TRUE(match) << seen;
        EXPECT_EQ((*match)[1].str(), c.expected.string());
        ws->close();
    }
}

// A page names the project it shows (?project=): a terminal it asks for after another project
// was opened (in another window, or before the page followed) is refused, never started in the
// project the page does not show; without the name the open project is taken, as before.
TEST_F(TerminalSockets, ATerminalOfAProjectNotOpenIsRefused) {
    const fs::path other = open_other();
    const auto refusal = [](const fs::path& named) {
        return R"({"code":"CONFLICT","error":"The project )" + named.string() + R"( is not the open one"})";
    };
    struct Case {
        std::string name;
        std::string query;
        fs::path runs_in;     // the folder `pwd -P` shows, or empty
        std::string refused;  // else the answer's body
    };
    const std::vector<Case> cases = {
        {"the open project named", "?cwd=" + (other / "sub").string() + "&project=" + other.string(), other / "sub",
         ""},
        {"its root with a '/'", "?cwd=" + other.string() + "&project=" + other.string() + "/", other, ""},
        {"the project shown before", "?cwd=" + (project / "sub").string() + "&project=" + project.string(), "",
         refusal(project)},
        {"the project shown before, no folder", "?project=" + project.string(), "", refusal(project)},
        {"none named", "?cwd=" + project.string(), other, ""},
        {"no project open", "close", "", refusal(other)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string query = c.query;
        if (query == "close") {
            ASSERT_EQ(post("/api/projects/close", "{}"), 200);
            query = "?cwd=" + other.string() + "&project=" + other.string();
        }
        net::WebSocketClientOptions options;
        options.headers.set("x-quorvane-token", kToken);
        auto ws = net::WebSocketClient::connect(
            "ws://127.0.0.1:" + std::to_string(server->port()) + "/api/terminal/ws" + query, options);
        if (!c.refused.empty()) {
            ASSERT_FALSE(ws) << "a shell started";
            EXPECT_EQ(ws.error().code, 409);
            EXPECT_EQ(ws.error().detail, c.refused);
            continue;
        }
        ASSERT_TRUE(ws) << ws.error().message;
        std::string seen;
        ASSERT_TRUE((*ws)->send_binary("echo \"AT=$(pwd -P).\"\r"));
        auto match = read_until(**ws, seen, std::regex("AT=(/[^\r\n]*)\\."));
        ASSERT_TRUE(match) << seen;
        EXPECT_EQ((*match)[1].str(), c.runs_in.string());
        (*ws)->close();
    }
}

TEST_F(TerminalSockets, TheShellsExitClosesTheSocketWithItsReasonThoughAJobHoldsTheTerminal) {
    auto ws = connect("/api/terminal/ws");
    ASSERT_TRUE(ws);
    std::string seen;
    // the job keeps the terminal open after the shell: the shell's end alone has to end the session
    ASSERT_TRUE(ws->send_binary("sleep 1000 & echo \"PID=$$.\"\r"));
    auto pid_match = read_until(*ws, seen, std::regex("PID=(\\d+)\\."));
    ASSERT_TRUE(pid_match) << seen;
    const pid_t shell = std::stoi((*pid_match)[1]);
    ASSERT_TRUE(testing::wait_until([&] { return session_members(shell).size() >= 2; }, 20s));

    ASSERT_TRUE(ws->send_binary("exit\r"));
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (ws->is_open() && std::chrono::steady_clock::now() < deadline) {
        auto message = ws->receive(1s);
        if (message && message->binary) seen += message->data;
    }
    ASSERT_TRUE(ws->closed()) << "the server ends the socket once the shell has gone: " << seen;
    EXPECT_EQ(ws->closed()->code, 1000);
    EXPECT_EQ(ws->closed()->reason, "shell exited");
    EXPECT_NE(seen.find("exit"), std::string::npos) << "what the shell printed last arrives first";
    EXPECT_TRUE(testing::wait_until([&] { return session_members(shell).empty(); }, 20s))
        << session_members(shell).size() << " processes of the shell's session are left";
}

// The shell's own end is told with its status, as an exec's is: one exit frame after the last
// output, then the close; a shell a signal ended says 128 + the signal, as a shell would.
TEST_F(TerminalSockets, TheShellsEndSaysItsStatusBeforeTheClose) {
    struct EndCase {
        std::string typed;
        int code;
    };
    const std::vector<EndCase> cases = {
        {"exit\r", 0},
        {"exit 3\r", 3},
        {"kill -KILL $$\r", 128 + SIGKILL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        auto ws = connect("/api/terminal/ws");
        ASSERT_TRUE(ws);
        std::string seen;
        ASSERT_TRUE(ws->send_binary("echo \"UP=$((20+1)).\"\r"));
        ASSERT_TRUE(read_until(*ws, seen, std::regex("UP=21\\."))) << seen;
        ASSERT_TRUE(ws->send_binary(c.typed));
        std::vector<std::string> texts;
        bool binary_after_text = false;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (ws->is_open() && std::chrono::steady_clock::now() < deadline) {
            auto message = ws->receive(1s);
            if (!message) continue;
            if (!message->binary)
                texts.push_back(message->data);
            else if (!texts.empty())
                binary_after_text = true;
        }
        ASSERT_TRUE(ws->closed()) << "the socket closes once the shell has gone";
        EXPECT_EQ(ws->closed()->code, 1000);
        EXPECT_EQ(ws->closed()->reason, "shell exited");
        EXPECT_EQ(texts, std::vector<std::string>{R"({"code":)" + std::to_string(c.code) + R"(,"type":"exit"})"});
        EXPECT_FALSE(binary_after_text) << "the exit frame comes after the shell's last output";
    }
}

// The server stopped by a signal ends each terminal's whole session with it,
// a job that ignores both the hang-up and SIGTERM included, and exits cleanly.
TEST_F(TerminalSockets, AStopSignalEndsEveryShellWithItsJobs) {
    auto ws = connect("/api/terminal/ws");
    ASSERT_TRUE(ws);
    std::string seen;
    ASSERT_TRUE(ws->send_binary("(trap '' HUP TERM; exec sleep 1000) & echo \"PID=$$.\"\r"));
    auto pid_match = read_until(*ws, seen, std::regex("PID=(\\d+)\\."));
    ASSERT_TRUE(pid_match) << seen;
    const std::optional<pid_t> shell = std::stoi((*pid_match)[1]);
    testing::KillGroupAtEnd cleanup(shell);
    ASSERT_TRUE(testing::wait_until([&] { return session_members(*shell).size() >= 2; }, 20s));
    const auto members = session_members(*shell);

    const auto status = server->stop_with(SIGTERM, 30s);
    ASSERT_TRUE(status) << "the server still runs 30 s after SIGTERM";
    EXPECT_EQ(status->code, std::optional<int>(0)) << "signal " << status->signal.value_or(0);
    for (const pid_t pid : members)
        EXPECT_TRUE(testing::wait_until([&] { return testing::process_ended(pid); }, 10s))
            << pid << " of the shell's session outlived the server";
}

// A server that dies without its orderly end (SIGKILL, a crash) takes each terminal's and each
// one-shot command's whole session with it, as a closed socket does: background jobs, a foreground
// job that ignores the hang-up, a nohup'd job. A job the user moved to a session of its own
// (setsid) is left running, as a closed tab leaves it.
TEST_F(TerminalSockets, AServerThatDiesTakesItsShellsJobsWithItButNotADetachedOne) {
    struct DeathCase {
        SocketStartCase start;
        std::size_t members;  // the processes its session holds once all have started
        bool detaches;        // it starts a job in a session of its own (detached.pid)
    };
    // each prints "PID=<its session's leader>." and ends up waiting in a foreground job
    const std::vector<DeathCase> cases = {
        {{"terminal", "/api/terminal/ws",
          "sleep 1000 & nohup sleep 1001 >/dev/null 2>&1 & "
          "setsid sh -c 'echo $$ > detached.pid; exec sleep 1003' & "
          "echo \"PID=$$.\"; (trap '' HUP; exec sleep 1002)\r",
          false},
         4,
         true},
        {{"exec", "/api/terminal/exec",
          nlohmann::json{{"type", "exec"},
                         {"command", "sh"},
                         {"args", {"-c", "sleep 1000 & echo PID=$$.; (trap '' HUP; exec sleep 1002)"}}}
              .dump(),
          true},
         3,
         false},
    };
    std::vector<std::unique_ptr<net::WebSocketClient>> sockets;
    std::vector<pid_t> leaders;
    std::optional<pid_t> detached;
    struct LeaveNothing {
        const std::vector<pid_t>& leaders;
        const std::optional<pid_t>& detached;
        ~LeaveNothing() {
            for (const pid_t leader : leaders)
                for (const pid_t pid : session_members(leader)) ::kill(pid, SIGKILL);
            if (detached) ::kill(*detached, SIGKILL);
        }
    } cleanup{leaders, detached};
    std::vector<pid_t> members;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start.name);
        auto ws = start(c.start);
        ASSERT_TRUE(ws);
        std::string seen;
        auto pid_match = read_until(*ws, seen, std::regex("PID=(\\d+)\\."));
        ASSERT_TRUE(pid_match) << seen;
        const pid_t leader = std::stoi((*pid_match)[1]);
        leaders.push_back(leader);
        // The detached job has left the session first: until its setsid, it would count as a member.
        if (c.detaches) {
            ASSERT_TRUE(testing::wait_until(
                [&] {
                    std::ifstream in(project / "detached.pid");
                    pid_t pid = 0;
                    if (in >> pid && pid > 0 && testing::process_command_line(pid).starts_with("sleep")) detached = pid;
                    return detached.has_value();
                },
                60s))
                << "the detached job did not start";
        }
        ASSERT_TRUE(testing::wait_until([&] { return session_members(leader).size() >= c.members; }, 60s))
            << session_members(leader).size() << " in the session";
        for (const pid_t pid : session_members(leader))
            if (pid != detached) members.push_back(pid);
        sockets.push_back(std::move(ws));
    }
    ASSERT_TRUE(detached);

    const auto status = server->stop_with(SIGKILL, 60s);
    ASSERT_TRUE(status) << "the server still runs 60 s after SIGKILL";
    for (const pid_t pid : members)
        EXPECT_TRUE(testing::wait_until([&] { return testing::process_ended(pid); }, 60s))
            << pid << " (" << testing::process_command_line(pid) << ") of a session outlived the server";
    EXPECT_FALSE(testing::process_ended(*detached)) << "the job in a session of its own was ended too";
}

TEST_F(TerminalSockets, PausedOutputArrivesWholeAfterResume) {
    auto ws = connect("/api/terminal/ws");
    ASSERT_TRUE(ws);
    std::string seen;
    ASSERT_TRUE(ws->send_binary("stty -echo; echo RE\"\"ADY\r"));
    ASSERT_TRUE(read_until(*ws, seen, std::regex("READY\r?\n"))) << seen;
    ASSERT_TRUE(ws->send_text(R"(["pause"])"));
    ASSERT_TRUE(ws->send_binary("seq 1 20000; echo DO\"\"NE\r"));
    // While paused nothing (or at most one batch already under way) arrives.
    ASSERT_TRUE(ws->send_text(R"({"type":"resume","extra":1})"));
    ASSERT_TRUE(read_until(*ws, seen, std::regex("DONE\r?\n"))) << seen.size();
    std::string numbers = seen.substr(seen.find("READY"));
    for (int i : {1, 9999, 20000}) EXPECT_NE(numbers.find("\n" + std::to_string(i) + "\r\n"), std::string::npos) << i;
    const auto first = numbers.find("\n1\r\n"), last = numbers.find("\n20000\r\n");
    EXPECT_LT(first, last);
}

// Reads the socket until it ends; answers the last text frame it sent.
std::string last_text_frame(net::WebSocketClient& ws) {
    std::string last_text;
    for (;;) {
        auto message = ws.receive(20s);
        if (!message) break;
        if (!message->binary) last_text = message->data;
    }
    return last_text;
}

struct ExecCase {
    std::string name;
    std::string frame;
    std::string expected;  // a regular expression over the text frames, joined by "|"
};

TEST_F(TerminalSockets, ExecAnswersEachRequestWithOneEndFrameAndAClose) {
    const std::vector<ExecCase> cases = {
        {"path", R"({"type":"exec","command":"/bin/ls"})",
         R"(^\{"message":"command must be a bare executable name resolved through PATH \(no path separators\): /bin/ls","type":"error"\}$)"},
        {"timeout", R"({"type":"exec","command":"sleep","args":["5"],"timeout_ms":200})",
         R"(^\{"code":null,"duration_ms":\d+,"killed":false,"timed_out":true,"type":"exit"\}$)"},
        {"code", R"({"type":"exec","command":"sh","args":["-c","exit 3"]})",
         R"(^\{"code":3,"duration_ms":\d+,"killed":false,"timed_out":false,"type":"exit"\}$)"},
        // a command that died of a signal (a crash) says so as a shell does: 128 + the signal
        {"signal", R"({"type":"exec","command":"sh","args":["-c","kill -KILL $$"]})",
         R"(^\{"code":137,"duration_ms":\d+,"killed":false,"timed_out":false,"type":"exit"\}$)"},
        {"first kill", R"({"type":"kill"})", R"(^\{"message":"first frame must be exec, got kill","type":"error"\}$)"},
        {"env key", R"({"type":"exec","command":"true","env":{"ld_preload":"x","PATH":"y"}})",
         R"(^\{"message":"env key PATH is not allowed","type":"error"\}$)"},
        {"escape", R"({"type":"exec","command":"true","cwd":".."})",
         R"(^\{"message":"cwd escapes workspace root: .*","type":"error"\}$)"},
        {"unparsable", R"({"type":"exec"})", R"(^\{"message":"init parse error: .*","type":"error"\}$)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto ws = connect("/api/terminal/exec");
        ASSERT_TRUE(ws);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(ws->send_text(c.frame));
        const std::string last_text = last_text_frame(*ws);
        EXPECT_TRUE(ws->closed().has_value());
        EXPECT_TRUE(std::regex_search(last_text, std::regex(c.expected))) << last_text;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    }
}

TEST_F(TerminalSockets, ExecStreamsOutputTakesInputAndDiesWithItsSocket) {
    {
        auto ws = connect("/api/terminal/exec");
        ASSERT_TRUE(ws);
        ASSERT_TRUE(ws->send_text(
            R"({"type":"exec","command":"sh","args":["-c","read line; echo got:$line; echo $QUORVANE_LOCAL_TOKEN$QUORVANE_API_SECRET_MAIL_KEY:$ABC"],"env":{"ABC":"abc","QUORVANE_LOCAL_TOKEN":"leak"}})"));
        ASSERT_TRUE(ws->send_binary("hello\r"));
        std::string output, last_text;
        for (;;) {
            auto message = ws->receive(20s);
            if (!message) break;
            if (message->binary)
                output += message->data;
            else
                last_text = message->data;
        }
        EXPECT_NE(output.find("got:hello"), std::string::npos) << output;
        EXPECT_NE(output.find("\n:abc"), std::string::npos) << output;
        EXPECT_NE(last_text.find("\"code\":0"), std::string::npos) << last_text;
    }
    auto ws = connect("/api/terminal/exec");
    ASSERT_TRUE(ws);
    ASSERT_TRUE(ws->send_text(R"({"type":"exec","command":"sh","args":["-c","echo PID=$$.; exec sleep 1000"]})"));
    std::string seen;
    auto match = read_until(*ws, seen, std::regex("PID=(\\d+)\\."));
    ASSERT_TRUE(match) << seen;
    const pid_t child = std::stoi((*match)[1]);
    ws->close();
    EXPECT_TRUE(testing::wait_until([&] { return testing::process_ended(child); }, 10s));
}

// An agent's command runs in a terminal, where git, man and the like hand long output to a pager
// and git asks for a merge's message in an editor or for a password at the terminal, each waiting
// for keys nobody types: the command ends with its output instead, unless the agent named a pager
// of its own.
TEST_F(TerminalSockets, AnExecEndsInsteadOfWaitingForKeysNobodyTypes) {
    std::string lines;
    for (int i = 1; i <= 100; ++i) lines += "row " + std::to_string(i) + "\n";
    world.dir().write("proj/long.txt", lines);
    // a commit of the long file, and a side branch the open one has moved away from
    ASSERT_EQ(std::system(("cd '" + project.string() +
                           "' && git init -q && git config user.name t && git config user.email t@example.com"
                           " && git add long.txt && git commit -qm one && git checkout -qb side && echo s > side.txt"
                           " && git add side.txt && git commit -qm side && git checkout -q - && echo m > main.txt"
                           " && git add main.txt && git commit -qm main")
                              .c_str()),
              0);
    struct Case {
        std::string name;
        std::string frame;
        int code;              // its exit code
        std::string printed;   // what the command's output holds by its end
        std::string left_out;  // and what it does not (empty: nothing)
    };
    const std::vector<Case> cases = {
        {"git show", R"({"type":"exec","command":"git","args":["show","HEAD~1"],"timeout_ms":8000})", 0, "row 100", ""},
        {"a pager the agent names",
         R"({"type":"exec","command":"git","args":["show","HEAD~1"],"timeout_ms":8000,"env":{"GIT_PAGER":"tail -n 1"}})",
         0, "row 100", "row 99"},
        {"git merge", R"({"type":"exec","command":"git","args":["merge","side"],"timeout_ms":8000})", 0, "Merge made",
         ""},
        // git asks for a name and password at the terminal when no helper knows them (a push over https)
        {"git asking for a password",
         R"({"type":"exec","command":"sh","args":["-c","printf 'protocol=https\\nhost=example.com\\n\\n' | git credential fill"],"timeout_ms":8000})",
         128, "terminal prompts disabled", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto ws = connect("/api/terminal/exec");
        ASSERT_TRUE(ws);
        ASSERT_TRUE(ws->send_text(c.frame));
        std::string output, last_text;
        for (;;) {
            auto message = ws->receive(20s);
            if (!message) break;
            if (message->binary)
                output += message->data;
            else
                last_text = message->data;
        }
        EXPECT_NE(last_text.find("\"code\":" + std::to_string(c.code) + ","), std::string::npos) << last_text;
        EXPECT_NE(output.find(c.printed), std::string::npos) << base::escape_control_chars(output.substr(0, 300));
        if (!c.left_out.empty()) {
            EXPECT_EQ(output.find(c.left_out), std::string::npos) << "the agent's pager ran";
        }
    }
}

// Without an open project (none opened yet, or the last one closed) a terminal
// starts in the home folder, never in the studio's own placeholder folder.
TEST_F(TerminalSockets, WithoutAProjectTheShellStartsAtHome) {
    ASSERT_EQ(post("/api/projects/close", "{}"), 200);
    std::string seen;
    auto ws = connect("/api/terminal/ws?cwd=" + project.string());
    ASSERT_TRUE(ws);
    ASSERT_TRUE(ws->send_binary("echo \"A\"\"T=$(pwd).\"\r"));
    auto closed = read_until(*ws, seen, std::regex("AT=([^\r\n]*)\\."));
    ASSERT_TRUE(closed) << seen;
    EXPECT_EQ((*closed)[1], fs::canonical(world.home()).string()) << "the project was closed";
    ws->close();

    server::e2e::World fresh;
    auto env = fresh.env(kToken);
    env["QUORVANE_TERMINAL_SHELL"] = "/bin/bash";
    server.emplace(fresh.home(), env);
    ws = connect("/api/terminal/ws");
    ASSERT_TRUE(ws);
    seen.clear();
    ASSERT_TRUE(ws->send_binary("echo \"A\"\"T=$(pwd).\"\r"));
    auto none = read_until(*ws, seen, std::regex("AT=([^\r\n]*)\\."));
    ASSERT_TRUE(none) << seen;
    EXPECT_EQ((*none)[1], fs::canonical(fresh.home()).string()) << "no project was ever opened";
}

// An agent's command without an open project (the last one closed, or none
// ever opened) is refused: it never runs in the closed project nor in the
// studio's own placeholder folder.
TEST_F(TerminalSockets, WithoutAProjectAnExecIsRefused) {
    const auto refused_in = [&](const std::string& what, const fs::path& folder) {
        SCOPED_TRACE(what);
        auto ws = connect("/api/terminal/exec");
        ASSERT_TRUE(ws);
        ASSERT_TRUE(ws->send_text(R"({"type":"exec","command":"touch","args":["ran-here"]})"));
        const std::string last_text = last_text_frame(*ws);
        EXPECT_TRUE(ws->closed().has_value());
        EXPECT_EQ(last_text, R"({"message":"no project is open: open a project to run commands","type":"error"})");
        EXPECT_FALSE(fs::exists(folder / "ran-here")) << folder;
        EXPECT_FALSE(fs::exists(fs::path(world.home()) / ".quorvane" / "_empty" / "ran-here"));
    };
    ASSERT_EQ(post("/api/projects/close", "{}"), 200);
    refused_in("the project was closed", project);

    server::e2e::World fresh;
    server.emplace(fresh.home(), fresh.env(kToken));
    refused_in("no project was ever opened", fs::path(fresh.home()) / ".quorvane" / "_empty");
}

// An agent's command of a conversation kept in a registered project other than
// the open one runs in that project (its `cwd` inside it), also once no project
// is open; a folder no project is registered at is refused, and the open
// project never stands in for it.
TEST_F(TerminalSockets, AnExecRunsInTheRegisteredProjectItNames) {
    world.dir().write("loose/keep.txt", "x\n");
    const fs::path loose = fs::canonical(world.home()) / "loose";
    const fs::path other = open_other();

    struct Case {
        std::string name;
        std::string query;
        std::string cwd;
        std::string ran_in;   // the folder the command ran in, or empty
        std::string refusal;  // else the error frame, a regular expression
    };
    const std::string named = "?project=" + project.string();
    const std::vector<Case> cases = {
        {"named", named, "", project.string(), ""},
        {"named, a folder in it", named, "sub", (project / "sub").string(), ""},
        {"named, a folder of the open one", named, other.string(), "",
         R"(^\{"message":"cwd escapes workspace root: .*","type":"error"\}$)"},
        {"none named", "", "", other.string(), ""},
        {"not registered", "?project=" + loose.string(), "", "",
         R"(^\{"message":"project \\")" + loose.string() + R"(\\" is not registered","type":"error"\}$)"},
        {"closed", "close", "", project.string(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.query == "close") {
            ASSERT_EQ(post("/api/projects/close", "{}"), 200);
        }
        auto ws = connect("/api/terminal/exec" + (c.query == "close" ? named : c.query));
        ASSERT_TRUE(ws);
        nlohmann::json frame{{"type", "exec"}, {"command", "sh"}, {"args", {"-c", "echo \"AT=$(pwd).\""}}};
        if (!c.cwd.empty()) frame["cwd"] = c.cwd;
        ASSERT_TRUE(ws->send_text(frame.dump()));
        std::string output, last_text;
        for (;;) {
            auto message = ws->receive(20s);
            if (!message) break;
            (message->binary ? output : last_text) += message->data;
        }
        if (c.refusal.empty()) {
            EXPECT_NE(output.find("AT=" + c.ran_in + "."), std::string::npos) << output;
            EXPECT_NE(last_text.find("\"code\":0"), std::string::npos) << last_text;
        } else {
            EXPECT_EQ(output, "");
            EXPECT_TRUE(std::regex_search(last_text, std::regex(c.refusal))) << last_text;
        }
    }
}

// A shell that cannot start closes the socket with the reason, so the page can
// say why instead of a bare "disconnected".
TEST_F(TerminalSockets, AShellThatCannotStartClosesWithTheReason) {
    auto env = world.env(kToken);
    env["QUORVANE_TERMINAL_SHELL"] = "/no/such/shell";
    server.emplace(world.home(), env);
    auto ws = connect("/api/terminal/ws");
    ASSERT_TRUE(ws);
    while (ws->is_open()) (void)ws->receive(20s);
    ASSERT_TRUE(ws->closed());
    EXPECT_EQ(ws->closed()->code, 1011);
    EXPECT_TRUE(std::regex_search(ws->closed()->reason, std::regex("^spawn shell failed: .*/no/such/shell")))
        << ws->closed()->reason;
}

// A $SHELL that names no program we may start (uninstalled, a typo, a file without its execute
// bit, a folder) still gives a terminal: bash, as when $SHELL is unset, named in SHELL too, and
// the terminal says once which shell stands in for which. A working $SHELL runs as it is.
TEST_F(TerminalSockets, AShellSetToNoProgramStartsBashAndSaysSo) {
    world.dir().write("not-a-program", "#!/bin/sh\n");
    const std::string not_executable = (fs::canonical(world.home()) / "not-a-program").string();
    struct Case {
        std::string shell;
        std::string runs;  // $0 and $SHELL in the terminal
        bool told;
    };
    const std::vector<Case> cases = {
        {"/no/such/shell", "/bin/bash", true}, {"fsh-typo", "/bin/bash", true},
        {not_executable, "/bin/bash", true},   {fs::canonical(world.home()).string(), "/bin/bash", true},
        {"/bin/sh", "/bin/sh", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shell);
        auto env = world.env(kToken);
        env["QUORVANE_TERMINAL_SHELL"] = std::nullopt;
        env["SHELL"] = c.shell;
        server.emplace(world.home(), env);
        auto ws = connect("/api/terminal/ws");
        ASSERT_TRUE(ws);
        ASSERT_TRUE(ws->send_binary("echo \"R\"\"UN=$0 SH=$SHELL.\"\r"));
        std::string seen;
        auto ran = read_until(*ws, seen, std::regex("RUN=(\\S+) SH=(\\S+)\\."));
        ASSERT_TRUE(ran) << seen << (ws->closed() ? " closed: " + ws->closed()->reason : "");
        EXPECT_EQ((*ran)[1].str(), c.runs);
        EXPECT_EQ((*ran)[2].str(), c.runs);
        const std::string note = "[$SHELL is " + c.shell +
                                 ", which is not an installed program this user may run: started /bin/bash instead]";
        const auto at = seen.find(note);
        if (c.told) {
            EXPECT_EQ(seen.find("\x1b[33m" + note), 0u) << seen;
            EXPECT_EQ(seen.find(note, at + 1), std::string::npos) << "told once: " << seen;
        } else {
            EXPECT_EQ(seen.find("$SHELL is"), std::string::npos) << seen;
        }
        ws->close();
    }
}

// The page sends UTF-8: a backspace in a line being read by the terminal
// itself takes back a whole character, never one byte of it.
TEST_F(TerminalSockets, ABackspaceInALineTakesBackAWholeCharacter) {
    const std::string reader = "echo RE\"\"ADY; read x; printf %s \"$x\" | od -An -tx1; echo EN\"\"D";
    // each reads a line and prints it in hex after READY
    const std::vector<SocketStartCase> cases = {
        {"terminal", "/api/terminal/ws", reader + "\r", false},
        {"exec", "/api/terminal/exec",
         nlohmann::json{{"type", "exec"}, {"command", "sh"}, {"args", {"-c", reader}}}.dump(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto ws = start(c);
        ASSERT_TRUE(ws);
        std::string seen;
        ASSERT_TRUE(read_until(*ws, seen, std::regex("READY\r?\n"))) << seen;
        for (const std::string key : {"\xc3\xa9", "\x7f", "a", "\r"}) ASSERT_TRUE(ws->send_binary(key));
        auto line = read_until(*ws, seen, std::regex("\n([ 0-9a-f]*)\r?\nEND"));
        ASSERT_TRUE(line) << seen;
        EXPECT_EQ((*line)[1].str(), " 61") << "what `read` got, in hex";
        ws->close();
    }
}

// Input that the program never reads fills the terminal and the server's
// queues (a big paste into a running `sleep`); closing the socket must still
// end the program at once.
TEST_F(TerminalSockets, ClosingEndsAProgramThatLeftAPasteUnread) {
    // each prints "PID=<pid>." and reads nothing
    const std::vector<SocketStartCase> cases = {
        {"terminal", "/api/terminal/ws", "stty -echo; echo \"PID=$$.\"; exec sleep 1000\r", false},
        {"exec", "/api/terminal/exec",
         R"({"type":"exec","command":"sh","args":["-c","echo PID=$$.; exec sleep 1000"]})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto ws = start(c);
        ASSERT_TRUE(ws);
        std::string seen;
        auto match = read_until(*ws, seen, std::regex("PID=(\\d+)\\."));
        ASSERT_TRUE(match) << seen;
        const std::optional<pid_t> program = std::stoi((*match)[1]);
        testing::KillGroupAtEnd cleanup(program);
        std::string lines;
        while (lines.size() < 60000) lines += std::string(79, 'a') + "\n";
        for (int i = 0; i < 120; ++i) ASSERT_TRUE(ws->send_binary(lines));  // about 7 MiB
        ws->close();
        EXPECT_TRUE(testing::wait_until([&] { return testing::process_ended(*program); }, 10s))
            << "the program outlived its socket";
    }
}

// A kill sent behind input the program does not read is heard at once: the command ends killed,
// not when its time is up.
TEST_F(TerminalSockets, AKillSentBehindAnUnreadPasteEndsTheExec) {
    auto ws = connect("/api/terminal/exec");
    ASSERT_TRUE(ws);
    ASSERT_TRUE(ws->send_text(
        R"({"type":"exec","command":"sh","args":["-c","echo PID=$$.; exec sleep 1000"],"timeout_ms":600000})"));
    std::string seen;
    auto match = read_until(*ws, seen, std::regex("PID=(\\d+)\\."));
    ASSERT_TRUE(match) << seen;
    const pid_t program = std::stoi((*match)[1]);
    testing::KillGroupAtEnd cleanup(program);
    std::string lines;
    while (lines.size() < 60000) lines += std::string(79, 'a') + "\n";
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(ws->send_binary(lines));  // about 6 MB, under the socket's hold
    ASSERT_TRUE(ws->send_text(R"({"type":"kill"})"));
    std::string end;
    EXPECT_TRUE(testing::wait_until(
        [&] {
            for (auto message = ws->receive(200ms); message; message = ws->receive(50ms))
                if (!message->binary) end = message->data;
            return !end.empty();
        },
        20s));
    EXPECT_NE(end.find("\"killed\":true"), std::string::npos) << end;
    EXPECT_TRUE(testing::process_ended(program));
}

struct IdleCase {
    std::string name;
    std::string path;
    std::vector<std::string> frames;  // text frames first, then the keys
};

// While the program in a terminal or an exec run waits (here on a sleep that
// prints nothing), the threads the server started for it sleep too: the end of
// the program, a kill and a time-out are awaited, not polled for.
TEST_F(TerminalSockets, AWaitingProgramWakesNoThreadOfItsSession) {
    const std::string script = "echo ID\"\"LE; sleep 3; : > idle.done; exec sleep 1000";
    const std::vector<IdleCase> cases = {
        {"terminal", "/api/terminal/ws", {"stty -echo; " + script + "\r"}},
        {"exec",
         "/api/terminal/exec",
         {nlohmann::json{{"type", "exec"}, {"command", "sh"}, {"args", {"-c", script}}}.dump()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(project / "idle.done");
        const auto before = server->thread_sleeps();
        auto ws = connect(c.path);
        ASSERT_TRUE(ws);
        for (const auto& frame : c.frames)
            ASSERT_TRUE(c.path.ends_with("/exec") ? ws->send_text(frame) : ws->send_binary(frame));
        std::string seen;
        ASSERT_TRUE(read_until(*ws, seen, std::regex("IDLE\r?\n"))) << seen;
        // the session's threads: those that came with it and carry its name (the
        // index build the open began may start threads of its own meanwhile)
        const std::string own = c.path.ends_with("/exec") ? "exec-" : "term-";
        const auto name_of = [&](pid_t tid) {
            std::ifstream in("/proc/" + std::to_string(server->pid()) + "/task/" + std::to_string(tid) + "/comm");
            std::string name;
            std::getline(in, name);
            return name;
        };
        std::map<pid_t, long> start;
        for (const auto& [tid, sleeps] : server->thread_sleeps())
            if (!before.contains(tid) && name_of(tid).starts_with(own)) start[tid] = sleeps;
        ASSERT_FALSE(start.empty());
        ASSERT_TRUE(testing::wait_until([&] { return fs::exists(project / "idle.done"); }, 20s));
        const auto end = server->thread_sleeps();
        long woken = 0;
        for (const auto& [tid, sleeps] : start)
            if (end.contains(tid)) woken += end.at(tid) - sleeps;
        // a pump may finish the batch that carried IDLE after the first count, and
        // a busy machine adds a wait on a lock or two; a look every 200 ms is 15
        EXPECT_LE(woken, 7) << start.size() << " threads of the session woke " << woken << " times in 3 s";
        ws->close();
    }
}

TEST_F(TerminalSockets, TheClientsCloseEndsTheShellAndTheConnectionThoughTheClientKeepsItsSocket) {
    auto raw = testing::RawConnection::open(server->port());
    ASSERT_TRUE(raw);
    ASSERT_TRUE(
        raw->send("GET /api/terminal/ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                  "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                  "Sec-WebSocket-Version: 13\r\nx-quorvane-token: " +
                  kToken + "\r\n\r\n"));
    ASSERT_TRUE(raw->read_until("\r\n\r\n", 20000ms)) << raw->received();
    ASSERT_TRUE(raw->received().starts_with("HTTP/1.1 101")) << raw->received();
    const std::size_t head_end = raw->received().find("\r\n\r\n") + 4;
    ASSERT_TRUE(raw->send(client_frame(0x2, "sleep 1000 & echo \"PID=$$.\"\r")));
    std::smatch match;
    const std::regex pid("PID=(\\d+)\\.");
    std::string output;
    ASSERT_TRUE(testing::wait_until(
        [&] {
            (void)raw->wait_closed(50ms);  // reads what came meanwhile
            output = server_frames(std::string_view(raw->received()).substr(head_end)).first;
            return std::regex_search(output, match, pid);
        },
        20000ms))
        << output;
    const pid_t shell = std::stoi(match[1]);
    ASSERT_TRUE(testing::wait_until([&] { return session_members(shell).size() >= 2; }, 20000ms));

    ASSERT_TRUE(raw->send(client_frame(0x8, std::string("\x03\xe8", 2))));
    // The socket stays open on this side: the Close alone ends everything.
    EXPECT_TRUE(testing::wait_until([&] { return session_members(shell).empty(); }, 2000ms))
        << session_members(shell).size() << " processes of the shell's session are left";
    EXPECT_TRUE(raw->wait_closed(2000ms)) << "the server ends the connection";
    const auto opcodes = server_frames(std::string_view(raw->received()).substr(head_end)).second;
    ASSERT_FALSE(opcodes.empty());
    EXPECT_EQ(opcodes.back(), 0x8) << "the server answers the Close";
}

// A terminal socket opened by hand, so that the test owns the connection's
// end; the server's output read so far is kept by the connection.
std::optional<testing::RawConnection> open_raw_terminal(std::uint16_t port, std::size_t& head_end,
                                                        std::string_view path = "/api/terminal/ws") {
    auto raw = testing::RawConnection::open(port);
    if (!raw) return std::nullopt;
    if (!raw->send("GET " + std::string(path) +
                   " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                   "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                   "Sec-WebSocket-Version: 13\r\nx-quorvane-token: " +
                   kToken + "\r\n\r\n") ||
        !raw->read_until("\r\n\r\n", 20000ms) || !raw->received().starts_with("HTTP/1.1 101"))
        return std::nullopt;
    head_end = raw->received().find("\r\n\r\n") + 4;
    return raw;
}

// Waits until the server's output on `raw` matches `pattern`.
std::optional<std::smatch> raw_output_until(testing::RawConnection& raw, std::size_t head_end,
                                            const std::regex& pattern, std::string& output) {
    std::smatch match;
    if (!testing::wait_until(
            [&] {
                (void)raw.wait_closed(50ms);  // reads what came meanwhile
                output = server_frames(std::string_view(raw.received()).substr(head_end)).first;
                return std::regex_search(output, match, pattern);
            },
            20000ms))
        return std::nullopt;
    return match;
}

// Input that the program in the terminal does not read (a paste into a
// program waiting on something else) is not gathered by the server: past a
// bound it waits in the connection, the server's memory stays put and other
// terminals keep answering; then the program reads every byte in order, or
// the connection's end ends the program.
TEST_F(TerminalSockets, InputTheProgramDoesNotReadWaitsInTheConnectionNotInTheServer) {
    constexpr std::size_t kChunk = 64 * 1024;
    constexpr std::size_t kTotal = 64 * 1024 * 1024;
    const std::string input = paste_text(kTotal);
    const std::string sum = base::sha256_hex(input);

    enum class End { ProgramReads, ConnectionReset };
    for (const End end : {End::ProgramReads, End::ConnectionReset}) {
        SCOPED_TRACE(end == End::ProgramReads ? "the program reads at last" : "the connection is reset");
        fs::remove(project / "gate");
        std::size_t head_end = 0;
        auto raw = open_raw_terminal(server->port(), head_end);
        ASSERT_TRUE(raw);
        // raw: every byte goes to the program as it is; it reads nothing until the gate opens
        ASSERT_TRUE(raw->send(client_frame(
            0x2, "stty raw -echo; mkfifo gate; echo \"PID=$$.\"; cat gate; printf 'SUM=%s.\\n' \"$(head -c " +
                     std::to_string(kTotal) + " | sha256sum | cut -c1-64)\"\r")));
        std::string output;
        auto match = raw_output_until(*raw, head_end, std::regex("PID=(\\d+)\\."), output);
        ASSERT_TRUE(match) << output;
        const pid_t shell = std::stoi((*match)[1]);
        testing::KillGroupAtEnd cleanup(shell);
        ASSERT_TRUE(testing::wait_until([&] { return fs::exists(project / "gate"); }, 20s));
        const long before = server->status_number("VmRSS");
        // the peak from here on: what the server ever held of the paste, however fast it read
        std::ofstream(std::filesystem::path("/proc") / std::to_string(server->pid()) / "clear_refs") << "5";

        // a paste still under way is cut off, whatever stopped the test
        BackgroundPaste paste(*raw, input, kChunk);

        // The server stops reading: the rest waits unread in the connection.
        ASSERT_TRUE(testing::wait_until(
            [&] { return server->bytes_waiting_unread() >= 1024 * 1024 || paste.sent() == kTotal; }, 60s));
        const auto held = [&] {
            EXPECT_LT(paste.sent(), kTotal) << "the server took all the input the program did not read";
            const long grown = server->status_number("VmRSS") - before;
            EXPECT_LT(grown, 32 * 1024) << "the server's memory grew by " << grown << " KiB";
        };
        held();
        // Meanwhile another terminal answers.
        {
            auto other = connect("/api/terminal/ws");
            ASSERT_TRUE(other);
            ASSERT_TRUE(other->send_binary("echo OT\"\"HER\r"));
            std::string seen;
            EXPECT_TRUE(read_until(*other, seen, std::regex("OTHER\r?\n"))) << seen;
        }
        held();

        if (end == End::ProgramReads) {
            {
                std::ofstream(project / "gate") << "go\n";  // the program reads its input from now on
            }
            match = raw_output_until(*raw, head_end, std::regex("SUM=([0-9a-f]{64})\\."), output);
            ASSERT_TRUE(match) << output.substr(output.size() - std::min<std::size_t>(output.size(), 400));
            EXPECT_EQ((*match)[1], sum) << "the input reached the program changed";
            EXPECT_EQ(paste.sent(), kTotal);
            const long peak = server->status_number("VmHWM") - before;
            EXPECT_LT(peak, 32 * 1024) << "the server held up to " << peak << " KiB more while the paste went through";
        } else {
            // A reset: the connection ends at once, whatever waits in it.
            const ::linger reset{1, 0};
            ::setsockopt(raw->fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            ::shutdown(raw->fd(), SHUT_RDWR);
            paste.join();
            raw.reset();
            EXPECT_TRUE(testing::wait_until([&] { return session_members(shell).empty(); }, 10s))
                << "the program outlived its connection";
        }
    }
}

// A program that fills its terminal and ends at once, read by a client that
// comes late (a slow link, a busy page): every byte it printed reaches the
// client, also what still lay in the terminal when it ended, however long the
// client takes to read it.
TEST_F(TerminalSockets, ALateReaderGetsAllAProgramPrintedBeforeItsEnd) {
    // Prints until its terminal takes no more (the server's buffers all full, as nothing is read),
    // notes how much went, and ends.
    world.dir().write("proj/flood.py", R"(import os, select
os.write(1, b"BEGIN.")
os.set_blocking(1, False)
chunk = b"x" * 4096
written = 0
while True:
    try:
        written += os.write(1, chunk)
    except BlockingIOError:
        if not select.select([], [1], [], 1.0)[1]:
            break
with open("written.tmp", "w") as out:
    out.write(str(written))
os.rename("written.tmp", "written")
)");
    const std::vector<SocketStartCase> cases = {
        {"terminal", "/api/terminal/ws", "stty -echo; exec python3 flood.py\r", false},
        {"exec", "/api/terminal/exec", R"({"type":"exec","command":"python3","args":["flood.py"]})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(project / "written");
        std::size_t head_end = 0;
        auto raw = open_raw_terminal(server->port(), head_end, c.path);
        ASSERT_TRUE(raw);
        ASSERT_TRUE(raw->send(client_frame(c.start_is_text ? 0x1 : 0x2, c.start)));
        ASSERT_TRUE(testing::wait_until([&] { return fs::exists(project / "written"); }, 30s));
        std::size_t written = 0;
        std::ifstream(project / "written") >> written;
        ASSERT_GT(written, 0u);
        // the client's own delay, longer than the server waits for a program's last output
        std::this_thread::sleep_for(2s);
        // up to the server's close frame (the client answers none, so the connection stays up a while)
        std::string output;
        ASSERT_TRUE(testing::wait_until(
            [&] {
                (void)raw->wait_closed(50ms);  // reads what came meanwhile
                auto [payload, opcodes] = server_frames(std::string_view(raw->received()).substr(head_end));
                output = std::move(payload);
                return std::ranges::find(opcodes, 0x8) != opcodes.end();
            },
            30s));
        const auto begin = output.find("BEGIN.");
        ASSERT_NE(begin, std::string::npos) << output.substr(0, 400);
        const std::string_view printed = std::string_view(output).substr(begin + 6);
        const std::size_t arrived = std::min(printed.find_first_not_of('x'), printed.size());
        EXPECT_EQ(arrived, written) << "of what the program printed, " << written - std::min(arrived, written)
                                    << " bytes never arrived";
    }
}

// The page pauses the output while it draws and resumes once it has caught up; its resume comes
// behind what it typed. A big paste into a program that prints what it reads (cat) fills the
// terminal while the output is paused: the program then waits to print, reads no more, and the
// paste waits in the connection ahead of the resume. The session must not wait on both: the
// program goes on, and the whole paste comes back in order.
TEST_F(TerminalSockets, APasteEchoedWhileThePageHasPausedTheOutputGoesThrough) {
    constexpr std::size_t kChunk = 64 * 1024;
    constexpr std::size_t kTotal = 16 * 1024 * 1024;
    const std::string input = paste_text(kTotal);
    std::size_t head_end = 0;
    auto raw = open_raw_terminal(server->port(), head_end);
    ASSERT_TRUE(raw);
    // raw: every byte reaches cat as it is and comes back as it is
    ASSERT_TRUE(raw->send(client_frame(0x2, "stty raw -echo; echo \"PID=$$.\"; exec cat\r")));
    std::string output;
    auto match = raw_output_until(*raw, head_end, std::regex("PID=(\\d+)\\.\r?\n"), output);
    ASSERT_TRUE(match) << output;
    testing::KillGroupAtEnd cleanup(std::stoi((*match)[1]));
    const std::size_t echoed_from = raw->received().size();
    ASSERT_TRUE(raw->send(client_frame(0x1, R"({"type":"pause"})")));
    // the paste, then the resume behind it, as the page sends them
    std::thread typist([&] {
        for (std::size_t at = 0; at < input.size(); at += kChunk)
            if (!raw->send(client_frame(0x2, std::string_view(input).substr(at, kChunk)))) return;
        (void)raw->send(client_frame(0x1, R"({"type":"resume"})"));
    });
    // (frames add a few bytes each: once this much has come, the whole paste may be there)
    const bool back = testing::wait_until(
        [&] {
            (void)raw->wait_closed(50ms);  // reads what came meanwhile
            return raw->received().size() >= echoed_from + kTotal;
        },
        60s);
    if (!back) ::shutdown(raw->fd(), SHUT_RDWR);  // frees the typist
    typist.join();
    ASSERT_TRUE(back) << "of the paste, " << raw->received().size() - echoed_from
                      << " bytes came back before the terminal stood still";
    ASSERT_TRUE(testing::wait_until(
        [&] {
            (void)raw->wait_closed(50ms);
            output = server_frames(std::string_view(raw->received()).substr(echoed_from)).first;
            return output.size() >= kTotal;
        },
        20s));
    EXPECT_EQ(base::sha256_hex(output.substr(0, kTotal)), base::sha256_hex(input)) << "the paste came back changed";
}

// A job that left the shell's session (setsid) and keeps printing into the terminal does not hold
// the socket open once the shell has gone: what the terminal holds is read out, no more.
TEST_F(TerminalSockets, AnEscapedJobThatKeepsPrintingDoesNotHoldTheEndBack) {
    auto ws = connect("/api/terminal/ws");
    ASSERT_TRUE(ws);
    ASSERT_TRUE(ws->send_binary("setsid sh -c 'echo \"JOB=$$.\"; while :; do echo flood; done' & sleep 0.2; exit\r"));
    std::string seen;
    auto job = read_until(*ws, seen, std::regex("JOB=(\\d+)\\."));
    ASSERT_TRUE(job) << seen.substr(0, 400);
    testing::KillGroupAtEnd cleanup(std::stoi((*job)[1]));
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (ws->is_open() && std::chrono::steady_clock::now() < deadline) (void)ws->receive(1s);
    ASSERT_TRUE(ws->closed()) << "the socket is still open";
    EXPECT_EQ(ws->closed()->reason, "shell exited");
}

// A zsh terminal loads the user's own start-up files around the git reports, and those files see
// their own folder: the one their .zshenv moved ZDOTDIR to (a configuration kept under ~/.config),
// or none when it lives in the home folder, never the folder the server writes its hooks in.
TEST_F(TerminalSockets, AZshTerminalLoadsTheUsersOwnConfigurationWhereverItLives) {
    if (::access("/usr/bin/zsh", X_OK) != 0) GTEST_SKIP() << "no zsh here";
    const fs::path home = fs::canonical(world.home());
    auto env = world.env(kToken);
    env["QUORVANE_TERMINAL_SHELL"] = "/usr/bin/zsh";
    env.erase("ZDOTDIR");
    env.erase("QUORVANE_REAL_ZDOTDIR");
    server.reset();
    server.emplace(world.home(), env);
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> files;  // under the home folder
        std::string seen;                                        // what the user's .zshrc finds in ZDOTDIR
    };
    const std::string rc = "PS1='%% '\necho \"RC-LOADED:${ZDOTDIR-none}:\"\n";
    const std::vector<Case> cases = {
        {"moved by .zshenv",
         {{".zshenv", "export ZDOTDIR=\"$HOME/.config/zsh\"\n"}, {".config/zsh/.zshrc", rc}},
         (home / ".config/zsh").string()},
        {"kept by .zshenv when set",
         {{".zshenv", "export ZDOTDIR=\"${ZDOTDIR:-$HOME/.config/zsh}\"\n"}, {".config/zsh/.zshrc", rc}},
         (home / ".config/zsh").string()},
        {"in the home folder", {{".zshrc", rc}}, "none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* old : {".zshenv", ".zshrc", ".config/zsh/.zshrc"}) fs::remove(home / old);
        for (const auto& [name, text] : c.files) world.dir().write(name, text);
        auto ws = connect("/api/terminal/ws");
        ASSERT_TRUE(ws);
        std::string seen;
        auto loaded = read_until(*ws, seen, std::regex("RC-LOADED:([^:\r\n]*):"));
        ASSERT_TRUE(loaded) << base::escape_control_chars(seen);
        EXPECT_EQ((*loaded)[1], c.seen);
        // the git reports still follow the user's own configuration
        ASSERT_TRUE(ws->send_binary("git --version\r"));
        EXPECT_TRUE(read_until(*ws, seen, std::regex("\x1b\\]6970;git;--version;0\x07")))
            << base::escape_control_chars(seen);
        ws->close();
    }
}

}  // namespace
}  // namespace quorvane::e2e
