// What only the window's own page may do: a foreign frame's posts of every
// body kind to the native scheme are refused unread and the window lives on;
// the page's own large calls still work; a top-level navigation away from the
// page opens in the browser instead; the page can record itself.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "desktop_support.hpp"
#include "quorvane/base/child_process.hpp"
#include "quorvane/testing/fake_http_server.hpp"
#include "quorvane/testing/private_network.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "quorvane/testing/wait_until.hpp"

namespace qv_desktop_e2e {
namespace {

using json = nlohmann::json;
using quorvane::testing::FakeChunk;
using quorvane::testing::FakeHttpServer;
using quorvane::testing::FakeReply;
using quorvane::testing::RecordedRequest;
using quorvane::testing::TempDir;
using quorvane::testing::wait_until;
using namespace std::chrono_literals;

const char* kSettle =
    "async function settle(p) { try { return { ok: await p }; } catch (e) { return { error: e }; } }\n";

// The page of the development origin: its own calls, then what the test asks of it.
const char* kOwnPage = R"HTML(<!doctype html><html><body style="background:#fff">
<iframe src="http://127.0.0.1:5173/frame"></iframe>
<script>SETTLE
async function run() {
  const invoke = window.__QUORVANE_BRIDGE__.core.invoke;
  const report = { keyVisible: typeof window.__QUORVANE_CALL_KEY__ !== 'undefined' };
  report.hold = await settle(invoke('pixels_hold', new Uint8Array(4000 * 3000 * 4),
    { headers: { 'x-width': '4000', 'x-height': '3000' } }));
  report.blob = await settle(invoke('save_download', new Blob(['ABC'])));
  report.version = await settle(invoke('plugin:app|version'));
  await fetch('/report/main', { method: 'POST', body: JSON.stringify(report) });
}
run().catch((e) => fetch('/report/main', { method: 'POST', body: JSON.stringify({ crashed: String(e) }) }));
</script></body></html>)HTML";

// A frame of another origin posts every kind of body to the native scheme,
// as a no-cors request (which names no origin) and as a cors one.
const char* kForeignFrame = R"HTML(<!doctype html><html><body><script>
async function run() {
  const paths = ['save_download', 'local_token', 'plugin:window|minimize', 'recorder_file_open', 'anything'];
  const args = JSON.stringify({ filename: 'framed.txt', bytesB64: 'QUJD', projectRoot: '/tmp', name: 'x', kind: 'webm' });
  const bodies = {
    bytes: () => new Uint8Array([65, 66, 67]),
    text: () => args,
    form: () => { const f = new FormData(); f.append('filename', 'framed.txt'); f.append('bytesB64', 'QUJD'); return f; },
    blob: () => new Blob([args], { type: 'application/json' }),
  };
  const report = { bridge: typeof window.__QUORVANE_BRIDGE__ !== 'undefined', sent: 0, statuses: [] };
  for (const path of paths) {
    for (const [kind, body] of Object.entries(bodies)) {
      for (const mode of ['no-cors', 'cors']) {
        try {
          const r = await fetch('quorvane://localhost/ipc/' + encodeURIComponent(path),
            { method: 'POST', mode, body: body(), referrerPolicy: kind === 'form' ? 'no-referrer' : 'unsafe-url' });
          report.statuses.push(r.status);
        } catch (e) {
          report.statuses.push(String(e));
        }
        report.sent += 1;
      }
    }
  }
  await fetch('/report/frame', { method: 'POST', body: JSON.stringify(report) });
}
run();
</script></body></html>)HTML";

// A page that leaves for another origin and says whether it is still there.
const char* kLeavingPage = R"HTML(<!doctype html><html><body><script>
setTimeout(() => fetch('/report/stayed', { method: 'POST', body: location.href }), 1500);
location.href = 'http://127.0.0.1:5173/foreign';
</script></body></html>)HTML";

const char* kForeignPage = R"HTML(<!doctype html><html><body><script>
fetch('/report/foreign', { method: 'POST', body: JSON.stringify({
  bridge: typeof window.__QUORVANE_BRIDGE__ !== 'undefined',
  apiBase: typeof window.__QUORVANE_API_BASE__ !== 'undefined' }) });
</script></body></html>)HTML";

// A page that goes to TARGET in the window itself, as a link followed in the
// window does (or a link dropped where the page takes no drop): once
// there, it says every half second that it is still there; loaded again, it
// says it is back.
const char* kWanderingPage = R"HTML(<!doctype html><html><body><script>
if (sessionStorage.getItem('left')) {
  fetch('/report/back', { method: 'POST', body: location.href });
} else {
  sessionStorage.setItem('left', '1');
  setInterval(() => fetch('/report/stayed', { method: 'POST', body: location.href }), 500);
  location.href = TARGET;
}
</script></body></html>)HTML";

// A page whose links open elsewhere, as the studio's are: an answer's links
// and the sign-in link carry target="_blank", the preview's Open calls
// window.open. A click on the page follows both.
const char* kLinkPage = R"HTML(<!doctype html><html><body style="margin:0">
<a id="go" href="http://127.0.0.1:5173/linked" target="_blank" rel="noopener noreferrer"
   style="position:fixed;inset:0;display:block">Open</a>
<script>
document.getElementById('go').addEventListener('click', () => {
  setTimeout(() => fetch('/report/clicked', { method: 'POST', body: location.href }), 1500);
});
fetch('/report/ready', { method: 'POST', body: '' });
</script></body></html>)HTML";

// The Workspace menu's Testing Lab (the lower half), a page of the studio's
// own opened with window.open, and an answer's relative link (the upper
// half), which names no page but the studio's; once there the lab reaches
// native code and says so.
const char* kLabOpeningPage = R"HTML(<!doctype html><html><body style="margin:0">
<a href="src/main.cpp" target="_blank" rel="noopener noreferrer"
   style="position:fixed;left:0;top:0;width:100%;height:50%;display:block">main.cpp</a>
<button id="go" style="position:fixed;left:0;top:50%;width:100%;height:50%">Testing Lab</button>
<script>
document.getElementById('go').addEventListener('click', () => {
  window.open('/testing-lab.html?api=' + encodeURIComponent('http://localhost:1234'), '_blank', 'noopener,noreferrer');
});
fetch('/report/ready', { method: 'POST', body: '' });
</script></body></html>)HTML";

const char* kLabPage = R"HTML(<!doctype html><html><head><title>Lab of the test</title></head><body><script>
const bridge = window.__QUORVANE_BRIDGE__;
(bridge ? bridge.core.invoke('plugin:app|version') : Promise.resolve(null)).then(
  (version) => fetch('/report/lab', { method: 'POST', body: JSON.stringify({ bridge: !!bridge, version, href: location.href }) }),
  (error) => fetch('/report/lab', { method: 'POST', body: JSON.stringify({ bridge: !!bridge, error: String(error) }) }));
