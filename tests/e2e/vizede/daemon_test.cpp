// quorvane_vizede from outside, in a private network namespace: start-up and
// its files, the guards, the status and token routes, the event stream, the
// heartbeat against a loopback fake of the remote service, and the job sync
// with the real quorvane_radu.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <thread>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/child_process.hpp"
#include "quorvane/net/client.hpp"
#include "quorvane/testing/fake_http_server.hpp"
#include "quorvane/testing/private_network.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "quorvane/testing/wait_until.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace qt = quorvane::testing;
namespace base = quorvane::base;
namespace net = quorvane::net;

constexpr const char* kBase = "http://127.0.0.1:8056";

// A program started in the test's home folder whose standard output the test
// can wait on, line by line.
class Program {
public:
    Program(std::vector<std::string> argv, std::map<std::string, std::optional<std::string>> env) {
        base::SpawnOptions options;
        options.env = std::move(env);
        options.stderr_mode = base::Stdio::Pipe;
        auto child = base::ChildProcess::spawn(argv, options);
        EXPECT_TRUE(child) << (child ? "" : child.error().message);
        if (!child) return;
        child_.emplace(std::move(*child));
        out_.emplace(std::move(child_->stdout_pipe()));
        err_.emplace(std::move(child_->stderr_pipe()));
    }
    ~Program() {
        if (child_ && !child_->reaped()) {
            (void)child_->kill_group(SIGKILL);
            (void)child_->wait();
        }
    }

    // The first standard-output line holding `text`.
    std::optional<std::string> wait_line(const std::string& text, std::chrono::milliseconds limit = 30s) {
        return wait_in(*out_, out_lines_, text, limit);
    }
    std::optional<std::string> wait_error_line(const std::string& text, std::chrono::milliseconds limit = 30s) {
        return wait_in(*err_, err_lines_, text, limit);
    }
    std::optional<int> exit_code(std::chrono::milliseconds limit) {
        auto status = child_->wait_for(limit);
        if (!status) return std::nullopt;
        return status->code.value_or(-1);
    }

private:
    static std::optional<std::string> wait_in(base::LineReader& reader, std::vector<std::string>& seen,
                                              const std::string& text, std::chrono::milliseconds limit) {
        for (const auto& line : seen)
            if (line.find(text) != std::string::npos) return line;
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left <= 0ms) return std::nullopt;
            auto line = reader.next_line(left);
            if (!line || !*line) return std::nullopt;
            seen.push_back(**line);
            if (line->value().find(text) != std::string::npos) return **line;
        }
    }

    std::optional<base::ChildProcess> child_;
    std::optional<base::LineReader> out_, err_;
    std::vector<std::string> out_lines_, err_lines_;
};

class VizedeTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!qt::in_private_network()) GTEST_SKIP() << "needs a private network namespace";
        auto fake = qt::FakeHttpServer::start();
        ASSERT_TRUE(fake);
        remote = std::move(*fake);
        remote->set_responder([this](const qt::RecordedRequest& request) {
            if (request.path == "/api/v1/tasks/devices/heartbeat") {
                std::lock_guard lock(mutex);
                return heartbeat_reply;
            }
            return qt::FakeReply::json("[]");
        });
    }

    std::map<std::string, std::optional<std::string>> env() const {
        return {{"HOME", home.path().string()},
                {"QUORVANE_RUN_API_URL", std::nullopt},
                {"QUORVANE_API_URL", remote->url()},
                {"QUORVANE_RADU_CONFIG", (home.path() / "radu" / "jobs.toml").string()},
                {"QUORVANE_RADU_DB", (home.path() / "radu" / "radu.db").string()},
                {"QUORVANE_RADU_SOCKET", (home.path() / "sock" / "radu.sock").string()},
                {"NO_COLOR", "1"}};
    }

    std::filesystem::path tasks_dir() const { return home.path() / ".quorvane" / "tasks"; }

    std::unique_ptr<Program> start_daemon() {
        auto daemon = std::make_unique<Program>(std::vector<std::string>{QV_VIZEDE_BIN}, env());
        EXPECT_TRUE(daemon->wait_line("listening on http://127.0.0.1:8056")) << "the daemon did not come up";
        return daemon;
    }

    std::string door_token() const {
        std::string line = qt::read_file(tasks_dir() / "door-token");
        return line.substr(line.find(": ") + 2, 64);
    }

    net::ClientResponse send(const std::string& method, const std::string& target, std::vector<std::pair<std::string, std::string>> headers = {},
                             std::string body = {}) {
        net::ClientRequest request;
        request.method = method;
        request.url = std::string(kBase) + target;
        for (auto& [name, value] : headers) request.headers.set(name, value);
        request.body = std::move(body);
        auto answer = client.send(request);
        EXPECT_TRUE(answer) << (answer ? "" : answer.error().message);
        return answer ? *answer : net::ClientResponse{};
    }

    std::pair<std::string, std::string> token_header() const { return {"x-quorvane-tasksd-token", door_token()}; }

    qt::TempDir home;
    std::unique_ptr<qt::FakeHttpServer> remote;
    std::mutex mutex;
    qt::FakeReply heartbeat_reply = qt::FakeReply::json(R"({"detail":{"code":"not_authenticated"}})", 401);
    net::HttpClient client;
};

