#include "quorvane/radu/http_api.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "quorvane/radu/run_history.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "quorvane/testing/wait_until.hpp"

namespace quorvane::radu {
namespace {

using namespace std::chrono_literals;
using quorvane::testing::ScopedEnv;
using quorvane::testing::TempDir;

constexpr const char* kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

class HttpApi : public ::testing::Test {
protected:
    TempDir dir;
    ScopedEnv db{"QUORVANE_RADU_DB", (dir / "radu.db").string()};
    std::shared_ptr<DaemonState> state = std::make_shared<DaemonState>();
    net::Router router;

    void SetUp() override {
        state->config_path = dir / "conf" / "jobs.toml";
        router = build_api_router(state, kToken);
    }

    net::Response call(const std::string& method, const std::string& target, const std::string& body = "",
                       std::vector<std::pair<std::string, std::string>> headers = {{"content-type",
                                                                                    "application/json"}},
                       bool token = true) {
        net::Request request;
        request.method = method;
        request.set_target(target);
        request.headers.set("host", "127.0.0.1:8010");
        if (token) request.headers.set("x-quorvane-radu-token", kToken);
        for (auto& [k, v] : headers) request.headers.set(k, v);
        request.body = body;
        return router.dispatch(request);
    }
    nlohmann::json json_of(const net::Response& r) { return nlohmann::json::parse(r.body); }
};

TEST_F(HttpApi, PutCreatesThenReplacesAndRewritesTheFile) {
    auto waiter = state->wake.waiter();
    auto first = call("PUT", "/api/jobs/a", R"({"cmd":"echo a","cron":"0 6 * * *","overlap":"allow"})");
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.body, R"({"created":true,"job":"a"})");
    EXPECT_EQ(state->wake.wait(waiter, std::chrono::steady_clock::now()), Wake::Event::Changed);
    auto saved = load_jobs(state->config_path);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->at("a").overlap, "allow");

    // Replaced whole: keys missing from the body take their defaults.
    auto second = call("PUT", "/api/jobs/a", R"({"cmd":"echo b"})");
    EXPECT_EQ(second.body, R"({"created":false,"job":"a"})");
    std::string text = quorvane::testing::read_file(state->config_path);
    EXPECT_EQ(call("PUT", "/api/jobs/a", R"({"cmd":"echo b"})").body, R"({"created":false,"job":"a"})");
    EXPECT_EQ(quorvane::testing::read_file(state->config_path), text);
    EXPECT_EQ(load_jobs(state->config_path)->at("a"), Job{.cmd = "echo b"});

    // Names are percent-decoded path segments.
    EXPECT_EQ(call("PUT", "/api/jobs/vizede-a%2Fb", R"({"cmd":"x"})").body, R"({"created":true,"job":"vizede-a/b"})");
}

struct Refusal {
    std::string target;
    std::string body;
    std::string content_type;
    int status;
    std::string text;  // a piece of the plain-text answer
};

TEST_F(HttpApi, PutRefusesBadBodiesAndChangesNothing) {
    const Refusal cases[] = {
        {"/api/jobs/a", R"({"cron":"* * * * *"})", "application/json", 422, "missing field `cmd`"},
        {"/api/jobs/a", R"({"cmd":"x","name":"a"})", "application/json", 422, "unknown field `name`"},
        {"/api/jobs/a", R"({"cmd":"x","timeout_secs":-1})", "application/json", 422, ""},
        {"/api/jobs/a", R"({"cmd":"x"})", "text/plain", 415, ""},
        {"/api/jobs/a", R"({"cmd":"x"})", "application/problem+json", 200, ""},
        {"/api/jobs/b", R"({"cmd":)", "application/json", 400, ""},
        {"/api/jobs/b", R"({"cmd":"x","cron":"* * *"})", "application/json", 400,
         "job 'b': invalid cron '* * *': Invalid pattern: Pattern must consist of five or six fields (minute, hour, "
         "day, month, day of week, and optional second)."},
        {"/api/jobs/%20", R"({"cmd":"x"})", "application/json", 400, "job name is empty"},
        {"/api/jobs/b", R"({"cmd":"x","overlap":"never"})", "application/json", 400,
         "job 'b': overlap must be \"skip\" or \"allow\", got \"never\""},
        {"/api/jobs/b", std::string(2 * 1024 * 1024 + 10, ' '), "application/json", 413, ""},
    };
    for (const auto& c : cases) {
        auto r = call("PUT", c.target, c.body, {{"content-type", c.content_type}});
        EXPECT_EQ(r.status, c.status) << c.target << " " << c.body.substr(0, 60) << ": " << r.body;
        if (c.status != 200) {
            EXPECT_NE(r.body.find(c.text), std::string::npos) << r.body;
            if (c.status == 400 && !c.text.empty()) {
                EXPECT_EQ(r.body, c.text);
            }
        }
    }
    // Only the one accepted body (the +json type) made a job.
    EXPECT_EQ(state->job_count(), 1u);
}

