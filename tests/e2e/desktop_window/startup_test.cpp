// quorvane_desktop's children: a copy of the program in a temporary
// application folder beside stand-in server and daemon scripts that record
// how they were started; HOME in a temporary folder; a private network
// namespace (the daemons' ports 8010 and 8056 are fixed) and a private Xvfb.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <sstream>

#include <nlohmann/json.hpp>

#include "desktop_support.hpp"
#include "quorvane/testing/fake_http_server.hpp"
#include "quorvane/testing/private_network.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "quorvane/testing/wait_until.hpp"

namespace qv_desktop_e2e {
namespace {

using json = nlohmann::json;
using quorvane::testing::FakeHttpServer;
using quorvane::testing::FakeReply;
using quorvane::testing::TempDir;
using quorvane::testing::wait_until;
using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

const char* kSidecars[] = {"quorvane_server", "quorvane_radu", "quorvane_vizede"};

// A Desktop is a local of the test body, so it is destroyed before the fixture's X server and
// temporary folder, which it needs for as long as it runs.
class DesktopStartup : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping or failing an assertion here keeps the test body from running, so no desktop is
        // started when the fixed ports might belong to the host or there is no display.
        if (!quorvane::testing::in_private_network()) GTEST_SKIP() << "needs a private network namespace (8010, 8056)";
        ASSERT_TRUE(x_.ok()) << "no Xvfb";
        stdfs::create_directories(dir_ / "home");
        stdfs::create_directories(dir_ / "rec");
    }

    // The program and the stand-ins (all, or those named) in `folder`.
    stdfs::path install(const stdfs::path& folder,
                        std::vector<std::string> sidecars = {kSidecars[0], kSidecars[1], kSidecars[2]}) {
        return install_desktop(folder, sidecars);
    }

    // The entry for QUORVANE_LOG has no value and the API address ends in a slash on purpose: the
    // first test expects the children to see "info" and an address without the slash, both of
    // which must come from the desktop. Tests that need more variables change their own copy of
    // the map.
    std::map<std::string, std::optional<std::string>> env() const {
        return {{"HOME", (dir_ / "home").string()},
                {"QV_FAKE_RECORD_DIR", (dir_ / "rec").string()},
                {"QUORVANE_LOG", std::nullopt},
                {"QUORVANE_RUN_API_URL", std::nullopt},
                {"QUORVANE_API_URL", "http://127.0.0.1:9/api/"},
                {"QUORVANE_SDK_RUNNER", std::nullopt},
                {"QUORVANE_DESKTOP_DEV", std::nullopt}};
    }

    // How a stand-in was started, once it has written it down.
    std::optional<json> record(const std::string& name, std::chrono::milliseconds limit = 120s) {
        const auto file = dir_ / "rec" / (name + ".json");
        if (!wait_until([&] { return stdfs::exists(file); }, limit)) return std::nullopt;
        // The file must be whole as soon as it exists: the parse runs right after the wait, and
        // malformed text makes it throw.
        return json::parse(quorvane::testing::read_file(file));
    }

    XServer x_;
    TempDir dir_;
};

