// Malformed HTTP frames end their own connection only; the daemon answers the
// next request. These cases rest on the HTTP server of libs/net bounding what
// it parses (a chunked body's trailer like the header) and on no session
// fault leaving its connection.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "quorvane/testing/private_network.hpp"
#include "support.hpp"

namespace quorvane::radu::e2e {
namespace {

// Sends `bytes` on a fresh connection to the API port and reads until the
// daemon closes it (or 10 s of quiet); returns what came back.
std::string exchange_raw(const std::string& bytes) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_GE(fd, 0);
    if (fd < 0) return {};
    timeval quiet{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &quiet, sizeof quiet);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &quiet, sizeof quiet);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(8010);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string got;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        std::string_view left = bytes;
        while (!left.empty()) {
            ssize_t n = ::send(fd, left.data(), left.size(), MSG_NOSIGNAL);
            if (n <= 0) break;  // the daemon may refuse before reading it all
            left.remove_prefix(static_cast<size_t>(n));
        }
        char buf[4096];
        ssize_t n;
        while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return got;
}

class RaduDaemonHttpFrames : public ::testing::Test {
protected:
    void SetUp() override {
        if (!quorvane::testing::in_private_network()) GTEST_SKIP() << "needs a private network namespace (run as root)";
    }
    World world;
};

// Needs the trailer bound in libs/net's HTTP server: without it the parser
// throws out of the session and the process ends.
TEST_F(RaduDaemonHttpFrames, AChunkedBodyWithAHugeTrailerFieldEndsThatConnectionOnly) {
    Daemon daemon(world);
    ASSERT_TRUE(daemon.wait_line("http up"));
    std::string request =
        "POST /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX-T: " +
        std::string(70000, 'a') + "\r\n\r\n";
    std::string answer = exchange_raw(request);
    EXPECT_EQ(answer.find("HTTP/1.1 200"), std::string::npos) << answer.substr(0, 200);

    EXPECT_FALSE(daemon.process().has_exited()) << "the daemon ended";
    Api api(world);
    EXPECT_EQ(api.send("GET", "/api/status").status, 200);
    EXPECT_EQ(daemon.interrupt(), 0);
}

}  // namespace
}  // namespace quorvane::radu::e2e