TEST_F(HttpApi, AFailedSaveChangesNothingInMemory) {
    ASSERT_EQ(call("PUT", "/api/jobs/keep", R"({"cmd":"x"})").status, 200);
    const std::string saved = quorvane::testing::read_file(state->config_path);
    // Make the jobs file's folder unusable: replace it by a plain file.
    std::filesystem::remove_all(dir / "conf");
    dir.write("conf", "not a folder");

    auto put = call("PUT", "/api/jobs/new", R"({"cmd":"y"})");
    EXPECT_EQ(put.status, 500);
    EXPECT_EQ(put.body, "creating " + (dir / "conf").string());
    // The file back as it was, and the name of its temporary taken by a folder.
    std::filesystem::remove(dir / "conf");
    dir.write("conf/jobs.toml", saved);
    std::filesystem::create_directories(dir / "conf" / "jobs.toml.tmp");
    auto del = call("DELETE", "/api/jobs/keep");
    EXPECT_EQ(del.status, 500);

    auto jobs = state->jobs_copy();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_TRUE(jobs.contains("keep"));
}

TEST_F(HttpApi, DeleteRemovesOrAnswersUnknown) {
    ASSERT_EQ(call("PUT", "/api/jobs/a", R"({"cmd":"x"})").status, 200);
    auto gone = call("DELETE", "/api/jobs/a");
    EXPECT_EQ(gone.status, 200);
    EXPECT_EQ(gone.body, R"({"deleted":true,"job":"a"})");
    EXPECT_TRUE(load_jobs(state->config_path)->empty());
    auto again = call("DELETE", "/api/jobs/a");
    EXPECT_EQ(again.status, 404);
    EXPECT_EQ(again.body, "unknown job 'a'");
}

TEST_F(HttpApi, ListsJobsWithNextFireRunningAndLastRun) {
    ASSERT_EQ(call("PUT", "/api/jobs/b", R"({"cmd":"true"})").status, 200);
    ASSERT_EQ(call("PUT", "/api/jobs/a", R"({"cmd":"true","cron":"0 6 * * *","env":{"K":"V"}})").status, 200);
    auto id = insert_radu_run("a", "cron");
    ASSERT_TRUE(id);
    ASSERT_TRUE(finish_radu_run(*id, 2, "out"));

    auto r = call("GET", "/api/jobs");
    ASSERT_EQ(r.status, 200);
    auto list = nlohmann::ordered_json::parse(r.body);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["name"], "a");
    std::vector<std::string> keys;
    for (auto& [k, v] : list[0].items()) keys.push_back(k);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"name", "cmd", "cron", "env", "overlap", "next_fire", "running", "last_run"}));
    std::string next = list[0]["next_fire"];
    EXPECT_EQ(next.size(), 20u);
    EXPECT_EQ(next.back(), 'Z');
    EXPECT_EQ(list[0]["running"], false);
    EXPECT_EQ(list[0]["last_run"].dump(),
              nlohmann::ordered_json::parse(
                  R"({"id":1,"job":"a","trigger":"cron","started_at":")" +
                  list[0]["last_run"]["started_at"].get<std::string>() + R"(","finished_at":")" +
                  list[0]["last_run"]["finished_at"].get<std::string>() + R"(","exit_code":2,"status":"failed"})")
                  .dump());
    EXPECT_TRUE(list[1]["next_fire"].is_null());
    EXPECT_TRUE(list[1]["last_run"].is_null());
}