TEST_F(VizedeTest, StartUpWritesItsFilesAndBanner) {
    auto daemon = start_daemon();
    auto banner = daemon->wait_line("quorvane-tasksd v0.43.0 — runs db ");
    ASSERT_TRUE(banner);
    EXPECT_EQ(*banner, "quorvane-tasksd v0.43.0 — runs db " + (tasks_dir() / "tasks.db").string());
    EXPECT_TRUE(daemon->wait_line("device: dev-"));

    const std::string line = qt::read_file(tasks_dir() / "door-token");
    EXPECT_TRUE(std::regex_match(line, std::regex("x-quorvane-tasksd-token: [0-9a-f]{64}\n"))) << line;
    struct stat info {};
    ASSERT_EQ(::stat((tasks_dir() / "door-token").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The port is fixed: a second daemon says why it cannot serve and exits 1.
    Program second({QV_VIZEDE_BIN}, env());
    EXPECT_TRUE(second.wait_line("quorvane-tasksd v0.43.0"));
    EXPECT_TRUE(second.wait_error_line("Error: "));
    EXPECT_EQ(second.exit_code(30s), 1);
}

TEST_F(VizedeTest, StatusNeedsNoTokenAndNamesItsMembers) {
    auto daemon = start_daemon();
    auto answer = send("GET", "/api/status");
    ASSERT_EQ(answer.status, 200);
    const json status = json::parse(answer.body);
    std::vector<std::string> keys;
    for (const auto& [key, value] : status.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"account_id", "api", "device_id", "running", "service", "tasks",
                                              "token_dead", "token_present", "upstream", "uptime_secs", "version"}));
    EXPECT_EQ(status["token_dead"], true);
    EXPECT_EQ(status["token_present"], false);
    EXPECT_EQ(status["service"], "quorvane-tasksd");
    EXPECT_EQ(status["upstream"], remote->url());
}

TEST_F(VizedeTest, GuardsRefuseWhatIsNotTheStudio) {
    auto daemon = start_daemon();
    const auto token = token_header();
    struct Case {
        std::string name;
        std::string method;
        std::string target;
        std::vector<std::pair<std::string, std::string>> headers;
        int status;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"no token", "GET", "/api/tasks", {}, 403, "request carried no token"},
        {"the boot's token", "GET", "/api/tasks", {token}, 200, "[]"},
        {"another token", "GET", "/api/tasks", {{token.first, std::string(64, 'a')}}, 403,
         "request carried a token that is not this boot's"},
        {"a foreign page", "GET", "/api/tasks", {token, {"Origin", "https://example.com"}}, 403,
         "request came from a page that is not the Studio"},
        {"a foreign host", "GET", "/api/tasks", {token, {"Host", "example.com"}}, 403,
         "request was addressed to a host that is not this machine"},
        {"an unnamed loopback page", "GET", "/api/tasks", {token, {"Origin", "http://localhost:5173"}}, 403,
         "request came from a loopback page the Studio did not name (dev-origins)"},
        {"the desktop web view", "GET", "/api/tasks", {token, {"Origin", "http://desktop.quorvane.localhost"}}, 200, "[]"},
        {"a wrong method", "PATCH", "/api/tasks", {token}, 405, ""},
        {"an unknown path", "GET", "/api/nothing", {token}, 404, ""},
        {"a query token outside the stream", "GET", "/api/tasks?token=" + token.second, {}, 403,
         "request carried no token"},
    };
    for (const auto& c : cases) {
        auto answer = send(c.method, c.target, c.headers);
        EXPECT_EQ(answer.status, c.status) << c.name;
        if (!c.body.empty() || c.status == 404) {
            EXPECT_EQ(answer.body, c.body) << c.name;
        }
    }

    const auto stat_before = qt::read_file(tasks_dir() / "door-token");
    std::ofstream(tasks_dir() / "dev-origins") << "http://localhost:5173\n";
    EXPECT_EQ(send("GET", "/api/tasks", {token, {"Origin", "http://localhost:5173"}}).status, 200);
    EXPECT_EQ(stat_before, qt::read_file(tasks_dir() / "door-token"));
}

