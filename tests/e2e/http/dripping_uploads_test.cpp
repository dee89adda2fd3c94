// Hundreds of uploads whose bodies drip in a byte at a time, large and
// small, against the real server: the studio's other routes keep answering
// within a second while they are all connected, none of them holds a thread,
// and each is cut once a window passes below the minimum pace, leaving no
// file behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kDrippers = 600;
// Short enough for a test, long enough that every dripper is connected and
// the other routes are asked before the first one is cut.
constexpr const char* kWindowMs = "20000";
constexpr const char* kCut =
    "Failed to buffer the request body: the body arrived more slowly than 1 KiB a second for 20 s";

// A client that sent a request head and the first byte of its body.
struct Dripper {
    int fd = -1;
    std::string received;
    bool closed = false;
};

int open_dripper(std::uint16_t port, const std::string& head) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(head.size())) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// Gives every dripper still open one more byte, then takes what the server
// sent; waits up to `wait` for the first answer to come.
void drip_once(std::vector<Dripper>& drippers, std::chrono::milliseconds wait) {
    std::vector<pollfd> polls;
    for (auto& d : drippers) {
        if (d.closed) continue;
        (void)::send(d.fd, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        polls.push_back({d.fd, POLLIN, 0});
    }
    if (polls.empty() || ::poll(polls.data(), polls.size(), static_cast<int>(wait.count())) <= 0) return;
    for (auto& d : drippers) {
        if (d.closed) continue;
        char chunk[4096];
        for (;;) {
            const ssize_t got = ::recv(d.fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (got > 0) {
                d.received.append(chunk, static_cast<std::size_t>(got));
                continue;
            }
            if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) d.closed = true;
            break;
        }
    }
}

std::size_t answered(const std::vector<Dripper>& drippers) {
    return static_cast<std::size_t>(std::count_if(drippers.begin(), drippers.end(),
                                                  [](const Dripper& d) { return d.closed || !d.received.empty(); }));
}

TEST(DrippingUploads, SixHundredLeaveTheOtherRoutesAnsweringAndAreEachCut) {
    raise_descriptor_limit(8192, 3 * kDrippers);
    if (::testing::Test::IsSkipped()) return;
    World world;
    const fs::path project = fs::canonical(world.home()) / "proj";
    fs::create_directories(project);
    auto env = world.env();
    env["QUORVANE_BODY_PACE_WINDOW_MS"] = kWindowMs;
    Server server(world.home(), env);
    auto opened = server.send({.method = "POST",
                               .path = "/api/projects/open",
                               .headers = {{"Content-Type", "application/json"}},
                               .body = nlohmann::json{{"path", project.string()}}.dump()});
    ASSERT_EQ(opened.status, 200) << opened.body;

    // Large imports, a small import and a small file write, in turn.
    const std::string auth =
        "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\nx-quorvane-token: " + server.door_token() + "\r\n";
    const std::vector<std::string> heads = {
        "PUT /api/video/import?name=big.mp4 HTTP/1.1\r\n" + auth + "Content-Length: 50000000\r\n\r\nx",
        "PUT /api/video/import?name=small.mp4 HTTP/1.1\r\n" + auth + "Content-Length: 2000\r\n\r\nx",
        "PUT /api/files/raw?path=notes.txt HTTP/1.1\r\n" + auth + "Content-Length: 2000\r\n\r\nx",
    };
    std::vector<Dripper> drippers(kDrippers);
    for (int i = 0; i < kDrippers; ++i) {
        drippers[i].fd = open_dripper(server.port(), heads[i % heads.size()]);
        ASSERT_GE(drippers[i].fd, 0) << i;
    }

    // While every one of them is connected and unanswered, the studio's
    // routes answer within a second, and no thread waits for a dripper.
    constexpr int kRounds = 3;
    int asked = 0;
    while (asked < kRounds && answered(drippers) == 0) {
        drip_once(drippers, 300ms);
        for (const char* path : {"/api/stats", "/api/projects"}) {
            const auto started = Clock::now();
            const auto answer = server.send({.path = path});
            const auto took = Clock::now() - started;
            EXPECT_EQ(answer.status, 200) << path << ": " << answer.body;
            EXPECT_LT(took, 1s) << path;
        }
        EXPECT_LT(server.status_number("Threads"), 128) << "threads held by drippers";
        ++asked;
    }
    EXPECT_EQ(asked, kRounds) << "a dripper was answered before the window ended";
    EXPECT_EQ(answered(drippers), 0u);

    // Each is cut once its window ends below the pace, told why, and left
    // nothing in the project.
    const auto give_up = Clock::now() + 120s;
    while (answered(drippers) < drippers.size() && Clock::now() < give_up) drip_once(drippers, 500ms);
    for (std::size_t i = 0; i < drippers.size(); ++i) {
        EXPECT_TRUE(drippers[i].received.starts_with("HTTP/1.1 400")) << i << ": " << drippers[i].received;
        EXPECT_NE(drippers[i].received.find(kCut), std::string::npos) << i << ": " << drippers[i].received;
        ::close(drippers[i].fd);
    }
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(project, ec))
        if (!entry.is_directory()) ADD_FAILURE() << "left behind: " << entry.path();
    EXPECT_EQ(server.send({.path = "/api/stats"}).status, 200);
}

}  // namespace
}  // namespace quorvane::server::e2e