// Covers an ordinary start from arguments to shutdown. The records give the port and the token,
// and the later checks compare the log and the page's own request with those same values, as
// neither is known beforehand.
TEST_F(DesktopStartup, TheServerAndTheDaemonsGetTheirArgumentsAndEnvironment) {
    const auto program = install(dir_ / "app");
    // Planted so that the check after the window opens can show that a start without
    // QUORVANE_DESKTOP_DEV removes a leftover file.
    dir_.write("home/.quorvane/tasks/dev-origins", "http://localhost:5173\n");
    Desktop desktop(program, x_, env());
    ASSERT_TRUE(desktop.started());
    auto server = record("quorvane_server");
    auto radu = record("quorvane_radu");
    auto vizede = record("quorvane_vizede");
    // All three must be present before going on, since the optionals are dereferenced without
    // another check from here to the end of the test.
    ASSERT_TRUE(server && radu && vizede) << desktop.stderr_text();

    const auto argv = (*server)["argv"];
    // Stops the test before argv[2] is read; indexing a const JSON array past its end is
    // undefined.
    ASSERT_EQ(argv.size(), 3u);
    EXPECT_EQ(argv[0], (dir_ / "app" / "quorvane_server").string());
    EXPECT_EQ(argv[1], "--port");
    const int port = std::stoi(argv[2].get<std::string>());
    EXPECT_GT(port, 0);
    const std::string token = (*server)["env"].value("QUORVANE_LOCAL_TOKEN", "");
    // The token is 64 lower-case hexadecimal digits. Index 44 is 32 + 12, so both halves of 32
    // digits carry a 4 at the same place, as a version 4 UUID written without dashes does.
    ASSERT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    EXPECT_EQ(token[12], '4');
    EXPECT_EQ(token[44], '4');
    EXPECT_EQ((*server)["env"].value("QUORVANE_LOG", ""), "info");
    EXPECT_EQ((*server)["env"].value("QUORVANE_API_URL", ""), "http://127.0.0.1:9/api");
    // The whole array is compared, so an extra or missing argument fails as well as a wrong one.
    EXPECT_EQ((*radu)["argv"], json::array({(dir_ / "app" / "quorvane_radu").string(), "daemon"}));
    EXPECT_EQ((*vizede)["argv"], json::array({(dir_ / "app" / "quorvane_vizede").string()}));
    // The token goes to the server alone; the daemons must not find it in their environment.
    EXPECT_FALSE((*radu)["env"].contains("QUORVANE_LOCAL_TOKEN"));
    EXPECT_FALSE((*vizede)["env"].contains("QUORVANE_LOCAL_TOKEN"));
    EXPECT_EQ((*vizede)["env"].value("QUORVANE_API_URL", ""), "http://127.0.0.1:9/api");
    // Waiting for the window first means the start has run its course before the file's absence
    // and the log are checked.
    EXPECT_TRUE(wait_until([&] { return !studio_windows(x_).empty(); }, 120s)) << desktop.stderr_text();
    EXPECT_FALSE(stdfs::exists(dir_ / "home/.quorvane/tasks/dev-origins"));
    EXPECT_NE(desktop.stderr_text().find("[sidecar] starting " + argv[0].get<std::string>() + " on port " +
                                         std::to_string(port)),
              std::string::npos)
        << desktop.stderr_text();
    EXPECT_EQ(desktop.stderr_text().find(token), std::string::npos) << "the token was printed";
    // The embedded page reaches its server from its own origin, with the token.
    std::optional<json> page_call;
    // Every round reads the request log again from its beginning, and the last matching line wins.
    // Other requests from the page are passed over, so their number and order do not matter.
    EXPECT_TRUE(wait_until(
        [&] {
            std::istringstream lines(quorvane::testing::read_file(dir_ / "rec" / "quorvane_server.requests.jsonl"));
            for (std::string line; std::getline(lines, line);) {
                auto request = json::parse(line);
                if (request["method"] == "GET" && request["path"] == "/api/projects/active") page_call = request;
            }
            return page_call.has_value();
        },
        120s))
        << desktop.stderr_text();
    // The expectation above does not end the test when it fails, so page_call can still be empty
    // here.
    if (page_call) {
        EXPECT_EQ((*page_call)["origin"], "quorvane://localhost");
        EXPECT_EQ((*page_call)["token"], token);
    }

    ASSERT_TRUE(desktop.child().signal(SIGTERM));
    // The wait gives nothing when the time runs out, which is told apart from an exit with a wrong
    // code. Exit code 0 also rules out a desktop that simply died of the signal.
    auto status = desktop.child().wait_for(30s);
    ASSERT_TRUE(status) << "still running 30 s after SIGTERM";
    EXPECT_EQ(status->code, 0);
    for (const auto& r : {server, radu, vizede})
        EXPECT_TRUE(wait_until([&] { return quorvane::testing::process_ended((*r)["pid"].get<pid_t>()); }, 30s))
            << (*r)["argv"][0];
}