</script></body></html>)HTML";

// An answer's link to another program's scheme: it does not leave the window.
const char* kSchemeLinkPage = R"HTML(<!doctype html><html><body style="margin:0">
<a id="go" href="x-qv-other:open" target="_blank" rel="noopener noreferrer"
   style="position:fixed;inset:0;display:block">Open</a>
<script>fetch('/report/ready', { method: 'POST', body: '' });</script></body></html>)HTML";

const char* kOpeningPage = R"HTML(<!doctype html><html><body style="margin:0">
<button id="go" style="position:fixed;inset:0;width:100%;height:100%">Open</button>
<script>
document.getElementById('go').addEventListener('click', () => {
  window.open('http://127.0.0.1:5173/opened', '_blank', 'noopener');
});
fetch('/report/ready', { method: 'POST', body: '' });
</script></body></html>)HTML";

// The flow library's Export: a file the page makes and hands to an <a download>.
const char* kExportingPage = R"HTML(<!doctype html><html><body><script>
const url = URL.createObjectURL(new Blob(['{"id":"flow-1"}'], { type: 'application/json' }));
const a = document.createElement('a');
a.href = url;
a.download = 'flow.json';
document.body.appendChild(a);
a.click();
fetch('/report/ready', { method: 'POST', body: '' });
</script></body></html>)HTML";

// A page that keeps edits nowhere else once clicked, as the code editor and
// the design workspace do: it asks before it is left (beforeunload), and it
// saves what runs when it goes (pagehide, as the agent's running turns are).
// A click makes it hold edits when DIRTY is true, and closes the window
// through the page's own close button; the page says when it is asked.
const char* kClosingPage = R"HTML(<!doctype html><html><body style="margin:0">
<button id="go" style="position:fixed;inset:0;width:100%;height:100%">Close</button>
<script>
let dirty = false;
window.addEventListener('beforeunload', (e) => {
  fetch('/report/asked', { method: 'POST', body: String(dirty), keepalive: true });
  if (dirty) { e.preventDefault(); e.returnValue = ''; }
});
window.addEventListener('pagehide', () => { fetch('/report/pagehide', { method: 'POST', body: 'gone', keepalive: true }); });
document.getElementById('go').addEventListener('click', () => {
  dirty = DIRTY;
  window.__QUORVANE_BRIDGE__.core.invoke('plugin:window|close');
}, { once: true });
fetch('/report/ready', { method: 'POST', body: '' });
</script></body></html>)HTML";

// The page records the screen as the studio's recorder does: on a click (the
// screen may be asked for only in a user gesture) it takes WebKit's stand-in
// screen, records in the first container the window's recorder supports and
// appends each chunk through the recorder commands as it comes, in order.
const char* kRecordingPage = R"HTML(<!doctype html><html><body style="margin:0">
<button id="go" style="position:fixed;inset:0;width:100%;height:100%">Record</button>
<script>SETTLE
const TYPES = [['video/mp4;codecs=avc1.640028,mp4a.40.2', 'mp4'], ['video/mp4', 'mp4'],
  ['video/webm;codecs=vp9,opus', 'webm'], ['video/webm', 'webm']];
const supported = typeof MediaRecorder === 'undefined' ? [] : TYPES.filter(([t]) => MediaRecorder.isTypeSupported(t));
async function record() {
  const invoke = window.__QUORVANE_BRIDGE__.core.invoke;
  if (!supported.length) return { unsupported: true };
  const [mime, kind] = supported[0];
  // The studio asks first, as here: the click's gesture must outlive that call.
  await invoke('recorder_supported');
  const stream = await navigator.mediaDevices.getDisplayMedia({ video: { frameRate: 30 }, audio: true });
  const opened = await invoke('recorder_file_open', { projectRoot: PROJECT, name: 'Take', kind });
  const recorder = new MediaRecorder(stream, { mimeType: mime, videoBitsPerSecond: 8000000, videoKeyFrameIntervalDuration: 1000 });
  let written = Promise.resolve();
  // A crowded machine may take seconds before the encoder gives its first data: record until
  // three one-second pieces came (or a minute passed), not for a fixed three seconds.
  let pieces = 0;
  let enough;
  const filled = new Promise((resolve) => { enough = resolve; });
  let sent = 0;
  recorder.ondataavailable = (e) => {
    if (!e.data.size) return;
    sent += e.data.size;
    if (++pieces >= 3) enough();
    written = written.then(async () => invoke('recorder_file_append', new Uint8Array(await e.data.arrayBuffer()),
      { headers: { 'x-recording': String(opened.id) } }));
  };
  const stopped = new Promise((resolve) => { recorder.onstop = resolve; });
  recorder.start(1000);
  await Promise.race([filled, new Promise((resolve) => setTimeout(resolve, 60000))]);
  recorder.stop();
  await stopped;
  stream.getTracks().forEach((t) => t.stop());
  await written;
  const closed = await invoke('recorder_file_close', { id: opened.id, keep: true });
  return { ...closed, sent, mime: recorder.mimeType, surface: stream.getVideoTracks()[0].getSettings().displaySurface };
}
const report = (body) => fetch('/report/recorded', { method: 'POST', body: JSON.stringify(body) });
document.getElementById('go').addEventListener('click', () => {
  record().then((r) => report({ ...r, supported: supported.map(([t]) => t) }),
    (e) => report({ error: String(e && (e.message || e)) }));
}, { once: true });
fetch('/report/ready', { method: 'POST', body: '' });
</script></body></html>)HTML";

// The studio's page with a channel of its own (the first, as the lab's is)
// that reports what it hears, and the Testing Lab's button over all of it.
const char* kLabOpeningStudio = R"HTML(<!doctype html><html><body style="margin:0">
<button id="go" style="position:fixed;inset:0;width:100%;height:100%">Testing Lab</button>
<script>
const bridge = window.__QUORVANE_BRIDGE__;
const channel = new bridge.core.Channel();
channel.onmessage = (m) => fetch('/report/studio-channel', { method: 'POST', body: JSON.stringify(m) });
document.getElementById('go').addEventListener('click', () => {
  window.open('/testing-lab.html', '_blank', 'noopener,noreferrer');
});
fetch('/report/ready', { method: 'POST', body: '' });
</script></body></html>)HTML";