TEST_F(HttpApi, RunsAJobOnDemandWithTheOverlapRule) {
    // The job runs until the test lets it go, so the second request meets it
    // running however slow the machine is.
    const auto release = dir.path() / "release";
    const std::string cmd = "while [ ! -e '" + release.string() + "' ]; do sleep 0.02; done";
    ASSERT_EQ(call("PUT", "/api/jobs/slow", nlohmann::json{{"cmd", cmd}}.dump()).status, 200);
    auto started = call("POST", "/api/jobs/slow/run");
    EXPECT_EQ(started.status, 200);
    EXPECT_EQ(started.body, R"({"job":"slow","started":true})");
    auto second = call("POST", "/api/jobs/slow/run");
    EXPECT_EQ(second.status, 409);
    EXPECT_EQ(second.body, "already running (overlap=skip)");
    auto status = json_of(call("GET", "/api/status"));
    EXPECT_EQ(status["running"], nlohmann::json::array({"slow"}));
    EXPECT_EQ(status["jobs"], 1);
    auto unknown = call("POST", "/api/jobs/ghost/run");
    EXPECT_EQ(unknown.status, 409);
    EXPECT_EQ(unknown.body, "unknown job 'ghost'");
    std::ofstream(release) << "go";
    ASSERT_TRUE(quorvane::testing::wait_until([&] { return state->running_names().empty(); }, 60s));
    auto runs = json_of(call("GET", "/api/runs?job=slow"));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["trigger"], "on-demand");
}

TEST_F(HttpApi, ReadsTheRunHistory) {
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(insert_radu_run(i == 1 ? "b" : "a", "manual"));
    ASSERT_TRUE(finish_radu_run(1, std::nullopt, "[failed to spawn: x]"));

    EXPECT_EQ(json_of(call("GET", "/api/runs")).size(), 3u);
    EXPECT_EQ(json_of(call("GET", "/api/runs?limit=0")).size(), 0u);
    EXPECT_EQ(json_of(call("GET", "/api/runs?job=a&limit=1"))[0]["id"], 3);
    EXPECT_EQ(json_of(call("GET", "/api/runs?job=nobody")).size(), 0u);
    for (const char* bad :
         {"/api/runs?limit=-1", "/api/runs?limit=abc", "/api/runs?limit=4294967296", "/api/runs?limit=1&limit=2"}) {
        EXPECT_EQ(call("GET", bad).status, 400) << bad;
    }

    auto detail = json_of(call("GET", "/api/runs/+1"));
    EXPECT_EQ(detail["status"], "timeout");
    EXPECT_TRUE(detail["exit_code"].is_null());
    EXPECT_EQ(detail["output_tail"], "[failed to spawn: x]");
    EXPECT_TRUE(json_of(call("GET", "/api/runs/3"))["finished_at"].is_null());
    EXPECT_EQ(json_of(call("GET", "/api/runs/3"))["status"], "running");
    auto missing = call("GET", "/api/runs/42");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "no run #42");
    EXPECT_EQ(call("GET", "/api/runs/abc").status, 400);
}

TEST_F(HttpApi, RoutingAnswersUnknownPathsAndMethods) {
    EXPECT_EQ(call("GET", "/api/nothing").status, 404);
    EXPECT_EQ(call("POST", "/api/status").status, 405);
    EXPECT_EQ(call("GET", "/api/jobs/a").status, 405);
}

struct GuardCase {
    std::optional<std::string> host;
    std::optional<std::string> origin;
    std::string target;
    int status;
    std::string body;
};