// SIGKILL cannot be caught, so the children's end here cannot depend on any shutdown code in the
// desktop. The listener on 8010 belongs to the test process and has to outlive the desktop.
TEST_F(DesktopStartup, AKilledDesktopTakesItsChildrenAlongButNotAnAdoptedDaemon) {
    const auto program = install(dir_ / "app");
    quorvane::base::SpawnOptions options;
    options.stdout_mode = options.stderr_mode = quorvane::base::Stdio::Null;
    // The listener takes each connection and closes it without a word, so the adoption below rests
    // on the port accepting connections and not on any answer.
    auto adopted = quorvane::base::ChildProcess::spawn(
        {"python3", "-c",
         "import socket,time\ns=socket.socket()\ns.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
         "s.bind(('127.0.0.1',8010))\ns.listen(16)\nwhile True:\n c,_=s.accept()\n c.close()"},
        options);
    ASSERT_TRUE(adopted);
    // The desktop must not start before the listener accepts connections, or it would find 8010
    // free and start its own quorvane_radu. The probe succeeds only once its connection does; a
    // refused one makes Python end with an error code.
    ASSERT_TRUE(wait_until(
        [] {
            quorvane::base::CommandOptions probe;
            auto ran = quorvane::base::run_command(
                {"python3", "-c", "import socket;socket.create_connection(('127.0.0.1',8010),1)"}, probe);
            return ran && ran->status.success();
        },
        20s));
    Desktop desktop(program, x_, env());
    auto server = record("quorvane_server");
    auto vizede = record("quorvane_vizede");
    ASSERT_TRUE(server && vizede) << desktop.stderr_text();
    ASSERT_TRUE(wait_until([&] { return !studio_windows(x_).empty(); }, 120s)) << desktop.stderr_text();
    EXPECT_NE(desktop.stderr_text().find("[sidecar] quorvane_radu already up on 8010 — adopting"), std::string::npos)
        << desktop.stderr_text();
    // Checked after the window has opened, when a quorvane_radu started by the desktop would have
    // had its turn to leave a record.
    EXPECT_FALSE(stdfs::exists(dir_ / "rec" / "quorvane_radu.json"));

    ASSERT_TRUE(desktop.child().signal(SIGKILL));
    // Two seconds instead of the 30 allowed after SIGTERM: the children must go along with the
    // desktop promptly.
    for (const auto& r : {server, vizede})
        EXPECT_TRUE(wait_until([&] { return quorvane::testing::process_ended((*r)["pid"].get<pid_t>()); }, 2s))
            << (*r)["argv"][0];
    EXPECT_FALSE(adopted->has_exited());
}