// A lab that tries, once per load, the commands its test pages need and a
// table of those they do not (a flow, the flows, a file outside any project,
// the browser, an update, the recorder, the events the studio hears), and
// says how each ended; loaded a second time it closes its window through the
// bridge.
const char* kOwnWindowLab = R"HTML(<!doctype html><html><head><title>Lab of the test</title></head><body><script>
const bridge = window.__QUORVANE_BRIDGE__;
const load = Number(sessionStorage.getItem('loads') || '0') + 1;
sessionStorage.setItem('loads', String(load));
const flow = { id: 'f', name: 'F', description: '', nodes: [], edges: [] };
const CALLS = [
  ['local_token'],
  ['vizede_token'],
  ['save_download', { filename: 'lab.txt', bytesB64: 'bGFi' }],
  ['plugin:app|version'],
  ['plugin:window|is_fullscreen'],
  ['composer_start_flow_run', { definition: flow, input: 'hi', onEvent: new bridge.core.Channel() }],
  ['composer_list_flows'],
  ['read_external_file', { path: '/etc/hostname' }],
  ['open_external', { url: 'https://example.com/lab' }],
  ['update_install'],
  ['recorder_file_open', { projectRoot: '/tmp', name: 'Take', kind: 'mp4' }],
  ['plugin:event|emit', { event: 'lab-said', payload: null }],
  ['plugin:event|listen', { event: 'server-log', handler: 1 }],
];
async function run() {
  const calls = {};
  for (const [name, args] of CALLS) {
    try {
      await bridge.core.invoke(name, args);
      calls[name] = 'answered';
    } catch (e) {
      calls[name] = String(e);
    }
  }
  const fullscreen = await bridge.window.getCurrent().isFullscreen();
  await fetch('/report/lab-' + load, { method: 'POST', body: JSON.stringify({ calls, fullscreen }) });
  if (load === 2) await bridge.window.getCurrent().close();
}
run().catch((e) => fetch('/report/lab-' + load, { method: 'POST', body: JSON.stringify({ crashed: String(e) }) }));
</script></body></html>)HTML";

// An answer's relative link (the upper half) over the page's own empty
// space (the lower half); the page says where it loaded.
const char* kMenuPage = R"HTML(<!doctype html><html><body style="margin:0">
<a href="src/main.cpp" target="_blank" rel="noopener noreferrer"
   style="position:fixed;left:0;top:0;width:100%;height:50%;display:block">main.cpp</a>
<script>
fetch('/report/ready', { method: 'POST', body: location.href });
</script></body></html>)HTML";

// A page that starts a flow of two agents on its first load; loaded again
// (its process ended meanwhile), it makes a channel of the same number and
// says what that channel heard once the first flow went on after the reload.
const char* kOutlivedRunPage = R"HTML(<!doctype html><html><body><script>
const bridge = window.__QUORVANE_BRIDGE__;
const load = Number(sessionStorage.getItem('loads') || '0') + 1;
sessionStorage.setItem('loads', String(load));
const heard = [];
const channel = new bridge.core.Channel();
channel.onmessage = (m) => heard.push(m.type);
async function run() {
  if (load === 1) {
    const id = await bridge.core.invoke('composer_start_flow_run', { definition: FLOW, input: 'go', onEvent: channel });
    await fetch('/report/started', { method: 'POST', body: JSON.stringify(typeof id) });
    return;
  }
  await fetch('/report/again', { method: 'POST', body: '' });
  // Answered once the first flow's second agent asks its model.
  await (await fetch('/wait')).text();
  // An event's round trip: what native code sent before it has reached the page.
  await new Promise((resolve) => { bridge.event.listen('probe', resolve).then(() => bridge.event.emit('probe', null)); });
  await fetch('/report/heard', { method: 'POST', body: JSON.stringify({ channel: channel.id, heard }) });
}
run().catch((e) => fetch('/report/heard', { method: 'POST', body: JSON.stringify({ crashed: String(e) }) }));
</script></body></html>)HTML";

// What a fake's answer waits for; opened by the test (and at its end, so no
// answer is left waiting).
class Gate {
public:
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// One streamed answer of a model, as an OpenAI-style endpoint sends it.
FakeReply model_answer(const std::string& text, std::function<void()> before = {}) {
    const auto event = [](const json& delta, const json& finish) {
        return "data: " + json{{"choices", {{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}}}}.dump() +
               "\n\n";
    };
    std::vector<FakeChunk> chunks(3);
    chunks[0].data = event(json{{"content", text}}, nullptr);
    chunks[0].before = std::move(before);
    chunks[1].data = event(json::object(), "stop");
    chunks[2].data = "data: [DONE]\n\n";
    return FakeReply::chunked(std::move(chunks), "text/event-stream");
}

// The processes of WebKit's pages below `root` (its web processes).
std::vector<pid_t> web_processes(pid_t root) {
    std::vector<pid_t> out, todo{root};
    while (!todo.empty()) {
        const pid_t at = todo.back();
        todo.pop_back();
        for (pid_t child : child_processes(at)) {
            if (process_name(child) == "WebKitWebProces") out.push_back(child);
            todo.push_back(child);
        }
    }
    return out;
}

// Debian 12 with the packages scripts/setup installs records MP4.
bool on_debian_12() {
    const std::string release = quorvane::testing::read_file("/etc/os-release");
    return release.find("ID=debian") != std::string::npos && release.find("VERSION_ID=\"12\"") != std::string::npos;
}

// A page that keeps what is typed in its local storage, as the editor keeps
// unsaved drafts: one kept at once, one as the page goes. Loaded again, it
// says what it finds.
const char* kKeepingPage = R"HTML(<!doctype html><html><body><script>
const found = { typed: localStorage.getItem('typed-KEY'), left: localStorage.getItem('left-KEY') };
if (localStorage.getItem('seen-KEY')) {
  fetch('/report/again', { method: 'POST', body: JSON.stringify(found) });
} else {
  localStorage.setItem('seen-KEY', '1');
  localStorage.setItem('typed-KEY', 'a draft');
  window.addEventListener('pagehide', () => localStorage.setItem('left-KEY', 'written as it went'));
  fetch('/report/ready', { method: 'POST', body: '' });
}
</script></body></html>)HTML";

std::string with(std::string page, const std::string& marker, const std::string& text) {
    for (auto at = page.find(marker); at != std::string::npos; at = page.find(marker, at + text.size()))
        page.replace(at, marker.size(), text);
    return page;
}

