// A request whose framing the server cannot follow for sure (a transfer
// coding other than plain "chunked", two Host fields) is refused before a
// byte of its body is read, and its connection is closed: nothing it carries
// is stored, nor answered as a request of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "quorvane/testing/raw_connection.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quorvane::testing::RawConnection;

struct FramingCase {
    std::string fields;  // the head's framing fields, each ending in CRLF
    std::string status;  // the answer's status line
};

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(RequestFraming, UnfollowableFramingIsRefusedAndNothingOfTheBodyIsRead) {
    World world;
    Server server(world);
    quorvane::testing::TempDir project;
    const fs::path root = fs::canonical(project.path());
    std::ofstream(root / "main.py") << "print('hi')\n";
    auto opened = server.send({.method = "POST",
                               .path = "/api/projects/open",
                               .headers = {{"Content-Type", "application/json"}},
                               .body = nlohmann::json{{"path", root.string()}}.dump()});
    ASSERT_EQ(opened.status, 200) << opened.body;

    // The body is a chunked body and, read as anything else, a request of
    // its own that would write smuggled.txt.
    const std::string token = server.door_token();
    const std::string inner =
        "PUT /api/files/raw?path=smuggled.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "x-quorvane-token: " +
        token + "\r\nContent-Length: 5\r\n\r\nowned";
    const std::string chunked_body = "5\r\nhello\r\n0\r\n\r\n";
    const FramingCase cases[] = {
        {"Transfer-Encoding: xchunked\r\n", "HTTP/1.1 501"},
        {"Transfer-Encoding: gzip\r\n", "HTTP/1.1 501"},
        {"Transfer-Encoding: gzip, chunked\r\n", "HTTP/1.1 501"},
        {"Transfer-Encoding: chunked, gzip\r\n", "HTTP/1.1 400"},
        {"Transfer-Encoding: chunked, chunked\r\n", "HTTP/1.1 400"},
        {"Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n", "HTTP/1.1 400"},
        {"Transfer-Encoding: identity\r\nContent-Length: 5\r\n", "HTTP/1.1 501"},
        {"Host: evil.example\r\nContent-Length: 5\r\n", "HTTP/1.1 400"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields);
        auto conn = RawConnection::open(server.port());
        ASSERT_TRUE(conn);
        const std::string body = c.fields.find("Content-Length") != std::string::npos ? "hello" : chunked_body;
        conn->send("PUT /api/files/raw?path=target.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nx-quorvane-token: " + token +
                   "\r\n" + c.fields + "\r\n" + body + inner);
        const std::string answer = conn->read_until_closed(10s);
        EXPECT_TRUE(answer.starts_with(c.status)) << answer.substr(0, 120);
        EXPECT_EQ(count_of(answer, "HTTP/1.1 "), 1u) << "one answer, then the connection closes: " << answer;
        EXPECT_TRUE(conn->wait_closed(5s));
        EXPECT_FALSE(fs::exists(root / "target.txt"));
        EXPECT_FALSE(fs::exists(root / "smuggled.txt"));
    }

    // Plain "chunked", in any case, still carries its body.
    for (const std::string coding : {"chunked", "Chunked", "CHUNKED"}) {
        auto conn = RawConnection::open(server.port());
        ASSERT_TRUE(conn);
        conn->send("PUT /api/files/raw?path=target.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nx-quorvane-token: " + token +
                   "\r\nTransfer-Encoding: " + coding + "\r\nConnection: close\r\n\r\n" + chunked_body);
        const std::string answer = conn->read_until_closed(10s);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << coding << ": " << answer.substr(0, 120);
        std::ifstream in(root / "target.txt");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "hello") << coding;
    }
    EXPECT_EQ(server.send({.path = "/api/nothing-here"}).status, 404) << "the server still answers";
}

}  // namespace
}  // namespace quorvane::server::e2e