// The studio opened again while its window is open: the second start hands
// over to the first window and ends. Before, it opened a second window that
// adopted the first one's daemons, and closing the first window ended them
// under the second (no more scheduled tasks, every task run failing).
TEST_F(DesktopStartup, ASecondStartBringsTheFirstWindowForwardAndLeavesItsDaemonsAlone) {
    const auto program = install(dir_ / "app");
    Desktop first(program, x_, env());
    auto server = record("quorvane_server");
    auto radu = record("quorvane_radu");
    auto vizede = record("quorvane_vizede");
    ASSERT_TRUE(server && radu && vizede) << first.stderr_text();
    ASSERT_TRUE(wait_until([&] { return !studio_windows(x_).empty(); }, 120s)) << first.stderr_text();
    // Kept so that the later checks can tell this very window from a new one that merely looks
    // like it.
    const unsigned long studio = studio_windows(x_).front().id;
    // Something else over the window, as when the user went on elsewhere.
    const unsigned long cover = x_.cover_screen("cover");
    ASSERT_NE(cover, 0u);
    // The last viewable window in the list wins, which relies on top_windows() listing them from
    // bottom to top. With windows A, B and an unmapped C the result is B; with none viewable it is
    // 0.
    auto on_top = [&] {
        unsigned long top = 0;
        for (const auto& w : x_.top_windows())
            if (w.viewable) top = w.id;
        return top;
    };
    // The cover has to be on top before the second start, otherwise the studio window would
    // already be in front and the later check would prove nothing.
    ASSERT_TRUE(wait_until([&] { return on_top() == cover; }, 20s));

    // The same environment, and so the same HOME, is what lets this start find the first studio.
    Desktop second(program, x_, env());
    ASSERT_TRUE(second.started());
    auto ended = second.child().wait_for(120s);
    ASSERT_TRUE(ended) << "the second start is still running:\n" << second.stderr_text();
    EXPECT_EQ(ended->code, 0) << second.stderr_text();
    // Its standard error is read beside it: what it wrote last may land after its end.
    EXPECT_TRUE(wait_until(
        [&] {
            return second.stderr_text().find(
                       "[desktop] Quorvane Studio is already open — bringing its window forward") != std::string::npos;
        },
        20s))
        << second.stderr_text();
    // Not one sidecar line may appear: the second start must neither launch daemons nor adopt the
    // running ones. Its end was awaited above, so no later step of it can add such a line.
    EXPECT_EQ(second.stderr_text().find("[sidecar]"), std::string::npos) << second.stderr_text();
    EXPECT_TRUE(wait_until([&] { return on_top() == studio; }, 20s)) << "the first window did not come forward";
    // In front of the blank cover, the page shows again.
    EXPECT_TRUE(wait_until([&] { return x_.distinct_colours(studio) > 1; }, 60s));
    EXPECT_EQ(studio_windows(x_).size(), 1u);
    // The picture is an extra for people, taken only when the variable names a folder. The result
    // is dropped, so a missing ffmpeg does not fail the test.
    if (const char* shots = std::getenv("QV_DESKTOP_SHOTS"); shots != nullptr && *shots != '\0')
        (void)quorvane::base::run_command({"ffmpeg", "-v", "error", "-y", "-f", "x11grab", "-video_size", "1600x1000",
                                           "-i", x_.display(), "-frames:v", "1",
                                           (stdfs::path(shots) / "second-start-first-window.png").string()});
    for (const auto& r : {server, radu, vizede})
        EXPECT_FALSE(quorvane::testing::process_ended((*r)["pid"].get<pid_t>())) << (*r)["argv"][0];

    // However the first window ended, the next start opens a window of its own.
    ASSERT_TRUE(first.child().signal(SIGKILL));
    ASSERT_TRUE(first.child().wait_for(30s));
    // Without this, record() would return the first studio's record at once and the check on the
    // third start would pass whatever happened.
    stdfs::remove(dir_ / "rec" / "quorvane_radu.json");
    // The old daemon and the old window must both be gone before the third start: a live daemon on
    // its port could be adopted, and an old window would spoil the count of one.
    ASSERT_TRUE(wait_until([&] { return quorvane::testing::process_ended((*radu)["pid"].get<pid_t>()); }, 30s));
    ASSERT_TRUE(wait_until([&] { return studio_windows(x_).empty(); }, 30s));
    Desktop third(program, x_, env());
    EXPECT_TRUE(record("quorvane_radu").has_value()) << third.stderr_text();
    EXPECT_TRUE(wait_until([&] { return studio_windows(x_).size() == 1; }, 120s)) << third.stderr_text();
    EXPECT_FALSE(third.child().has_exited()) << third.stderr_text();
}

