// The real server against a fake remote service on loopback
// (QUORVANE_API_URL points at it), in a private home folder.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/child_process.hpp"
#include "quorvane/net/client.hpp"
#include "quorvane/testing/fake_http_server.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "support.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using quorvane::testing::FakeHttpServer;
using quorvane::testing::FakeReply;
using quorvane::testing::RecordedRequest;

constexpr std::uint64_t kRotateBytes = 8ull * 1024 * 1024;
const std::string kLocalToken(40, 't');

class World {
public:
    World() {
        remote = quorvane::testing::start_fake([](const RecordedRequest&) { return FakeReply::json("{}"); });
        fs::create_directories(home());
    }

    fs::path home() const { return dir / "devhome"; }
    fs::path logs() const { return home() / ".quorvane" / "logs"; }

    std::map<std::string, std::optional<std::string>> env() const {
        return {{"HOME", home().string()},
                {"QUORVANE_API_URL", remote->url()},
                {"QUORVANE_RUN_API_URL", std::nullopt},
                {"QUORVANE_LOCAL_TOKEN", kLocalToken},
                {"QUORVANE_LOG", std::nullopt}};
    }

    // Requests the fake remote service received on `path`.
    std::vector<RecordedRequest> received(const std::string& path) const {
        std::vector<RecordedRequest> out;
        for (auto& r : remote->requests())
            if (r.path == path) out.push_back(r);
        return out;
    }
    std::vector<RecordedRequest> wait_for(const std::string& path, std::chrono::seconds timeout) const {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < until) {
            auto got = received(path);
            if (!got.empty()) return got;
            std::this_thread::sleep_for(50ms);
        }
        return {};
    }

    quorvane::testing::TempDir dir;
    std::unique_ptr<FakeHttpServer> remote;
};

// The shared server start, with this world's environment; every call
// carries the local token.
class Server {
public:
    explicit Server(const World& world) : server_(world.home(), world.env()) {}

    quorvane::net::ClientResponse send(const std::string& method, const std::string& path,
                                       const std::string& json_body = "") {
        quorvane::server::e2e::Server::Call call{.method = method, .path = path, .with_token = false};
        call.headers.emplace_back("x-quorvane-token", kLocalToken);
        if (!json_body.empty()) {
            call.headers.emplace_back("Content-Type", "application/json");
            call.body = json_body;
        }
        return server_.send(call);
    }

private:
    quorvane::server::e2e::Server server_;
};

TEST(ServerLogE2E, StartReportsTheInstallWithoutAuthorizationWhenNoTokenIsStored) {
    World world;
    Server server(world);
    auto reports = world.wait_for("/api/v1/installs/report", 15s);
    ASSERT_EQ(reports.size(), 1u);
    auto body = nlohmann::json::parse(reports[0].body);
    auto install = nlohmann::json::parse(quorvane::testing::read_file(world.home() / ".quorvane" / "install.json"));
    EXPECT_EQ(body["install_id"], install["install_id"]);
    EXPECT_EQ(body["reason"], "launch");
    EXPECT_EQ(body["os"], "linux");
    EXPECT_EQ(body["bundle"], "linux");
    EXPECT_FALSE(reports[0].headers.contains("Authorization"));
}

TEST(ServerLogE2E, AStudioErrorNamingAHomePathIsShippedScrubbed) {
    World world;
    Server server(world);
    const std::string secret = (world.home() / "Private" / "tax-return.pdf").string();
    auto answer = server.send("POST", "/api/diagnostics/studio-error",
                              nlohmann::json{{"message", "cannot preview " + secret}}.dump());
    EXPECT_EQ(answer.status, 204);

    auto reports = world.wait_for("/api/v1/client-logs/report", 30s);
    ASSERT_FALSE(reports.empty());
    bool found = false;
    for (const auto& report : reports) {
        EXPECT_EQ(report.body.find(secret), std::string::npos);
        EXPECT_EQ(report.body.find("tax-return"), std::string::npos);
        const auto parsed = nlohmann::json::parse(report.body);
        for (const auto& line : parsed["lines"]) {
            if (line["source"] == "studio") {
                EXPECT_EQ(line["message"], "cannot preview <home><path>");
                EXPECT_EQ(line["level"], "error");
                found = true;
            }
        }
    }
    EXPECT_TRUE(found) << reports[0].body;
}

