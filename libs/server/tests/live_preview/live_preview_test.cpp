// The live preview registry with a stand-in program in place of Python.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <future>
#include <string>
#include <vector>
#include <thread>

#include "quorvane/server/live_preview/live_server.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "quorvane/testing/wait_until.hpp"

namespace quorvane::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Holds a port by listening on it.
class HeldPort {
public:
    explicit HeldPort(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        held_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 && ::listen(fd_, 1) == 0;
    }
    ~HeldPort() { ::close(fd_); }
    bool held() const { return held_; }

private:
    int fd_ = -1;
    bool held_ = false;
};

class LivePreviewTest : public ::testing::Test {
protected:
    quorvane::testing::TempDir dir;
    fs::path root;
    fs::path record;
    LiveServerRegistry registry;
    LivePreviewOptions options;

    void SetUp() override {
        root = fs::canonical(dir.path()) / "proj";
        record = dir.path() / "record";
        dir.write("proj/site/index.html", "<p>hi</p>");
        dir.write("proj/plain", "no extension");
        // Records its arguments and environment, then waits to be ended.
        const fs::path script = dir.write("fake-server", "#!/bin/sh\necho \"$@\" > \"" + record.string() +
                                                             "\"\nenv >> \"" + record.string() + "\"\nexec sleep 60\n");
        ::chmod(script.c_str(), 0755);
        options.program = {script.string()};
        // The stand-in never listens: a start does not wait for it.
        options.bind_wait = 0ms;
        // Three ports per process, below the ephemeral range, away from real previews
        // (the test process has a private network when it may; see the server's tests).
        options.first_port = static_cast<std::uint16_t>(20000 + (::getpid() % 1200) * 10);
        options.last_port = static_cast<std::uint16_t>(options.first_port + 2);
    }

    std::string recorded() {
        std::string text;
        quorvane::testing::wait_until(
            [&] {
                text = quorvane::testing::read_file(record);
                return text.find("PATH=") != std::string::npos;
            },
            5s);
        return text;
    }
};

TEST(LivePreviewPaths, FolderAndUrlPath) {
    quorvane::testing::TempDir dir;
    dir.write("site/index.html", "x");
    dir.write("site/LICENSE", "x");
    struct Case {
        fs::path target;
        fs::path folder;
        std::string url_path;
    };
    const Case cases[] = {
        {dir.path() / "site", dir.path() / "site", ""},
        {dir.path() / "site" / "index.html", dir.path() / "site", "/index.html"},
        {dir.path() / "site" / "missing.html", dir.path() / "site", "/missing.html"},
        {dir.path() / "site" / "LICENSE", dir.path() / "site", "/LICENSE"},
        {dir.path() / "site" / "nothing", dir.path() / "site", ""},
        {dir.path() / "site" / "my page.html", dir.path() / "site", "/my%20page.html"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(live_preview_folder(c.target), c.folder) << c.target;
        EXPECT_EQ(live_preview_url_path(c.target), c.url_path) << c.target;
    }
}

TEST_F(LivePreviewTest, StartsTheChildWithoutTheServersSecretsAndStopReapsIt) {
    quorvane::testing::ScopedEnv token("QUORVANE_LOCAL_TOKEN", "secret-token-secret-token-secret-token");
    quorvane::testing::ScopedEnv api("QUORVANE_API_URL", "http://127.0.0.1:9");
    auto started = start_live_preview(registry, root, "site/index.html", options);
    ASSERT_TRUE(started) << started.error().message();
    EXPECT_EQ(started->port, options.first_port);
    EXPECT_EQ(started->url, "http://localhost:" + std::to_string(options.first_port) + "/index.html");

    const std::string text = recorded();
    EXPECT_TRUE(text.starts_with(std::to_string(options.first_port) + " --directory " + (root / "site").string() +
                                 " --bind 127.0.0.1\n"))
        << text;
    EXPECT_EQ(text.find("QUORVANE_LOCAL_TOKEN"), std::string::npos);
    EXPECT_EQ(text.find("QUORVANE_API_URL"), std::string::npos);

    auto child = registry.with([&](auto& children) { return children.at(started->port).child; });
    const pid_t pid = child->pid();
    child.reset();
    stop_live_preview(registry, started->port);
    EXPECT_TRUE(registry.get().empty());
    // Reaped: the id names no process (not even a zombie) any more.
    EXPECT_NE(::kill(pid, 0), 0);
    stop_live_preview(registry, started->port);  // nothing registered: nothing happens
}

TEST_F(LivePreviewTest, ARunningPreviewKeepsItsPortAndAFullRangeIsRefused) {
    auto first = start_live_preview(registry, root, "", options);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(first->url, "http://localhost:" + std::to_string(first->port));
    // The stand-in never binds its port; the registry alone keeps it taken.
    auto second = start_live_preview(registry, root, "site", options);
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(second->port, first->port + 1);

    HeldPort held(static_cast<std::uint16_t>(first->port + 2));
    ASSERT_TRUE(held.held());
    auto refused = start_live_preview(registry, root, "site", options);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "No free port available");
    EXPECT_EQ(refused.error().status(), 500);
    EXPECT_EQ(registry.get().size(), 2u);
}