// The window on the development page `pages` serves (path -> page), with a
// default application that records what it was asked to open.
class GuardedWindow : public ::testing::Test {
protected:
    void start(std::map<std::string, std::string> pages, std::map<std::string, std::optional<std::string>> env = {},
               std::function<std::optional<FakeReply>(const RecordedRequest&)> other = nullptr) {
        ASSERT_TRUE(quorvane::testing::in_private_network()) << "needs a private network namespace (port 5173)";
        ASSERT_TRUE(x_.ok()) << "no Xvfb";
        auto server = FakeHttpServer::start(5173);
        ASSERT_TRUE(server) << server.error().message;
        server_ = std::move(*server);
        server_->set_responder([pages = std::move(pages), other = std::move(other)](const RecordedRequest& request) {
            if (other)
                if (auto answer = other(request)) return std::move(*answer);
            FakeReply reply;
            if (request.path.starts_with("/report")) {
                reply.status = 204;
                return reply;
            }
            reply.headers.set("Content-Type", "text/html");
            auto page = pages.find(request.path);
            reply.body = page != pages.end() ? page->second : pages.at("/");
            return reply;
        });
        std::filesystem::create_directories(dir_ / "downloads");
        const auto opener = dir_.write(
            "bin/record-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + (dir_ / "opened.txt").string() + "'\n");
        std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
        dir_.write("data/applications/qv-record.desktop",
                   "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + opener.string() +
                       " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
        dir_.write("config/mimeapps.list",
                   "[Default Applications]\nx-scheme-handler/http=qv-record.desktop\n"
                   "x-scheme-handler/https=qv-record.desktop\n");
        const auto program = install_desktop(dir_ / "app", {});
        env["HOME"] = dir_.path().string();
        env["QUORVANE_DESKTOP_DEV"] = "1";
        env["XDG_DOWNLOAD_DIR"] = (dir_ / "downloads").string();
        env["XDG_DATA_HOME"] = (dir_ / "data").string();
        env["XDG_CONFIG_HOME"] = (dir_ / "config").string();
        env["DBUS_SESSION_BUS_ADDRESS"] = "disabled:";
        desktop_.emplace(program, x_, std::move(env));
        ASSERT_TRUE(desktop_->started());
    }

    // The body of the first request to `path`, once it came.
    std::optional<std::string> report(const std::string& path) const {
        for (const auto& r : server_->requests())
            if (r.path == path) return r.body;
        return std::nullopt;
    }

    json wait_for_report(const std::string& path) {
        std::optional<std::string> body;
        EXPECT_TRUE(wait_until([&] { return (body = report(path)).has_value(); }, 120s))
            << path << " never came; " << desktop_->stderr_text();
        return body ? json::parse(*body, nullptr, false) : json();
    }

    XServer x_;
    TempDir dir_;
    std::unique_ptr<FakeHttpServer> server_;
    std::optional<Desktop> desktop_;
};

TEST_F(GuardedWindow, AForeignFramesPostsOfEveryBodyKindAreRefusedUnreadAndThePagesOwnCallsStillWork) {
    start({{"/", with(kOwnPage, "SETTLE", kSettle)}, {"/frame", kForeignFrame}});
    const json frame = wait_for_report("/report/frame");
    const json page = wait_for_report("/report/main");

    EXPECT_EQ(frame.value("bridge", true), false) << frame.dump();
    EXPECT_EQ(frame.value("sent", 0), 40) << frame.dump();
    for (const auto& status : frame["statuses"]) {
        // An opaque answer (0), a refusal (400) or a blocked cors answer: never a success.
        EXPECT_NE(status, 200) << frame.dump();
    }
    EXPECT_FALSE(desktop_->child().has_exited()) << desktop_->stderr_text();
    EXPECT_TRUE(std::filesystem::is_empty(dir_ / "downloads"));

    EXPECT_EQ(page.value("keyVisible", true), false) << page.dump();
    EXPECT_EQ(page["hold"]["ok"], (json{{"handle", 1}, {"width", 4000}, {"height", 3000}})) << page.dump();
    EXPECT_EQ(page["blob"]["error"], "a native call cannot take a Blob; pass an ArrayBuffer or a typed array");
    EXPECT_EQ(page["version"], json({{"ok", "0.43.0"}}));

    ASSERT_TRUE(desktop_->child().signal(SIGTERM));
    auto status = desktop_->child().wait_for(30s);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0) << desktop_->stderr_text();
}

TEST_F(GuardedWindow, ATopLevelNavigationToAnotherOriginOpensInTheBrowserAndThePageStays) {
    start({{"/", kLeavingPage}, {"/foreign", kForeignPage}});
    const auto stayed = wait_for_report("/report/stayed");
    (void)stayed;
    EXPECT_EQ(report("/report/stayed").value_or(""), "http://localhost:5173/");
    EXPECT_FALSE(report("/report/foreign")) << "the foreign page ran in the window: " << *report("/report/foreign");
    EXPECT_TRUE(wait_until(
        [&] {
            return quorvane::testing::read_file(dir_ / "opened.txt").find("http://127.0.0.1:5173/foreign") !=
                   std::string::npos;
        },
        60s))
        << quorvane::testing::read_file(dir_ / "opened.txt") << desktop_->stderr_text();
}

TEST_F(GuardedWindow, ARecordingMadeInTheWindowLandsInVideoMediaAsAPlayableFile) {
    const auto project = std::filesystem::path(dir_.path()) / "proj";
    std::filesystem::create_directories(project);
    // A recording goes only into a registered project (no server runs here,
    // so the window reads the registry file).
    dir_.write(".quorvane/projects.json",
               json{{"projects", json::array({json{{"path", std::filesystem::canonical(project).string()},
                                                   {"label", "proj"},
                                                   {"active", true},
                                                   {"added_at", "2026-01-01T00:00:00+00:00"},
                                                   {"last_opened_at", "2026-01-01T00:00:00+00:00"},
                                                   {"indexed", false}}})}}
                   .dump());
    start({{"/", with(with(kRecordingPage, "SETTLE", kSettle), "PROJECT", json(project.string()).dump())}},
          {{"QUORVANE_DESKTOP_MOCK_CAPTURE", "1"}});
    (void)wait_for_report("/report/ready");
    ASSERT_TRUE(wait_until([&] { return !studio_windows(x_).empty(); }, 60s));
    const TopWindow window = studio_windows(x_).front();
    ASSERT_TRUE(x_.click(window.id, window.width / 2, window.height / 2)) << "no XTEST on this X server";
    const json closed = wait_for_report("/report/recorded");
    if (closed.value("unsupported", false)) {
        ASSERT_FALSE(on_debian_12()) << "the window's recorder supports no type here; scripts/setup's GStreamer "
                                        "packages (plugins-bad, -ugly, libav) are missing";
        GTEST_SKIP() << "this WebKitGTK's recorder supports no type (MediaRecorder.isTypeSupported is false)";
    }
    ASSERT_FALSE(closed.contains("error")) << closed.dump() << desktop_->stderr_text();
    EXPECT_EQ(closed.value("surface", ""), "monitor") << closed.dump();
    const std::string file = closed.value("file", "");
    const std::string kind = closed.value("mime", "").starts_with("video/webm") ? "webm" : "mp4";
    EXPECT_EQ(std::filesystem::path(file), project / "video" / "media" / ("Take." + kind)) << closed.dump();
    EXPECT_EQ(closed.value("bytes", std::uintmax_t{0}), std::filesystem::file_size(file)) << closed.dump();
    // every piece the recorder gave landed in the file, in order
    EXPECT_EQ(closed.value("sent", std::uintmax_t{0}), closed.value("bytes", std::uintmax_t{1})) << closed.dump();
    EXPECT_FALSE(std::filesystem::exists(project / "video" / "media" / (".Take." + kind + ".recording")));

    quorvane::base::CommandOptions options;
    options.timeout = 60s;
    auto probe = quorvane::base::run_command({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                                              "format=duration:stream=codec_type,nb_read_frames", "-of", "json", file},
                                             options);
    ASSERT_TRUE(probe) << probe.error().message;
    ASSERT_TRUE(probe->status.success()) << probe->stderr_text;
    const json probed = json::parse(probe->stdout_text, nullptr, false);
    // At least the first one-second piece; a starved machine's capture may give no more frames
    // than that over the three pieces (30 frames, 1.000 s beside a 12-process burner).
    EXPECT_GE(std::atof(probed["format"].value("duration", "0").c_str()), 1.0) << probe->stdout_text;
    int frames = 0;
    for (const auto& stream : probed["streams"])
        if (stream.value("codec_type", "") == "video") frames = std::atoi(stream.value("nb_read_frames", "0").c_str());
    EXPECT_GT(frames, 0) << "no video frames: " << probe->stdout_text;
}

// An address the window cannot show leaves the page where it was: a web
// address goes to the browser even when the window fails to reach it, any
// other (another program's scheme, a data address) goes nowhere, and a
// document that replaced the page anyway (about:blank) gives way to the page
// again. Before, WebKit put its own error page ("The URL can't be shown") or
// a blank one in place of the studio, in a frameless window with no way back.
TEST_F(GuardedWindow, AnAddressTheWindowCannotShowLeavesThePageInPlace) {
    struct Case {
        const char* target;
        const char* said;    // the window's line on stderr
        const char* opened;  // what the browser gets, if anything
        bool back;           // the page was loaded again rather than kept
    };
    for (const Case& c : {
             Case{"x-qv-other:thing", "[window] x-qv-other:thing cannot be shown in the window: not opened", nullptr,
                  false},
             Case{"http://127.0.0.1:5174/refused",
                  "[window] http://127.0.0.1:5174/refused cannot be shown in the window: opening it in the browser",
                  "http://127.0.0.1:5174/refused", false},
             Case{"data:text/html,<p>elsewhere</p>",
                  "[window] data:text/html,<p>elsewhere</p> is not the studio's page: not opened", nullptr, false},
             Case{"about:blank", "[window] the window left the studio's page for about:blank: loading the page again",
                  nullptr, true},
         }) {
        SCOPED_TRACE(c.target);
        start({{"/", with(kWanderingPage, "TARGET", json(c.target).dump())}});
        EXPECT_TRUE(wait_until([&] { return desktop_->stderr_text().find(c.said) != std::string::npos; }, 60s))
            << desktop_->stderr_text();
        if (c.back) {
            (void)wait_for_report("/report/back");
            EXPECT_EQ(report("/report/back").value_or(""), "http://localhost:5173/");
        } else {
            // Still there after the window's decision: a report made since.
            const auto stayed = [&] {
                std::size_t n = 0;
                for (const auto& r : server_->requests()) n += r.path == "/report/stayed" ? 1 : 0;
                return n;
            };
            const std::size_t before = stayed();
            EXPECT_TRUE(wait_until([&] { return stayed() > before; }, 30s))
                << "the page is gone from the window; " << desktop_->stderr_text();
            EXPECT_EQ(report("/report/stayed").value_or(""), "http://localhost:5173/");
        }
        if (c.opened != nullptr) {
            EXPECT_TRUE(wait_until(
                [&] { return quorvane::testing::read_file(dir_ / "opened.txt").find(c.opened) != std::string::npos; },
                60s))
                << quorvane::testing::read_file(dir_ / "opened.txt") << desktop_->stderr_text();
        }
        EXPECT_FALSE(desktop_->child().has_exited()) << desktop_->stderr_text();
        desktop_.reset();
        server_.reset();
        std::filesystem::remove(dir_ / "opened.txt");
        std::filesystem::remove_all(dir_ / "app");
    }
}

// A link that opens a new window goes to the user's browser, like a
// navigation away from the page: before, WebKit asked for a window that
// nobody made and the click did nothing at all.
TEST_F(GuardedWindow, ALinkOrWindowOpenForANewWindowOpensInTheBrowser) {
    struct Case {
        const char* page;
        const char* opened;  // what the browser gets
        const char* said;    // the window's line on stderr
    };
    for (const Case& c :
         {Case{kLinkPage, "http://127.0.0.1:5173/linked",
               "[window] http://127.0.0.1:5173/linked asks for a second window: opening it in the browser"},
          Case{kOpeningPage, "http://127.0.0.1:5173/opened", "opening it in the browser"},
          Case{kSchemeLinkPage, nullptr, "[window] x-qv-other:open asks for a second window: not opened"}}) {
        SCOPED_TRACE(c.said);
        start({{"/", c.page}, {"/linked", kForeignPage}, {"/opened", kForeignPage}});
        (void)wait_for_report("/report/ready");
        ASSERT_TRUE(wait_until([&] { return !studio_windows(x_).empty(); }, 60s));
        const TopWindow window = studio_windows(x_).front();
        ASSERT_TRUE(x_.click(window.id, window.width / 2, window.height / 2)) << "no XTEST on this X server";
        EXPECT_TRUE(wait_until([&] { return desktop_->stderr_text().find(c.said) != std::string::npos; }, 60s))
            << desktop_->stderr_text();
        if (c.opened != nullptr) {
            EXPECT_TRUE(wait_until(
                [&] { return quorvane::testing::read_file(dir_ / "opened.txt").find(c.opened) != std::string::npos; },
                60s))
                << quorvane::testing::read_file(dir_ / "opened.txt") << desktop_->stderr_text();
        }
        EXPECT_FALSE(report("/report/foreign")) << "the linked page ran inside the studio";
        EXPECT_EQ(studio_windows(x_).size(), 1u);
        desktop_.reset();
        server_.reset();
        std::filesystem::remove(dir_ / "opened.txt");
        std::filesystem::remove_all(dir_ / "app");
    }
}

// A page of the studio's own asking for a window (the Testing Lab) gets one
// beside the studio's, reaching native code as the studio's page does; the
// window manager's close ends it and leaves the studio open. Before, the
// window dropped the request ("not opened") and the menu item did nothing.
// A relative link, which names no page but the studio's, still opens none.
TEST_F(GuardedWindow, APageOfTheStudiosOwnAskingForAWindowOpensBesideTheStudio) {
    start({{"/", kLabOpeningPage}, {"/testing-lab.html", kLabPage}, {"/src/main.cpp", kLabPage}});
    (void)wait_for_report("/report/ready");
    ASSERT_TRUE(wait_until([&] { return !studio_windows(x_).empty(); }, 60s));
    const TopWindow studio = studio_windows(x_).front();
    ASSERT_TRUE(x_.click(studio.id, studio.width / 2, studio.height / 4)) << "no XTEST on this X server";
    EXPECT_TRUE(wait_until(
        [&] {
            return desktop_->stderr_text().find(
                       "[window] http://localhost:5173/src/main.cpp asks for a second window: not opened") !=
                   std::string::npos;
        },
        60s))
        << desktop_->stderr_text();
    ASSERT_TRUE(x_.click(studio.id, studio.width / 2, studio.height * 3 / 4));
    const json lab = wait_for_report("/report/lab");
    EXPECT_EQ(lab, (json{{"bridge", true},
                         {"version", "0.43.0"},
                         {"href", "http://localhost:5173/testing-lab.html?api=http%3A%2F%2Flocalhost%3A1234"}}))
        << desktop_->stderr_text();
    EXPECT_EQ(count(desktop_->stderr_text(), "opening it beside the studio"), 1u) << desktop_->stderr_text();
    const auto lab_window = [&]() -> std::optional<TopWindow> {
        for (const auto& w : x_.top_windows())
            if (w.viewable && w.name == "Lab of the test") return w;
        return std::nullopt;
    };
    ASSERT_TRUE(wait_until([&] { return lab_window().has_value(); }, 60s)) << desktop_->stderr_text();
    EXPECT_EQ(studio_windows(x_).size(), 1u);

    ASSERT_TRUE(x_.ask_to_close(lab_window()->id));
    EXPECT_TRUE(wait_until([&] { return !lab_window().has_value(); }, 60s)) << desktop_->stderr_text();
    EXPECT_FALSE(desktop_->child().has_exited()) << desktop_->stderr_text();
    EXPECT_EQ(studio_windows(x_).size(), 1u);

    // Opened again, it ends with the studio.
    ASSERT_TRUE(x_.click(studio.id, studio.width / 2, studio.height * 3 / 4));
    ASSERT_TRUE(wait_until([&] { return lab_window().has_value(); }, 60s)) << desktop_->stderr_text();
    ASSERT_TRUE(desktop_->child().signal(SIGTERM));
    auto status = desktop_->child().wait_for(60s);
    ASSERT_TRUE(status) << "still running after SIGTERM";
    EXPECT_EQ(status->code, 0) << desktop_->stderr_text();
    EXPECT_FALSE(lab_window().has_value());
}

// The Testing Lab's window is a window of its own: what its page asks of
// "its" window (close, the full-screen state) is done to the lab's window,
// its page calls only the commands its test pages need (the tokens, a saved
// download) and is told plainly that the others are not its, and when its
// page's process ends it loads its page again, as the studio's window does,
// while the studio's page lives on in its own process. Before, the lab's
// page worked the studio's window (its close closed the studio), a crash
// left the lab blank for good and took the studio's page (with its unsaved
// edits) down with it, and a lab page could call every native command the
// studio can: run flows, read any file, open the browser, install updates,
// speak to the studio's page through its events.
TEST_F(GuardedWindow, TheTestingLabsWindowIsItsOwnWindowWithItsOwnPage) {
    start({{"/", kLabOpeningStudio}, {"/testing-lab.html", kOwnWindowLab}});
    (void)wait_for_report("/report/ready");
    ASSERT_TRUE(wait_until([&] { return !studio_windows(x_).empty(); }, 60s));
    const TopWindow studio = studio_windows(x_).front();
    const auto studios = web_processes(desktop_->pid());
    ASSERT_TRUE(x_.click(studio.id, studio.width / 2, studio.height / 2)) << "no XTEST on this X server";
    const auto lab_window = [&]() -> std::optional<TopWindow> {
        for (const auto& w : x_.top_windows())
            if (w.viewable && w.name == "Lab of the test") return w;
        return std::nullopt;
    };
    const auto refused = [](const std::string& command) {
        return "Command " + command +
               " not allowed by ACL: the window \"testing-lab\" may call local_token, vizede_token, save_download only";
    };
    const json reached = {{"calls",
                           {{"local_token", "answered"},
                            {"vizede_token", "answered"},
                            {"save_download", "answered"},
                            {"plugin:app|version", "answered"},
                            {"plugin:window|is_fullscreen", "answered"},
                            {"composer_start_flow_run", refused("composer_start_flow_run")},
                            {"composer_list_flows", refused("composer_list_flows")},
                            {"read_external_file", refused("read_external_file")},
                            {"open_external", refused("open_external")},
                            {"update_install", refused("update_install")},
                            {"recorder_file_open", refused("recorder_file_open")},
                            {"plugin:event|emit", "Command plugin:event|emit not allowed by ACL"},
                            {"plugin:event|listen", "Command plugin:event|listen not allowed by ACL"}}},
                          {"fullscreen", false}};
    EXPECT_EQ(wait_for_report("/report/lab-1"), reached) << desktop_->stderr_text();
    EXPECT_FALSE(report("/report/studio-channel"))
        << "the lab's channel spoke into the studio's page: " << *report("/report/studio-channel");
    ASSERT_TRUE(wait_until([&] { return lab_window().has_value(); }, 60s)) << desktop_->stderr_text();

    // The lab's page process ends (a test page ran out of memory): the lab
    // loads its page again, and the studio's page, in a process of its own,
    // stays as it was.
    std::vector<pid_t> labs;
    for (pid_t pid : web_processes(desktop_->pid()))
        if (std::find(studios.begin(), studios.end(), pid) == studios.end()) labs.push_back(pid);
    ASSERT_FALSE(labs.empty()) << "the lab's page runs in the studio's page process";
    for (pid_t pid : labs) ::kill(pid, SIGKILL);
    EXPECT_EQ(wait_for_report("/report/lab-2"), reached) << desktop_->stderr_text();
    for (pid_t pid : studios) EXPECT_EQ(::kill(pid, 0), 0) << "the studio's page process went as well";
    std::size_t studio_loads = 0;
    for (const auto& r : server_->requests()) studio_loads += r.path == "/report/ready" ? 1 : 0;
    EXPECT_EQ(studio_loads, 1u) << desktop_->stderr_text();

    // The lab closed its own window; the studio stays.
    EXPECT_TRUE(wait_until([&] { return !lab_window().has_value(); }, 60s)) << desktop_->stderr_text();
    EXPECT_FALSE(desktop_->child().has_exited()) << desktop_->stderr_text();
    EXPECT_EQ(studio_windows(x_).size(), 1u);
    EXPECT_FALSE(report("/report/studio-channel"));
    ASSERT_TRUE(desktop_->child().signal(SIGTERM));
    auto status = desktop_->child().wait_for(60s);
    ASSERT_TRUE(status) << "still running after SIGTERM";
    EXPECT_EQ(status->code, 0) << desktop_->stderr_text();
}

// A flow started by a page that was then loaded again (its process ended)
// goes on, and its messages no longer reach the page: the new document
// numbers its channels from 1 again, and its channel 1 belongs to whatever
// it starts itself. Before, the old flow's events landed in the new page's
// channel of the same number (another flow's run view).
TEST_F(GuardedWindow, AFlowThatOutlivesItsPageSpeaksNoMoreIntoTheNextDocument) {
    dir_.write(
        ".quorvane/USER/custom-models.json",
        json::array(
            {{{"id", "m1"}, {"base_url", "http://127.0.0.1:5173/v1"}, {"api_key", "sk-test"}, {"model_id", "up-1"}}})
            .dump());
    const auto agent = [](const std::string& id) {
        return json{{"id", id},
                    {"type", "agent"},
                    {"position", {{"x", 0}, {"y", 0}}},
                    {"data", {{"name", id}, {"agentConfig", {{"model", "m1"}}}}}};
    };
    const json flow = {{"id", "f"},
                       {"name", "F"},
                       {"description", ""},
                       {"nodes", {agent("a1"), agent("a2")}},
                       {"edges", {{{"id", "a1-a2"}, {"source", "a1"}, {"target", "a2"}}}}};
    auto reloaded = std::make_shared<Gate>();
    auto second_asked = std::make_shared<Gate>();
    struct OpenAtEnd {
        std::shared_ptr<Gate> a, b;
        ~OpenAtEnd() { a->open(), b->open(); }
    } open_at_end{reloaded, second_asked};
    auto asked = std::make_shared<std::atomic<int>>(0);
    start({{"/", with(kOutlivedRunPage, "FLOW", flow.dump())}}, {},
          [reloaded, second_asked, asked](const RecordedRequest& request) -> std::optional<FakeReply> {
              if (request.path == "/v1/chat/completions") {
                  // The first agent's answer waits for the reload; the second agent's question opens /wait.
                  if (++*asked == 1) return model_answer("one", [reloaded] { reloaded->wait(); });
                  second_asked->open();
                  return model_answer("two");
              }
              if (request.path == "/wait") {
                  std::vector<FakeChunk> chunks(1);
                  chunks[0].data = "go";
                  chunks[0].before = [second_asked] { second_asked->wait(); };
                  return FakeReply::chunked(std::move(chunks));
              }
              return std::nullopt;
          });
    EXPECT_EQ(wait_for_report("/report/started"), json("string")) << desktop_->stderr_text();
    ASSERT_TRUE(wait_until([&] { return *asked >= 1; }, 60s)) << "the first agent never asked its model";

    const auto killed = web_processes(desktop_->pid());
    ASSERT_FALSE(killed.empty()) << "no web process under the desktop";
    for (pid_t pid : killed) ::kill(pid, SIGKILL);
    (void)wait_for_report("/report/again");
    reloaded->open();
    EXPECT_EQ(wait_for_report("/report/heard"), (json{{"channel", 1}, {"heard", json::array()}}))
        << desktop_->stderr_text();
    EXPECT_EQ(*asked, 2);
    EXPECT_FALSE(desktop_->child().has_exited()) << desktop_->stderr_text();
}

// A right click shows what a user needs of WebKit's menu and none of a
// browser's buttons: on the page's empty space WebKit offers Back, Forward,
// Stop and Reload, which go (the development page keeps its Inspect
// Element, the one item left); a link keeps its items, the first opening it
// as a click would (here: an answer's relative link, not opened). Before,
// Reload reloaded the studio under the user and Back took the frameless
// window through its history.
TEST_F(GuardedWindow, ARightClickOffersNothingThatTakesTheWindowElsewhere) {
    start({{"/", kMenuPage}});
    (void)wait_for_report("/report/ready");
    ASSERT_TRUE(wait_until([&] { return !studio_windows(x_).empty(); }, 60s));
    const TopWindow studio = studio_windows(x_).front();
    const auto all = [&](const std::string& path) {
        std::vector<std::string> bodies;
        for (const auto& r : server_->requests())
            if (r.path == path) bodies.push_back(r.body);
        return bodies;
    };
    // The menu: a window shown since the page loaded.
    std::set<unsigned long> before;
    for (const auto& w : x_.top_windows())
        if (w.viewable) before.insert(w.id);
    const auto menu = [&]() -> std::optional<TopWindow> {
        for (const auto& w : x_.top_windows())
            if (w.viewable && !before.contains(w.id) && w.height > 10) return w;  // GTK maps it at 10 × 10 first
        return std::nullopt;
    };
    const auto shoot = [&](const std::string& name) {
        if (const char* shots = std::getenv("QV_DESKTOP_SHOTS"); shots != nullptr && *shots != '\0')
            (void)quorvane::base::run_command({"ffmpeg", "-v", "error", "-y", "-f", "x11grab", "-video_size",
                                               "1600x1000", "-i", x_.display(), "-frames:v", "1",
                                               (std::filesystem::path(shots) / name).string()});
    };

    ASSERT_TRUE(x_.click(studio.id, studio.width / 2, studio.height * 3 / 4, 3)) << "no XTEST on this X server";
    ASSERT_TRUE(wait_until([&] { return menu().has_value(); }, 60s)) << "no menu on the empty space";
    const int empty_space_menu = menu()->height;
    shoot("menu-empty-space.png");
    ASSERT_TRUE(x_.press_key("Escape"));
    ASSERT_TRUE(wait_until([&] { return !menu().has_value(); }, 60s));

    ASSERT_TRUE(x_.click(studio.id, studio.width / 2, studio.height / 4, 3));
    ASSERT_TRUE(wait_until([&] { return menu().has_value(); }, 60s)) << "no menu on the link";
    const int link_menu = menu()->height;
    shoot("menu-link.png");
    // One item against the link's four.
    EXPECT_LT(empty_space_menu * 2, link_menu) << "the empty space's menu is as tall as the link's";
    ASSERT_TRUE(x_.press_key("Down"));
    ASSERT_TRUE(x_.press_key("Return"));
    const std::string not_opened = "[window] http://localhost:5173/src/main.cpp asks for a second window: not opened";
    EXPECT_TRUE(wait_until(
        [&] {
            return desktop_->stderr_text().find(not_opened) != std::string::npos || all("/report/ready").size() > 1;
        },
        60s))
        << desktop_->stderr_text();
    EXPECT_NE(desktop_->stderr_text().find(not_opened), std::string::npos) << desktop_->stderr_text();
    EXPECT_EQ(all("/report/ready"), std::vector<std::string>{"http://localhost:5173/"});
    EXPECT_EQ(studio_windows(x_).size(), 1u);
}

// A file the page downloads lands in the Downloads folder under a free name,
// never over a file already there.
TEST_F(GuardedWindow, AFileThePageDownloadsLandsInDownloadsBesideAnEarlierOne) {
    dir_.write("downloads/flow.json", "earlier");
    start({{"/", kExportingPage}});
    (void)wait_for_report("/report/ready");
    EXPECT_TRUE(wait_until([&] { return std::filesystem::exists(dir_ / "downloads" / "flow-2.json"); }, 60s))
        << desktop_->stderr_text();
    EXPECT_TRUE(wait_until(
        [&] { return quorvane::testing::read_file(dir_ / "downloads" / "flow-2.json") == R"({"id":"flow-1"})"; }, 30s));
    EXPECT_EQ(quorvane::testing::read_file(dir_ / "downloads" / "flow.json"), "earlier");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_ / "downloads")) ++entries;
    EXPECT_EQ(entries, 2u) << "a part file or a third copy was left";
}