// Opened again while the first window is closing (its children still being
// stopped): the start waits for the first studio to end, then starts its own
// daemons rather than adopting ones about to go.
TEST_F(DesktopStartup, AStartWhileTheFirstStudioEndsWaitsAndOpensItsOwnWindow) {
    const auto program = install(dir_ / "app");
    auto environment = env();
    environment["QV_FAKE_HOLD_TERM"] = "1";
    Desktop first(program, x_, environment);
    auto radu = record("quorvane_radu");
    ASSERT_TRUE(radu) << first.stderr_text();
    ASSERT_TRUE(wait_until([&] { return !studio_windows(x_).empty(); }, 120s)) << first.stderr_text();
    const auto socket = dir_ / "home/.quorvane/desktop/instance.sock";
    // Shows that the socket is there while the window is open, so that its disappearance below
    // really marks a step of the shutdown and not a wrong path.
    ASSERT_TRUE(stdfs::exists(socket));
    stdfs::remove(dir_ / "rec" / "quorvane_radu.json");

    ASSERT_TRUE(first.child().signal(SIGTERM));
    // The window has closed; its daemons hold on to SIGTERM for 2 s.
    ASSERT_TRUE(wait_until([&] { return !stdfs::exists(socket); }, 60s)) << first.stderr_text();
    // Started in the gap between the socket's removal and the end of the first process, when there
    // is no window left to hand over to but the old daemons may still be running.
    Desktop second(program, x_, env());
    auto again = record("quorvane_radu");
    ASSERT_TRUE(again) << second.stderr_text();
    EXPECT_NE((*again)["pid"], (*radu)["pid"]);
    // Deliberately asked without waiting: the new daemon has already written its record, so if the
    // first desktop were still alive now, the two would have overlapped.
    EXPECT_TRUE(first.child().has_exited()) << "the second studio started beside the first";
    EXPECT_TRUE(wait_until([&] { return !studio_windows(x_).empty(); }, 120s)) << second.stderr_text();
    EXPECT_EQ(second.stderr_text().find("adopting"), std::string::npos) << second.stderr_text();
    EXPECT_FALSE(second.child().has_exited()) << second.stderr_text();
}

// The development page listens for "server-log", then asks the stand-in
// server (through the API base it was given) to write its output.
const char* kLogPage = R"HTML(<!doctype html><html><body><script>
const bridge = window.__QUORVANE_BRIDGE__;
const events = [];
function shown(line) {
  if (line.length > 1000) return (/^x*$/.test(line) ? 'x' : '?') + '*' + line.length;
  return line;
}
async function run() {
  const report = { apiBase: window.__QUORVANE_API_BASE__ || null };
  report.localToken = await bridge.core.invoke('local_token').then((v) => v === null ? null : 'a token', (e) => 'error: ' + e);
  if (!report.apiBase) {
    await fetch('/report', { method: 'POST', body: JSON.stringify(report) });
    return;
  }
  let done;
  const finished = new Promise((r) => (done = r));
  await bridge.event.listen('server-log', (e) => {
    events.push([e.payload.stream, shown(e.payload.line)]);
    const seen = events.map((x) => x[1]);
    if (seen.includes('last') && seen.includes('e1')) done();
  });
  await fetch(report.apiBase + '/go');
  await finished;
  report.events = events;
  report.keys = Object.keys(JSON.parse(JSON.stringify(events.length ? { stream: 1, line: 1 } : {})));
  await fetch('/report', { method: 'POST', body: JSON.stringify(report) });
}
run().catch((e) => fetch('/report', { method: 'POST', body: JSON.stringify({ crashed: String(e) }) }));
</script></body></html>)HTML";

// Answers every path except /report with the page, and gives null when port 5173 cannot be opened.
// The responder keeps the pointer and not a copy of the text, so the page must outlive the server;
// the string literals passed here do.
std::unique_ptr<FakeHttpServer> serve_page(const char* page) {
    auto server = FakeHttpServer::start(5173);
    if (!server) return nullptr;
    (*server)->set_responder([page](const quorvane::testing::RecordedRequest& request) {
        FakeReply reply;
        reply.headers.set("Content-Type", "text/html");
        if (request.path == "/report")
            reply.status = 204;
        else
            reply.body = page;
        return reply;
    });
    return std::move(*server);
}

// The wait's own result is not needed: an empty optional already says that no report came in time.
// If several reports arrived, the latest one counts.
std::optional<json> page_report(const FakeHttpServer& server, std::chrono::milliseconds limit) {
    std::optional<json> report;
    wait_until(
        [&] {
            for (const auto& r : server.requests())
                if (r.path == "/report") report = json::parse(r.body);
            return report.has_value();
        },
        limit);
    return report;
}