TEST_F(VizedeTest, EventStreamTakesItsTokenFromTheQueryAndKeepsAlive) {
    auto daemon = start_daemon();
    std::mutex seen_mutex;
    std::string seen;
    net::CancelToken cancel;
    std::thread reader([&] {
        net::ClientRequest request = net::ClientRequest::get(std::string(kBase) + "/api/events?token=" + door_token());
        (void)client.stream(
            request,
            [&](std::string_view chunk) {
                std::lock_guard lock(seen_mutex);
                seen.append(chunk);
                return true;
            },
            {}, &cancel);
    });
    EXPECT_TRUE(qt::wait_until(
        [&] {
            std::lock_guard lock(seen_mutex);
            return seen.find(": ka\n\n") != std::string::npos;
        },
        40s));
    cancel.cancel();
    reader.join();
}

TEST_F(VizedeTest, TokenRouteStoresTheTokenAndWakesTheHeartbeat) {
    auto daemon = start_daemon();
    {
        std::lock_guard lock(mutex);
        heartbeat_reply = qt::FakeReply::json(R"({"account_id":"acct-7","server_time":"2024-01-01T00:00:00Z"})");
    }
    auto empty = send("POST", "/api/token", {token_header(), {"Content-Type", "application/json"}}, R"({"token":" "})");
    EXPECT_EQ(empty.status, 422);
    EXPECT_EQ(empty.body, R"({"detail":"token is empty"})");
    EXPECT_EQ(send("POST", "/api/token", {token_header()}, R"({"token":"x"})").status, 415);

    auto stored = send("POST", "/api/token", {token_header(), {"Content-Type", "application/json"}},
                       R"({"token":"  tok-2\n"})");
    EXPECT_EQ(stored.status, 200);
    EXPECT_EQ(stored.body, R"({"stored":true})");
    EXPECT_EQ(qt::read_file(tasks_dir() / "token"), "tok-2");
    struct stat info {};
    ASSERT_EQ(::stat((tasks_dir() / "token").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    EXPECT_TRUE(qt::wait_until(
        [&] {
            for (const auto& request : remote->requests())
                if (request.path == "/api/v1/tasks/devices/heartbeat" &&
                    request.headers.value_or("authorization", "") == "Bearer tok-2" &&
                    json::parse(request.body) == json{{"device_id", qt::read_file(tasks_dir() / "device_id")}})
                    return true;
            return false;
        },
        20s));
    EXPECT_TRUE(qt::wait_until([&] { return json::parse(send("GET", "/api/status").body)["account_id"] == "acct-7"; }, 20s));
    EXPECT_EQ(json::parse(send("GET", "/api/status").body)["token_dead"], false);
}

TEST_F(VizedeTest, StartUpSyncDeletesStaleJobsOfTheTriggerDaemon) {
    std::filesystem::create_directories(home.path() / "radu");
    std::ofstream(home.path() / "radu" / "jobs.toml")
        << "[jobs.vizede-old]\ncmd = \"true\"\ncron = \"0 0 * * *\"\n[jobs.backup]\ncmd = \"true\"\n";
    Program radu({QV_RADU_BIN, "daemon"}, env());
    ASSERT_TRUE(qt::wait_until([&] { return std::filesystem::exists(home.path() / "radu" / "http-token"); }, 30s));
    ASSERT_TRUE(qt::wait_until([&] { return client.send(net::ClientRequest::get("http://127.0.0.1:8010/api/jobs")).has_value(); }, 30s));

    auto daemon = start_daemon();
    EXPECT_TRUE(qt::wait_until(
        [&] {
            const std::string jobs = qt::read_file(home.path() / "radu" / "jobs.toml");
            return jobs.find("vizede-old") == std::string::npos && jobs.find("[jobs.backup]") != std::string::npos;
        },
        30s))
        << qt::read_file(home.path() / "radu" / "jobs.toml");
}

TEST_F(VizedeTest, MemoryMcpModeParsesItsArgumentsAndCreatesNothing) {
    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    for (const Case& c : std::vector<Case>{{{"memory-mcp"}, "Error: memory-mcp needs an agent id"},
                                           {{"memory-mcp", "agent-1", "--bogus"}, "Error: memory-mcp: unknown argument --bogus"}}) {
        std::vector<std::string> argv{QV_VIZEDE_BIN};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        base::CommandOptions options;
        options.spawn.env = env();
        options.timeout = 30s;
        auto ran = base::run_command(argv, options);
        ASSERT_TRUE(ran);
        EXPECT_EQ(ran->status.code, 1);
        EXPECT_EQ(ran->stderr_text, c.line + "\n");
    }
    EXPECT_FALSE(std::filesystem::exists(tasks_dir()));
}

}  // namespace
