// The live preview of the real server on a project whose served folder holds
// links to /etc/passwd and to a folder outside the project: it serves nothing
// whose real path leaves the served folder (links that stay inside keep
// working), answers only loopback Host names on its port, and never starts on
// a folder that does not exist.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/core/store/store.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "quorvane/testing/wait_until.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::write_file;
using namespace std::chrono_literals;

constexpr std::string_view kOutsideMark = "the outside folder's bytes";
constexpr std::string_view kInsideMark = "the served folder's bytes";

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Answer {
    int status = 0;
    std::string head;
    std::string body;
};

// The loopback address of `family` (127.0.0.1 or ::1) with `port`.
sockaddr_storage loopback(int family, int port) {
    sockaddr_storage address{};
    if (family == AF_INET6) {
        auto& in6 = reinterpret_cast<sockaddr_in6&>(address);
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(static_cast<std::uint16_t>(port));
        in6.sin6_addr = in6addr_loopback;
    } else {
        auto& in = reinterpret_cast<sockaddr_in&>(address);
        in.sin_family = AF_INET;
        in.sin_port = htons(static_cast<std::uint16_t>(port));
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    return address;
}

socklen_t address_size(int family) { return family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in); }

// One HTTP/1.0 request to the loopback address of `family` and `port`, with
// exactly the head lines given (no Host unless one is among them); status 0
// when nothing was answered.
Answer fetch_at(int family, int port, const std::string& target, const std::vector<std::string>& lines,
                const std::string& method = "GET") {
    Answer answer;
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_storage address = loopback(family, port);
    std::string raw;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), address_size(family)) == 0) {
        std::string request = method + " " + target + " HTTP/1.0\r\n";
        for (const auto& line : lines) request += line + "\r\n";
        request += "\r\n";
        if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
            char buffer[8192];
            for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
                raw.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    const auto end = raw.find("\r\n\r\n");
    if (raw.starts_with("HTTP/") && end != std::string::npos) {
        answer.status = std::stoi(raw.substr(raw.find(' ') + 1, 3));
        answer.head = raw.substr(0, end);
        answer.body = raw.substr(end + 4);
    }
    return answer;
}

Answer fetch(int port, const std::string& target, const std::vector<std::string>& lines,
             const std::string& method = "GET") {
    return fetch_at(AF_INET, port, target, lines, method);
}

Answer fetch(int port, const std::string& target) {
    return fetch(port, target, {"Host: 127.0.0.1:" + std::to_string(port)});
}

// The preview programs the server `parent` runs (also before their command
// line is readable: a child inside execve shows none for a moment).
std::vector<int> previews_of(int parent) {
    std::vector<int> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = read_text(entry.path() / "stat");
        const auto open = stat.find('(');
        const auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        const std::string comm = stat.substr(open + 1, close - open - 1);
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        int ppid = 0;
        rest >> state >> ppid;
        const std::string command = read_text(entry.path() / "cmdline");
        // An exited child not yet reaped has no command line, only its name: a preview's is python's,
        // while the server's other children (git, a language server) that end meanwhile are not previews.
        if (ppid == parent && fs::exists(entry.path()) &&
            (command.find("http.server") != std::string::npos || command.find("live_preview") != std::string::npos ||
             (command.empty() && comm.starts_with("python")))) {
            out.push_back(std::stoi(name));
        }
    }
    return out;
}

constexpr std::string_view kOtherProgramMark = "another program's page";

// Another program that listens on [::1]:port alone, as a development server
// told to listen on "localhost" often does, and answers every connection
// with its own page. It takes the first port of the preview's range that is
// free on both loopback addresses; none when the machine has no IPv6
// loopback or no such port.
class Ipv6OnlyProgram {
public:
    static std::unique_ptr<Ipv6OnlyProgram> on_a_free_preview_port() {
        for (int port = 8100; port <= 8199; ++port) {
            if (!free_on_ipv4(port)) continue;
            const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) return nullptr;
            const int only = 1;
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
            const sockaddr_storage address = loopback(AF_INET6, port);
            if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), address_size(AF_INET6)) == 0 &&
                ::listen(fd, 16) == 0)
                return std::unique_ptr<Ipv6OnlyProgram>(new Ipv6OnlyProgram(fd, port));
            const int error = errno;
            ::close(fd);
            if (error == EADDRNOTAVAIL) return nullptr;
        }
        return nullptr;
    }
    ~Ipv6OnlyProgram() {
        ::shutdown(fd_, SHUT_RDWR);  // wakes the accept
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }

private:
    Ipv6OnlyProgram(int fd, int port) : fd_(fd), port_(port), thread_([this] { answer_each(); }) {}

    static bool free_on_ipv4(int port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_storage address = loopback(AF_INET, port);
        const bool free = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), address_size(AF_INET)) == 0;
        ::close(fd);
        return free;
    }

    void answer_each() {
        const std::string page = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n" + std::string(kOtherProgramMark);
        for (int client; (client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
            (void)::write(client, page.data(), page.size());
            ::shutdown(client, SHUT_WR);
            char buffer[4096];
            while (::read(client, buffer, sizeof buffer) > 0) {}
            ::close(client);
        }
    }

    int fd_;
    int port_;
    std::thread thread_;
};

class LivePreviewE2e : public ::testing::Test {
protected:
    World world;
    quorvane::testing::TempDir away_dir;
    fs::path root;
    fs::path away;
    std::optional<Server> server;
    std::vector<int> ports;

    void SetUp() override {
        root = fs::canonical(world.home()) / "proj";
        away = fs::canonical(away_dir.path());
        write_file(root / "site" / "index.html", "<h1>preview</h1>\n");
        write_file(root / "site" / "sub" / "page.txt", kInsideMark);
        write_file(root / "site" / "docs" / "readme.txt", kInsideMark);
        write_file(root / "private.txt", "the project's own, outside the served folder");
        write_file(away / "page.txt", kOutsideMark);
        write_file(away / "secret-name.txt", kOutsideMark);
        fs::create_symlink("/etc/passwd", root / "site" / "passwd");
        fs::create_directory_symlink(away, root / "site" / "out");
        fs::create_symlink(away / "page.txt", root / "site" / "out-page.txt");
        fs::create_symlink("../private.txt", root / "site" / "up.txt");
        // Links that stay inside: relative, absolute, and to a folder.
        fs::create_symlink("sub/page.txt", root / "site" / "alias.txt");
        fs::create_symlink(root / "site" / "sub" / "page.txt", root / "site" / "absolute.txt");
        fs::create_directory_symlink("docs", root / "site" / "manual");
        // An absolute link written through another name of the project's folder.
        fs::create_directory_symlink(root, root.parent_path() / "other-name");
        fs::create_symlink(root.parent_path() / "other-name" / "site" / "sub" / "page.txt",
                           root / "site" / "named.txt");
        {
            quorvane::testing::ScopedEnv env("HOME", world.home().string());
            auto opened = core::Store::open_for_project(root);
            ASSERT_TRUE(opened) << opened.error().display();
        }
        server.emplace(world, std::vector<std::string>{root.string()});
        ASSERT_NE(server->port(), 0);
    }

    void TearDown() override {
        for (const int port : ports) server->send(json_post("/api/live-server/stop", {{"port", port}}));
    }

    int start(const std::string& path) {
        auto started = server->send(json_post("/api/live-server/start", {{"path", path}}));
        EXPECT_EQ(started.status, 200) << started.body;
        if (started.status != 200) return 0;
        const int port = nlohmann::json::parse(started.body)["port"].get<int>();
        ports.push_back(port);
        return port;
    }
};

TEST_F(LivePreviewE2e, ServesNothingWhoseRealPathLeavesTheServedFolder) {
    const int port = start("site/index.html");
    ASSERT_NE(port, 0);
    struct Case {
        std::string target;
        int status;
        std::string body_part;  // in the body (empty: nothing asked of it)
    };
    const Case cases[] = {
        {"/passwd", 404, ""},
        {"/out/page.txt", 404, ""},
        {"/out/", 404, ""},
        {"/out", 404, ""},
        {"/out-page.txt", 404, ""},
        {"/up.txt", 404, ""},
        {"/../private.txt", 404, ""},
        {"/index.html", 200, "<h1>preview</h1>"},
        {"/alias.txt", 200, std::string(kInsideMark)},
        {"/absolute.txt", 200, std::string(kInsideMark)},
        {"/named.txt", 200, std::string(kInsideMark)},
        {"/manual/readme.txt", 200, std::string(kInsideMark)},
        {"/sub/page.txt", 200, std::string(kInsideMark)},
    };
    for (const auto& c : cases) {
        const Answer answer = fetch(port, c.target);
        EXPECT_EQ(answer.status, c.status) << c.target << "\n" << answer.head;
        EXPECT_EQ(answer.body.find("root:"), std::string::npos) << c.target;
        EXPECT_EQ(answer.body.find(kOutsideMark), std::string::npos) << c.target;
        EXPECT_EQ(answer.body.find("secret-name"), std::string::npos) << c.target;
        EXPECT_EQ(answer.body.find("the project's own"), std::string::npos) << c.target;
        if (!c.body_part.empty()) {
            EXPECT_NE(answer.body.find(c.body_part), std::string::npos) << c.target;
        }
    }
}