// Closing the window is leaving the page: a page holding edits kept nowhere
// else is asked first and the window stays, and a page that goes runs its
// pagehide (where running turns are saved) before the program ends. Before,
// the window and its page were torn down unasked and pagehide never ran.
TEST_F(GuardedWindow, ClosingTheWindowAsksAPageWithUnkeptEditsAndLetsAPageSaveAsItGoes) {
    struct Case {
        const char* name;
        bool dirty;
        bool by_signal;  // SIGTERM (a logout) rather than the page's close button
        bool stays;
    };
    for (const Case& c : {Case{"close button", false, false, false}, Case{"SIGTERM", false, true, false},
                          Case{"unkept edits", true, false, true}}) {
        SCOPED_TRACE(c.name);
        start({{"/", with(kClosingPage, "DIRTY", c.dirty ? "true" : "false")}});
        (void)wait_for_report("/report/ready");
        ASSERT_TRUE(wait_until([&] { return !studio_windows(x_).empty(); }, 60s));
        const TopWindow window = studio_windows(x_).front();
        if (c.by_signal) {
            ASSERT_TRUE(desktop_->child().signal(SIGTERM));
        } else {
            ASSERT_TRUE(x_.click(window.id, window.width / 2, window.height / 2)) << "no XTEST on this X server";
        }
        if (c.stays) {
            // The page was asked, and says no: WebKit shows its question in
            // the window, which stays, until the user answers or logs out.
            EXPECT_EQ(wait_for_report("/report/asked"), json(true));
            EXPECT_FALSE(desktop_->child().has_exited()) << desktop_->stderr_text();
            if (const char* shots = std::getenv("QV_DESKTOP_SHOTS"); shots != nullptr && *shots != '\0') {
                // the question as the user sees it
                (void)quorvane::base::run_command({"ffmpeg", "-v", "error", "-y", "-f", "x11grab", "-video_size",
                                                   "1600x1000", "-i", x_.display(), "-frames:v", "1",
                                                   (std::filesystem::path(shots) / "leave-page-asked.png").string()});
            }
            ASSERT_TRUE(desktop_->child().signal(SIGTERM));
            auto status = desktop_->child().wait_for(60s);
            ASSERT_TRUE(status) << "still running after SIGTERM";
            EXPECT_EQ(status->code, 0) << desktop_->stderr_text();
        } else {
            auto status = desktop_->child().wait_for(60s);
            ASSERT_TRUE(status) << "still running";
            EXPECT_EQ(status->code, 0) << desktop_->stderr_text();
            EXPECT_TRUE(wait_until([&] { return report("/report/pagehide").has_value(); }, 30s))
                << "the page's pagehide never ran; " << desktop_->stderr_text();
        }
        desktop_.reset();
        server_.reset();
        std::filesystem::remove_all(dir_ / "app");
    }
}