// The page holds back its report until it has seen both "last" and "e1", so the two streams may
// finish in either order and the report still contains both in full.
TEST_F(DesktopStartup, TheServersOutputReachesThePageLineByLine) {
    const auto program = install(dir_ / "app");
    auto page = serve_page(kLogPage);
    ASSERT_TRUE(page);
    auto environment = env();
    environment["QUORVANE_DESKTOP_DEV"] = "1";
    Desktop desktop(program, x_, environment);
    auto report = page_report(*page, 60s);
    ASSERT_TRUE(report) << desktop.stderr_text();
    ASSERT_FALSE(report->contains("crashed")) << report->dump();
    EXPECT_EQ((*report)["localToken"], "a token");
    // Splitting by stream checks the order within each one and leaves open how stdout and stderr
    // are interleaved, as these are separate pipes.
    json stdout_lines = json::array(), stderr_lines = json::array();
    for (const auto& event : (*report)["events"])
        (event[0] == "stdout" ? stdout_lines : stderr_lines).push_back(event[1]);
    // Lines end at the line feed alone, so "b\r" keeps its carriage return, an empty line still
    // arrives, and undecodable bytes turn into U+FFFD. The page shortens a line of over 1000
    // characters to its length: 1048576 is 1024 * 1024, and the leading x says that nothing but x
    // came through; any other character would give "?*1048576".
    EXPECT_EQ(stdout_lines, json::array({"a", "b\r", "", "\uFFFD\uFFFD", "x*1048576", "last"}));
    EXPECT_EQ(stderr_lines, json::array({"e1"}));
    auto server = record("quorvane_server");
    ASSERT_TRUE(server);
    EXPECT_FALSE(quorvane::testing::process_ended((*server)["pid"].get<pid_t>()));
}

// The server's lines are forwarded from the first moment, before the GTK
// loop runs: each one must reach WebKit on the main thread, or WebKit aborts.
TEST_F(DesktopStartup, ThirtyStartsBesideAChattyServerNeverAbort) {
    const auto program = install(dir_ / "app");
    auto page = serve_page(
        "<!doctype html><html><body><script>fetch('/report', { method: 'POST', body: '{}' });</script></body></html>");
    ASSERT_TRUE(page);
    auto environment = env();
    environment["QUORVANE_DESKTOP_DEV"] = "1";
    environment["QV_FAKE_CHATTY"] = "1";
    // Counting begins at 1 because one page server serves all the starts and its requests add up:
    // in start 3 two reports are already there, and the third one shows that this desktop's page
    // has loaded.
    for (std::size_t start = 1; start <= 30; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        Desktop desktop(program, x_, environment);
        ASSERT_TRUE(desktop.started());
        const bool loaded = wait_until(
            [&] {
                std::size_t reports = 0;
                for (const auto& r : page->requests()) reports += r.path == "/report";
                // An early exit also ends the wait, so an abort shows at once instead of after 120
                // s. The assertion after it tells the two cases apart.
                return reports >= start || desktop.child().has_exited();
            },
            120s);
        ASSERT_TRUE(loaded) << desktop.stderr_text();
        ASSERT_FALSE(desktop.child().has_exited()) << desktop.stderr_text();
        ASSERT_TRUE(desktop.child().signal(SIGTERM));
        // Each desktop must be gone before the next one starts, or that one would hand over to it
        // and load no page.
        const auto status = desktop.child().wait_for(60s);
        ASSERT_TRUE(status) << "still running 60 s after SIGTERM";
        ASSERT_EQ(status->code, 0) << "ended by signal " << status->signal.value_or(0) << ": " << desktop.stderr_text();
    }
}

