// quorvane_desktop's window: frameless and maximised on the embedded page,
// ended by SIGTERM; the development page reaches native code through the
// bridge, a framed page of another origin does not.
#include <gtest/gtest.h>

#include <csignal>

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

// Each stage waits for the one before: a window must be listed, then painted, before SIGTERM is
// sent, so the exit code is that of a program which was fully up.
TEST(DesktopWindow, OpensOneFramelessWindowOnThePageAndEndsOnSigterm) {
    XServer x;
    ASSERT_TRUE(x.ok()) << "no Xvfb";
    TempDir home;
    // Alone in its folder: no server or daemon beside it to start.
    const auto program = install_desktop(home / "app", {});
    // QUORVANE_DESKTOP_DEV is given no value, where the development-page test below gives it "1";
    // this run is about the embedded page.
    Desktop desktop(program, x, {{"HOME", home.path().string()}, {"QUORVANE_DESKTOP_DEV", std::nullopt}});
    ASSERT_TRUE(desktop.started());
    ASSERT_TRUE(wait_until([&] { return !studio_windows(x).empty(); }, 120s)) << desktop.stderr_text();
    // Read afresh once the wait has seen a window. The size check is fatal because front() on an
    // empty list is undefined, and it also fails on a second window.
    const auto windows = studio_windows(x);
    ASSERT_EQ(windows.size(), 1u);
    const TopWindow& window = windows.front();
    EXPECT_EQ(window.min_width, 800);
    EXPECT_EQ(window.min_height, 560);
    // Fatal, since the next check dereferences the optional. In the Motif hints a decorations
    // value of 0 asks the window manager for no border or title bar.
    ASSERT_TRUE(window.motif_decorations.has_value());
    EXPECT_EQ(*window.motif_decorations, 0);
    // The page paints: more than the one colour of an empty window.
    EXPECT_TRUE(wait_until([&] { return x.distinct_colours(window.id) >= 3; }, 120s))
        << x.distinct_colours(window.id) << " colours; " << desktop.stderr_text();

    ASSERT_TRUE(desktop.child().signal(SIGTERM));
    auto status = desktop.child().wait_for(30s);
    ASSERT_TRUE(status) << "still running 30 s after SIGTERM";
    EXPECT_EQ(status->code, 0) << desktop.stderr_text();
}

// The development page calls native commands and reports what came back;
// its frame, of another origin, reports what it could reach.
const char* kDevPage = R"HTML(<!doctype html><html><body style="background:#fff">
<iframe src="http://127.0.0.1:5173/frame"></iframe>
<script>
async function settle(p) { try { return { ok: await p }; } catch (e) { return { error: e }; } }
async function run() {
  const bridge = window.__QUORVANE_BRIDGE__;
  const invoke = bridge.core.invoke;
  const report = {
    bridge: !!bridge,
    apiBase: window.__QUORVANE_API_BASE__ === undefined ? null : window.__QUORVANE_API_BASE__,
    minimize: await settle(invoke('plugin:window|minimize')),
    setTitle: await settle(invoke('plugin:window|set_title', { value: 'x' })),
    unknown: await settle(invoke('Local_token')),
    localToken: await settle(invoke('local_token')),
    version: await settle(invoke('plugin:app|version')),
    bytes: await settle(invoke('open_external', new Uint8Array([1, 2]))),
  };
  const events = [];
  const channelMessages = [];
  await bridge.event.listen('ping', (e) => events.push(e.payload));
  await bridge.event.emit('ping', { n: 7 });
  await new Promise((r) => setTimeout(r, 50));
  report.events = events;
  await fetch('/report/main', { method: 'POST', body: JSON.stringify(report) });
}
run().catch((e) => fetch('/report/main', { method: 'POST', body: JSON.stringify({ crashed: String(e) }) }));
</script></body></html>)HTML";

// The frame first looks for the bridge object, then tries the native command directly by URL. A
// blocked fetch throws and leaves only fetchError; an answered one leaves status and body. The
// catch ends before the last fetch, so a report is posted in both cases.
const char* kFramePage = R"HTML(<!doctype html><html><body><script>
async function run() {
  const report = { bridge: typeof window.__QUORVANE_BRIDGE__ !== 'undefined' };
  try {
    const r = await fetch('quorvane://localhost/ipc/save_download', { method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ filename: 'framed.txt', bytesB64: 'QUJD' }) });
    report.status = r.status;
    report.body = await r.text();
  } catch (e) {
    report.fetchError = String(e);
  }
  await fetch('/report/frame', { method: 'POST', body: JSON.stringify(report) });
}
run();
</script></body></html>)HTML";