// What a page keeps in its local storage (the editor's unsaved drafts, the
// composer's text) is there when the studio starts again, whether the
// window was closed or the session ended, including what the page wrote as
// it went.
TEST_F(GuardedWindow, WhatThePageKeptIsThereAtTheNextStart) {
    struct Case {
        const char* name;
        bool by_signal;  // SIGTERM (a logout) rather than the window manager's close
    };
    for (const Case& c : {Case{"closed", false}, Case{"SIGTERM", true}}) {
        SCOPED_TRACE(c.name);
        const std::string page = with(kKeepingPage, "KEY", c.name);
        start({{"/", page}});
        (void)wait_for_report("/report/ready");
        ASSERT_TRUE(wait_until([&] { return !studio_windows(x_).empty(); }, 60s));
        if (c.by_signal)
            ASSERT_TRUE(desktop_->child().signal(SIGTERM));
        else
            ASSERT_TRUE(x_.ask_to_close(studio_windows(x_).front().id));
        auto status = desktop_->child().wait_for(60s);
        ASSERT_TRUE(status) << "still running";
        EXPECT_EQ(status->code, 0) << desktop_->stderr_text();
        desktop_.reset();
        server_.reset();
        std::filesystem::remove_all(dir_ / "app");

        start({{"/", page}});
        EXPECT_EQ(wait_for_report("/report/again"), json({{"typed", "a draft"}, {"left", "written as it went"}}))
            << desktop_->stderr_text();
        ASSERT_TRUE(desktop_->child().signal(SIGTERM));
        ASSERT_TRUE(desktop_->child().wait_for(60s));
        desktop_.reset();
        server_.reset();
        std::filesystem::remove_all(dir_ / "app");
    }
}

}  // namespace
}  // namespace qv_desktop_e2e