// Another program takes the first port between the probe and the child's
// bind: the child cannot bind and ends, and the start moves on to the next port.
TEST_F(LivePreviewTest, AChildThatCannotBindMovesToTheNextPort) {
    const fs::path script = dir.write("racing-server", R"(#!/usr/bin/env python3
import os, socket, sys, time
port = int(sys.argv[1])
if port == int(os.environ["QV_TAKEN_PORT"]):
    # Someone else (a process of its own, ended with this child's group) binds
    # the port first and keeps it; this child never holds it and gives up.
    ready_read, ready_write = os.pipe()
    if os.fork() == 0:
        taker = socket.socket()
        taker.bind(("127.0.0.1", port))
        taker.listen()
        os.write(ready_write, b"x")
        time.sleep(60)
        os._exit(0)
    os.read(ready_read, 1)
    sys.exit("[Errno 98] Address already in use")
os.execvp("python3", ["python3", "-m", "http.server"] + sys.argv[1:])
)");
    ::chmod(script.c_str(), 0755);
    options.program = {script.string()};
    options.bind_wait = 10s;
    quorvane::testing::ScopedEnv taken("QV_TAKEN_PORT", std::to_string(options.first_port));

    auto started = start_live_preview(registry, root, "site/index.html", options);
    ASSERT_TRUE(started) << started.error().message();
    EXPECT_EQ(started->port, options.first_port + 1);
    EXPECT_EQ(started->url, "http://localhost:" + std::to_string(options.first_port + 1) + "/index.html");
    // The registered child is the one that listens, and the start waited for it.
    EXPECT_FALSE(HeldPort(static_cast<std::uint16_t>(options.first_port + 1)).held());
    EXPECT_EQ(registry.get().size(), 1u);
    stop_live_preview(registry, started->port);
}

// The first answer of an HTTP GET of `path` on 127.0.0.1:port (with a Host
// header when one is given); empty when no connection is taken.
std::string http_get(std::uint16_t port, const std::string& path, const std::string& host = "") {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
        const std::string request =
            "GET " + path + " HTTP/1.0\r\n" + (host.empty() ? "" : "Host: " + host + "\r\n") + "\r\n";
        if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
            char buffer[4096];
            for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
                answer.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return answer;
}