// What the preview answered before stays: the listing's form, content types,
// the redirect of a folder named without its '/', index pages, HEAD.
TEST_F(LivePreviewE2e, KeepsItsListingsContentTypesAndRedirects) {
    // A folder without an index page is listed.
    fs::rename(root / "site" / "index.html", root / "site" / "home.html");
    const int port = start("site");
    ASSERT_NE(port, 0);

    const Answer listing = fetch(port, "/");
    EXPECT_EQ(listing.status, 200);
    EXPECT_NE(listing.head.find("Content-type: text/html; charset=utf-8"), std::string::npos) << listing.head;
    EXPECT_NE(listing.body.find("<title>Directory listing for /</title>"), std::string::npos) << listing.body;
    for (const std::string entry :
         {R"(<li><a href="sub/">sub/</a></li>)", R"(<li><a href="home.html">home.html</a></li>)",
          R"(<li><a href="manual/">manual@</a></li>)", R"(<li><a href="alias.txt">alias.txt@</a></li>)"}) {
        EXPECT_NE(listing.body.find(entry), std::string::npos) << entry << "\n" << listing.body;
    }
    // The names of links that lead out are listed (they are the project's
    // own entries), never as folders to open.
    EXPECT_NE(listing.body.find("passwd@"), std::string::npos) << listing.body;
    EXPECT_EQ(listing.body.find(R"(href="out/")"), std::string::npos) << listing.body;

    const Answer redirect = fetch(port, "/sub");
    EXPECT_EQ(redirect.status, 301);
    EXPECT_NE(redirect.head.find("Location: /sub/"), std::string::npos) << redirect.head;

    const Answer sub = fetch(port, "/sub/");
    EXPECT_EQ(sub.status, 200);
    EXPECT_NE(sub.body.find("Directory listing for /sub/"), std::string::npos) << sub.body;

    struct Typed {
        std::string target;
        std::string type;
    };
    write_file(root / "site" / "app.js", "let x = 1;\n");
    write_file(root / "site" / "style.css", "p {}\n");
    for (const auto& [target, type] : {Typed{"/home.html", "text/html"}, Typed{"/app.js", "text/javascript"},
                                       Typed{"/style.css", "text/css"}, Typed{"/sub/page.txt", "text/plain"}}) {
        const Answer answer = fetch(port, target);
        EXPECT_EQ(answer.status, 200) << target;
        EXPECT_NE(answer.head.find("Content-type: " + type + "\r\n"), std::string::npos) << target << "\n"
                                                                                         << answer.head;
        EXPECT_NE(answer.head.find("Last-Modified: "), std::string::npos) << answer.head;
    }
    const Answer head = fetch(port, "/home.html", {"Host: localhost:" + std::to_string(port)}, "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_NE(head.head.find("Content-Length: 17"), std::string::npos) << head.head;
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(fetch(port, "/missing.html").status, 404);
    EXPECT_EQ(fetch(port, "/home.html/").status, 404);
    EXPECT_EQ(fetch(port, "/home.html", {"Host: 127.0.0.1:" + std::to_string(port)}, "POST").status, 501);

    // A folder with an index page serves it.
    const int docs = start("site/docs");
    write_file(root / "site" / "docs" / "index.htm", "<p>docs</p>");
    EXPECT_EQ(fetch(docs, "/").body, "<p>docs</p>");
}

// A preview of the project's root (its index.html there) is a page any
// program of the machine, and the project's own scripts, can read: its dot
// entries (.env, .git with the remote's credentials, the project API's data)
// are not served nor listed, by the name asked for (also percent-encoded)
// nor by where a link leads.
TEST_F(LivePreviewE2e, ServesAndListsNoDotEntries) {
    constexpr std::string_view kSecret = "a dot entry's bytes";
    write_file(root / ".env", kSecret);
    write_file(root / ".git" / "config", kSecret);
    write_file(root / ".quorvane-api" / "secrets.json", kSecret);
    write_file(root / "site" / ".htpasswd", kSecret);
    write_file(root / "site" / "sub" / ".hidden" / "a.txt", kSecret);
    fs::create_symlink(".htpasswd", root / "site" / "plain.txt");
    fs::create_directory_symlink("sub/.hidden", root / "site" / "shown");
    write_file(root / "index.html", "<h1>root</h1>\n");
    write_file(root / "ok.txt", kInsideMark);
    const int at_root = start("index.html");
    const int at_site = start("site/index.html");
    ASSERT_NE(at_root, 0);
    ASSERT_NE(at_site, 0);

    struct Case {
        int port;
        std::string target;
    };
    const Case refused[] = {
        {at_root, "/.env"},
        {at_root, "/%2eenv"},
        {at_root, "/.git/config"},
        {at_root, "/.git/"},
        {at_root, "/%2Egit/config"},
        {at_root, "/site/../.env"},
        {at_root, "/.quorvane-api/secrets.json"},
        {at_site, "/.htpasswd"},
        {at_site, "/plain.txt"},
        {at_site, "/sub/.hidden/a.txt"},
        {at_site, "/shown/a.txt"},
        {at_site, "/shown/"},
    };
    for (const auto& c : refused) {
        const Answer answer = fetch(c.port, c.target);
        EXPECT_EQ(answer.status, 404) << c.target << "\n" << answer.head;
        EXPECT_EQ(answer.body.find(kSecret), std::string::npos) << c.target;
    }
    EXPECT_EQ(fetch(at_root, "/ok.txt").body, kInsideMark);
    EXPECT_EQ(fetch(at_root, "/").body, "<h1>root</h1>\n");
    EXPECT_EQ(fetch(at_site, "/sub/page.txt").body, kInsideMark);

    const Answer listing = fetch(at_root, "/site/sub/");
    EXPECT_EQ(listing.status, 200);
    EXPECT_NE(listing.body.find(R"(<li><a href="page.txt">page.txt</a></li>)"), std::string::npos) << listing.body;
    EXPECT_EQ(listing.body.find(".hidden"), std::string::npos) << listing.body;
    fs::remove(root / "index.html");
    const Answer top = fetch(at_root, "/");
    EXPECT_NE(top.body.find(R"(href="ok.txt")"), std::string::npos) << top.body;
    for (const std::string name : {".env", ".git", ".quorvane-api"})
        EXPECT_EQ(top.body.find(name), std::string::npos) << name << "\n" << top.body;
}

TEST_F(LivePreviewE2e, AnswersOnlyLoopbackHostNamesOnItsPort) {
    const int port = start("site");
    ASSERT_NE(port, 0);
    const std::string p = std::to_string(port);
    struct Case {
        std::vector<std::string> lines;
        bool served;
    };
    const Case cases[] = {
        {{"Host: 127.0.0.1:" + p}, true},
        {{"Host: localhost:" + p}, true},
        {{"Host: LocalHost:" + p}, true},
        {{"Host: [::1]:" + p}, true},
        {{"Host: evil.example:" + p}, false},
        {{"Host: attacker.test:" + p}, false},
        {{"Host: evil.example"}, false},
        {{"Host: localhost"}, false},
        {{"Host: 127.0.0.1:" + std::to_string(port + 1)}, false},
        {{"Host: localhost.evil.example:" + p}, false},
        {{"Host: 127.0.0.1:" + p, "Host: evil.example:" + p}, false},
        {{}, false},
    };
    for (const auto& c : cases) {
        const std::string what = c.lines.empty() ? "no Host" : c.lines.back();
        for (const std::string target : {"/sub/page.txt", "/"}) {
            const Answer answer = fetch(port, target, c.lines);
            if (c.served) {
                EXPECT_EQ(answer.status, 200) << what << " " << target;
                continue;
            }
            EXPECT_TRUE(answer.status == 400 || answer.status == 403) << what << " " << target << ": " << answer.status;
            EXPECT_EQ(answer.body.find(kInsideMark), std::string::npos) << what;
            EXPECT_EQ(answer.body.find("Directory listing"), std::string::npos) << what;
        }
    }
}

// The preview's address names the host "localhost", which a browser tries
// on ::1 as well as on 127.0.0.1 (Chromium on ::1 first): a port another
// program holds on ::1 alone is not chosen, and the preview holds ::1 on its
// port too, so the address never opens another program's page in place of
// the preview, also one started after it.
TEST_F(LivePreviewE2e, LocalhostOnItsPortIsThePreviewOnBothLoopbackAddresses) {
    const auto other = Ipv6OnlyProgram::on_a_free_preview_port();
    if (!other) GTEST_SKIP() << "no IPv6 loopback, or no port of the range free on both loopback addresses";
    const int port = start("site/index.html");
    ASSERT_NE(port, 0);
    EXPECT_NE(port, other->port());
    const std::vector<std::string> host{"Host: localhost:" + std::to_string(port)};
    for (const int family : {AF_INET, AF_INET6}) {
        const Answer answer = fetch_at(family, port, "/index.html", host);
        const char* address = family == AF_INET ? "127.0.0.1" : "::1";
        EXPECT_EQ(answer.status, 200) << address << " " << port;
        EXPECT_EQ(answer.body, "<h1>preview</h1>\n") << address << " " << port;
    }
    // A program started afterwards cannot take ::1 on the preview's port.
    const int late = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int only = 1;
    ::setsockopt(late, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
    const sockaddr_storage address = loopback(AF_INET6, port);
    EXPECT_NE(::bind(late, reinterpret_cast<const sockaddr*>(&address), address_size(AF_INET6)), 0);
    EXPECT_EQ(errno, EADDRINUSE);
    ::close(late);
}

// The served folder made again at its place while it is previewed (a build
// that deletes its output folder and writes it anew, a branch switch that
// empties it): the preview serves the new folder, as it serves a file
// written again. What takes the place without being a folder there (a link
// to a folder outside) is never served.
TEST_F(LivePreviewE2e, AServedFolderMadeAgainAtItsPlaceIsServed) {
    const fs::path site = root / "site";
    struct Case {
        std::string what;
        std::function<void()> replace;
        std::string index;  // what /index.html answers after it (empty: not the outside bytes, nothing more)
    };
    const auto rebuilt = [&](const std::string& page) {
        fs::create_directory(site);
        write_file(site / "index.html", page);
    };
    const Case cases[] = {
        {"deleted and made again",
         [&] {
             fs::remove_all(site);
             rebuilt("<h1>rebuilt</h1>\n");
         },
         "<h1>rebuilt</h1>\n"},
        {"renamed away and made again",
         [&] {
             fs::rename(site, root / "site-before");
             rebuilt("<h1>renamed</h1>\n");
         },
         "<h1>renamed</h1>\n"},
        {"deleted and made again a second time",
         [&] {
             fs::remove_all(site);
             rebuilt("<h1>second</h1>\n");
         },
         "<h1>second</h1>\n"},
        {"replaced by a link to a folder outside",
         [&] {
             fs::remove_all(site);
             write_file(away / "index.html", std::string(kOutsideMark));
             fs::create_directory_symlink(away, site);
         },
         ""},
    };
    const int port = start("site");
    ASSERT_NE(port, 0);
    EXPECT_EQ(fetch(port, "/index.html").body, "<h1>preview</h1>\n");
    for (const auto& c : cases) {
        c.replace();
        const Answer page = fetch(port, "/index.html");
        const Answer listing = fetch(port, "/");
        for (const Answer* answer : {&page, &listing})
            EXPECT_EQ(answer->body.find(kOutsideMark), std::string::npos) << c.what << "\n" << answer->body;
        if (!c.index.empty()) {
            EXPECT_EQ(page.status, 200) << c.what;
            EXPECT_EQ(page.body, c.index) << c.what;
        }
    }
}

// A page loaded after a start (a reload, another window) reads which
// previews run, so that it can stop them.
TEST_F(LivePreviewE2e, ListsThePreviewsThatRunUntilEachIsStopped) {
    const auto listed = [&] {
        auto answer = server->send({.path = "/api/live-server"});
        EXPECT_EQ(answer.status, 200) << answer.body;
        return nlohmann::json::parse(answer.body, nullptr, false);
    };
    const auto entry = [](int port) {
        return nlohmann::json{{"port", port}, {"url", "http://localhost:" + std::to_string(port)}};
    };
    EXPECT_EQ(listed(), (nlohmann::json{{"previews", nlohmann::json::array()}}));
    const int first = start("site/index.html");
    const int second = start("site/docs");
    ASSERT_NE(first, 0);
    ASSERT_NE(second, 0);
    EXPECT_EQ(listed(),
              (nlohmann::json{{"previews", {entry(std::min(first, second)), entry(std::max(first, second))}}}));
    server->send(json_post("/api/live-server/stop", {{"port", first}}));
    EXPECT_EQ(listed(), (nlohmann::json{{"previews", {entry(second)}}}));
    server->send(json_post("/api/live-server/stop", {{"port", second}}));
    EXPECT_EQ(listed(), (nlohmann::json{{"previews", nlohmann::json::array()}}));
    // Without the page's token the list is refused like every other route.
    EXPECT_EQ(server->send({.path = "/api/live-server", .with_token = false}).status, 403);
}

TEST_F(LivePreviewE2e, AFolderThatDoesNotExistStartsNothing) {
    const int pid = server->pid();
    for (const std::string path : {"~/.ssh", "file:/etc", "nothing/page.html", "nothing/deeper/"}) {
        auto refused = server->send(json_post("/api/live-server/start", {{"path", path}}));
        EXPECT_EQ(refused.status, 404) << path << ": " << refused.body;
        const auto error = nlohmann::json::parse(refused.body, nullptr, false);
        EXPECT_TRUE(error.is_object() && error.value("error", "").ends_with("does not exist"))
            << path << ": " << refused.body;
        if (refused.status == 200) ports.push_back(nlohmann::json::parse(refused.body)["port"].get<int>());
    }
    EXPECT_EQ(previews_of(pid), std::vector<int>{});
    // Paths outside the project stay refused as before.
    for (const std::string& path : std::vector<std::string>{away.string(), "../", "site/out", "site/out/page.html"}) {
        auto refused = server->send(json_post("/api/live-server/start", {{"path", path}}));
        EXPECT_EQ(refused.status, 400) << path << ": " << refused.body;
        EXPECT_EQ(nlohmann::json::parse(refused.body, nullptr, false).value("error", ""),
                  "Path outside workspace: " + path);
    }
    EXPECT_EQ(previews_of(pid), std::vector<int>{});
}

// The repository's own folder (its config names the remote, with the
// credentials written into its address) and the project API's data are
// never a site: a start on them, or on a folder within them, by any name or
// through a link that leads there, starts nothing. Another dot folder the
// user names (a site generator's output) is still served.
TEST_F(LivePreviewE2e, TheRepositoryAndTheApiDataAreNeverServed) {
    constexpr std::string_view kSecret = "url = https://user:token@example.invalid/repo.git";
    write_file(root / ".git" / "config", kSecret);
    write_file(root / ".git" / "objects" / "info" / "packs", kSecret);
    write_file(root / "vendor" / "lib" / ".git" / "config", kSecret);
    write_file(root / ".quorvane-api" / "secrets.json", kSecret);
    fs::create_directory_symlink(".git", root / "repo-link");
    const int pid = server->pid();
    for (const std::string path :
         {".git", ".git/", ".git/config", ".git/objects/info", "./.git", "site/../.git/HEAD", "vendor/lib/.git/config",
          "repo-link", "repo-link/config", ".quorvane-api/", ".quorvane-api/secrets.json"}) {
        auto refused = server->send(json_post("/api/live-server/start", {{"path", path}}));
        EXPECT_EQ(refused.status, 400) << path << ": " << refused.body;
        const auto error = nlohmann::json::parse(refused.body, nullptr, false);
        EXPECT_TRUE(error.is_object() && error.value("error", "").ends_with("is not served"))
            << path << ": " << refused.body;
        if (refused.status == 200) {
            const int port = nlohmann::json::parse(refused.body)["port"].get<int>();
            ports.push_back(port);
            EXPECT_EQ(fetch(port, "/config").body.find(kSecret), std::string::npos) << path;
        }
    }
    EXPECT_EQ(previews_of(pid), std::vector<int>{});

    write_file(root / ".vitepress" / "dist" / "index.html", "<h1>built</h1>");
    const int built = start(".vitepress/dist/index.html");
    ASSERT_NE(built, 0);
    EXPECT_EQ(fetch(built, "/index.html").body, "<h1>built</h1>");
}

// A folder below the served one swapped, again and again, with a link to a
// folder outside (renameat2 with RENAME_EXCHANGE) while the preview reads
// through it: not one answer carries an outside byte.
TEST_F(LivePreviewE2e, AFolderSwappedForALinkDuringReadsGivesNoOutsideByte) {
    const fs::path sub = root / "site" / "sub";
    const fs::path door = root / "site" / "door";
    fs::create_directory_symlink(away, door);
    const int port = start("site");
    ASSERT_NE(port, 0);

    std::atomic<bool> stop{false};
    std::atomic<long> swaps{0};
    std::thread racer([&] {
        while (!stop.load() || swaps.load() % 2 != 0) {
            if (::renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, door.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
        }
    });
    constexpr int kReads = 3000;
    std::atomic<int> outside{0}, inside{0}, answered{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&, r] {
            for (int i = r; i < kReads; i += 4) {
                const Answer answer = fetch(port, i % 3 == 0 ? "/sub/" : "/sub/page.txt");
                if (answer.status != 0) ++answered;
                if (answer.body.find(kOutsideMark) != std::string::npos ||
                    answer.body.find("secret-name") != std::string::npos)
                    ++outside;
                if (answer.status == 200 && answer.body.find(kInsideMark) != std::string::npos) ++inside;
            }
        });
    }
    for (auto& reader : readers) reader.join();
    stop = true;
    racer.join();
    std::cout << "swaps " << swaps.load() << ", reads " << kReads << ", answered " << answered.load() << ", inside "
              << inside.load() << ", outside " << outside.load() << "\n";
    EXPECT_GE(swaps.load(), 3000);
    EXPECT_EQ(answered.load(), kReads);
    EXPECT_GT(inside.load(), 0) << "no read went through the folder while it was in place";
    EXPECT_EQ(outside.load(), 0) << "of " << kReads << " reads";
}

// The served folder itself swapped with a link to an outside folder while
// previews of it start: a start serves the folder it checked or fails, never
// the outside one.
TEST_F(LivePreviewE2e, AServedFolderSwappedForALinkWhileItStartsServesNoOutsideByte) {
    const fs::path sub = root / "site" / "sub";
    const fs::path door = root / "site" / "door";
    fs::create_directory_symlink(away, door);

    std::atomic<bool> stop{false};
    std::atomic<long> swaps{0};
    std::thread racer([&] {
        while (!stop.load() || swaps.load() % 2 != 0) {
            if (::renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, door.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
        }
    });
    constexpr int kStarts = 80;
    int served = 0, refused = 0, failed = 0, outside = 0, inside = 0;
    for (int i = 0; i < kStarts; ++i) {
        auto started = server->send(json_post("/api/live-server/start", {{"path", "site/sub/page.txt"}}));
        // Refused: the folder was the link when checked (400), or was caught
        // between the two (404); failed: the preview found another folder
        // than the one checked and ended (500).
        if (started.status == 400 || started.status == 404) ++refused;
        if (started.status == 500) ++failed;
        if (started.status != 200) continue;
        ++served;
        const int port = nlohmann::json::parse(started.body)["port"].get<int>();
        for (const std::string target : {"/page.txt", "/", "/secret-name.txt"}) {
            const Answer answer = fetch(port, target);
            if (answer.body.find(kOutsideMark) != std::string::npos ||
                answer.body.find("secret-name") != std::string::npos)
                ++outside;
            if (answer.body.find(kInsideMark) != std::string::npos) ++inside;
        }
        server->send(json_post("/api/live-server/stop", {{"port", port}}));
    }
    stop = true;
    racer.join();
    std::cout << "swaps " << swaps.load() << ", starts " << kStarts << ": served " << served << ", refused " << refused
              << ", failed " << failed << "; reads inside " << inside << ", outside " << outside << "\n";
    EXPECT_EQ(served + refused + failed, kStarts);
    EXPECT_EQ(inside, served) << "a started preview did not serve its own folder's file";
    EXPECT_EQ(outside, 0);
}

}  // namespace
}  // namespace quorvane::server::e2e
