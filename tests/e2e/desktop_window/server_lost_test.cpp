// The window's server killed under an open window: the page says within 5 s
// that it stopped and that only closing and opening the window brings it back;
// Retry, once a server answers on the same port with the same token, reads
// the page anew. The real quorvane_server (through a wrapper that notes how it
// was started and admits the development origin) and the real page, served on
// the development origin with a small watcher that reports the cards.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>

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
using quorvane::base::ChildProcess;
using quorvane::base::SpawnOptions;
using quorvane::base::Stdio;
using quorvane::testing::FakeHttpServer;
using quorvane::testing::FakeReply;
using quorvane::testing::RecordedRequest;
using quorvane::testing::TempDir;
using quorvane::testing::wait_until;
using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

const char* kDevOrigin = "http://localhost:5173";
const std::string kStopped = "The studio's server stopped";

// Reports the page's load and its cards (with where the Retry button is) whenever they change.
const char* kWatcher = R"JS((() => {
  const loaded = String(performance.timeOrigin);
  let last = '';
  setInterval(() => {
    const cards = [...document.querySelectorAll('.card')].map((c) => {
      const retry = [...c.querySelectorAll('.card-actions button')].find((b) => b.textContent === 'Retry');
      const r = retry ? retry.getBoundingClientRect() : null;
      return { title: c.querySelector('.card-title')?.textContent ?? '', text: c.querySelector('.card-text')?.textContent ?? '',
               retry: r ? [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)] : null };
    });
    const up = !document.getElementById('boot-splash') && !!document.querySelector('.app');
    const state = JSON.stringify({ loaded, up, cards });
    if (state === last) return;
    last = state;
    fetch('/report/state', { method: 'POST', body: state });
  }, 200);
})();)JS";

std::string content_type(const stdfs::path& file) {
    const auto ext = file.extension().string();
    if (ext == ".html") return "text/html; charset=utf-8";
    if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
    if (ext == ".css") return "text/css; charset=utf-8";
    if (ext == ".svg") return "image/svg+xml";
    if (ext == ".wasm") return "application/wasm";
    if (ext == ".json" || ext == ".map") return "application/json";
    if (ext == ".png") return "image/png";
    return "application/octet-stream";
}

// The page's files as the development server would serve them, the watcher in the head of index.html.
FakeReply serve_page(const RecordedRequest& request) {
    FakeReply reply;
    if (request.path.starts_with("/report")) {
        reply.status = 204;
        return reply;
    }
    if (request.path == "/__watch.js") {
        reply.headers.set("Content-Type", "text/javascript");
        reply.body = kWatcher;
        return reply;
    }
    // another build of the page when QV_WEB_DIST names one
    const char* other = std::getenv("QV_WEB_DIST");
    const stdfs::path dist = other != nullptr && *other != '\0' ? other : QV_WEB_DIST;
    std::string relative = request.path;
    while (relative.starts_with('/')) relative.erase(0, 1);
    stdfs::path file = dist / relative;
    if (request.path.find("..") != std::string::npos || !stdfs::is_regular_file(file)) file = dist / "index.html";
    reply.headers.set("Content-Type", content_type(file));
    reply.headers.set("Cache-Control", "no-store");
    reply.body = quorvane::testing::read_file(file);
    if (file.filename() == "index.html") {
        const auto head = reply.body.find("<head>");
        if (head != std::string::npos) reply.body.insert(head + 6, "<script src=\"/__watch.js\"></script>");
    }
    return reply;
}

