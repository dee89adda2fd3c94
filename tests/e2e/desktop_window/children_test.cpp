// The window closing ends what its server started, however deep: a job a
// terminal of the real quorvane_server left running in the background is
// not in any group the desktop signals, and before it outlived the studio
// (a dev server keeping its port). The same when the terminal the studio was
// started from goes away (SIGHUP): before, that signal ended the desktop on
// the spot, so the page never saved and the background job stayed. A crash
// leaves nothing either: the desktop killed outright, or the server killed
// under an open window that is closed afterwards, even for a job that
// ignores hang-ups (nohup).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <regex>

#include <nlohmann/json.hpp>

#include "desktop_support.hpp"
#include "quorvane/net/client.hpp"
#include "quorvane/net/websocket_client.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "quorvane/testing/wait_until.hpp"

namespace qv_desktop_e2e {
namespace {

namespace stdfs = std::filesystem;
using quorvane::testing::TempDir;
using quorvane::testing::wait_until;
using namespace std::chrono_literals;

bool alive(pid_t pid) { return !quorvane::testing::process_ended(pid); }

struct Ending {
    const char* name;
    int signal;
    bool server_crashed = false;     // the server is killed first, and the window is closed after
    const char* job = "sleep 1000";  // what the terminal leaves in the background
};

void PrintTo(const Ending& ending, std::ostream* out) { *out << ending.name; }

class DesktopChildren : public ::testing::TestWithParam<Ending> {};

TEST_P(DesktopChildren, ClosingTheWindowEndsWhatTheServersTerminalLeftInTheBackground) {
    const int signal = GetParam().signal;
    XServer x;
    ASSERT_TRUE(x.ok()) << "no Xvfb";
    TempDir dir;
    stdfs::create_directories(dir / "home");
    stdfs::create_directories(dir / "proj");
    const auto program = install_desktop(dir / "app", {});
    // The real server behind a wrapper that tells the test its token and port.
    const auto record = dir / "server-started.txt";
    {
        std::ofstream wrapper(dir / "app" / "quorvane_server");
        wrapper << "#!/bin/sh\necho \"$QUORVANE_LOCAL_TOKEN $*\" > '" << record.string() << "'\nexec '" << QV_SERVER_BIN
                << "' \"$@\"\n";
    }
    ::chmod((dir / "app" / "quorvane_server").c_str(), 0755);
    Desktop desktop(program, x,
                    {{"HOME", (dir / "home").string()},
                     {"QUORVANE_DESKTOP_DEV", std::nullopt},
                     {"QUORVANE_API_URL", "http://127.0.0.1:9/api/"},
                     {"QUORVANE_TERMINAL_SHELL", "/bin/bash"},
                     {"QUORVANE_SDK_RUNNER", std::nullopt}});
    ASSERT_TRUE(desktop.started());

    std::string token;
    int port = 0;
    ASSERT_TRUE(wait_until(
        [&] {
            std::ifstream in(record);
            std::string word;
            if (!(in >> token)) return false;
            while (in >> word)
                if (word == "--port" && (in >> port)) return true;
            return false;
        },
        60s))
        << desktop.stderr_text();
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    quorvane::net::HttpClient http;
    auto open = quorvane::net::ClientRequest::json("POST", base + "/api/projects/open",
                                                   nlohmann::json{{"path", (dir / "proj").string()}});
    open.headers.set("x-quorvane-token", token);
    ASSERT_TRUE(wait_until(
        [&] {
            auto answer = http.send(open);
            return answer && answer->status == 200;
        },
        60s))
        << desktop.stderr_text();

    quorvane::net::WebSocketClientOptions options;
    options.headers.set("x-quorvane-token", token);
    auto ws =
        quorvane::net::WebSocketClient::connect("ws://127.0.0.1:" + std::to_string(port) + "/api/terminal/ws", options);
    ASSERT_TRUE(ws) << ws.error().message;
    ASSERT_TRUE((*ws)->send_binary(std::string(GetParam().job) + " & echo \"JOB=$!.\"\r"));
    std::string seen;
    std::smatch job;
    const std::regex pattern("JOB=(\\d+)\\.");
    ASSERT_TRUE(wait_until(
        [&] {
            if (auto message = (*ws)->receive(200ms); message && message->binary) seen += message->data;
            return std::regex_search(seen, job, pattern);
        },
        30s))
        << seen;
    const pid_t background = std::stoi(job[1]);
    ASSERT_TRUE(alive(background));
    ASSERT_TRUE(wait_until([&] { return !studio_windows(x).empty(); }, 120s)) << desktop.stderr_text();

    if (GetParam().server_crashed) {
        std::vector<pid_t> servers;
        for (pid_t child : child_processes(desktop.pid()))
            if (process_name(child) == "quorvane_server") servers.push_back(child);
        ASSERT_EQ(servers.size(), 1u);
        ASSERT_EQ(::kill(servers.front(), SIGKILL), 0);
        ASSERT_TRUE(wait_until([&] { return !alive(servers.front()); }, 30s));
    }
    ASSERT_TRUE(desktop.child().signal(signal));
    auto status = desktop.child().wait_for(60s);
    ASSERT_TRUE(status) << "still running 60 s after " << GetParam().name;
    if (signal == SIGKILL)
        EXPECT_EQ(status->signal, SIGKILL) << desktop.stderr_text();
    else
        EXPECT_EQ(status->code, 0) << "signal " << status->signal.value_or(0) << "; " << desktop.stderr_text();
    const bool ended = wait_until([&] { return !alive(background); }, 20s);
    if (!ended) ::kill(background, SIGKILL);  // nothing of the test outlives it
    EXPECT_TRUE(ended) << "the terminal's background job outlived the desktop";
}

INSTANTIATE_TEST_SUITE_P(
    Endings, DesktopChildren,
    ::testing::Values(Ending{"SIGTERM", SIGTERM}, Ending{"SIGHUP", SIGHUP}, Ending{"SIGKILL", SIGKILL},
                      Ending{"ServerCrashedThenSIGTERM", SIGTERM, true},
                      Ending{"NohupJobServerCrashedThenSIGTERM", SIGTERM, true, "nohup sleep 1000 >/dev/null 2>&1"},
                      Ending{"NohupJobSIGKILL", SIGKILL, false, "nohup sleep 1000 >/dev/null 2>&1"}),
    [](const ::testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv_desktop_e2e