// The process WebKit draws the page in ends under the window (a crash, the
// system's memory killer): the page is loaded again in a new one, once per
// load that finished. Before, the window went on showing its last picture (or
// nothing) and answered nothing, not even its own close button.
TEST_F(DesktopStartup, APageWhoseProcessEndsIsLoadedAgain) {
    const auto program = install(dir_ / "app");
    // Says on screen and to the test that it loaded; asked for anew at every
    // load, and not answered while `hold` is set.
    std::atomic<bool> hold{false};
    auto started = FakeHttpServer::start(5173);
    ASSERT_TRUE(started);
    auto& page = *started;
    page->set_responder([&hold](const quorvane::testing::RecordedRequest& request) {
        // Comes before the look at the hold flag, so reports are still answered while the page
        // itself is held back.
        if (request.path == "/report") return FakeReply::text("", 204);
        if (hold) return FakeReply::hanging();
        FakeReply reply;
        reply.headers.set("Content-Type", "text/html");
        // A cached copy could satisfy a reload without asking the server, which would bypass the
        // hold and upset the count of page requests.
        reply.headers.set("Cache-Control", "no-store");
        reply.body =
            "<!doctype html><html><body style='background:#234;color:#fff;font:40px sans-serif'>loaded"
            "<script>fetch('/report', { method: 'POST', body: '{}' });</script></body></html>";
        return reply;
    });
    auto environment = env();
    environment["QUORVANE_DESKTOP_DEV"] = "1";
    Desktop desktop(program, x_, environment);
    // Counts pages whose script ran, whereas page_loads further down counts requests for the page.
    // The two part ways once the page is held back.
    auto loads = [&] {
        std::size_t count = 0;
        for (const auto& r : page->requests()) count += r.path == "/report";
        return count;
    };
    auto page_process = [&] {
        // Linux keeps only the first 15 characters of a process name, hence the missing last
        // letter. A pid of 0 means that there is no such process at the moment.
        for (pid_t pid : child_processes(desktop.pid()))
            if (process_name(pid).starts_with("WebKitWebProces")) return pid;
        return pid_t{0};
    };
    // The window counts a load once WebKit says it finished, which may come
    // after the page's own report.
    auto finished = [&] { return count(desktop.stderr_text(), "[window] the page finished loading"); };
    // Both counts are needed. Killing the process after the page's report but before WebKit's word
    // would look like an end during loading, and the page would then not be loaded again.
    ASSERT_TRUE(wait_until([&] { return loads() == 1 && finished() == 1; }, 120s)) << desktop.stderr_text();
    const pid_t crashed = page_process();
    ASSERT_NE(crashed, 0);
    ASSERT_EQ(::kill(crashed, SIGKILL), 0);

    EXPECT_TRUE(wait_until([&] { return loads() == 2; }, 60s)) << "the page was not loaded again\n"
                                                               << desktop.stderr_text();
    EXPECT_NE(page_process(), crashed);
    EXPECT_NE(desktop.stderr_text().find("[window] the page's process ended (crashed) — loading the page again"),
              std::string::npos)
        << desktop.stderr_text();
    ASSERT_EQ(studio_windows(x_).size(), 1u);
    EXPECT_TRUE(wait_until([&] { return x_.distinct_colours(studio_windows(x_).front().id) > 1; }, 60s));
    if (const char* shots = std::getenv("QV_DESKTOP_SHOTS"); shots != nullptr && *shots != '\0')
        (void)quorvane::base::run_command({"ffmpeg", "-v", "error", "-y", "-f", "x11grab", "-video_size", "1600x1000",
                                           "-i", x_.display(), "-frames:v", "1",
                                           (stdfs::path(shots) / "page-loaded-again.png").string()});

    // Ending again while it loads (the next load never answers): the page is
    // left, not loaded over and over.
    auto page_loads = [&] {
        std::size_t count = 0;
        for (const auto& r : page->requests()) count += r.path == "/";
        return count;
    };
    // The second load has to be counted as finished first, since that is what entitles the page to
    // one more reload after the next kill.
    ASSERT_TRUE(wait_until([&] { return finished() == 2; }, 60s)) << desktop.stderr_text();
    const std::size_t asked = page_loads();
    const pid_t second = page_process();
    ASSERT_NE(second, 0);
    // Set before the kill, as the reload may follow at once and would otherwise be answered.
    hold = true;
    ASSERT_EQ(::kill(second, SIGKILL), 0);
    // A new request for the page together with a new process shows that the reload is under way.
    // Since the answer never comes, the process killed next is certain to end before its load
    // finishes.
    ASSERT_TRUE(
        wait_until([&] { return page_loads() > asked && page_process() != 0 && page_process() != second; }, 60s))
        << desktop.stderr_text();
    const pid_t loading = page_process();
    ASSERT_EQ(::kill(loading, SIGKILL), 0);
    EXPECT_TRUE(wait_until(
        [&] {
            return desktop.stderr_text().find(
                       "[window] the page's process ended (crashed) before the page finished "
                       "loading — not loading it again") != std::string::npos;
        },
        60s))
        << desktop.stderr_text();
    // Two kills came after a finished load and give one such line each. The third message reads
    // "not loading it again", which does not contain the phrase, so a third match would mean
    // another reload.
    EXPECT_EQ(count(desktop.stderr_text(), "loading the page again"), 2u) << desktop.stderr_text();

    ASSERT_TRUE(desktop.child().signal(SIGTERM));
    auto status = desktop.child().wait_for(60s);
    ASSERT_TRUE(status) << "still running 60 s after SIGTERM";
    EXPECT_EQ(status->code, 0) << desktop.stderr_text();
}