// A start answers once its child serves: one that binds late is waited for
// (past the 5 s a start once waited), and one that ends first or never serves
// is ended with its whole group and the start fails.
TEST_F(LivePreviewTest, AStartAnswersOnceItsChildServesAndEndsOneThatDoesNot) {
    struct Case {
        std::string name;
        std::string script;  // python3, given the arguments of http.server
        std::chrono::milliseconds bind_wait;
        std::string failure;  // empty: the start succeeds and the page is served at once
    };
    const std::string helper =
        "import os, subprocess, sys, time\n"
        "helper = subprocess.Popen(['sleep', '60'])\n"
        "with open(os.environ['QV_HELPER_PID'], 'w') as f: f.write(str(helper.pid))\n";
    const std::string port = std::to_string(options.first_port);
    const Case cases[] = {
        {"ends", helper + "sys.exit(3)\n", 10s,
         "Failed to start server: the server exited with code 3 before it took connections on port " + port},
        // Long enough for a crowded machine's python to start its helper first.
        {"never", helper + "time.sleep(60)\n", 8s,
         "Failed to start server: the server did not take connections on port " + port + " within 8 s"},
        // Last: the connection it serves leaves its port waiting a while.
        {"late", helper + "time.sleep(6)\nos.execvp('python3', ['python3', '-m', 'http.server'] + sys.argv[1:])\n",
         LivePreviewOptions{}.bind_wait, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path script = dir.write("server-" + c.name, "#!/usr/bin/env python3\n" + c.script);
        ::chmod(script.c_str(), 0755);
        const fs::path helper_pid = dir.path() / ("helper-" + c.name);
        quorvane::testing::ScopedEnv pid_file("QV_HELPER_PID", helper_pid.string());
        options.program = {script.string()};
        options.bind_wait = c.bind_wait;

        auto started = start_live_preview(registry, root, "site/index.html", options);
        ASSERT_TRUE(quorvane::testing::wait_until(
            [&] { return fs::exists(helper_pid) && fs::file_size(helper_pid) > 0; }, 10s));
        const pid_t helper_process = std::stoi(quorvane::testing::read_file(helper_pid));
        if (c.failure.empty()) {
            ASSERT_TRUE(started) << started.error().message();
            EXPECT_EQ(started->port, options.first_port);
            const std::string page = http_get(started->port, "/index.html");
            EXPECT_TRUE(page.starts_with("HTTP/1.0 200")) << page;
            EXPECT_NE(page.find("<p>hi</p>"), std::string::npos) << page;
            stop_live_preview(registry, started->port);
        } else {
            ASSERT_FALSE(started) << "answered " << started->url;
            EXPECT_EQ(started.error().status(), 500);
            EXPECT_EQ(started.error().message(), c.failure);
            EXPECT_TRUE(registry.get().empty());
        }
        // Nothing of the child's group is left, also where the start failed.
        EXPECT_TRUE(
            quorvane::testing::wait_until([&] { return quorvane::testing::process_ended(helper_process); }, 5s));
        if (started) stop_live_preview(registry, started->port);
    }
}

// Python's http.server, which for the folder "slow" first waits for the test
// to open its gate: "<gates>/<port>.waiting" says it waits, "<port>.open" lets it go.
class GatedPreviewTest : public LivePreviewTest {
protected:
    fs::path gates;

    void SetUp() override {
        LivePreviewTest::SetUp();
        gates = dir.path() / "gates";
        fs::create_directories(gates);
        dir.write("proj/slow/index.html", "<p>slow</p>");
        const fs::path script = dir.write("gated-server", R"(#!/usr/bin/env python3
import os, sys, time
port, folder = sys.argv[1], sys.argv[3]
gate = os.path.join(os.environ["QV_GATES"], port)
if os.path.basename(folder) == "slow":
    open(gate + ".waiting", "w").close()
    while not os.path.exists(gate + ".open"):
        time.sleep(0.02)
os.execvp("python3", ["python3", "-m", "http.server"] + sys.argv[1:])
)");
        ::chmod(script.c_str(), 0755);
        options.program = {script.string()};
        options.bind_wait = LivePreviewOptions{}.bind_wait;
        // Ports of their own: a port that served a connection stays taken a while.
        options.first_port = static_cast<std::uint16_t>(options.first_port + 3);
        options.last_port = static_cast<std::uint16_t>(options.first_port + 6);
    }

    std::future<ApiResult<LivePreview>> start_async(std::string path) {
        return std::async(std::launch::async,
                          [this, path] { return start_live_preview(registry, root, path, options); });
    }
    std::vector<std::uint16_t> waiting_ports() {
        std::vector<std::uint16_t> ports;
        for (unsigned p = options.first_port; p <= options.last_port; ++p) {
            if (fs::exists(gates / (std::to_string(p) + ".waiting"))) ports.push_back(static_cast<std::uint16_t>(p));
        }
        return ports;
    }
    void open_gate(std::uint16_t port) { dir.write("gates/" + std::to_string(port) + ".open", ""); }
    void open_all_gates() {
        for (unsigned p = options.first_port; p <= options.last_port; ++p) open_gate(static_cast<std::uint16_t>(p));
    }
};

// A start waiting for its child takes its port but not the registry: a stop
// of another preview answers while it waits, and a stop of the starting
// preview ends its child and makes the start fail.
TEST_F(GatedPreviewTest, StopsAnswerWhileAStartWaitsForItsChild) {
    quorvane::testing::ScopedEnv gate_dir("QV_GATES", gates.string());
    auto running = start_live_preview(registry, root, "site", options);
    ASSERT_TRUE(running) << running.error().message();

    auto slow = start_async("slow/index.html");
    ASSERT_TRUE(quorvane::testing::wait_until([&] { return !waiting_ports().empty(); }, 10s));
    const std::uint16_t slow_port = waiting_ports().front();
    EXPECT_NE(slow_port, running->port);
    auto stop = std::async(std::launch::async, [&] { stop_live_preview(registry, running->port); });
    const bool stop_answered = stop.wait_for(10s) == std::future_status::ready;
    EXPECT_TRUE(stop_answered) << "the stop waited behind the start";
    EXPECT_EQ(slow.wait_for(0s), std::future_status::timeout) << "the start answered before its child served";
    open_gate(slow_port);
    auto served = slow.get();
    stop.wait();
    ASSERT_TRUE(served) << served.error().message();
    EXPECT_EQ(served->port, slow_port);
    EXPECT_NE(http_get(served->port, "/index.html").find("<p>slow</p>"), std::string::npos);
    stop_live_preview(registry, served->port);
    ASSERT_TRUE(registry.get().empty());

    // The starting preview itself stopped: its child ends, the stop answers
    // at once, and the start fails saying so.
    fs::remove(gates / (std::to_string(slow_port) + ".open"));
    fs::remove(gates / (std::to_string(slow_port) + ".waiting"));
    auto stopped = start_async("slow");
    ASSERT_TRUE(quorvane::testing::wait_until([&] { return !waiting_ports().empty(); }, 10s));
    const std::uint16_t port = waiting_ports().front();
    const pid_t pid = registry.with([&](auto& children) { return children.at(port).child->pid(); });
    auto stop_starting = std::async(std::launch::async, [&] { stop_live_preview(registry, port); });
    EXPECT_EQ(stop_starting.wait_for(10s), std::future_status::ready) << "the stop waited behind the start";
    if (stopped.wait_for(10s) != std::future_status::ready) open_all_gates();
    auto failed = stopped.get();
    ASSERT_FALSE(failed) << "answered " << failed->url;
    EXPECT_EQ(failed.error().status(), 500);
    EXPECT_EQ(
        failed.error().message(),
        "Failed to start server: the preview was stopped before it took connections on port " + std::to_string(port));
    EXPECT_NE(::kill(pid, 0), 0) << "the stopped child is left";
    EXPECT_TRUE(registry.get().empty());
}

// The listing a page reads at its load names the previews that serve: not
// one still starting, nor one whose child has ended by itself.
TEST_F(GatedPreviewTest, TheListingNamesThePreviewsThatServe) {
    quorvane::testing::ScopedEnv gate_dir("QV_GATES", gates.string());
    EXPECT_TRUE(running_live_previews(registry).empty());
    auto running = start_live_preview(registry, root, "site", options);
    ASSERT_TRUE(running) << running.error().message();

    auto slow = start_async("slow");
    ASSERT_TRUE(quorvane::testing::wait_until([&] { return !waiting_ports().empty(); }, 10s));
    const std::uint16_t slow_port = waiting_ports().front();
    EXPECT_EQ(running_live_previews(registry), std::vector<std::uint16_t>{running->port})
        << "a starting preview listed";
    open_gate(slow_port);
    auto served = slow.get();
    ASSERT_TRUE(served) << served.error().message();
    EXPECT_EQ(running_live_previews(registry), (std::vector<std::uint16_t>{running->port, served->port}));

    // The first child ends by itself: it stays registered, but is not listed.
    auto child = registry.with([&](auto& children) { return children.at(running->port).child; });
    ASSERT_EQ(::kill(child->pid(), SIGKILL), 0);
    ASSERT_TRUE(quorvane::testing::wait_until([&] { return child->has_exited(); }, 10s));
    child.reset();
    EXPECT_EQ(running_live_previews(registry), std::vector<std::uint16_t>{served->port});
    EXPECT_EQ(live_preview_base_url(served->port), "http://localhost:" + std::to_string(served->port));
    stop_live_preview(registry, running->port);
    stop_live_preview(registry, served->port);
    EXPECT_TRUE(running_live_previews(registry).empty());
}

TEST_F(GatedPreviewTest, TwoStartsAtOnceGetTwoPorts) {
    quorvane::testing::ScopedEnv gate_dir("QV_GATES", gates.string());
    auto first = start_async("slow");
    auto second = start_async("slow/index.html");
    // Both children wait at once, each on a port of its own.
    const bool both = quorvane::testing::wait_until([&] { return waiting_ports().size() == 2; }, 10s);
    open_all_gates();
    EXPECT_TRUE(both) << "one start waited behind the other";
    auto a = first.get();
    auto b = second.get();
    ASSERT_TRUE(a) << a.error().message();
    ASSERT_TRUE(b) << b.error().message();
    EXPECT_NE(a->port, b->port);
    EXPECT_EQ(registry.get().size(), 2u);
    for (const auto port : {a->port, b->port}) {
        EXPECT_NE(http_get(port, "/index.html").find("<p>slow</p>"), std::string::npos) << port;
        stop_live_preview(registry, port);
    }
}

TEST_F(LivePreviewTest, OnlyFoldersInsideTheWorkspaceAreServed) {
    fs::create_directory_symlink(dir.path(), root / "escape");
    for (const std::string& path :
         std::vector<std::string>{"../", root.parent_path().string(), "escape/x.html", "escape"}) {
        auto refused = start_live_preview(registry, root, path, options);
        ASSERT_FALSE(refused) << path;
        EXPECT_EQ(refused.error().status(), 400) << path;
        EXPECT_EQ(refused.error().message(), "Path outside workspace: " + path);
    }
    EXPECT_TRUE(registry.get().empty());
}

TEST_F(LivePreviewTest, AFolderWhosePathIsNotUtf8IsPassedAsItsBytes) {
    const fs::path odd = fs::canonical(dir.path()) / "pr\xff" / "oj";
    fs::create_directories(odd / "site");
    auto started = start_live_preview(registry, odd, "site/page.html", options);
    ASSERT_TRUE(started) << started.error().message();
    const std::string text = recorded();
    EXPECT_TRUE(text.starts_with(std::to_string(started->port) + " --directory " + (odd / "site").native() + " --bind"))
        << text;
    stop_live_preview(registry, started->port);
}

TEST_F(LivePreviewTest, AMissingProgramIsAFailureToStart) {
    options.program = {"/nonexistent/python3"};
    auto failed = start_live_preview(registry, root, "site", options);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message().starts_with("Failed to start server: ")) << failed.error().message();
    EXPECT_TRUE(registry.get().empty());
}