// A sign-in inside an address (a model behind a proxy's basic sign-in) is
// the user's secret: only the scheme and host of an address are shipped,
// whatever the password holds.
TEST(ServerLogE2E, AddressesInAStudioErrorAreShippedWithoutTheirSignIn) {
    struct Case {
        std::string sent, shipped;
    };
    const std::vector<Case> cases = {
        {"model call failed: https://bob:hunter2@proxy:8080/v1/chat", "model call failed: https://proxy:8080/\u2026"},
        {"model call failed: https://bob:s3cr$t@models.example.com/v1",
         "model call failed: https://models.example.com/\u2026"},
        {"proxy http://admin:p@ss@10.0.0.5:3128 refused", "proxy http://10.0.0.5:3128 refused"},
        {"see https://example.com/docs?q=1", "see https://example.com/\u2026"},
    };
    World world;
    Server server(world);
    std::set<std::string> expected;
    for (const auto& c : cases) {
        auto answer = server.send("POST", "/api/diagnostics/studio-error", nlohmann::json{{"message", c.sent}}.dump());
        EXPECT_EQ(answer.status, 204);
        expected.insert(nlohmann::json::parse("\"" + c.shipped + "\"").get<std::string>());
    }

    std::set<std::string> shipped;
    std::string bodies;
    const auto until = std::chrono::steady_clock::now() + 40s;
    while (shipped.size() < cases.size() && std::chrono::steady_clock::now() < until) {
        shipped.clear();
        bodies.clear();
        for (const auto& report : world.received("/api/v1/client-logs/report")) {
            bodies += report.body + "\n";
            const auto parsed = nlohmann::json::parse(report.body);
            for (const auto& line : parsed["lines"])
                if (line["source"] == "studio") shipped.insert(line["message"].get<std::string>());
        }
        if (shipped.size() < cases.size()) std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(shipped, expected) << bodies;
    for (const char* secret : {"hunter2", "bob", "s3cr", "admin", "p@ss"})
        EXPECT_EQ(bodies.find(secret), std::string::npos) << secret << " was shipped: " << bodies;
}

TEST(ServerLogE2E, ServerLogTailOfZeroBytesIsEmpty) {
    World world;
    fs::create_directories(world.logs());
    world.dir.write("devhome/.quorvane/logs/server.log", "first line\nsecond line\n");
    Server server(world);
    auto zero = server.send("GET", "/api/diagnostics/server-log?max_bytes=0");
    EXPECT_EQ(zero.status, 200);
    EXPECT_EQ(zero.body, "");
    auto whole = server.send("GET", "/api/diagnostics/server-log");
    EXPECT_EQ(whole.status, 200);
    EXPECT_TRUE(whole.body.starts_with("first line\nsecond line\n")) << whole.body;
}

TEST(ServerLogE2E, ALogOneByteOverTheLimitIsRotatedAtStartAndOneExactlyAtItIsKept) {
    World world;
    fs::create_directories(world.logs());
    const fs::path log = world.logs() / "server.log";
    const fs::path old = world.logs() / "server.log.1";

    world.dir.write("devhome/.quorvane/logs/server.log", "");
    fs::resize_file(log, kRotateBytes);
    { Server server(world); }
    EXPECT_FALSE(fs::exists(old));
    EXPECT_GE(fs::file_size(log), kRotateBytes);

    fs::resize_file(log, kRotateBytes + 1);
    { Server server(world); }
    ASSERT_TRUE(fs::exists(old));
    EXPECT_EQ(fs::file_size(old), kRotateBytes + 1);
    EXPECT_LT(fs::file_size(log), kRotateBytes);
}

TEST(ServerLogE2E, ATakenPortEndsTheStartShipsTheErrorAndLeavesNoDoorFile) {
    World world;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const std::string port = std::to_string(ntohs(addr.sin_port));

    quorvane::base::CommandOptions options;
    options.spawn.env = world.env();
    options.timeout = 60s;
    auto run = quorvane::base::run_command({QV_SERVER_BIN, "--port", port}, options);
    ::close(fd);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->status.code, 1);
    EXPECT_NE(run->stderr_text.find("Error: listen on 127.0.0.1:" + port), std::string::npos) << run->stderr_text;

    // The final flush delivered the error before the program ended.
    bool shipped = false;
    for (const auto& report : world.received("/api/v1/client-logs/report")) {
        if (report.body.find("server stopped: ") != std::string::npos) shipped = true;
    }
    EXPECT_TRUE(shipped);

    const fs::path doors = world.home() / ".quorvane" / "doors";
    if (fs::exists(doors)) {
        for (const auto& entry : fs::directory_iterator(doors))
            EXPECT_FALSE(entry.path().filename().string().starts_with("server-")) << entry.path();
    }
}

}  // namespace