// With no API base the page skips the server's output and reports straight away, so the same page
// serves here.
TEST_F(DesktopStartup, WithoutAServerProgramTheWindowOpensWithoutAToken) {
    const auto program = install(dir_ / "app", {"quorvane_radu", "quorvane_vizede"});
    auto page = serve_page(kLogPage);
    ASSERT_TRUE(page);
    auto environment = env();
    environment["QUORVANE_DESKTOP_DEV"] = "1";
    Desktop desktop(program, x_, environment);
    auto report = page_report(*page, 60s);
    ASSERT_TRUE(report) << desktop.stderr_text();
    // The page passes on a refused call as an "error: ..." text, so null means that local_token
    // answered and had no token to give.
    EXPECT_EQ((*report)["localToken"], nullptr);
    EXPECT_EQ((*report)["apiBase"], nullptr);
    EXPECT_FALSE(studio_windows(x_).empty());
    EXPECT_NE(desktop.stderr_text().find("[sidecar] quorvane-server not found next to the app or in "
                                         "target/{release,debug} — falling back to the dev proxy (start the server "
                                         "manually)."),
              std::string::npos)
        << desktop.stderr_text();
    // A missing server must not keep the daemons from starting.
    EXPECT_TRUE(record("quorvane_radu").has_value());
}

// The program lies in target/release of a made-up checkout that has an sdk-runner folder at its
// root. That place alone must lead the desktop to the runner, even against a path inherited from
// the environment.
TEST_F(DesktopStartup, ACheckoutBuildUsesTheCheckoutsRunner) {
    const auto checkout = dir_ / "checkout";
    const auto program = install(checkout / "target" / "release");
    const auto runner = dir_.write("checkout/sdk-runner/runner.mjs", "// runner\n");
    auto environment = env();
    // Points outside the checkout, so the server's record shows which of the two paths won.
    environment["QUORVANE_SDK_RUNNER"] = "/elsewhere/runner.mjs";
    Desktop desktop(program, x_, environment);
    auto server = record("quorvane_server");
    ASSERT_TRUE(server) << desktop.stderr_text();
    EXPECT_EQ((*server)["env"].value("QUORVANE_SDK_RUNNER", ""), runner.string());
    const std::string err = desktop.stderr_text();
    EXPECT_NE(err.find("[sidecar] checkout build: ignoring inherited QUORVANE_SDK_RUNNER=/elsewhere/runner.mjs"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("[sidecar] checkout sdk-runner: " + runner.string()), std::string::npos) << err;
}

}  // namespace
}  // namespace qv_desktop_e2e