// The preview script given the folder the start checked: it serves that
// folder, and when another has taken its place before the script opens it
// (here a link to a folder outside, put there just before it runs), it ends
// and the start fails, with nothing served.
TEST_F(LivePreviewTest, APreviewThatFindsAnotherFolderThanTheCheckedOneEndsItsStart) {
    const fs::path script =
        fs::path(QV_FIXTURES_DIR) / ".." / ".." / "libs" / "server" / "src" / "live_preview" / "live_preview_server.py";
    ASSERT_TRUE(fs::exists(script)) << script;
    const fs::path away = dir.path() / "away";
    dir.write("away/index.html", "<p>outside</p>");
    const std::string site = (root / "site").string();
    const fs::path swapping =
        dir.write("swapping-preview", "#!/bin/sh\nmv '" + site + "' '" + site + ".real' && ln -s '" + away.string() +
                                          "' '" + site + "' && exec python3 '" + script.string() + "' \"$@\"\n");
    ::chmod(swapping.c_str(), 0755);
    options.bind_wait = LivePreviewOptions{}.bind_wait;

    options.program = {"python3", script.string()};
    auto served = start_live_preview(registry, root, "site/index.html", options);
    ASSERT_TRUE(served) << served.error().message();
    const std::string page = http_get(served->port, "/index.html", "127.0.0.1:" + std::to_string(served->port));
    EXPECT_TRUE(page.starts_with("HTTP/1.0 200")) << page;
    EXPECT_NE(page.find("<p>hi</p>"), std::string::npos) << page;
    stop_live_preview(registry, served->port);

    options.program = {swapping.string()};
    auto refused = start_live_preview(registry, root, "site/index.html", options);
    ASSERT_FALSE(refused) << "answered " << refused->url;
    EXPECT_EQ(refused.error().status(), 500);
    EXPECT_TRUE(refused.error().message().starts_with("Failed to start server: the server exited with code 1 before"))
        << refused.error().message();
    EXPECT_TRUE(registry.get().empty());
}

}  // namespace
}  // namespace quorvane::server