bool listening(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

struct PageState {
    std::string loaded;
    bool up = false;
    json cards = json::array();
    const json* card(const std::string& title) const {
        for (const auto& c : cards)
            if (c.value("title", "") == title) return &c;
        return nullptr;
    }
};

std::optional<PageState> last_state(const FakeHttpServer& page) {
    std::optional<PageState> out;
    for (const auto& r : page.requests()) {
        if (r.path != "/report/state") continue;
        const auto j = json::parse(r.body, nullptr, false);
        if (j.is_discarded()) continue;
        out = PageState{j.value("loaded", ""), j.value("up", false), j.value("cards", json::array())};
    }
    return out;
}

// How the desktop started its server: "<pid> <token> <arguments>", written by the wrapper.
struct Started {
    pid_t pid = -1;
    std::string token;
    int port = 0;
};

std::optional<Started> started_server(const stdfs::path& record) {
    std::ifstream in(record);
    Started s;
    std::string word;
    if (!(in >> s.pid >> s.token)) return std::nullopt;
    while (in >> word)
        if (word == "--port" && (in >> s.port)) return s;
    return std::nullopt;
}

TEST(DesktopServerLost, TheCardSaysTheServerStoppedAndRetryReloadsOnceOneAnswersAgain) {
    if (!quorvane::testing::in_private_network()) GTEST_SKIP() << "needs a private network namespace (port 5173)";
    XServer x;
    ASSERT_TRUE(x.ok()) << "no Xvfb";
    auto page = FakeHttpServer::start(5173);
    ASSERT_TRUE(page) << page.error().message;
    (*page)->set_responder(serve_page);

    TempDir dir;
    stdfs::create_directories(dir / "home");
    const auto program = install_desktop(dir / "app", {});
    const auto record = dir / "server-started.txt";
    {
        std::ofstream wrapper(dir / "app" / "quorvane_server");
        wrapper << "#!/bin/sh\necho \"$$ $QUORVANE_LOCAL_TOKEN $*\" > '" << record.string() << "'\nexec '"
                << QV_SERVER_BIN << "' \"$@\" --dev-origin " << kDevOrigin << "\n";
    }
    ::chmod((dir / "app" / "quorvane_server").c_str(), 0755);
    const std::map<std::string, std::optional<std::string>> env = {{"HOME", (dir / "home").string()},
                                                                   {"QUORVANE_DESKTOP_DEV", "1"},
                                                                   {"QUORVANE_API_URL", "http://127.0.0.1:9/api/"},
                                                                   {"QUORVANE_LOG", std::nullopt},
                                                                   {"QUORVANE_SDK_RUNNER", std::nullopt}};
    Desktop desktop(program, x, env);
    ASSERT_TRUE(desktop.started());

    // The page up on its server, with no card about it.
    ASSERT_TRUE(wait_until(
        [&] {
            auto s = last_state(**page);
            return s && s->up && !s->card("The studio's server is not answering");
        },
        120s))
        << desktop.stderr_text();
    const auto first_load = last_state(**page)->loaded;
    const auto server = started_server(record);
    ASSERT_TRUE(server) << quorvane::testing::read_file(record);

    const auto killed = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(server->pid, SIGKILL), 0);
    ASSERT_TRUE(wait_until(
        [&] {
            auto s = last_state(**page);
            return s && s->card(kStopped);
        },
        5s))
        << "no card within 5 s of the kill\n"
        << desktop.stderr_text();
    EXPECT_LT(std::chrono::steady_clock::now() - killed, 5s);
    const json stopped = *last_state(**page)->card(kStopped);
    EXPECT_NE(stopped.value("text", "").find("close the window and open Quorvane again"), std::string::npos)
        << stopped.dump();
    EXPECT_NE(stopped.value("text", "").find("Your unsaved edits are kept"), std::string::npos) << stopped.dump();
    ASSERT_TRUE(stopped["retry"].is_array()) << stopped.dump();
    if (const char* shots = std::getenv("QV_DESKTOP_SHOTS"); shots != nullptr && *shots != '\0') {
        // the screen as the user sees it, for a look at the card
        (void)quorvane::base::run_command({"ffmpeg", "-v", "error", "-y", "-f", "x11grab", "-video_size", "1600x1000",
                                           "-i", x.display(), "-frames:v", "1",
                                           (stdfs::path(shots) / "server-stopped-window.png").string()});
    }

    // A server on the same port with the same token (as a window would get
    // if something started one): Retry, a real click, reads the page anew.
    SpawnOptions options;
    options.env = {{"HOME", (dir / "home").string()},
                   {"QUORVANE_LOCAL_TOKEN", server->token},
                   {"QUORVANE_API_URL", "http://127.0.0.1:9/api/"}};
    options.stdout_mode = Stdio::Null;
    options.stderr_mode = Stdio::Null;
    auto again = ChildProcess::spawn(
        {QV_SERVER_BIN, "--port", std::to_string(server->port), "--dev-origin", kDevOrigin}, options);
    ASSERT_TRUE(again) << again.error().message;
    ASSERT_TRUE(wait_until([&] { return listening(server->port) || again->has_exited(); }, 60s) && !again->has_exited())
        << "the server did not listen again on " << server->port;
    const auto windows = studio_windows(x);
    ASSERT_EQ(windows.size(), 1u);
    ASSERT_TRUE(x.click(windows[0].id, stopped["retry"][0].get<int>(), stopped["retry"][1].get<int>()));
    EXPECT_TRUE(wait_until(
        [&] {
            auto s = last_state(**page);
            return s && s->loaded != first_load && s->up && !s->card(kStopped);
        },
        120s))
        << (last_state(**page) ? last_state(**page)->cards.dump() : "no report") << "\n"
        << desktop.stderr_text();

    (void)again->kill_group(SIGTERM);
    if (!again->wait_exited_for(10s)) (void)again->kill_group(SIGKILL);
    (void)again->wait();
}

}  // namespace
}  // namespace qv_desktop_e2e