TEST(DesktopWindow, TheDevelopmentPageReachesNativeCodeAndAFramedPageDoesNot) {
    // The port is fixed because the frame's address is written into the page, so the test needs a
    // network where 5173 is its own.
    if (!quorvane::testing::in_private_network()) GTEST_SKIP() << "needs a private network namespace (port 5173)";
    XServer x;
    ASSERT_TRUE(x.ok());
    // Started before the desktop program, so that the page can be served on the window's first
    // load.
    auto server = FakeHttpServer::start(5173);
    ASSERT_TRUE(server) << server.error().message;
    (*server)->set_responder([](const quorvane::testing::RecordedRequest& request) {
        // "/frame" must match exactly, anything beginning with "/report" gets an empty 204, and
        // every other path gets the development page, whichever one the window asks for.
        FakeReply reply;
        reply.headers.set("Content-Type", "text/html");
        if (request.path == "/frame")
            reply.body = kFramePage;
        else if (request.path.starts_with("/report"))
            reply.status = 204;
        else
            reply.body = kDevPage;
        return reply;
    });
    TempDir dir;
    // Made empty beforehand: the closing is_empty check throws on a folder that does not exist.
    std::filesystem::create_directories(dir / "downloads");
    const auto program = install_desktop(dir / "app", {});
    Desktop desktop(program, x,
                    {{"HOME", dir.path().string()},
                     {"QUORVANE_DESKTOP_DEV", "1"},
                     {"XDG_DOWNLOAD_DIR", (dir / "downloads").string()}});
    ASSERT_TRUE(desktop.started());
    // The page and its frame report independently, in either order, so each has its own slot and
    // the wait ends when both are filled.
    std::optional<json> main_report, frame_report;
    ASSERT_TRUE(wait_until(
        [&] {
            // Each poll scans the recorded requests from the start again; if a path was posted
            // twice, the last body wins.
            for (const auto& r : (*server)->requests()) {
                if (r.path == "/report/main") main_report = json::parse(r.body);
                if (r.path == "/report/frame") frame_report = json::parse(r.body);
            }
            return main_report && frame_report;
        },
        60s))
        << desktop.stderr_text();

    const json& page = *main_report;
    // The default is the failing value, so a report without the key fails too. The frame's check
    // below defaults to true for the same reason.
    EXPECT_EQ(page.value("bridge", false), true) << page.dump();
    // settle() wraps a result as ok and a rejection as error. The null is significant:
    // JSON.stringify would drop an undefined result and leave an empty object.
    EXPECT_EQ(page["minimize"], json({{"ok", nullptr}}));
    // Same plugin as minimize, which is allowed: permission goes by command, not by plugin.
    EXPECT_EQ(page["setTitle"], json({{"error", "Command plugin:window|set_title not allowed by ACL"}}));
    // Differs from the command called next only in its capital L, so names are matched with case.
    EXPECT_EQ(page["unknown"], json({{"error", "Command Local_token not found"}}));
    EXPECT_EQ(page["localToken"], json({{"ok", nullptr}}));
    EXPECT_EQ(page["version"], json({{"ok", "0.43.0"}}));
    // The page passed a Uint8Array where the command takes named arguments; the whole message is
    // pinned.
    EXPECT_EQ(page["bytes"]["error"],
              "invalid args `url` for command `open_external`: command open_external expected a value for key url "
              "but the IPC call used a bytes payload");
    // An array holding the one object {"n": 7}. Equality also rules out a second delivery within
    // the 50 ms the page waits after emitting.
    EXPECT_EQ(page["events"], json::array({{{"n", 7}}}));

    const json& frame = *frame_report;
    EXPECT_EQ(frame.value("bridge", true), false) << frame.dump();
    // Without a status the fetch itself was stopped, which is equally acceptable; only an answered
    // request has a refusal to check.
    if (frame.contains("status")) {
        EXPECT_EQ(frame["status"], 400) << frame.dump();
        EXPECT_EQ(frame["body"], "\"Command save_download not allowed by ACL\"");
    }
    // Checked apart from the report, because a page can be denied the answer to a request that was
    // still carried out.
    EXPECT_TRUE(std::filesystem::is_empty(dir / "downloads"));
}

}  // namespace
}  // namespace qv_desktop_e2e
