// The studio's own secrets in its logs, on the real server: a line that
// quotes a kept key (a page error, the 3D editor's lines, a provider that
// quotes the key it refused) is written to every log file, shown in the
// server log's tail (what a problem report attaches) and shipped to the
// remote service with "[key]" in its place. The whole home folder is then
// searched for each secret in clear.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_vendors.hpp"
#include "quorvane/testing/fake_http_server.hpp"
#include "quorvane/testing/wait_until.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quorvane::testing::FakeReply;
using quorvane::testing::RecordedRequest;
using Json = nlohmann::json;

// Shorter than the shipping scrub's runs of 32 token characters, so only
// knowing them as the studio's secrets keeps them out.
constexpr const char* kProviderKey = "sk-or-v1-kept-0123456789";
constexpr const char* kModelPassword = "proxy-pass-0123456789";
constexpr const char* kMcpHeader = "mcp-header-0123456789";
constexpr const char* kAccountToken = "acct-token-0123456789";

// Every file under `root` (a link is not followed) that holds `secret`.
std::vector<std::string> files_holding(const fs::path& root, const std::string& secret) {
    std::vector<std::string> hits;
    for (const auto& entry : fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied)) {
        if (!entry.is_regular_file() || entry.is_symlink()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (text.find(secret) != std::string::npos) hits.push_back(entry.path().string());
    }
    return hits;
}

bool is_secret_file(const fs::path& path) {
    const std::string name = path.filename().string();
    return name == "providers.json" || name == "custom-models.json" || name == "mcp-servers.json" ||
           name.starts_with("credentials.");
}

const std::vector<std::string> kSecrets = {kProviderKey, kModelPassword, kMcpHeader, kAccountToken};

// A studio that keeps a provider key, a custom model whose address carries a
// password, an MCP server with an Authorization header and the account's
// sign-in, logs at INFO and
// ships to a fake remote service; the page and the 3D editor report lines
// that quote each of them.
class LoggedSecretsE2E : public ::testing::Test {
protected:
    void SetUp() override {
        remote = start_fake([](const RecordedRequest&) { return FakeReply::json("{}"); });
        fs::create_directories(world.data() / "USER");
        fs::create_directories(world.data() / "logs");
        std::ofstream(world.data() / "USER" / "providers.json")
            << Json::array({{{"kind", "openrouter"}, {"api_key", kProviderKey}, {"base_url", ""}, {"connected_at", 1}}})
                   .dump();
        std::ofstream(world.data() / "USER" / "mcp-servers.json")
            << Json{{"hosted",
                     {{"type", "http"},
                      {"url", "http://127.0.0.1:9/mcp"},
                      {"headers", {{"Authorization", std::string("Bearer ") + kMcpHeader}}}}}}
                   .dump();
        // The account's sign-in, for the remote service on this machine.
        std::ofstream(world.data() / "USER" / ("credentials.local-" + std::to_string(remote->port()) + ".json"))
            << Json{{"token", kAccountToken}, {"token_id", "t1"}, {"user_id", "u1"}}.dump() << "\n";

        auto vars = world.env();
        vars["QUORVANE_API_URL"] = remote->url();
        vars["QUORVANE_RUN_API_URL"] = std::nullopt;
        vars["QUORVANE_LOG"] = "info";
        vars[provider_host_setting("openrouter")] = "http://127.0.0.1:9";
        server.emplace(world.home(), vars);
        const Json model{{"name", "Mine"},
                         {"base_url", std::string("https://me:") + kModelPassword + "@127.0.0.1:9/v1"},
                         {"model_id", "m"}};
        ASSERT_EQ(server->send(json_post("/api/custom-models", model)).status, 200);

        for (const auto& quote : quotes) {
            EXPECT_EQ(
                server->send(json_post("/api/diagnostics/studio-error", {{"message", quote}, {"error", true}})).status,
                204);
        }
        EXPECT_EQ(server->send(json_post("/api/diagnostics/three-d", {{"lines", quotes}})).status, 204);
    }

    const std::vector<std::string> quotes = {
        std::string("401 from openrouter: invalid key ") + kProviderKey,
        std::string("model call failed: https://me:") + kModelPassword + "@127.0.0.1:9/v1 refused",
        std::string("the service refused the account token ") + kAccountToken,
        std::string("mcp refused the token ") + kMcpHeader,
    };
    std::unique_ptr<quorvane::testing::FakeHttpServer> remote;
    World world;
    std::optional<Server> server;
};

TEST_F(LoggedSecretsE2E, NoFileOfTheHomeFolderButTheSecretsOwnHoldsThemInClear) {
    ASSERT_TRUE(quorvane::testing::wait_until(
        [&] {
            std::ifstream in(world.data() / "logs" / "server.log");
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            return text.find("mcp refused the token") != std::string::npos;
        },
        10s));
    server->kill_now();
    for (const auto& secret : kSecrets) {
        SCOPED_TRACE(secret);
        for (const auto& file : files_holding(world.home(), secret))
            EXPECT_TRUE(is_secret_file(file)) << file << " holds the secret in clear";
    }
}

// What a problem report attaches: the tail of server.log, with lines an
// earlier run wrote before the studio kept the key.
TEST_F(LoggedSecretsE2E, TheServerLogsTailShowsKey) {
    // A line an earlier version wrote before it kept keys out of its log.
    std::ofstream(world.data() / "logs" / "server.log", std::ios::app)
        << "2026-12-01T10:00:00.000000Z ERROR openrouter said: invalid key " << kProviderKey << "\n";
    const auto tail = server->send({.path = "/api/diagnostics/server-log"});
    ASSERT_EQ(tail.status, 200) << tail.body;
    EXPECT_NE(tail.body.find("said: invalid key [key]"), std::string::npos) << tail.body;
    for (const auto& secret : kSecrets) EXPECT_EQ(tail.body.find(secret), std::string::npos) << tail.body;
}

TEST_F(LoggedSecretsE2E, TheShippedLinesHoldNoSecret) {
    std::string shipped;
    ASSERT_TRUE(quorvane::testing::wait_until(
        [&] {
            shipped.clear();
            for (const auto& request : remote->requests())
                if (request.path == "/api/v1/client-logs/report") shipped += request.body + "\n";
            return shipped.find("mcp refused the token") != std::string::npos;
        },
        30s))
        << shipped;
    EXPECT_NE(shipped.find("invalid key <secret>"), std::string::npos) << shipped;
    for (const auto& secret : kSecrets) EXPECT_EQ(shipped.find(secret), std::string::npos) << shipped;
}

}  // namespace
}  // namespace quorvane::server::e2e