TEST(OriginGuard, RefusesWebPagesAndForeignHosts) {
    const std::string page = "radu takes no requests from web pages";
    const std::string foreign = "request was addressed to a host that is not this machine";
    const GuardCase cases[] = {
        {"127.0.0.1:8010", std::nullopt, "/x", 200, "passed"},
        {"localhost:8010", std::nullopt, "/x", 200, "passed"},
        {"LOCALHOST", std::nullopt, "/x", 200, "passed"},
        {"[::1]:8010", std::nullopt, "/x", 200, "passed"},
        {" 127.0.0.1 ", std::nullopt, "/x", 200, "passed"},
        {"[::1]", std::nullopt, "/x", 200, "passed"},
        {"[::1]x", std::nullopt, "/x", 403, foreign},
        {"localhost:", std::nullopt, "/x", 403, foreign},
        {"127.0.0.1:abc", std::nullopt, "/x", 403, foreign},
        {"127.0.0.1:80:80", std::nullopt, "/x", 403, foreign},
        {"::1", std::nullopt, "/x", 403, foreign},
        {"0.0.0.0:8010", std::nullopt, "/x", 403, foreign},
        {"example.com", std::nullopt, "/x", 403, foreign},
        {"", std::nullopt, "/x", 403, foreign},
        {"127.0.0.1\x01", std::nullopt, "/x", 403, foreign},
        {"127.0.0.1:8010", "http://localhost:5173", "/x", 403, page},
        {"127.0.0.1:8010", "", "/x", 403, page},
        {"evil.example", "http://evil.example", "/x", 403, foreign},
        {std::nullopt, std::nullopt, "/x", 200, "passed"},
        {std::nullopt, "null", "/x", 403, page},
        {std::nullopt, std::nullopt, "http://evil.example/x", 403, foreign},
        {std::nullopt, std::nullopt, "http://127.0.0.1:8010/x", 200, "passed"},
    };
    auto pass = [](net::Request&) { return net::Response::text(200, "passed"); };
    for (const auto& c : cases) {
        net::Request request;
        request.method = "GET";
        request.set_target(c.target);
        if (c.host) request.headers.set("host", *c.host);
        if (c.origin) request.headers.set("origin", *c.origin);
        auto r = origin_guard(request, pass);
        EXPECT_EQ(r.status, c.status) << c.host.value_or("(none)") << " / " << c.origin.value_or("(none)");
        EXPECT_EQ(r.body, c.body);
    }
}

TEST(OriginGuard, LogsOneLinePerRefusalOnStandardError) {
    auto pass = [](net::Request&) { return net::Response::text(200, "passed"); };
    net::Request refused;
    refused.method = "POST";
    refused.set_target("/api/jobs/a/run?x=1");
    refused.headers.set("host", "localhost:8010");
    refused.headers.set("origin", "http://localhost:5173");
    ::testing::internal::CaptureStderr();
    (void)origin_guard(refused, pass);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "origin guard: refused POST /api/jobs/a/run: radu takes no requests from web pages (host "
              "Some(\"localhost:8010\"), origin Some(\"http://localhost:5173\"))\n");

    net::Request foreign;
    foreign.method = "GET";
    foreign.set_target("http://evil.example/");
    ::testing::internal::CaptureStderr();
    (void)origin_guard(foreign, pass);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "origin guard: refused GET /: request was addressed to a host that is not this machine (host None, "
              "origin None)\n");

    net::Request fine;
    fine.method = "GET";
    fine.set_target("/api/status");
    fine.headers.set("host", "127.0.0.1:8010");
    ::testing::internal::CaptureStderr();
    (void)origin_guard(fine, pass);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(TokenGuard, WantsTheExactToken) {
    auto guard = token_guard(kToken);
    auto pass = [](net::Request&) { return net::Response::text(200, "passed"); };
    const std::pair<std::optional<std::string>, int> cases[] = {
        {kToken, 200},
        {std::nullopt, 401},
        {"", 401},
        {std::string(kToken).substr(1), 401},
        {std::string(kToken) + "0", 401},
        {std::string(kToken).replace(63, 1, "0"), 401},
    };
    for (const auto& [given, status] : cases) {
        net::Request request;
        request.method = "GET";
        request.set_target("/api/status");
        if (given) request.headers.set("x-quorvane-radu-token", *given);
        EXPECT_EQ(guard(request, pass).status, status) << given.value_or("(none)");
    }
}

}  // namespace
}  // namespace quorvane::radu
