// quorvane_vizede from outside, in a private network namespace: start-up and
// its files, the guards, the status and token routes, the event stream, the
// heartbeat against a loopback fake of the remote service, and the job sync
// with the real quorvane_radu.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <atomic>
#include <csignal>
#include <deque>
#include <functional>
#include <fstream>
#include <latch>
#include <limits>
#include <map>
#include <memory>
#include <thread>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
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
    // True once `count` standard-output lines hold `text`.
    bool wait_lines(const std::string& text, std::size_t count, std::chrono::milliseconds limit = 30s) {
        const auto holding = [&] {
            return static_cast<std::size_t>(std::count_if(out_lines_.begin(), out_lines_.end(), [&](const auto& line) {
                       return line.find(text) != std::string::npos;
                   })) >= count;
        };
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!holding()) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left <= 0ms) return false;
            auto line = out_->next_line(left);
            if (!line || !*line) return false;
            out_lines_.push_back(**line);
        }
        return true;
    }
    std::optional<std::string> wait_error_line(const std::string& text, std::chrono::milliseconds limit = 30s) {
        return wait_in(*err_, err_lines_, text, limit);
    }
    const std::vector<std::string>& error_lines() const { return err_lines_; }
    pid_t pid() const { return child_->pid(); }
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
    // The fake's threads answer with this fixture's members, some declared
    // after it: they stop before those members go.
    ~VizedeTest() override {
        if (remote) remote->stop();
    }

    void SetUp() override {
        if (!qt::in_private_network()) GTEST_SKIP() << "needs a private network namespace";
        auto fake = qt::FakeHttpServer::start();
        ASSERT_TRUE(fake);
        remote = std::move(*fake);
        // A stateful remote service: the task door keeps documents, the list
        // answers them, the heartbeat answers what the test scripted.
        remote->set_responder([this](const qt::RecordedRequest& request) {
            if (call_hook)
                if (auto reply = call_hook(request)) return *reply;
            std::lock_guard lock(mutex);
            if (files_hook && request.path.starts_with("/api/v1/task-files/")) return files_hook(request);
            if (request.path == "/api/v1/tasks/devices/heartbeat") return heartbeat_reply;
            if (request.path == "/api/v1/tasks/ingest") {
                if (ingest_hook) {
                    if (auto reply = ingest_hook(json::parse(request.body, nullptr, false))) return *reply;
                }
                if (!ingest_replies.empty()) {
                    qt::FakeReply next = ingest_replies.front();
                    ingest_replies.pop_front();
                    return next;
                }
                // Ingest answers carry the account's allowance too: the same as the heartbeat's.
                return qt::FakeReply::json(heartbeat_reply.status == 200 ? heartbeat_reply.body : "{}");
            }
            if (request.path == "/echo") return qt::FakeReply::text("echo:" + request.body);
            if (request.path.starts_with("/api/system-jobs/")) return qt::FakeReply::json(R"({"ran":true})");
            const std::string prefix = "/api/v1/tasks/";
            if (request.path == "/api/v1/tasks") {
                json list = json::array();
                for (const auto& [id, doc] : door) list.push_back({{"doc", doc}});
                return qt::FakeReply::json(list.dump());
            }
            if (request.path.starts_with(prefix)) {
                const std::string id = request.path.substr(prefix.size());
                if (request.method == "PUT") {
                    door[id] = json::parse(request.body);
                    return qt::FakeReply::json("{}");
                }
                if (request.method == "DELETE") return qt::FakeReply::json("{}", door.erase(id) ? 200 : 404);
            }
            return qt::FakeReply::json("{}", 404);
        });
    }

    std::map<std::string, std::optional<std::string>> env() const {
        auto all = base_env();
        for (const auto& [name, value] : extra_env) all[name] = value;
        return all;
    }
    std::map<std::string, std::optional<std::string>> base_env() const {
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

    // The trigger daemon on a jobs file holding `jobs`, up once its API token is written.
    std::unique_ptr<Program> start_radu(const std::string& jobs) {
        std::filesystem::create_directories(home.path() / "radu");
        std::ofstream(home.path() / "radu" / "jobs.toml") << jobs;
        auto radu = std::make_unique<Program>(std::vector<std::string>{QV_RADU_BIN, "daemon"}, env());
        EXPECT_TRUE(qt::wait_until([&] { return std::filesystem::exists(home.path() / "radu" / "http-token"); }, 30s))
            << "the trigger daemon did not come up";
        return radu;
    }

    std::string door_token() const {
        std::string line = qt::read_file(tasks_dir() / "door-token");
        return line.substr(line.find(": ") + 2, 64);
    }

    net::ClientResponse send(const std::string& method, const std::string& target,
                             std::vector<std::pair<std::string, std::string>> headers = {}, std::string body = {}) {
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

    // Every job of the trigger daemon, by name: its cron expression ("" for none).
    std::optional<std::map<std::string, std::string>> radu_jobs() {
        std::string token = qt::read_file(home.path() / "radu" / "http-token");
        token = token.substr(0, token.find_first_of("\r\n"));
        auto request = net::ClientRequest::get("http://127.0.0.1:8010/api/jobs");
        request.headers.set("x-quorvane-radu-token", token);
        auto answer = client.send(request);
        if (!answer || answer->status != 200) return std::nullopt;
        std::map<std::string, std::string> named;
        for (const auto& job : json::parse(answer->body)) named[job["name"]] = job.value("cron", "");
        return named;
    }
    // The daemon's syncs under way: they run on threads named "radu-sync".
    static int sync_threads(const Program& daemon) {
        int threads = 0;
        std::error_code code;
        for (const auto& entry :
             std::filesystem::directory_iterator("/proc/" + std::to_string(daemon.pid()) + "/task", code))
            threads += qt::read_file(entry.path() / "comm") == "radu-sync\n";
        return threads;
    }

    qt::TempDir home;
    std::unique_ptr<qt::FakeHttpServer> remote;
    std::mutex mutex;
    qt::FakeReply heartbeat_reply = qt::FakeReply::json(R"({"detail":{"code":"not_authenticated"}})", 401);
    std::map<std::string, json> door;  // the remote task door's documents
    // Scripted ingest answers; when none are left, the heartbeat's answer.
    std::deque<qt::FakeReply> ingest_replies;
    // Answers every call under /api/v1/task-files/ when set.
    std::function<qt::FakeReply(const qt::RecordedRequest&)> files_hook;
    // Asked first, without the fixture's lock (it may wait), for every call.
    std::function<std::optional<qt::FakeReply>(const qt::RecordedRequest&)> call_hook;
    // Set on top of the daemon's usual environment.
    std::map<std::string, std::optional<std::string>> extra_env;
    // Asked first for an ingest request; answers it when it gives a reply.
    std::function<std::optional<qt::FakeReply>(const json& batch)> ingest_hook;

    void set_heartbeat(qt::FakeReply reply) {
        std::lock_guard lock(mutex);
        heartbeat_reply = std::move(reply);
    }

    // A signed-in daemon whose heartbeat the fake answers with `heartbeat`.
    std::unique_ptr<Program> start_signed_in(const json& heartbeat = json{{"account_id", "acct-1"}}) {
        set_heartbeat(qt::FakeReply::json(heartbeat.dump()));
        home.write(".quorvane/tasks/token", "tok-1\n");
        return start_daemon();
    }

    static json task(const std::string& id, json changes = json::object()) {
        json doc = {{"schema_version", 1},
                    {"id", id},
                    {"name", "Task " + id},
                    {"kind", "shell"},
                    {"payload", {{"cmd", "true"}}},
                    {"execution", json::object()},
                    {"triggers", json::array()},
                    {"enabled", true},
                    {"origin", {{"created_by", "me"}, {"created_at", "2024-01-15T12:00:00Z"}}}};
        doc.update(changes);
        return doc;
    }

    // A task id as one path segment.
    static std::string segment(std::string_view id) {
        std::string out;
        for (const unsigned char c : id) {
            if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
                out += static_cast<char>(c);
            } else {
                static constexpr char kHex[] = "0123456789ABCDEF";
                out += '%';
                out += kHex[c >> 4];
                out += kHex[c & 15];
            }
        }
        return out;
    }
    net::ClientResponse put_task(const json& doc) {
        return send("PUT", "/api/tasks/" + segment(doc["id"].get<std::string>()),
                    {token_header(), {"Content-Type", "application/json"}}, doc.dump());
    }
    // A create: refused (409) when the id is taken, or another create of it is under way.
    net::ClientResponse create_task(const json& doc) {
        return send("PUT", "/api/tasks/" + segment(doc["id"].get<std::string>()),
                    {token_header(), {"Content-Type", "application/json"}, {"If-None-Match", "*"}}, doc.dump());
    }
    // The daemon's copy of task `id` as a page reads it; null when it holds none.
    json listed_task(const std::string& id) {
        for (const auto& doc : json::parse(send("GET", "/api/tasks", {token_header()}).body))
            if (doc["id"] == id) return json::parse(doc.dump());
        return json();
    }
    // The service's copy of task `id`; null when it holds none.
    json door_task(const std::string& id) {
        std::lock_guard lock(mutex);
        const auto found = door.find(id);
        return found == door.end() ? json() : found->second;
    }
    // A window renames task `id` over the copy it loaded ("base"), and at
    // the same moment `other` writes: the window's answer, then the other's.
    std::pair<net::ClientResponse, net::ClientResponse> rename_over_loaded_copy_while(
        const std::string& id, const std::function<net::ClientResponse()>& other) {
        const json loaded = listed_task(id);
        EXPECT_FALSE(loaded.is_null()) << id << " is not listed";
        json edited = loaded;
        edited["name"] = "Renamed in a window";
        edited["base"] = loaded;
        std::latch start(2);
        net::ClientResponse saved;
        std::thread window([&] {
            start.arrive_and_wait();
            saved = put_task(edited);
        });
        start.arrive_and_wait();
        net::ClientResponse wrote = other();
        window.join();
        return {std::move(saved), std::move(wrote)};
    }
    net::ClientResponse post(const std::string& target, std::optional<json> body = std::nullopt) {
        // No body goes out without a Content-Type (an empty value keeps
        // libcurl from adding its form type).
        std::vector<std::pair<std::string, std::string>> headers{token_header()};
        headers.emplace_back("Content-Type", body ? "application/json" : "");
        return send("POST", target, headers, body ? body->dump() : "");
    }

    // Collects the event stream's frames from now on.
    class Events {
    public:
        explicit Events(VizedeTest& test) : test_(test) {
            thread_ = std::thread([this] {
                auto request = net::ClientRequest::get(std::string(kBase) + "/api/events?token=" + test_.door_token());
                (void)test_.client.stream(
                    request,
                    [this](std::string_view chunk) {
                        std::lock_guard lock(mutex_);
                        text_.append(chunk);
                        return true;
                    },
                    {}, &cancel_);
            });
            // The stream only sees what is published after it subscribed: a
            // probe task's change, seen on the stream, says it has.
            EXPECT_TRUE(qt::wait_until(
                [this] {
                    (void)test_.put_task(task("probe"));
                    return wait_for(R"({"task_id":"probe","type":"tasks_changed"})", 500ms);
                },
                20s));
        }
        ~Events() {
            cancel_.cancel();
            thread_.join();
        }
        bool wait_for(const std::string& frame, std::chrono::milliseconds limit = 20s) {
            return qt::wait_until([&] { return text().find("data: " + frame + "\n\n") != std::string::npos; }, limit);
        }
        std::string text() {
            std::lock_guard lock(mutex_);
            return text_;
        }

    private:
        VizedeTest& test_;
        std::mutex mutex_;
        std::string text_;
        net::CancelToken cancel_;
        std::thread thread_;
    };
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

    // The port is fixed: a second daemon (of another home folder: one on the
    // same folder is refused at once) says why it cannot serve and exits 1.
    qt::TempDir other_home;
    auto other_env = env();
    other_env["HOME"] = other_home.path().string();
    Program second({QV_VIZEDE_BIN}, other_env);
    EXPECT_TRUE(second.wait_line("quorvane-tasksd v0.43.0"));
    EXPECT_TRUE(second.wait_error_line("Error: "));
    EXPECT_EQ(second.exit_code(30s), 1);
}

// The runs database keeps run output unredacted: it, its write-ahead log and
// its folder are the owner's alone, whether the daemon creates them or finds
// them opened up by an older version.
TEST_F(VizedeTest, TheRunsDatabaseIsPrivateFreshOrFoundLoose) {
    auto mode_of = [](const std::filesystem::path& path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        return info.st_mode & 0777;
    };
    for (const bool found_loose : {false, true}) {
        SCOPED_TRACE(found_loose ? "found loose" : "fresh");
        if (found_loose) {
            ASSERT_EQ(::chmod(tasks_dir().c_str(), 0755), 0);
            for (const char* name : {"tasks.db", "tasks.db-wal", "tasks.db-shm"})
                (void)::chmod((tasks_dir() / name).c_str(), 0644);
            ASSERT_EQ(mode_of(tasks_dir() / "tasks.db"), 0644u);
        }
        auto daemon = start_daemon();
        ASSERT_TRUE(daemon->wait_line("device: dev-"));
        EXPECT_EQ(mode_of(tasks_dir()), 0700u);
        EXPECT_EQ(mode_of(tasks_dir() / "tasks.db"), 0600u);
        for (const char* side : {"tasks.db-wal", "tasks.db-shm"}) {
            if (std::filesystem::exists(tasks_dir() / side)) {
                EXPECT_EQ(mode_of(tasks_dir() / side), 0600u) << side;
            }
        }
    }
}

TEST_F(VizedeTest, TheLongLivedThreadsCarryTheirNames) {
    auto daemon = start_signed_in();
    auto names = [&] {
        std::set<std::string> found;
        std::error_code ec;
        for (const auto& task :
             std::filesystem::directory_iterator("/proc/" + std::to_string(daemon->pid()) + "/task", ec)) {
            std::string name = qt::read_file(task.path() / "comm");
            if (!name.empty() && name.back() == '\n') name.pop_back();
            found.insert(name);
        }
        return found;
    };
    EXPECT_TRUE(qt::wait_until(
        [&] {
            const auto found = names();
            return found.contains("run-log-shipper") && found.contains("task-hydrator") && found.contains("cap-watch");
        },
        20s))
        << [&] {
               std::string all;
               for (const auto& name : names()) all += name + " ";
               return all;
           }();
}

TEST_F(VizedeTest, StatusNeedsNoTokenAndNamesItsMembers) {
    auto daemon = start_daemon();
    auto answer = send("GET", "/api/status");
    ASSERT_EQ(answer.status, 200);
    const json status = json::parse(answer.body);
    std::vector<std::string> keys;
    for (const auto& [key, value] : status.items()) keys.push_back(key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"account_id", "api", "device_id", "running", "service", "tasks", "tasks_error",
                                        "token_dead", "token_present", "upstream", "uptime_secs", "version"}));
    EXPECT_EQ(status["token_dead"], true);
    EXPECT_EQ(status["token_present"], false);
    EXPECT_EQ(status["service"], "quorvane-tasksd");
    EXPECT_EQ(status["upstream"], remote->url());
}

// A daemon that starts without reading the account's task list holds no
// task, and its list is empty: the status says why that is not "no tasks",
// without the token or the list's text, until a reading succeeds.
TEST_F(VizedeTest, AStartThatCouldNotReadTheTaskListSaysWhy) {
    struct Case {
        std::string name;
        std::optional<qt::FakeReply> list;  // the service's answer to the list; none: a token file nobody can read
        std::string said;
    };
    const std::vector<Case> cases = {
        {"damaged", qt::FakeReply::json(R"([{"doc": {"id": "secret-task-text")"),
         "the task list could not be read from the server: list body: "},
        {"refused", qt::FakeReply::json(R"({"detail":"down for upkeep"})", 503),
         "the task list could not be read from the server: list door: the server answered HTTP 503"},
        {"no token", std::nullopt, "the task list has not been read from the server yet: not signed in"},
    };
    std::atomic<const Case*> broken{nullptr};
    call_hook = [&](const qt::RecordedRequest& request) -> std::optional<qt::FakeReply> {
        const Case* now = broken;
        if (now && now->list && request.method == "GET" && request.path == "/api/v1/tasks") return *now->list;
        return std::nullopt;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        broken = &c;
        {
            std::lock_guard lock(mutex);
            door = {{"t1", task("t1")}};
        }
        set_heartbeat(qt::FakeReply::json(R"({"account_id":"acct-1"})"));
        std::filesystem::remove_all(tasks_dir() / "token");
        if (c.list)
            home.write(".quorvane/tasks/token", "tok-secret-1\n");
        else
            std::filesystem::create_directories(tasks_dir() / "token");
        auto daemon = start_daemon();

        const auto answer = send("GET", "/api/status");
        const json status = json::parse(answer.body);
        EXPECT_EQ(status["tasks"], 0);
        ASSERT_TRUE(status["tasks_error"].is_string()) << answer.body;
        EXPECT_TRUE(status["tasks_error"].get<std::string>().starts_with(c.said)) << answer.body;
        EXPECT_EQ(answer.body.find("tok-secret-1"), std::string::npos) << answer.body;
        EXPECT_EQ(answer.body.find("secret-task-text"), std::string::npos) << answer.body;
        EXPECT_EQ(send("GET", "/api/tasks", {token_header()}).body, "[]");

        // Once the list is read, the tasks are listed and the status says nothing more.
        broken = nullptr;
        if (!c.list) {
            std::filesystem::remove_all(tasks_dir() / "token");
            ASSERT_EQ(send("POST", "/api/token", {token_header(), {"Content-Type", "application/json"}},
                           R"({"token":"tok-secret-1"})")
                          .status,
                      200);
        }
        EXPECT_TRUE(qt::wait_until(
            [&] {
                const json now = json::parse(send("GET", "/api/status").body);
                return now["tasks"] == 1 && now["tasks_error"].is_null();
            },
            60s));
    }
}

// While the daemon has not read the account's task list, a save of a "new"
// task was chosen over a list without the account's tasks: it must not
// write over one of them. The list is read first; a save of an id it holds
// is refused, a save it cannot check is refused, another goes through.
TEST_F(VizedeTest, ASaveWhileTheTaskListIsUnreadWritesOverNoTaskOfTheAccount) {
    std::atomic<bool> damaged{true};
    call_hook = [&](const qt::RecordedRequest& request) -> std::optional<qt::FakeReply> {
        if (damaged && request.method == "GET" && request.path == "/api/v1/tasks")
            return qt::FakeReply::json(R"([{"doc": {"id": "t1")");
        return std::nullopt;
    };
    const json kept = task("t1", {{"payload", {{"cmd", "echo the account's own"}}}});
    {
        std::lock_guard lock(mutex);
        door = {{"t1", kept}};
    }
    // The service answers the door but not the heartbeat: the daemon does not read the list on its own.
    set_heartbeat(qt::FakeReply::json(R"({"detail":"upkeep"})", 503));
    home.write(".quorvane/tasks/token", "tok-1\n");
    auto daemon = start_daemon();
    const auto door_t1 = [&] {
        std::lock_guard lock(mutex);
        return door.at("t1");
    };

    const auto unchecked = put_task(task("t1"));
    EXPECT_EQ(unchecked.status, 503) << unchecked.body;
    EXPECT_NE(unchecked.body.find("the task list has not been read from the server, so nothing was saved"),
              std::string::npos)
        << unchecked.body;
    EXPECT_EQ(door_t1(), kept);

    damaged = false;
    const auto taken = put_task(task("t1"));
    EXPECT_EQ(taken.status, 409) << taken.body;
    EXPECT_NE(taken.body.find("your account already has a task t1"), std::string::npos) << taken.body;
    EXPECT_EQ(door_t1(), kept);
    EXPECT_EQ(put_task(task("t2")).status, 200);
    const json listed = json::parse(send("GET", "/api/tasks", {token_header()}).body);
    ASSERT_EQ(listed.size(), 2u) << listed;
    EXPECT_EQ(listed[0]["payload"], kept["payload"]);
    EXPECT_TRUE(json::parse(send("GET", "/api/status").body)["tasks_error"].is_null());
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
        {"another token",
         "GET",
         "/api/tasks",
         {{token.first, std::string(64, 'a')}},
         403,
         "request carried a token that is not this boot's"},
        {"a foreign page",
         "GET",
         "/api/tasks",
         {token, {"Origin", "https://example.com"}},
         403,
         "request came from a page that is not the Studio"},
        {"a foreign host",
         "GET",
         "/api/tasks",
         {token, {"Host", "example.com"}},
         403,
         "request was addressed to a host that is not this machine"},
        {"an unnamed loopback page",
         "GET",
         "/api/tasks",
         {token, {"Origin", "http://localhost:5173"}},
         403,
         "request came from a loopback page the Studio did not name (dev-origins)"},
        {"the desktop web view", "GET", "/api/tasks", {token, {"Origin", "quorvane://localhost"}}, 200, "[]"},
        {"a wrong method", "PATCH", "/api/tasks", {token}, 405, ""},
        {"an unknown path", "GET", "/api/nothing", {token}, 404, ""},
        {"a query token outside the stream",
         "GET",
         "/api/tasks?token=" + token.second,
         {},
         403,
         "request carried no token"},
    };
    for (const auto& c : cases) {
        auto answer = send(c.method, c.target, c.headers);
        EXPECT_EQ(answer.status, c.status) << c.name;
        if (!c.body.empty() || c.status == 404) {
            EXPECT_EQ(answer.body, c.body) << c.name;
        }
    }

    // One stderr line per distinct refusal, and never the token itself.
    EXPECT_TRUE(daemon->wait_error_line("door token: refused GET /api/tasks: request carried no token"));
    EXPECT_TRUE(
        daemon->wait_error_line("door token: refused GET /api/tasks: request carried a token that is not this boot's"));
    for (const auto& line : daemon->error_lines()) EXPECT_EQ(line.find(token.second), std::string::npos) << line;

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
    EXPECT_EQ(empty.body, "token is empty");
    EXPECT_EQ(empty.headers.value_or("content-type", ""), "text/plain; charset=utf-8");
    EXPECT_EQ(send("POST", "/api/token", {token_header()}, R"({"token":"x"})").status, 415);
    const std::vector<std::pair<std::string, std::pair<int, std::string>>> refusals = {
        {"", {400, "Failed to parse the request body as JSON"}},
        {R"({"token":5})",
         {422, "Failed to deserialize the JSON body into the target type: token: invalid type: integer `5`"}},
        {R"({"token":")" + std::string(2 * 1024 * 1024, 'x') + "\"}",
         {413, "Failed to buffer the request body: length limit exceeded"}},
    };
    for (const auto& [body, expected] : refusals) {
        auto refused = send("POST", "/api/token", {token_header(), {"Content-Type", "application/json"}}, body);
        EXPECT_EQ(refused.status, expected.first) << body.substr(0, 20);
        EXPECT_TRUE(refused.body.starts_with(expected.second)) << refused.body.substr(0, 200);
    }

    auto stored =
        send("POST", "/api/token", {token_header(), {"Content-Type", "application/json"}}, R"({"token":"  tok-2\n"})");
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
    EXPECT_TRUE(
        qt::wait_until([&] { return json::parse(send("GET", "/api/status").body)["account_id"] == "acct-7"; }, 20s));
    EXPECT_EQ(json::parse(send("GET", "/api/status").body)["token_dead"], false);
}

// Whatever their names hold: one written by hand with a space or a "/"
// goes too, and does not stop the sync before the jobs listed after it.
TEST_F(VizedeTest, StartUpSyncDeletesStaleJobsOfTheTriggerDaemon) {
    auto radu = start_radu(
        "[jobs.\"vizede-by hand\"]\ncmd = \"true\"\n[jobs.\"vizede-a/b\"]\ncmd = \"true\"\n"
        "[jobs.vizede-old]\ncmd = \"true\"\ncron = \"0 0 * * *\"\n[jobs.backup]\ncmd = \"true\"\n");
    ASSERT_TRUE(qt::wait_until(
        [&] { return client.send(net::ClientRequest::get("http://127.0.0.1:8010/api/jobs")).has_value(); }, 30s));

    auto daemon = start_signed_in();  // the account's (empty) task set read
    EXPECT_TRUE(qt::wait_until(
        [&] {
            const std::string jobs = qt::read_file(home.path() / "radu" / "jobs.toml");
            return jobs.find("vizede-") == std::string::npos && jobs.find("[jobs.backup]") != std::string::npos;
        },
        30s))
        << qt::read_file(home.path() / "radu" / "jobs.toml");
}

// A program of another local user that took a fixed port first: it answers
// like a daemon and keeps whatever comes in.
class Squatter {
public:
    explicit Squatter(std::uint16_t port) {
        // The socket is its creator's: made under another effective user id.
        if (::seteuid(65534) != 0) return;
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool bound =
            ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 8) == 0;
        (void)::seteuid(0);
        if (!bound) return;
        thread_ = std::thread([this] {
            for (;;) {
                const int client = ::accept(fd_, nullptr, nullptr);
                if (client < 0) return;
                char buffer[4096];
                const ssize_t n = ::read(client, buffer, sizeof buffer);
                if (n > 0) {
                    std::lock_guard lock(mutex_);
                    received_.append(buffer, static_cast<std::size_t>(n));
                }
                const std::string_view reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n[]";
                (void)!::write(client, reply.data(), reply.size());
                ::close(client);
            }
        });
    }
    ~Squatter() {
        ::shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    bool listening() const { return thread_.joinable(); }
    std::string received() {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    int fd_ = -1;
    std::thread thread_;
    std::mutex mutex_;
    std::string received_;
};

// Another user's program on the trigger daemon's port is sent neither the
// trigger daemon's API token nor a job: the sync says why, once.
TEST_F(VizedeTest, AnotherUsersProgramOnTheTriggerPortIsSentNothing) {
    home.write("radu/http-token", std::string(64, 'a') + "\n");
    Squatter squatter(8010);
    ASSERT_TRUE(squatter.listening());
    auto daemon = start_signed_in();
    ASSERT_EQ(put_task(task("t1", {{"triggers", json::array({{{"type", "cron"}, {"expr", "0 3 * * *"}}})}})).status,
              200);
    EXPECT_TRUE(daemon->wait_error_line(
        "port 8010 of 127.0.0.1 is held by a program of another user (uid 65534), so no job was sent to it", 30s));
    EXPECT_EQ(squatter.received(), "");
}

TEST_F(VizedeTest, MemoryMcpModeParsesItsArgumentsAndCreatesNothing) {
    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    for (const Case& c :
         std::vector<Case>{{{"memory-mcp"}, "Error: memory-mcp needs an agent id"},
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

namespace {

TEST_F(VizedeTest, WritesGoThroughTheDoorThenTheTriggerDaemon) {
    auto radu = start_radu("[jobs.backup]\ncmd = \"true\"\n");
    auto daemon = start_signed_in();
    Events events(*this);

    const json doc =
        task("t1", {{"triggers", json::array({{{"type", "cron"}, {"expr", "*/5 * * * *"}, {"tz", "utc"}}})}});
    auto first = put_task(doc);
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, R"({"created":true,"task":"t1"})");
    EXPECT_TRUE(events.wait_for(R"({"task_id":"t1","type":"tasks_changed"})"));
    bool saw_put = false;
    for (const auto& request : remote->requests())
        if (request.method == "PUT" && request.path == "/api/v1/tasks/t1") {
            saw_put = true;
            EXPECT_EQ(request.headers.value_or("authorization", ""), "Bearer tok-1");
            EXPECT_TRUE(request.body.starts_with("{\n  \"schema_version\": 1,")) << request.body;
        }
    EXPECT_TRUE(saw_put);

    const std::string door_file = (tasks_dir() / "door-token").string();
    const std::string job =
        "[jobs.vizede-t1]\ncmd = \"curl -sf -X POST http://127.0.0.1:8056/api/tasks/t1/fire -H 'Content-Type: "
        "application/json' -H @'" +
        door_file +
        "' -d '{\\\"source\\\":\\\"radu\\\",\\\"cause\\\":\\\"cron\\\"}'\"\n"
        "cron = \"*/5 * * * *\"\n";
    EXPECT_TRUE(qt::wait_until(
        [&] { return qt::read_file(home.path() / "radu" / "jobs.toml").find("[jobs.vizede-t1]") != std::string::npos; },
        30s));
    const std::string jobs = qt::read_file(home.path() / "radu" / "jobs.toml");
    EXPECT_NE(jobs.find(job), std::string::npos) << jobs;
    EXPECT_NE(jobs.find("overlap = \"skip\""), std::string::npos);
    EXPECT_NE(jobs.find("timeout_secs = 60"), std::string::npos);
    EXPECT_NE(jobs.find("tz = \"utc\""), std::string::npos);

    EXPECT_EQ(put_task(doc).body, R"({"created":false,"task":"t1"})");
    auto deleted = send("DELETE", "/api/tasks/t1", {token_header()});
    EXPECT_EQ(deleted.body, R"({"deleted":true,"task":"t1"})");
    EXPECT_TRUE(qt::wait_until(
        [&] { return qt::read_file(home.path() / "radu" / "jobs.toml").find("vizede-t1") == std::string::npos; }, 30s));
    EXPECT_NE(qt::read_file(home.path() / "radu" / "jobs.toml").find("[jobs.backup]"), std::string::npos);
    EXPECT_EQ(send("DELETE", "/api/tasks/t1", {token_header()}).body, R"({"detail":"unknown task: t1"})");
}

// Two windows that save the same task: a save that names the stored copy it
// was made over (`base`, as listed) is refused when that copy changed since,
// so the later save cannot silently undo the earlier one. A save without a
// base writes as it always did; the base itself is never stored.
TEST_F(VizedeTest, ASaveMadeOverAnOlderCopyIsRefused) {
    auto daemon = start_signed_in();
    // Whole-number fractions read back as whole numbers in a page's copy: the same document still.
    ASSERT_EQ(put_task(task("t1", {{"payload", {{"cmd", "true"}, {"weight", 2.0}}}})).status, 200);
    auto listed = [&](const std::string& id) {
        for (const auto& doc : json::parse(send("GET", "/api/tasks", {token_header()}).body))
            if (doc["id"] == id) return json::parse(doc.dump());  // as a page's copy reads
        return json();
    };
    auto save_over = [&](json doc, json base) {
        doc["base"] = std::move(base);
        return put_task(doc);
    };
    const json loaded = listed("t1");
    ASSERT_FALSE(loaded.is_null());
    json as_page = loaded;
    as_page["payload"]["weight"] = 2;

    json first = loaded;
    first["name"] = "First window";
    auto saved = save_over(first, as_page);
    ASSERT_EQ(saved.status, 200) << saved.body;
    EXPECT_EQ(saved.body, R"({"created":false,"task":"t1"})");
    EXPECT_FALSE(door["t1"].contains("base")) << door["t1"].dump();

    const std::string stale_text =
        "this task was changed since it was loaded (in another window, or by an agent), so nothing was saved — load "
        "it again to see the change";
    struct Case {
        std::string what;
        std::string id;
        json base;
        int status;
        std::string detail;
    };
    const std::vector<Case> cases = {
        {"over the copy before the first window's save", "t1", loaded, 409, stale_text},
        {"over a task deleted meanwhile", "gone", task("gone"), 409,
         "this task was deleted since it was loaded (in another window, or by an agent), so nothing was saved"},
        {"with a base that does not read", "t1", json{{"id", "t1"}}, 422, ""},
    };
    for (const Case& c : cases) {
        json doc = c.id == "t1" ? loaded : task(c.id);
        doc["name"] = "Second window";
        auto refused = save_over(doc, c.base);
        EXPECT_EQ(refused.status, c.status) << c.what << ": " << refused.body;
        if (!c.detail.empty()) {
            EXPECT_EQ(refused.body, (json{{"detail", c.detail}}.dump())) << c.what;
        }
    }
    EXPECT_EQ(listed("t1")["name"], "First window");
    EXPECT_EQ(door["t1"]["name"], "First window");
    EXPECT_FALSE(door.contains("gone"));

    json plain = loaded;
    plain["name"] = "No base";
    EXPECT_EQ(put_task(plain).status, 200);
    EXPECT_EQ(listed("t1")["name"], "No base");
}

// Two windows create a task of one id at once: the first to start its save
// writes it, the second is refused while the first is still at the server,
// and a later create of a stored id is refused too. Neither is written over.
TEST_F(VizedeTest, TwoCreatesOfOneIdInFlightKeepTheFirst) {
    auto daemon = start_signed_in();
    std::mutex held_mutex;
    std::condition_variable held_changed;
    int door_puts = 0;
    bool release = false;
    call_hook = [&](const qt::RecordedRequest& request) -> std::optional<qt::FakeReply> {
        if (request.method != "PUT" || request.path != "/api/v1/tasks/twin") return std::nullopt;
        std::unique_lock lock(held_mutex);
        if (++door_puts == 1) {
            held_changed.notify_all();
            held_changed.wait(lock, [&] { return release; });  // the first create waits at the server
        }
        return std::nullopt;
    };
    auto create = [&](const std::string& name) {
        json doc = task("twin");
        doc["name"] = name;
        return send("PUT", "/api/tasks/twin",
                    {token_header(), {"Content-Type", "application/json"}, {"If-None-Match", "*"}}, doc.dump());
    };
    net::ClientResponse first;
    std::thread first_window([&] { first = create("First window"); });
    {
        std::unique_lock lock(held_mutex);
        ASSERT_TRUE(held_changed.wait_for(lock, 20s, [&] { return door_puts == 1; }));
    }
    const net::ClientResponse second = create("Second window");
    {
        std::lock_guard lock(held_mutex);
        release = true;
    }
    held_changed.notify_all();
    first_window.join();
    const std::string taken =
        "a task named twin already exists (made in another window, or by an agent), so nothing was saved — pick "
        "another name";
    EXPECT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(second.status, 409) << second.body;
    EXPECT_EQ(second.body, (json{{"detail", taken}}.dump()));
    const net::ClientResponse again = create("Third window");
    EXPECT_EQ(again.status, 409) << again.body;
    EXPECT_EQ(door["twin"]["name"], "First window");
    EXPECT_EQ(door_puts, 1) << "a refused create reached the server";
}

// A task whose cron expression the trigger daemon cannot read (a write that
// skipped the validation, or a document another client left on the server)
// gets no job; the other tasks' jobs land, and go when their tasks are
// switched off, all the same.
TEST_F(VizedeTest, AnUnreadableCronLeavesTheOtherTasksJobsInStep) {
    auto radu = start_radu("[jobs.backup]\ncmd = \"true\"\n");
    auto daemon = start_signed_in();
    const auto jobs_file = home.path() / "radu" / "jobs.toml";
    auto has_job = [&](const std::string& name) {
        return qt::read_file(jobs_file).find("[jobs." + name + "]") != std::string::npos;
    };
    auto cron = [](const std::string& expr) {
        return json{{"triggers", json::array({{{"type", "cron"}, {"expr", expr}, {"tz", "utc"}}})}};
    };
    ASSERT_EQ(put_task(task("z-old", cron("0 5 * * *"))).status, 200);
    ASSERT_TRUE(qt::wait_until([&] { return has_job("vizede-z-old"); }, 30s)) << qt::read_file(jobs_file);

    for (const auto& [id, odd] :
         std::vector<std::pair<std::string, std::string>>{{"a-seconds", "0 */5 * * * *"}, {"a-minute", "61 * * * *"}})
        ASSERT_EQ(put_task(task(id, cron(odd))).status, 200) << odd;
    ASSERT_EQ(put_task(task("b-daily", cron("30 6 * * *"))).status, 200);
    json off = task("z-old", cron("0 5 * * *"));
    off["enabled"] = false;
    ASSERT_EQ(put_task(off).status, 200);

    EXPECT_TRUE(qt::wait_until([&] { return has_job("vizede-b-daily") && !has_job("vizede-z-old"); }, 30s))
        << qt::read_file(jobs_file);
    const std::string jobs = qt::read_file(jobs_file);
    EXPECT_EQ(jobs.find("vizede-a-"), std::string::npos) << jobs;
    EXPECT_NE(jobs.find("[jobs.backup]"), std::string::npos) << jobs;
    EXPECT_TRUE(daemon->wait_error_line(
        "trigger plans: task a-seconds: \"0 */5 * * * *\" is not a cron expression this scheduler can read — it "
        "gets no job"));
    // Said once, not at every sync.
    ASSERT_EQ(put_task(task("c-later", cron("0 7 * * *"))).status, 200);
    EXPECT_TRUE(qt::wait_until([&] { return has_job("vizede-c-later"); }, 30s)) << qt::read_file(jobs_file);
    // A refusal's line comes after whatever that sync wrote.
    EXPECT_EQ(send("GET", "/api/tasks").status, 403);
    EXPECT_TRUE(daemon->wait_error_line("door token: refused GET /api/tasks: request carried no token"));
    EXPECT_EQ(std::count_if(daemon->error_lines().begin(), daemon->error_lines().end(),
                            [](const std::string& line) { return line.find("task a-seconds:") != std::string::npos; }),
              1);
}

// The trigger daemon's jobs file broken by hand while both daemons run: the
// trigger daemon keeps its jobs and the file as it is, and refuses every
// change with its reason; the task daemon's log names that reason, not a
// trigger daemon that might be down.
TEST_F(VizedeTest, AJobsFileBrokenByHandIsNamedWhenTheSyncFails) {
    auto radu = start_radu("[jobs.backup]\ncmd = \"true\"\n");
    auto daemon = start_signed_in();
    const auto jobs_file = home.path() / "radu" / "jobs.toml";
    auto cron = [](const std::string& expr) {
        return json{{"triggers", json::array({{{"type", "cron"}, {"expr", expr}, {"tz", "utc"}}})}};
    };
    ASSERT_EQ(put_task(task("t1", cron("0 5 * * *"))).status, 200);
    ASSERT_TRUE(
        qt::wait_until([&] { return qt::read_file(jobs_file).find("[jobs.vizede-t1]") != std::string::npos; }, 30s))
        << qt::read_file(jobs_file);

    const std::string broken = qt::read_file(jobs_file) + "[jobs.half\ncmd = \n";
    std::ofstream(jobs_file) << broken;
    ASSERT_EQ(put_task(task("t2", cron("0 6 * * *"))).status, 200);
    const auto said = daemon->wait_error_line("radu sync failed");
    ASSERT_TRUE(said) << "no sync failure was said";
    EXPECT_NE(said->find("the jobs file was changed on disk and does not read, so nothing was saved"),
              std::string::npos)
        << *said;
    EXPECT_EQ(said->find("is trig up"), std::string::npos) << *said;
    EXPECT_EQ(qt::read_file(jobs_file), broken);
}

// The trigger daemon refusing syncs (its jobs file broken by hand) kept the
// jobs it had, so a schedule removed in the page, a task switched off or one
// deleted went on firing on its old schedule. Such a job goes off its
// schedule all the same (the broken file left as it is), and a fire that
// still comes from one is checked against the task as it stands: refused and
// said. A task whose schedule stands fires as before.
TEST_F(VizedeTest, AStaleCronJobIsRefusedAndDroppedWhileSyncsAreRefused) {
    auto radu = start_radu("[jobs.backup]\ncmd = \"true\"\n");
    auto daemon = start_signed_in();
    const auto jobs_file = home.path() / "radu" / "jobs.toml";
    auto radu_send = [&](const std::string& method, const std::string& target) {
        std::string token = qt::read_file(home.path() / "radu" / "http-token");
        net::ClientRequest request;
        request.method = method;
        request.url = "http://127.0.0.1:8010" + target;
        request.headers.set("x-quorvane-radu-token", token.substr(0, token.find_first_of("\r\n")));
        auto answer = client.send(request);
        return answer ? answer->status : 0;
    };
    auto scheduled = [&](const std::string& id, bool with_cron = true) {
        json doc = task(id, {{"payload", {{"cmd", "echo ran > " + (home.path() / ("ran-" + id)).string()}}}});
        if (with_cron) doc["triggers"] = json::array({{{"type", "cron"}, {"expr", "0 5 * * *"}, {"tz", "utc"}}});
        return doc;
    };
    struct Case {
        std::string id;
        std::function<void()> change;
    };
    const std::vector<Case> cases{
        {"no-cron", [&] { ASSERT_EQ(put_task(scheduled("no-cron", false)).status, 200); }},
        {"off",
         [&] {
             json doc = scheduled("off");
             doc["enabled"] = false;
             ASSERT_EQ(put_task(doc).status, 200);
         }},
        {"gone", [&] { ASSERT_EQ(send("DELETE", "/api/tasks/gone", {token_header()}).status, 200); }},
    };
    for (const auto& c : cases) ASSERT_EQ(put_task(scheduled(c.id)).status, 200);
    json stands = scheduled("stands");
    stands["execution"]["overlap"] = "allow";  // fired twice below, the first run maybe still on
    ASSERT_EQ(put_task(stands).status, 200);
    ASSERT_TRUE(qt::wait_until(
        [&] {
            auto jobs = radu_jobs();
            return jobs && jobs->size() == cases.size() + 2;
        },
        30s));

    const std::string broken = qt::read_file(jobs_file) + "[jobs.half\ncmd = \n";
    std::ofstream(jobs_file) << broken;
    for (const auto& c : cases) c.change();
    EXPECT_TRUE(qt::wait_until(
        [&] {
            auto jobs = radu_jobs();
            return jobs && jobs->size() == 2 && jobs->contains("vizede-stands");
        },
        30s))
        << "the trigger daemon kept stale jobs";
    ASSERT_TRUE(daemon->wait_error_line("radu sync failed"));
    EXPECT_EQ(qt::read_file(jobs_file), broken);
    ASSERT_EQ(radu_send("POST", "/api/jobs/vizede-stands/run"), 200);
    EXPECT_TRUE(qt::wait_until([&] { return std::filesystem::exists(home.path() / "ran-stands"); }, 30s));

    // A stale job's fire, as its command sends it: refused as a fire of the
    // task is (a task with no schedule, that stands: 409), and said.
    const std::map<std::string, int> refused{{"no-cron", 409}, {"off", 422}, {"gone", 404}};
    for (const auto& [id, status] : refused) {
        SCOPED_TRACE(id);
        const auto fired = post("/api/tasks/" + id + "/fire", json{{"source", "radu"}, {"cause", "cron"}});
        EXPECT_EQ(fired.status, status) << fired.body;
        EXPECT_TRUE(daemon->wait_line("cron fire of task " + id + " refused")) << "the stale fire was not said";
    }
    const auto fired = post("/api/tasks/stands/fire", json{{"source", "radu"}, {"cause", "cron"}});
    EXPECT_EQ(fired.status, 200) << fired.body;
    const auto answer = json::parse(fired.body, nullptr, false);
    ASSERT_TRUE(answer.is_object()) << fired.body;
    EXPECT_TRUE(answer.contains("run") && answer.value("started", false) && answer.contains("started_at"))
        << fired.body;
    for (const auto& [id, status] : refused)
        EXPECT_FALSE(std::filesystem::exists(home.path() / ("ran-" + id))) << id << ": the stale schedule ran it";
}

// A daemon started again while the account's task list cannot be read (the
// service refusing the list) does not know the tasks: its start-up sync would
// delete every task's trigger job as the job of a deleted task, and so would a
// cron fire of a task not read yet. The jobs stay; once the list reads, the
// tasks are there and nothing was lost.
TEST_F(VizedeTest, ATaskListNotReadYetIsNotSyncedAway) {
    std::atomic<bool> list_down{false};
    call_hook = [&](const qt::RecordedRequest& request) -> std::optional<qt::FakeReply> {
        if (list_down && request.method == "GET" && request.path == "/api/v1/tasks")
            return qt::FakeReply::json(R"({"detail":"list unavailable"})", 503);
        return std::nullopt;
    };
    auto radu = start_radu("[jobs.backup]\ncmd = \"true\"\n");
    auto daemon = start_signed_in();
    ASSERT_EQ(put_task(task("t1", {{"triggers", json::array({{{"type", "cron"}, {"expr", "0 5 * * *"}}})}})).status,
              200);
    ASSERT_TRUE(qt::wait_until([&] { return radu_jobs() && radu_jobs()->contains("vizede-t1"); }, 30s));

    daemon.reset();
    list_down = true;
    daemon = start_daemon();
    ASSERT_TRUE(daemon->wait_error_line("task hydration failed (will retry)"));
    // The start-up sync has had its turn.
    ASSERT_TRUE(qt::wait_until([&] { return sync_threads(*daemon) == 0; }, 30s));
    EXPECT_TRUE(radu_jobs() && radu_jobs()->contains("vizede-t1")) << "the sync took the unread tasks for deleted";
    const auto fired = post("/api/tasks/t1/fire", json{{"source", "radu"}, {"cause", "cron"}});
    EXPECT_EQ(fired.status, 404) << fired.body;
    ASSERT_TRUE(qt::wait_until([&] { return sync_threads(*daemon) == 0; }, 30s));
    EXPECT_TRUE(radu_jobs() && radu_jobs()->contains("vizede-t1")) << "a fire before the list was read dropped the job";

    list_down = false;
    ASSERT_TRUE(daemon->wait_line("hydrated 1 task docs from the server", 60s));
    const auto later = send("GET", "/api/tasks", {token_header()});
    EXPECT_EQ(later.status, 200);
    EXPECT_NE(later.body.find("\"id\":\"t1\""), std::string::npos) << later.body;
    EXPECT_TRUE(radu_jobs() && radu_jobs()->contains("vizede-t1"));
}

// Task ids that differ only where a job name cannot follow them ("night run",
// "night/run", "night-run") would all be the job "vizede-night-run": one
// task's schedule would fire and the others' never.
TEST_F(VizedeTest, TasksWhoseIdsShareAJobNameEachKeepTheirOwnJob) {
    auto radu = start_radu("");
    auto daemon = start_signed_in();
    const auto jobs_file = home.path() / "radu" / "jobs.toml";
    auto cron = [](const std::string& expr) {
        return json{{"triggers", json::array({{{"type", "cron"}, {"expr", expr}, {"tz", "utc"}}})}};
    };
    const std::vector<std::pair<std::string, std::string>> tasks{
        {"night run", "/api/tasks/night%20run/fire"},
        {"night/run", "/api/tasks/night%2Frun/fire"},
        {"night-run", "/api/tasks/night-run/fire"},
    };
    int minute = 1;
    for (const auto& [id, fire] : tasks) {
        ASSERT_EQ(put_task(task(id, cron(std::to_string(minute++) + " 4 * * *"))).status, 200) << id;
    }
    const auto all_there = [&] {
        const std::string jobs = qt::read_file(jobs_file);
        return std::ranges::all_of(tasks, [&](const auto& t) { return jobs.find(t.second) != std::string::npos; });
    };
    ASSERT_TRUE(qt::wait_until(all_there, 30s)) << qt::read_file(jobs_file);
    const std::string jobs = qt::read_file(jobs_file);
    // The id that is its own job name keeps the plain name.
    EXPECT_NE(
        jobs.find("[jobs.vizede-night-run]\ncmd = \"curl -sf -X POST http://127.0.0.1:8056/api/tasks/night-run/fire"),
        std::string::npos)
        << jobs;

    // The others' jobs go with their tasks, and the plain one stays.
    for (const std::string id : {"night run", "night/run"}) {
        ASSERT_EQ(send("DELETE", "/api/tasks/" + segment(id), {token_header()}).status, 200) << id;
    }
    EXPECT_TRUE(qt::wait_until(
        [&] {
            const std::string now = qt::read_file(jobs_file);
            return now.find("night%20run") == std::string::npos && now.find("night%2Frun") == std::string::npos;
        },
        30s))
        << qt::read_file(jobs_file);
    EXPECT_NE(qt::read_file(jobs_file).find("/api/tasks/night-run/fire"), std::string::npos)
        << qt::read_file(jobs_file);
}

TEST_F(VizedeTest, WritesWithoutASignInAndReservedPaths) {
    auto daemon = start_daemon();
    auto refused = put_task(task("t1"));
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.body, R"({"detail":"Sign in to Quorvane — task documents live on the server."})");
    auto reserved = send("PUT", "/api/tasks/validate", {token_header(), {"Content-Type", "application/json"}},
                         task("validate").dump());
    EXPECT_EQ(reserved.status, 400);
    EXPECT_EQ(reserved.body,
              R"({"detail":"\"validate\" is a reserved task id — the daemon's own door owns that path"})");
    // The body reader answers before the id is looked at.
    EXPECT_EQ(send("PUT", "/api/tasks/system.x", {token_header()}, "{}").status, 415);
    EXPECT_EQ(
        send("PUT", "/api/tasks/system.x", {token_header(), {"Content-Type", "application/json"}}, task("x").dump())
            .status,
        404);
}

TEST_F(VizedeTest, ValidationNamesEveryProblemInOrder) {
    auto daemon = start_signed_in();
    const json doc = task("v1", {{"name", "  "},
                                 {"kind", "nope"},
                                 {"execution", {{"workdir", " src/app "}, {"data_dir", " runs/out "}}},
                                 {"triggers", json::array({{{"type", "event"}, {"topic", "x"}},
                                                           {{"type", "cron"}, {"expr", "61 * * * *"}},
                                                           {{"type", "task"}, {"task", "v1"}, {"on", "end"}}})}});
    auto answer = post("/api/tasks/validate", doc);
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(
        json::parse(answer.body),
        (json{
            {"ok", false},
            {"problems",
             json::array(
                 {{{"field", "name"}, {"message", "a task needs a name"}},
                  {{"field", "kind"}, {"message", "no runner for kind \"nope\" — this task could never run"}},
                  {{"field", "execution.workdir"}, {"message", "working folder \"src/app\" must be an absolute path"}},
                  {{"field", "execution.data_dir"}, {"message", "data dir base \"runs/out\" must be an absolute path"}},
                  {{"field", "triggers[1].expr"},
                   {"message", "\"61 * * * *\" is not a cron expression this scheduler can read"}},
                  {{"field", "triggers[2].task"}, {"message", "a task cannot follow its own runs"}}})}}));
    EXPECT_EQ(json::parse(post("/api/tasks/validate", task("ok")).body),
              (json{{"ok", true}, {"problems", json::array()}}));

    // A schedule that reads but whose date never comes would be saved as a
    // task that never fires; a leap day comes round.
    const std::vector<std::pair<std::string, json>> dates = {
        {"0 9 30 2 *", json::array({{{"field", "triggers[0].expr"},
                                     {"message", "\"0 9 30 2 *\" never comes round: no date matches it"}}})},
        {"0 9 31 4,6 *", json::array({{{"field", "triggers[0].expr"},
                                       {"message", "\"0 9 31 4,6 *\" never comes round: no date matches it"}}})},
        {"0 9 29 2 *", json::array()},
        {"0 9 31 * *", json::array()},
    };
    for (const auto& [expr, problems] : dates) {
        const json doc = task("d", {{"triggers", json::array({{{"type", "cron"}, {"expr", expr}}})}});
        EXPECT_EQ(json::parse(post("/api/tasks/validate", doc).body)["problems"], problems) << expr;
    }

    // A member of the wrong type is named by its path.
    const std::vector<std::pair<json, std::string>> wrong = {
        {task("w", {{"name", 5}}), "name: invalid type: integer `5`, expected a string at line 1 column "},
        {task("w", {{"execution", {{"timeout_secs", "x"}}}}), "execution.timeout_secs: invalid type: string \"x\""},
        {task("w", {{"triggers", json::array({{{"type", "cron"}, {"expr", 7}}})}}), "triggers[0]"},
    };
    for (const auto& [doc, part] : wrong) {
        const std::string text = doc.dump();
        auto refused = post("/api/tasks/validate", doc);
        EXPECT_EQ(refused.status, 422) << refused.body;
        EXPECT_NE(refused.body.find("Failed to deserialize the JSON body into the target type: " + part),
                  std::string::npos)
            << refused.body;
    }
    const std::string named = post("/api/tasks/validate", task("w", {{"name", 5}})).body;
    const std::string doc_text = task("w", {{"name", 5}}).dump();
    EXPECT_TRUE(named.ends_with("column " + std::to_string(doc_text.find("\"name\":5") + 8)))
        << named << " in " << doc_text;
}

TEST_F(VizedeTest, FiresAnnounceTheirRunsAndRefuseOverlaps) {
    auto daemon = start_signed_in();
    ASSERT_EQ(put_task(task("t2", {{"payload", {{"cmd", "sleep 2"}}}})).status, 200);
    Events events(*this);
    auto fired = post("/api/tasks/t2/fire");
    ASSERT_EQ(fired.status, 200) << fired.body;
    const json answer = json::parse(fired.body);
    EXPECT_EQ(answer["started"], true);
    const std::string run = answer["run"];
    EXPECT_TRUE(events.wait_for(json{{"run_id", run}, {"task_id", "t2"}, {"type", "run_started"}}.dump()));

    auto second = post("/api/tasks/t2/fire", json{{"source", "studio"}});
    EXPECT_EQ(second.status, 409);
    EXPECT_EQ(second.body, "task already running (overlap=skip): t2");
    EXPECT_TRUE(events.wait_for(R"({"task_id":"t2","type":"run_finished"})"));
    EXPECT_TRUE(events.wait_for(json{{"run_id", run}, {"task_id", "t2"}, {"type", "run_finished"}}.dump(), 30s));
}

TEST_F(VizedeTest, ARunsChildrenEndWithItEvenWhenTheDaemonIsKilled) {
    const auto pid_file = home.path() / "run.pid";
    std::optional<pid_t> group;
    const qt::KillGroupAtEnd leftovers(group);
    std::string run;
    {
        auto daemon = start_signed_in();
        // `; true` keeps the shell from handing its place to sleep: the shell
        // leads the group, sleep is its child.
        const std::string cmd = "echo $$ > " + pid_file.string() + "; sleep 301; true";
        ASSERT_EQ(put_task(task("long", {{"payload", {{"cmd", cmd}}}})).status, 200);
        auto fired = post("/api/tasks/long/fire");
        ASSERT_EQ(fired.status, 200) << fired.body;
        run = json::parse(fired.body)["run"];
        ASSERT_TRUE(qt::wait_until(
            [&] {
                group = qt::read_pid_file(pid_file);
                if (!group) return false;
                return qt::process_group_members(*group).size() == 2;
            },
            20s));
    }  // killed with SIGKILL, as a crash would end it
    // The shell dies with the daemon; its child does not.
    ASSERT_TRUE(qt::wait_until([&] { return qt::process_ended(*group); }, 20s));
    ASSERT_EQ(qt::process_group_members(*group).size(), 1u);

    auto restarted = start_daemon();
    EXPECT_TRUE(restarted->wait_line("boot sweep: closed orphaned run " + run + " (killed its process group " +
                                     std::to_string(*group) + ", still running)"));
    EXPECT_TRUE(qt::wait_until([&] { return qt::process_group_members(*group).empty(); }, 20s))
        << "sleep 301 outlived its run";
}

TEST_F(VizedeTest, TheGateFollowsTheHeartbeatTheAllowanceAndPresence) {
    auto daemon =
        start_signed_in(json{{"account_id", "acct-1"},
                             {"tasks", {{"max_tasks", 10}, {"paused", {"held"}}, {"reason", "held by the account"}}}});
    ASSERT_EQ(put_task(task("held")).status, 200);
    ASSERT_EQ(put_task(task("scoped", {{"scope", {{"project", "/w/app/"}, {"requires_project_loaded", true}}}})).status,
              200);
    EXPECT_EQ(post("/api/tasks/held/fire").body, "fire refused for task held: held by the account");
    auto scoped = post("/api/tasks/scoped/fire");
    EXPECT_EQ(scoped.status, 409);
    EXPECT_EQ(scoped.body, "fire refused for task scoped: project is not open in the studio: /w/app/");
    auto reported = post("/api/presence", json{{"reporter", "studio-1"}, {"projects", {"/w/app"}}});
    EXPECT_EQ(json::parse(reported.body), (json{{"ok", true}, {"open", {"/w/app"}}, {"ttl_secs", 90}}));
    EXPECT_EQ(post("/api/tasks/scoped/fire").status, 200);

    // The service turns unhealthy (its ingest door too, which would otherwise
    // mark it reachable again): the next beat (woken by a token) closes the gate.
    set_heartbeat(qt::FakeReply::json("{}", 503));
    {
        std::lock_guard lock(mutex);
        ingest_hook = [](const json&) -> std::optional<qt::FakeReply> { return qt::FakeReply::json("{}", 503); };
    }
    ASSERT_EQ(post("/api/token", json{{"token", "tok-1"}}).status, 200);
    EXPECT_TRUE(qt::wait_until(
        [&] {
            return post("/api/tasks/scoped/fire").body ==
                   "fire refused for task scoped: quorvane server unhealthy — HTTP 503";
        },
        20s));
}

TEST_F(VizedeTest, TheMonthlyCapRefusesRunsAndStopsTheNamedOnes) {
    auto daemon = start_signed_in();
    ASSERT_EQ(put_task(task("long", {{"payload", {{"cmd", "sleep 60"}}}})).status, 200);
    auto fired = post("/api/tasks/long/fire");
    ASSERT_EQ(fired.status, 200);
    const std::string run = json::parse(fired.body)["run"];
    Events events(*this);
    set_heartbeat(qt::FakeReply::json(json{
        {"account_id", "acct-1"},
        {"run_time",
         {{"used_seconds", 37800},
          {"max_seconds", 37800},
          {"resets_at", "2099-03-06T23:30:00Z"},
          {"capped", true},
          {"stop_runs", {run}}}}}.dump()));
    ASSERT_EQ(post("/api/token", json{{"token", "tok-1"}}).status, 200);
    EXPECT_TRUE(events.wait_for(json{{"run_id", run}, {"task_id", "long"}, {"type", "run_finished"}}.dump(), 30s));
    auto refused = post("/api/tasks/long/fire");
    EXPECT_EQ(refused.body,
              "fire refused for task long: paused at the monthly cap until 6 Mar — 10h 30m of task running time used "
              "this month");
}

// The run-time allowance reads signed counts and refuses a null stop list or
// a short array; a record that does not read leaves the last one in force.
// A paused marker task shows that each scripted beat has been taken in.
TEST_F(VizedeTest, TheMonthlyCapReadsWhatItsTableTakesAndKeepsTheLastOneReadable) {
    const auto beat = [](json run_time, const std::string& marker) {
        return json{{"account_id", "acct-1"},
                    {"run_time", std::move(run_time)},
                    {"tasks", {{"max_tasks", 10}, {"paused", {"marker"}}, {"reason", marker}}}};
    };
    const std::string resets = "2099-03-06T23:30:00Z";
    auto daemon = start_signed_in(
        beat({{"used_seconds", -60}, {"max_seconds", 36000}, {"resets_at", resets}, {"capped", true}}, "beat 1"));
    ASSERT_EQ(put_task(task("t")).status, 200);
    ASSERT_EQ(put_task(task("marker")).status, 200);
    const std::string capped =
        "fire refused for task t: paused at the monthly cap until 6 Mar — 10h of task running time used this month";
    EXPECT_EQ(post("/api/tasks/t/fire").body, capped) << "a negative count reads";

    const auto next_beat = [&](const json& run_time, const std::string& marker) {
        set_heartbeat(qt::FakeReply::json(beat(run_time, marker).dump()));
        EXPECT_EQ(post("/api/token", json{{"token", "tok-1"}}).status, 200);
        EXPECT_TRUE(qt::wait_until(
            [&] { return post("/api/tasks/marker/fire").body == "fire refused for task marker: " + marker; }, 20s))
            << marker;
    };
    next_beat(
        {{"used_seconds", 1}, {"max_seconds", 36000}, {"resets_at", resets}, {"capped", false}, {"stop_runs", nullptr}},
        "beat 2");
    EXPECT_EQ(post("/api/tasks/t/fire").body, capped) << "a null stop_runs does not read";
    next_beat(json::array({1, 36000, resets, false}), "beat 3");
    EXPECT_EQ(post("/api/tasks/t/fire").body, capped) << "an array of four values does not read";
    next_beat(json::array({1, 36000, resets, false, json::array()}), "beat 4");
    EXPECT_EQ(post("/api/tasks/t/fire").status, 200) << "an array of five values reads";
}

TEST_F(VizedeTest, ApproveAndRejectDecideWhatWaits) {
    auto daemon = start_signed_in();
    const json change = {{"id", "c1"},
                         {"by", "agent"},
                         {"proposed_at", "2024-01-15T12:00:00Z"},
                         {"change", {{"action", "run_now"}}},
                         {"status", "pending"}};
    ASSERT_EQ(put_task(task("r1", {{"change_request", change}})).status, 200);
    auto approved = post("/api/tasks/r1/approve");
    ASSERT_EQ(approved.status, 200) << approved.body;
    const json answer = json::parse(approved.body);
    EXPECT_EQ(answer["approved"], true);
    EXPECT_EQ(answer["fired"]["started"], true);
    EXPECT_EQ(post("/api/tasks/r1/approve").body, R"({"detail":"nothing on this task is waiting for a decision"})");

    json edit = change;
    edit["change"] = {{"action", "edit"}, {"patch", {{"name", ""}}}};
    ASSERT_EQ(put_task(task("e1", {{"change_request", edit}})).status, 200);
    auto invalid = post("/api/tasks/e1/approve");
    EXPECT_EQ(invalid.status, 422);
    EXPECT_EQ(json::parse(invalid.body)["problems"][0]["field"], "name");
    EXPECT_EQ(door.at("e1")["change_request"]["status"], "pending");

    ASSERT_EQ(put_task(task("p1", {{"proposal", {{"by", "agent"}, {"proposed_at", "2024-01-15T12:00:00Z"}}}})).status,
              200);
    EXPECT_EQ(post("/api/tasks/p1/reject").body, R"({"deleted":true,"rejected":true,"task":"p1"})");
    EXPECT_EQ(door.count("p1"), 0u);
}

// An agent's change approved while a window saves the same task: whichever
// lands first, the other is made over it or refused, never written over it.
// Each round starts the two at once on a fresh task, until the rounds have
// met in every order.
TEST_F(VizedeTest, AnApprovalAndAWindowsSaveAtOnceKeepBoth) {
    auto daemon = start_signed_in();
    const json disable = {{"id", "c1"},
                          {"by", "agent"},
                          {"proposed_at", "2024-01-15T12:00:00Z"},
                          {"change", {{"action", "disable"}}},
                          {"status", "pending"}};
    int refused_saves = 0, saves_first = 0;
    for (int round = 0; round < 150 && !HasFailure(); ++round) {
        const std::string id = "race" + std::to_string(round);
        ASSERT_EQ(put_task(task(id, {{"change_request", disable}})).status, 200);
        const auto [saved, approved] =
            rename_over_loaded_copy_while(id, [&] { return post("/api/tasks/" + id + "/approve"); });
        ASSERT_EQ(approved.status, 200) << approved.body;
        EXPECT_EQ(approved.body, R"({"approved":true,"task":")" + id + R"("})");
        ASSERT_TRUE(saved.status == 200 || saved.status == 409) << saved.body;
        const bool refused = saved.status == 409;
        (refused ? refused_saves : saves_first) += 1;
        for (const auto& [where, stored] :
             {std::pair{"the daemon", listed_task(id)}, std::pair{"the server", door_task(id)}}) {
            EXPECT_EQ(stored["change_request"]["status"], "approved")
                << "round " << round << ", " << where << ": the approval was lost: " << stored.dump();
            EXPECT_EQ(stored["enabled"], false) << "round " << round << ", " << where;
            EXPECT_EQ(stored["name"], refused ? "Task " + id : "Renamed in a window")
                << "round " << round << ", " << where << (refused ? "" : ": the window's save was lost");
        }
        if (refused_saves > 0 && saves_first > 0 && round >= 40) break;
    }
}

// A window's save made over the copy it loaded, and at the same moment a
// write that names no copy: a save from an older client or an agent's
// proposal, or a delete. Whichever comes first, the other sees it: the
// window's save is refused (409) when the other write landed first, or the
// other write lands after it. Never does the window's save pass its check
// and then write over the other (the other write lost though both answered
// 200), and the daemon and the server always end holding the same copy.
TEST_F(VizedeTest, ASaveOverALoadedCopyAndAWriteNamingNoneAtOnceLoseNeither) {
    auto daemon = start_signed_in();
    struct Case {
        std::string what;
        // the other write, made as the window saves
        std::function<net::ClientResponse(const std::string& id)> write;
        // the name the task ends with; none when it ends deleted
        std::optional<std::string> ends_named;
    };
    const std::vector<Case> cases = {
        {"a save naming no copy",
         [&](const std::string& id) {
             return put_task(task(id, {{"name", "An older client"}}));
         },
         "An older client"},
        {"a delete", [&](const std::string& id) { return send("DELETE", "/api/tasks/" + id, {token_header()}); },
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int refused_saves = 0, saves_first = 0;
        for (int round = 0; round < 150 && !HasFailure(); ++round) {
            const std::string id = "both" + std::to_string(&c - cases.data()) + "-" + std::to_string(round);
            ASSERT_EQ(put_task(task(id)).status, 200);
            const auto [saved, other] = rename_over_loaded_copy_while(id, [&] { return c.write(id); });
            ASSERT_EQ(other.status, 200) << other.body;
            ASSERT_TRUE(saved.status == 200 || saved.status == 409) << saved.body;
            (saved.status == 409 ? refused_saves : saves_first) += 1;
            const json here = listed_task(id), there = door_task(id);
            EXPECT_EQ(here.is_null() ? "none" : here["name"].dump(), there.is_null() ? "none" : there["name"].dump())
                << "round " << round << ": the daemon and the server hold different copies";
            const json kept = c.ends_named ? json(*c.ends_named) : json("none");
            EXPECT_EQ(here.is_null() ? json("none") : here["name"], kept)
                << "round " << round << ": the window's save (" << saved.status << ") wrote over " << c.what
                << " made at the same moment";
            if (refused_saves > 0 && saves_first > 0 && round >= 40) break;
        }
    }
}

// The account's task list read again (the heartbeat names another account)
// while a window creates a task: the list was read before the create reached
// the server, and putting it in place after the create landed would take the
// new task away again, from the daemon though not from the server. The
// create waits for the reading to end, then lands over it.
//
// The service holds the list's answer while two creates of one id go out:
// the one refused at once (409) says the other is past its checks. A sound
// daemon keeps that one waiting for the reading, so its write never reaches
// the service while the list is held, and the hold ends after a second's
// grace; a daemon that lets it through writes at once, and the list answers
// only after that create has answered.
TEST_F(VizedeTest, ATaskCreatedWhileTheListIsReadAgainIsKept) {
    {
        std::lock_guard lock(mutex);
        door = {{"a", task("a")}};
    }
    auto daemon = start_signed_in();
    ASSERT_TRUE(daemon->wait_lines("hydrated ", 1));
    std::mutex hold_mutex;
    std::condition_variable hold_changed;
    bool armed = false, holding = false, let_go = false, written_while_held = false;
    call_hook = [&](const qt::RecordedRequest& request) -> std::optional<qt::FakeReply> {
        std::unique_lock hold(hold_mutex);
        if (request.method == "PUT" && request.path == "/api/v1/tasks/fresh" && holding && !let_go) {
            written_while_held = true;
            hold_changed.notify_all();
        }
        if (request.method != "GET" || request.path != "/api/v1/tasks" || !armed || holding) return std::nullopt;
        json list = json::array();
        {
            std::lock_guard lock(mutex);
            for (const auto& [id, doc] : door) list.push_back({{"doc", doc}});
        }
        holding = true;
        hold_changed.notify_all();
        hold_changed.wait(hold, [&] { return let_go; });
        return qt::FakeReply::json(list.dump());
    };
    {
        std::lock_guard hold(hold_mutex);
        armed = true;
    }
    set_heartbeat(qt::FakeReply::json(R"({"account_id":"acct-2"})"));
    ASSERT_EQ(send("POST", "/api/token", {token_header(), {"Content-Type", "application/json"}}, R"({"token":"tok-1"})")
                  .status,
              200);
    {
        std::unique_lock hold(hold_mutex);
        ASSERT_TRUE(hold_changed.wait_for(hold, 30s, [&] { return holding; })) << "the list was not read again";
    }
    std::vector<net::ClientResponse> answers(2);
    int refused = 0, answered = 0;
    std::vector<std::thread> windows;
    for (std::size_t i = 0; i < answers.size(); ++i)
        windows.emplace_back([&, i] {
            net::ClientResponse answer = create_task(task("fresh", {{"name", "Window " + std::to_string(i)}}));
            std::lock_guard hold(hold_mutex);
            refused += answer.status == 409;
            ++answered;
            answers[i] = std::move(answer);
            hold_changed.notify_all();
        });
    {
        std::unique_lock hold(hold_mutex);
        hold_changed.wait_for(hold, 30s, [&] { return refused > 0 || answered == 2; });
        if (hold_changed.wait_for(hold, 1s, [&] { return written_while_held; }))
            hold_changed.wait_for(hold, 30s, [&] { return answered == 2; });
        let_go = true;
        hold_changed.notify_all();
    }
    for (auto& window : windows) window.join();
    ASSERT_TRUE(daemon->wait_lines("hydrated ", 2));
    EXPECT_FALSE(written_while_held) << "a create reached the service while the list it would be undone by was read";
    std::sort(answers.begin(), answers.end(), [](const auto& a, const auto& b) { return a.status < b.status; });
    EXPECT_EQ(answers[0].status, 200) << answers[0].body;
    EXPECT_EQ(answers[1].status, 409) << answers[1].body;
    EXPECT_FALSE(listed_task("fresh").is_null()) << "the created task was taken away by the reading";
    EXPECT_FALSE(listed_task("a").is_null());
    EXPECT_FALSE(door_task("fresh").is_null());
}

TEST_F(VizedeTest, HydrationLoadsAndRefreshesTheAccountsTasks) {
    door["a"] = task("a");
    door["b"] = task("b");
    auto daemon = start_signed_in();
    EXPECT_TRUE(daemon->wait_line("hydrated 2 task docs from the server"));
    {
        std::lock_guard lock(mutex);
        door["c"] = task("c");
    }
    EXPECT_TRUE(daemon->wait_line("refreshed: the account's task set changed (3 task docs)", 40s));
    const json listed = json::parse(send("GET", "/api/tasks", {token_header()}).body);
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[2]["id"], "c");
}

}  // namespace

namespace {

// The runs of the daemon's ledger, read with the sqlite3 program while it runs.
std::vector<json> stored_runs(const std::filesystem::path& db, const std::string& task_id) {
    base::CommandOptions options;
    options.stdin_data = "SELECT row FROM runs WHERE task_id = '" + task_id + "' ORDER BY rowid;";
    auto ran = base::run_command({"sqlite3", db.string()}, options);
    std::vector<json> runs;
    if (!ran) return runs;
    std::size_t start = 0;
    for (std::size_t nl; (nl = ran->stdout_text.find('\n', start)) != std::string::npos; start = nl + 1)
        runs.push_back(json::parse(ran->stdout_text.substr(start, nl - start)));
    return runs;
}

bool finished(const json& run) { return run["state"]["state"] != "running"; }

// The peak memory of a process so far, in bytes (VmHWM of /proc/PID/status).
std::size_t peak_memory(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
    return 0;
}

// A task's result shape changed while its run is under way: the run was
// given the shape as it stood when it started, and its data is checked
// against that one, not against a shape it never saw.
TEST_F(VizedeTest, ARunsResultIsCheckedAgainstTheShapeItStartedWith) {
    auto daemon = start_signed_in();
    const auto go = home.path() / "go";
    ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
    const auto started = home.path() / "started";
    const std::string cmd = "echo '{\"data\":{\"a\":1}}' > \"$QUORVANE_TASK_DATA_DIR/result.json\"; echo > '" +
                            started.string() + "'; read line < '" + go.string() + "'";
    auto shaped = [&](const json& shape) {
        return task("shaped", {{"payload", {{"cmd", cmd}}},
                               {"execution", {{"data_dir", (home.path() / "runs").string()}}},
                               {"result", {{"mode", "data"}, {"shape", shape}}}});
    };
    ASSERT_EQ(put_task(shaped({{"a", 0}})).status, 200);
    auto fired = post("/api/tasks/shaped/fire");
    ASSERT_EQ(fired.status, 200) << fired.body;
    ASSERT_TRUE(qt::wait_until([&] { return std::filesystem::exists(started); }, 20s));
    ASSERT_EQ(put_task(shaped({{"b", 0}})).status, 200);
    std::ofstream(go) << "go\n";
    json run;
    ASSERT_TRUE(qt::wait_until(
        [&] {
            auto runs = stored_runs(tasks_dir() / "tasks.db", "shaped");
            if (runs.size() != 1 || runs[0]["state"]["state"] == "running") return false;
            run = runs[0];
            return true;
        },
        20s));
    EXPECT_EQ(run["state"], json({{"state", "succeeded"}})) << run;
    EXPECT_EQ(run["result"], json({{"data", {{"a", 1}}}})) << run;
    EXPECT_TRUE(run["output_tail"].is_null()) << run;
}

// A second daemon started on the same data folder (twice from a menu, or by
// hand beside the desktop's) is refused before it touches anything: the live
// daemon's runs go on and its door token stays the one its callers hold.
TEST_F(VizedeTest, ASecondDaemonOnTheSameFolderLeavesTheLiveOneAlone) {
    auto daemon = start_signed_in();
    const auto started = home.path() / "started", release = home.path() / "release";
    const std::string cmd =
        "touch " + started.string() + "; while [ ! -e " + release.string() + " ]; do sleep 0.05; done; echo finished";
    ASSERT_EQ(put_task(task("live", {{"payload", {{"cmd", cmd}}}})).status, 200);
    ASSERT_EQ(post("/api/tasks/live/fire").status, 200);
    ASSERT_TRUE(qt::wait_until([&] { return std::filesystem::exists(started); }, 20s));
    const std::string token = qt::read_file(tasks_dir() / "door-token");

    Program second({QV_VIZEDE_BIN}, env());
    EXPECT_TRUE(second.wait_error_line("Error: another task daemon is already running on " + tasks_dir().string()));
    EXPECT_EQ(second.exit_code(30s), 1);
    EXPECT_EQ(qt::read_file(tasks_dir() / "door-token"), token);
    EXPECT_EQ(send("GET", "/api/tasks", {token_header()}).status, 200);
    ASSERT_EQ(stored_runs(tasks_dir() / "tasks.db", "live").size(), 1u);
    EXPECT_FALSE(finished(stored_runs(tasks_dir() / "tasks.db", "live")[0]));

    std::ofstream(release.string()) << "";
    ASSERT_TRUE(qt::wait_until([&] { return finished(stored_runs(tasks_dir() / "tasks.db", "live")[0]); }, 20s));
    const json run = stored_runs(tasks_dir() / "tasks.db", "live")[0];
    EXPECT_EQ(run["state"]["state"], "succeeded") << run.dump();
    EXPECT_EQ(run["output_tail"], "finished\n");
}

// A run cut off by the daemon's end (a crash, a kill) keeps the output it
// had printed: the live record holds it as it comes, and the next start
// closes the run as orphaned with that output, not with nothing.
// A daemon stopped with SIGTERM (a logout, systemd, a user's kill) ends
// what its runs started, background children included, closes those runs as
// stopped by its end and exits.
TEST_F(VizedeTest, AStoppedDaemonEndsItsRunsChildrenAndClosesTheRuns) {
    const auto pid_file = home.path() / "run.pid";
    std::optional<pid_t> group;
    const qt::KillGroupAtEnd leftovers(group);
    auto daemon = start_signed_in();
    const std::string cmd = "echo started; echo $$ > " + pid_file.string() + "; (sleep 301; true) & sleep 302; true";
    ASSERT_EQ(put_task(task("long", {{"payload", {{"cmd", cmd}}}})).status, 200);
    auto fired = post("/api/tasks/long/fire");
    ASSERT_EQ(fired.status, 200) << fired.body;
    const std::string run = json::parse(fired.body)["run"];
    ASSERT_TRUE(qt::wait_until(
        [&] {
            group = qt::read_pid_file(pid_file);
            if (!group) return false;
            return qt::process_group_members(*group).size() >= 3;
        },
        20s));
    // The output so far is in the live record (as the daemon takes it), so
    // the stop's closing has it to keep.
    ASSERT_TRUE(qt::wait_until(
        [&] {
            auto runs = stored_runs(tasks_dir() / "tasks.db", "long");
            return runs.size() == 1 && runs[0]["output_tail"] == "started\n";
        },
        20s))
        << "the live record does not show the output so far";

    ASSERT_EQ(::kill(daemon->pid(), SIGTERM), 0);
    EXPECT_EQ(daemon->exit_code(20s), 0) << "the daemon did not exit on SIGTERM";
    EXPECT_TRUE(qt::wait_until([&] { return qt::process_group_members(*group).empty(); }, 10s))
        << "the run's background child outlived the daemon";
    const auto runs = stored_runs(tasks_dir() / "tasks.db", "long");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["id"], run);
    EXPECT_EQ(runs[0]["state"], (json{{"state", "errored"},
                                      {"message", "orphaned: daemon stopped while the run was in flight"},
                                      {"reaped_by", "device"}}))
        << runs[0].dump();
    EXPECT_EQ(runs[0]["output_tail"], "started\n") << runs[0].dump();
}

TEST_F(VizedeTest, ARunCutOffByTheDaemonsEndKeepsTheOutputItHad) {
    const auto pid_file = home.path() / "run.pid";
    std::optional<pid_t> group;
    const qt::KillGroupAtEnd leftovers(group);
    const std::string expected = "first step done\n\n--- stderr ---\na warning\n";
    std::string run;
    {
        auto daemon = start_signed_in();
        const std::string cmd =
            "echo first step done; echo a warning >&2; echo $$ > " + pid_file.string() + "; exec sleep 301";
        ASSERT_EQ(put_task(task("cut", {{"payload", {{"cmd", cmd}}}})).status, 200);
        auto fired = post("/api/tasks/cut/fire");
        ASSERT_EQ(fired.status, 200) << fired.body;
        run = json::parse(fired.body)["run"];
        ASSERT_TRUE(qt::wait_until(
            [&] {
                group = qt::read_pid_file(pid_file);
                if (!group) return false;
                return true;
            },
            20s));
        EXPECT_TRUE(qt::wait_until(
            [&] {
                auto runs = stored_runs(tasks_dir() / "tasks.db", "cut");
                return runs.size() == 1 && !finished(runs[0]) && runs[0]["output_tail"] == expected;
            },
            20s))
            << "the live record does not show the output so far";
    }  // killed with SIGKILL, as a crash would end it

    auto restarted = start_daemon();
    EXPECT_TRUE(restarted->wait_line("boot sweep: closed orphaned run " + run, 20s));
    const auto runs = stored_runs(tasks_dir() / "tasks.db", "cut");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["state"], (json{{"state", "errored"},
                                      {"message", "orphaned: daemon stopped while the run was in flight"},
                                      {"reaped_by", "device"}}))
        << runs[0].dump();
    EXPECT_EQ(runs[0]["output_tail"], expected) << runs[0].dump();
}

// A run that prints far more than its record keeps: the daemon holds the
// end of each stream, not all of it, and the record's tail is the same as if
// it had held everything (the last line without its line feed included).
TEST_F(VizedeTest, ALoudRunKeepsTheEndOfItsOutputNotAllOfIt) {
    auto daemon = start_signed_in();
    constexpr std::size_t kLoud = 160u << 20;
    const std::string loud = "head -c " + std::to_string(kLoud) + " /dev/zero | tr '\\0' ";
    const std::string marker = "[...truncated...]\n";
    // The last 8192 bytes of a text made of `fill` repeated, then `end`.
    auto tail_of = [&](const std::string& fill, const std::string& end) {
        std::string body;
        while (body.size() < 8192 - end.size()) body += fill;
        body = body.substr(body.size() - (8192 - end.size()));
        return marker + body + end;
    };
    const std::string err_end = "last line, no line feed\n--- stderr ---\na warning\n";
    const std::string utf8_end = "\xEF\xBF\xBD end";  // the lead byte head cut off, then " end"
    struct Case {
        std::string id;
        std::string cmd;
        std::string tail;
    };
    const std::vector<Case> cases = {
        {"loud-out", loud + "a; echo a warning >&2; printf 'last line, no line feed'", tail_of("a", err_end)},
        {"loud-err", "echo done; { " + loud + "e; printf 'err, no line feed'; } >&2",
         tail_of("e", "err, no line feed")},
        // Cut inside a two-byte character: the tail starts at the next whole one.
        {"loud-utf8", "yes \xC3\xA9 | tr -d '\\n' | head -c " + std::to_string(kLoud + 1) + "; printf ' end'",
         marker + tail_of("\xC3\xA9", utf8_end).substr(marker.size() + 1)},
        // Standard error whose end is blank is still shown: it printed more than blanks.
        {"blank-end", "echo out; { echo oops; head -c 20000000 /dev/zero | tr '\\0' ' '; } >&2",
         marker + std::string(8192, ' ')},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(put_task(task(c.id, {{"payload", {{"cmd", c.cmd}}}})).status, 200);
        const std::string run = json::parse(post("/api/tasks/" + c.id + "/fire").body).value("run", "");
        ASSERT_FALSE(run.empty()) << c.id;
        ASSERT_TRUE(qt::wait_until(
            [&] {
                auto runs = stored_runs(tasks_dir() / "tasks.db", c.id);
                return !runs.empty() && finished(runs.back());
            },
            60s))
            << c.id;
        const json stored = stored_runs(tasks_dir() / "tasks.db", c.id).back();
        EXPECT_EQ(stored["state"], (json{{"state", "succeeded"}})) << c.id;
        const std::string tail = stored["output_tail"];
        EXPECT_EQ(tail.size(), c.tail.size()) << c.id;
        EXPECT_TRUE(tail == c.tail) << c.id << ": ..." << tail.substr(tail.size() - 80);
    }
    EXPECT_LT(peak_memory(daemon->pid()), kLoud / 2) << "the daemon held a loud run's whole output";
}

// A working folder pasted with a space around it, or left as blanks by a
// hand-written document, is the folder itself or none: its runs start.
// An agent read line by line that prints a line without end (a stuck or
// broken agent, a binary dump) must not take the daemon's memory with it:
// the line is let go of, and the run goes on to its end.
TEST_F(VizedeTest, AnAgentsEndlessLineDoesNotFillTheDaemonsMemory) {
    constexpr std::size_t kFlood = 512u << 20;
    const std::filesystem::path fixtures = std::filesystem::path(QV_FIXTURES_DIR) / "coding_agents";
    const auto bin = home.path() / "bin";
    std::filesystem::create_directories(bin);
    std::filesystem::create_symlink(fixtures / "fake_claude.py", bin / "claude");
    const std::string path = bin.string() + ":" + std::getenv("PATH");
    const std::string log = (home.path() / "agent.log").string();
    extra_env = {{"PATH", path}, {"QUORVANE_NODE", "python3"}};
    auto daemon = start_signed_in();
    const auto folder = home.path() / "proj";
    std::filesystem::create_directories(folder);
    ASSERT_EQ(
        put_task(task("flood",
                      {{"kind", "agent"},
                       {"payload", {{"prompt", "do it"}, {"permission", "acceptEdits"}}},
                       {"execution",
                        {{"workdir", folder.string()},
                         {"timeout_secs", 120},
                         {"env",
                          {{"PATH", path}, {"FAKE_AGENT_LOG", log}, {"FAKE_CLAUDE_FLOOD", std::to_string(kFlood)}}}}}}))
            .status,
        200);
    const auto fired = post("/api/tasks/flood/fire");
    ASSERT_EQ(fired.status, 200) << fired.body;
    ASSERT_TRUE(qt::wait_until(
        [&] {
            auto runs = stored_runs(tasks_dir() / "tasks.db", "flood");
            return !runs.empty() && finished(runs.back());
        },
        120s));
    const json stored = stored_runs(tasks_dir() / "tasks.db", "flood").back();
    EXPECT_EQ(stored["state"], (json{{"state", "succeeded"}})) << stored.dump().substr(0, 400);
    EXPECT_TRUE(stored.value("output_tail", "").starts_with("Final answer")) << stored.dump().substr(0, 400);
    EXPECT_LT(peak_memory(daemon->pid()), kFlood / 4) << "the daemon held the agent's whole line";
}

// A task removed while it runs takes its run with it: what the run started
// ends, and its record is closed as cancelled and announced, for a shell
// task and for an agent that goes on editing the project.
TEST_F(VizedeTest, RemovingATaskStopsItsRunningRun) {
    const std::filesystem::path fixtures = std::filesystem::path(QV_FIXTURES_DIR) / "coding_agents";
    const auto bin = home.path() / "bin";
    std::filesystem::create_directories(bin);
    std::filesystem::create_symlink(fixtures / "fake_claude.py", bin / "claude");
    const std::string path = bin.string() + ":" + std::getenv("PATH");
    extra_env = {{"PATH", path}, {"QUORVANE_NODE", "python3"}};
    auto daemon = start_signed_in();
    const auto folder = home.path() / "proj";
    std::filesystem::create_directories(folder);
    Events events(*this);

    struct Case {
        std::string id;
        json changes;
    };
    const std::vector<Case> cases{
        {"shell-long",
         {{"payload", {{"cmd", "echo $$ > " + (home.path() / "shell-long.pid").string() + "; sleep 301; true"}}}}},
        {"agent-long",
         {{"kind", "agent"},
          {"payload", {{"prompt", "keep at it"}, {"permission", "acceptEdits"}}},
          {"execution",
           {{"workdir", folder.string()},
            {"env",
             {{"PATH", path},
              {"FAKE_AGENT_LOG", (home.path() / "agent.log").string()},
              {"FAKE_CLAUDE_HOLD", (home.path() / "agent-long.pid").string()}}}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        ASSERT_EQ(put_task(task(c.id, c.changes)).status, 200);
        const auto fired = post("/api/tasks/" + c.id + "/fire");
        ASSERT_EQ(fired.status, 200) << fired.body;
        const std::string run = json::parse(fired.body)["run"];
        std::optional<pid_t> pid;  // the group's leader
        const qt::KillGroupAtEnd leftovers(pid);
        ASSERT_TRUE(
            qt::wait_until([&] { return (pid = qt::read_pid_file(home.path() / (c.id + ".pid"))).has_value(); }, 30s))
            << "the run never started its program: " << json(stored_runs(tasks_dir() / "tasks.db", c.id)).dump();

        const auto removed = send("DELETE", "/api/tasks/" + c.id, {token_header()});
        ASSERT_EQ(removed.status, 200) << removed.body;
        EXPECT_TRUE(qt::wait_until([&] { return qt::process_ended(*pid); }, 20s))
            << "the run of a removed task runs on";
        EXPECT_TRUE(events.wait_for(json{{"run_id", run}, {"task_id", c.id}, {"type", "run_finished"}}.dump()));
        const auto runs = stored_runs(tasks_dir() / "tasks.db", c.id);
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0]["state"], (json{{"state", "cancelled"}})) << runs[0].dump();
        EXPECT_FALSE(runs[0]["finished_at"].is_null());
    }
}

TEST_F(VizedeTest, AWorkingFolderIsTakenTrimmedAndABlankOneIsNone) {
    auto daemon = start_signed_in();
    const auto folder = home.path() / "work here";
    std::filesystem::create_directories(folder);
    struct Case {
        std::string id;
        std::string workdir;
        std::string tail;  // the run's output: the folder it ran in
    };
    const std::vector<Case> cases = {
        {"padded", "  " + folder.string() + " \n", folder.string() + "\n"},
        {"blank", " \t ", std::filesystem::current_path().string() + "\n"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(put_task(task(c.id, {{"payload", {{"cmd", "pwd"}}}, {"execution", {{"workdir", c.workdir}}}})).status,
                  200);
        auto fired = post("/api/tasks/" + c.id + "/fire");
        ASSERT_EQ(fired.status, 200) << c.id << ": " << fired.body;
        ASSERT_TRUE(qt::wait_until(
            [&] {
                auto runs = stored_runs(tasks_dir() / "tasks.db", c.id);
                return !runs.empty() && finished(runs.back());
            },
            30s))
            << c.id;
        const json stored = stored_runs(tasks_dir() / "tasks.db", c.id).back();
        EXPECT_EQ(stored["state"], (json{{"state", "succeeded"}})) << c.id << ": " << stored.dump();
        EXPECT_EQ(stored["output_tail"], c.tail) << c.id;
    }
}

// A time-out of thousands of years, or the largest one a document holds, is
// as good as none: the run goes on to its end instead of timing out at once.
TEST_F(VizedeTest, ATimeOutBeyondAnyRunIsNone) {
    auto daemon = start_signed_in();
    const std::vector<std::pair<std::string, json>> cases = {
        {"ages", 99999999999ull},
        {"most", std::numeric_limits<std::uint64_t>::max()},
        {"short", 600},
    };
    for (const auto& [id, timeout] : cases) {
        ASSERT_EQ(put_task(task(id, {{"payload", {{"cmd", "sleep 1; echo ran"}}},
                                     {"execution", {{"timeout_secs", timeout}}}}))
                      .status,
                  200);
        auto fired = post("/api/tasks/" + id + "/fire");
        ASSERT_EQ(fired.status, 200) << id << ": " << fired.body;
        ASSERT_TRUE(qt::wait_until(
            [&] {
                auto runs = stored_runs(tasks_dir() / "tasks.db", id);
                return !runs.empty() && finished(runs.back());
            },
            30s))
            << id;
        const json stored = stored_runs(tasks_dir() / "tasks.db", id).back();
        EXPECT_EQ(stored["state"], (json{{"state", "succeeded"}})) << id << ": " << stored.dump();
        EXPECT_EQ(stored["output_tail"], "ran\n") << id;
    }
}

TEST_F(VizedeTest, ChainedTasksFollowARunAndStopAtTheLimit) {
    auto daemon = start_signed_in();
    const json follows_a = json::array({{{"type", "task"}, {"task", "a"}, {"on", "end"}}});
    ASSERT_EQ(put_task(task("a")).status, 200);
    ASSERT_EQ(put_task(task("b", {{"triggers", follows_a}})).status, 200);
    auto fired = post("/api/tasks/a/fire");
    ASSERT_EQ(fired.status, 200);
    const std::string run_a = json::parse(fired.body)["run"];
    EXPECT_TRUE(daemon->wait_line("chain: a End -> fired b"));
    const auto db = tasks_dir() / "tasks.db";
    ASSERT_TRUE(qt::wait_until([&] { return !stored_runs(db, "b").empty(); }, 20s));
    EXPECT_EQ(stored_runs(db, "b")[0]["fired_by"],
              (json{{"source", "tasks"},
                    {"cause", {{"type", "task"}, {"task", "a"}, {"run", run_a}, {"on", "end"}, {"link", 1}}}}));

    // a <-> b: the chain stops at the eleventh link with a skipped run. The
    // next fire of a waits until a's first run and b's have ended (a fire of
    // a task still running is refused by its overlap rule).
    ASSERT_TRUE(qt::wait_until(
        [&] {
            for (const char* id : {"a", "b"}) {
                auto runs = stored_runs(db, id);
                if (runs.empty() || !finished(runs.back())) return false;
            }
            return true;
        },
        20s));
    ASSERT_EQ(
        put_task(task("a", {{"triggers", json::array({{{"type", "task"}, {"task", "b"}, {"on", "end"}}})}})).status,
        200);
    auto again = post("/api/tasks/a/fire");
    ASSERT_EQ(again.status, 200) << again.body;
    auto refused = daemon->wait_line("refused: fire refused for task ", 60s);
    ASSERT_TRUE(refused);
    EXPECT_NE(
        refused->find("chain stopped: this would be run 11 in a row started by another task's run (the limit is 10)"),
        std::string::npos)
        << *refused;
}

TEST_F(VizedeTest, RemoteFireAsksThroughTheDocumentAndAnswersForThisDevice) {
    home.write(".quorvane/tasks/device_id", "devA\n");
    door["mine"] = task(
        "mine",
        {{"execution", {{"device", "devA"}}},
         {"remote_fire",
          {{"id", "rf-1-0001"}, {"by", "devX"}, {"requested_at", "2024-01-15T12:00:00Z"}, {"status", "pending"}}}});
    auto daemon = start_signed_in();

    // The answering side: fired here for devX, saved back as started.
    EXPECT_TRUE(daemon->wait_line("remote fire: mine from devX -> Started run-"));
    ASSERT_TRUE(qt::wait_until(
        [&] {
            std::lock_guard lock(mutex);
            return door["mine"]["remote_fire"]["status"] == "started";
        },
        20s));
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(door["mine"]["remote_fire"]["run_id"].get<std::string>().starts_with("run-"));
    }
    EXPECT_EQ(stored_runs(tasks_dir() / "tasks.db", "mine")[0]["fired_by"],
              (json{{"source", "remote:devX"}, {"cause", {{"type", "manual"}, {"initiator", "devX"}}}}));

    // The asking side: a task bound to devB is forwarded, once.
    ASSERT_EQ(put_task(task("theirs", {{"execution", {{"device", "devB"}}}})).status, 200);
    auto forwarded = post("/api/tasks/theirs/fire");
    EXPECT_EQ(forwarded.status, 202);
    const json answer = json::parse(forwarded.body);
    EXPECT_EQ(answer["device"], "devB");
    EXPECT_EQ(answer["forwarded"], true);
    const std::string request = answer["request"];
    EXPECT_TRUE(request.starts_with("rf-"));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(door["theirs"]["remote_fire"]["status"], "pending");
        EXPECT_EQ(door["theirs"]["remote_fire"]["by"], "devA");
    }
    auto again = json::parse(post("/api/tasks/theirs/fire").body);
    EXPECT_EQ(again["already_waiting"], true);
    EXPECT_EQ(again["request"], request);
}

TEST_F(VizedeTest, SystemTasksFireQuietlyAtTheLiveStudio) {
    // System tasks reach the registry through an older daemon's local table.
    std::filesystem::create_directories(tasks_dir());
    const json nightly = task("system.nightly", {{"kind", "system"}, {"payload", {{"job", "nightly"}}}});
    base::CommandOptions options;
    options.stdin_data =
        "CREATE TABLE tasks (id TEXT PRIMARY KEY, doc TEXT);"
        "INSERT INTO tasks VALUES ('system.nightly', '" +
        nightly.dump() + "');";
    ASSERT_TRUE(base::run_command({"sqlite3", (tasks_dir() / "tasks.db").string()}, options));
    auto daemon = start_signed_in();
    EXPECT_TRUE(daemon->wait_line("legacy tasks migrated to the server; local table dropped"));

    auto not_system = post("/api/system/validate/fire");
    EXPECT_EQ(not_system.status, 404);
    EXPECT_EQ(not_system.body, "not a system task: validate");
    EXPECT_EQ(post("/api/system/system.nightly/fire").body,
              "fire refused for task system.nightly: no live studio — system tasks run only while the IDE is open");
    ASSERT_EQ(post("/api/presence", json{{"reporter", "studio"}, {"server", remote->url()}}).status, 200);
    ASSERT_EQ(post("/api/system/system.nightly/fire").status, 200);
    EXPECT_TRUE(qt::wait_until(
        [&] {
            for (const auto& r : remote->requests())
                if (r.method == "POST" && r.path == "/api/system-jobs/nightly") return true;
            return false;
        },
        20s));
    const json listed = json::parse(send("GET", "/api/system", {token_header()}).body);
    EXPECT_EQ(listed["tasks"][0]["id"], "system.nightly");
}

TEST_F(VizedeTest, ApiTasksSendTheirValueLiterallyAndRefuseOptionLikeUrls) {
    auto daemon = start_signed_in();
    const std::string url = remote->url("/echo");
    ASSERT_EQ(put_task(task("api1",
                            {{"kind", "api"}, {"payload", {{"url", url}, {"method", "POST"}, {"value", "{\"n\":1}"}}}}))
                  .status,
              200);
    ASSERT_EQ(put_task(task("api2", {{"kind", "api"},
                                     {"payload", {{"url", url}, {"method", "POST"}, {"value", "@/etc/hostname"}}}}))
                  .status,
              200);
    ASSERT_EQ(post("/api/tasks/api1/fire").status, 200);
    ASSERT_EQ(post("/api/tasks/api2/fire").status, 200);
    const auto db = tasks_dir() / "tasks.db";
    ASSERT_TRUE(qt::wait_until(
        [&] {
            auto a = stored_runs(db, "api1");
            auto b = stored_runs(db, "api2");
            return !a.empty() && finished(a[0]) && !b.empty() && finished(b[0]);
        },
        30s));
    EXPECT_EQ(stored_runs(db, "api1")[0]["output_tail"], "echo:{\"n\":1}");
    EXPECT_EQ(stored_runs(db, "api2")[0]["output_tail"], "echo:@/etc/hostname");

    const json option_url = task("api3", {{"kind", "api"}, {"payload", {{"url", "-oout.txt"}}}});
    const json problems = json::parse(post("/api/tasks/validate", option_url).body)["problems"];
    EXPECT_EQ(problems,
              json::array({{{"field", "payload"},
                            {"message", "runner error: api payload url must start with http:// or https://"}}}));
}

// An api task's address and body may be secrets themselves (a chat
// webhook's address is its key): while curl calls them, no other user of the
// machine may read them from the process table, so neither is an argument.
TEST_F(VizedeTest, ApiTasksKeepTheirAddressAndBodyOutOfTheProcessTable) {
    std::atomic<bool> calling = false, scanned = false;
    call_hook = [&](const qt::RecordedRequest& request) -> std::optional<qt::FakeReply> {
        if (!request.path.starts_with("/hold/")) return std::nullopt;
        calling = true;
        qt::wait_until([&] { return scanned.load(); }, 20s);
        return qt::FakeReply::text("held:" + request.body);
    };
    auto daemon = start_signed_in();
    const std::string url = remote->url("/hold/T0-B0-url-s3cret");
    const json payload = {{"url", url}, {"method", "POST"}, {"value", "{\"key\":\"body-s3cret \\\" \\\\ end\"}"}};
    ASSERT_EQ(put_task(task("hook", {{"kind", "api"}, {"payload", payload}})).status, 200);
    ASSERT_EQ(post("/api/tasks/hook/fire").status, 200);
    ASSERT_TRUE(qt::wait_until([&] { return calling.load(); }, 20s));

    std::vector<std::string> showing;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string cmdline = qt::read_file(entry.path() / "cmdline");
        if (cmdline.find("s3cret") != std::string::npos) showing.push_back(cmdline);
    }
    scanned = true;
    EXPECT_EQ(showing, std::vector<std::string>{}) << "a process shows the task's address or body";

    const auto db = tasks_dir() / "tasks.db";
    ASSERT_TRUE(qt::wait_until(
        [&] {
            auto runs = stored_runs(db, "hook");
            return !runs.empty() && finished(runs[0]);
        },
        30s));
    const json run = stored_runs(db, "hook")[0];
    EXPECT_EQ(run["state"]["state"], "succeeded") << run.dump();
    EXPECT_EQ(run["output_tail"], "held:{\"key\":\"body-s3cret \\\" \\\\ end\"}");
    const auto calls = remote->requests();
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const qt::RecordedRequest& r) {
        return r.method == "POST" && r.path == "/hold/T0-B0-url-s3cret" &&
               r.headers.get("Content-Type").value_or("") == "application/json";
    }));
}

TEST_F(VizedeTest, RunFilesStayInsideTheTasksFolders) {
    auto daemon = start_signed_in();
    qt::TempDir work;
    work.write("node_modules/pkg/index.js", "x");
    work.write("a.txt", "hello");
    std::string png = "\x89PNG\r\n\x1a\n";
    png.resize(4194304, 'p');
    work.write("pic.png", png);
    work.write("big.png", png + "p");
    ASSERT_EQ(put_task(task("f1", {{"execution", {{"workdir", work.path().string()}}}})).status, 200);

    auto content = [&](const std::string& query) {
        return send("GET", "/api/tasks/f1/files/content?" + query, {token_header()});
    };
    auto outside = content("root=work&path=../x");
    EXPECT_EQ(outside.status, 403);
    EXPECT_EQ(outside.body, R"({"detail":"that path is outside the task's folder"})");
    const json image = json::parse(content("root=work&path=pic.png").body);
    EXPECT_EQ(image["kind"], "image");
    EXPECT_EQ(image["mime"], "image/png");
    EXPECT_EQ(json::parse(content("root=work&path=big.png").body)["kind"], "too_large");
    auto text = content("root=work&path=a.txt");
    EXPECT_TRUE(text.body.starts_with(R"({"root":"work","path":"a.txt","size":5,)")) << text.body;
    EXPECT_TRUE(text.body.ends_with(R"("kind":"text","content":"hello","truncated":false})")) << text.body;
    auto cut = content("root=work&path=a.txt%00.png");  // the system would read up to the NUL
    EXPECT_EQ(cut.status, 400);
    EXPECT_EQ(cut.body, R"({"detail":"the path holds a NUL byte"})");
    auto unknown = content("root=nope&path=a.txt");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.body, R"({"detail":"no such file"})");

    auto tree_answer = send("GET", "/api/tasks/f1/files", {token_header()});
    ASSERT_EQ(tree_answer.status, 200);
    const json tree = json::parse(tree_answer.body);
    EXPECT_EQ(tree["where"], "here");
    const json entries = tree["tree"]["roots"][0]["entries"];
    std::vector<std::string> paths;
    for (const auto& e : entries) paths.push_back(e["path"]);
    EXPECT_EQ(paths, (std::vector<std::string>{"node_modules", "a.txt", "big.png", "pic.png"}));
    EXPECT_EQ(entries[0]["skipped"], true);
    // Keys are sorted at every level: the parsed order is the written order.
    const std::string body = tree_answer.body;
    EXPECT_LT(body.find("\"device\""), body.find("\"stale_because\""));
    EXPECT_LT(body.find("\"built_at\""), body.find("\"roots\""));
    EXPECT_LT(body.find("\"entries\""), body.find("\"exists\""));
}

}  // namespace

namespace {

// Shipping: what the daemon posts to the remote service's ingest door.
class ShippingTest : public VizedeTest {
protected:
    // The ingest bodies the fake received so far.
    std::vector<json> batches() {
        std::vector<json> out;
        for (const auto& request : remote->requests()) {
            if (request.path == "/api/v1/tasks/ingest") out.push_back(json::parse(request.body));
        }
        return out;
    }
    // The first shipped record of `run` in state `state`.
    std::optional<json> shipped_run(const std::string& run, const std::string& state) {
        for (const auto& batch : batches()) {
            for (const auto& record : batch["runs"]) {
                if (record["id"] == run && record["state"]["state"] == state) return record;
            }
        }
        return std::nullopt;
    }
    std::size_t spool_files() {
        std::size_t n = 0;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(tasks_dir() / "spool", ec)) {
            if (entry.path().extension() == ".json") ++n;
        }
        return n;
    }
    // The task's newest stored run has ended.
    bool wait_finished(const std::string& id) {
        return qt::wait_until(
            [&] {
                auto runs = stored_runs(tasks_dir() / "tasks.db", id);
                return !runs.empty() && finished(runs.back());
            },
            30s);
    }
    std::string fire(const std::string& id) {
        auto fired = post("/api/tasks/" + id + "/fire");
        EXPECT_EQ(fired.status, 200) << id << ": " << fired.body;
        return fired.status == 200 ? json::parse(fired.body)["run"].get<std::string>() : std::string();
    }
};

// A stop closes the runs under way in the ledger, and the next start drops
// finished runs from it (their history is the service's): the closing
// records must reach the spool before the daemon ends, or the service shows
// those runs running for good.
TEST_F(ShippingTest, RunsClosedByAStopAreShippedClosed) {
    auto daemon = start_signed_in();
    ASSERT_EQ(put_task(task("long", {{"payload", {{"cmd", "echo started; sleep 300"}}}})).status, 200);
    const std::string run = fire("long");
    ASSERT_FALSE(run.empty());
    ASSERT_TRUE(qt::wait_until([&] { return shipped_run(run, "running").has_value(); }, 30s));

    ASSERT_EQ(::kill(daemon->pid(), SIGTERM), 0);
    ASSERT_EQ(daemon->exit_code(20s), 0);
    ASSERT_TRUE(daemon->wait_line("stopping: closed run " + run));
    daemon = start_daemon();
    EXPECT_TRUE(qt::wait_until([&] { return shipped_run(run, "errored").has_value(); }, 30s))
        << "the run closed by the stop never reached the service";
    EXPECT_TRUE(stored_runs(tasks_dir() / "tasks.db", "long").empty()) << "the ledger kept a finished run";
}

TEST_F(ShippingTest, ShippedCopiesAreRedactedNumberedAndAnnouncedWhileTheLedgerKeepsItsText) {
    auto daemon = start_signed_in();
    Events events(*this);
    ASSERT_EQ(put_task(task("leak", {{"payload", {{"cmd", "echo API_KEY=abc123def456ghi"}}}})).status, 200);
    const std::string run = fire("leak");
    ASSERT_FALSE(run.empty());

    ASSERT_TRUE(qt::wait_until([&] { return shipped_run(run, "succeeded").has_value(); }, 30s));
    const json record = *shipped_run(run, "succeeded");
    const std::string tail = record["output_tail"];
    EXPECT_NE(tail.find("API_KEY=\xc2\xab"
                        "redacted\xc2\xbb"),
              std::string::npos)
        << tail;
    EXPECT_EQ(tail.find("abc123def456ghi"), std::string::npos) << tail;
    const auto stored = stored_runs(tasks_dir() / "tasks.db", "leak");
    ASSERT_FALSE(stored.empty());
    EXPECT_NE(stored.back()["output_tail"].get<std::string>().find("API_KEY=abc123def456ghi"), std::string::npos)
        << "the ledger keeps the clear text";

    // The run's events, in the order shipped: envelopes of six keys, numbered from 0.
    ASSERT_TRUE(qt::wait_until(
        [&] {
            for (const auto& batch : batches())
                for (const auto& e : batch["events"])
                    if (e["run_id"] == run && e["event_type"] == "run_finished") return true;
            return false;
        },
        30s));
    std::vector<std::uint64_t> seqs;
    for (const auto& batch : batches()) {
        EXPECT_EQ(batch["device_id"].get<std::string>().rfind("dev-", 0), 0u);
        for (const auto& e : batch["events"]) {
            if (e["run_id"] != run) continue;
            std::vector<std::string> keys;
            for (auto it = e.begin(); it != e.end(); ++it) keys.push_back(it.key());
            EXPECT_EQ(keys, (std::vector<std::string>{"event_type", "payload", "run_id", "seq", "task_id", "ts"}));
            seqs.push_back(e["seq"]);
        }
    }
    ASSERT_GE(seqs.size(), 2u) << "run_started and run_finished";
    for (std::size_t i = 0; i < seqs.size(); ++i) EXPECT_EQ(seqs[i], i);
    EXPECT_TRUE(events.wait_for(R"({"run_ids":[")" + run + R"("],"type":"runs_recorded"})"));
    EXPECT_TRUE(events.wait_for(R"({"run_ids":[")" + run + R"("],"type":"events_recorded"})"));
}

// The password of an address goes whole, up to the last "@" before its host
// (a password may hold one), in the run's events and in its record.
TEST_F(ShippingTest, AddressPasswordsAreRedactedWholeWhereverTheyAreShipped) {
    auto daemon = start_signed_in();
    struct Case {
        std::string id, address, redacted;
        std::vector<std::string> secrets;
    };
    const std::string R =
        "\xc2\xab"
        "redacted\xc2\xbb";
    const std::vector<Case> cases = {
        {"plain",
         "https://bob:hunter2@example.com/repo.git",
         "https://bob:" + R + "@example.com/repo.git",
         {"hunter2"}},
        {"at-sign",
         "https://bob:p@ss@example.com/repo.git",
         "https://bob:" + R + "@example.com/repo.git",
         {"p@ss", "ss@example"}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(put_task(task(c.id, {{"payload", {{"cmd", "echo 'cloning " + c.address + "'"}}}})).status, 200);
        const std::string run = fire(c.id);
        ASSERT_FALSE(run.empty()) << c.id;
        ASSERT_TRUE(qt::wait_until([&] { return shipped_run(run, "succeeded").has_value(); }, 30s)) << c.id;
        const std::string tail = (*shipped_run(run, "succeeded"))["output_tail"];
        EXPECT_NE(tail.find("cloning " + c.redacted), std::string::npos) << c.id << ": " << tail;
    }
    for (const auto& request : remote->requests()) {
        if (request.path != "/api/v1/tasks/ingest") continue;
        for (const Case& c : cases)
            for (const auto& secret : c.secrets)
                EXPECT_EQ(request.body.find(secret), std::string::npos) << c.id << ": " << request.body;
    }
}

TEST_F(ShippingTest, AnUnavailableDoorBacksOffOneTwoFourSecondsAndTheSpoolEmpties) {
    {
        std::lock_guard lock(mutex);
        for (int i = 0; i < 3; ++i) ingest_replies.push_back(qt::FakeReply::text("busy", 503));
    }
    auto daemon = start_signed_in();
    ASSERT_EQ(put_task(task("t")).status, 200);
    (void)fire("t");
    for (const char* delay : {"1s", "2s", "4s"}) {
        EXPECT_TRUE(daemon->wait_error_line(
            std::string("shipper: door unavailable (HTTP 503) \xe2\x80\x94 retry in ") + delay, 60s))
            << delay;
    }
    EXPECT_TRUE(qt::wait_until([&] { return spool_files() == 0 && !batches().empty(); }, 60s));
}

// Uploads that fail while the service still answers heartbeats: every fire
// runs, the batches wait in the spool, and they go up once the ingest door
// takes them again.
TEST_F(ShippingTest, FailedUploadsAreKeptAndFiresGoOnWhileHeartbeatsAnswer) {
    std::atomic<bool> ingest_down{true};
    {
        std::lock_guard lock(mutex);
        ingest_hook = [&](const json&) -> std::optional<qt::FakeReply> {
            if (ingest_down) return qt::FakeReply::text("busy", 503);
            return std::nullopt;
        };
    }
    auto daemon = start_signed_in();
    ASSERT_EQ(put_task(task("t")).status, 200);
    std::vector<std::string> runs;
    for (int i = 0; i < 3; ++i) {
        auto fired = post("/api/tasks/t/fire");
        ASSERT_EQ(fired.status, 200) << "fire " << i << ": " << fired.body;
        runs.push_back(json::parse(fired.body)["run"]);
        ASSERT_TRUE(wait_finished("t"));
        // One more upload has failed before the next fire.
        ASSERT_TRUE(qt::wait_until(
            [&] {
                (void)daemon->wait_error_line("\x01 no such line", 200ms);  // reads what has arrived
                const auto& lines = daemon->error_lines();
                return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
                           return line.find("shipper: door unavailable (HTTP 503)") != std::string::npos;
                       }) > i;
            },
            60s));
    }
    for (const auto& run : runs) EXPECT_FALSE(shipped_run(run, "succeeded")) << run;
    EXPECT_GE(spool_files(), 1u) << "the failed batches are kept";

    ingest_down = false;
    EXPECT_TRUE(qt::wait_until(
        [&] {
            for (const auto& run : runs)
                if (!shipped_run(run, "succeeded")) return false;
            return spool_files() == 0;
        },
        90s))
        << "the kept batches went up";
}

TEST_F(ShippingTest, ADeadTokenKeepsBatchesUntilANewTokenIsStored) {
    {
        std::lock_guard lock(mutex);
        ingest_replies.push_back(qt::FakeReply::text("gone", 401));
    }
    auto daemon = start_signed_in();
    ASSERT_EQ(put_task(task("t")).status, 200);
    (void)fire("t");
    auto dead = daemon->wait_error_line("shipper: the server declared the account token dead (401)", 30s);
    ASSERT_TRUE(dead);
    EXPECT_EQ(dead->find("tok-1"), std::string::npos) << "the token itself is never shown";
    ASSERT_TRUE(wait_finished("t"));
    (void)fire("t");
    ASSERT_TRUE(qt::wait_until([&] { return spool_files() >= 2; }, 30s)) << "new batches stay in the spool";
    const std::size_t posted = batches().size();
    EXPECT_EQ(posted, 1u);

    auto stored =
        send("POST", "/api/token", {token_header(), {"Content-Type", "application/json"}}, R"({"token":"tok-2"})");
    ASSERT_EQ(stored.status, 200) << stored.body;
    ASSERT_TRUE(qt::wait_until([&] { return spool_files() == 0; }, 30s));
    std::string bearer;
    for (const auto& request : remote->requests()) {
        if (request.path == "/api/v1/tasks/ingest") bearer = request.headers.get("authorization").value_or("");
    }
    EXPECT_EQ(bearer, "Bearer tok-2");
}

TEST_F(ShippingTest, APoisonBatchIsDroppedAndALaterBatchCarriesItsGap) {
    std::string poisoned_run;
    {
        // The first batch that carries events is refused as poison.
        std::lock_guard lock(mutex);
        ingest_hook = [&](const json& batch) -> std::optional<qt::FakeReply> {
            if (!poisoned_run.empty() || !batch.is_object() || batch["events"].empty()) return std::nullopt;
            poisoned_run = batch["events"][0]["run_id"];
            return qt::FakeReply::json(R"({"detail":[{"loc":["body","events",0],"msg":"field required"}]})", 422);
        };
    }
    auto daemon = start_signed_in();
    ASSERT_EQ(put_task(task("t")).status, 200);
    (void)fire("t");
    EXPECT_TRUE(daemon->wait_error_line(
        "shipper: batch rejected as poison (422): 422 unprocessable: body.events.0: field required \xe2\x80\x94 dropped",
        30s));
    ASSERT_TRUE(wait_finished("t"));
    (void)fire("t");
    EXPECT_TRUE(qt::wait_until(
        [&] {
            std::lock_guard lock(mutex);
            for (const auto& batch : batches())
                for (const auto& e : batch["events"])
                    if (e["event_type"] == "gap" && e["run_id"] == poisoned_run) return true;
            return false;
        },
        30s));
}

TEST_F(ShippingTest, TheSpoolKeepsAtMost500FilesAndSaysWhichWent) {
    const auto spool = tasks_dir() / "spool";
    for (int i = 0; i < 505; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "%015d-%04d.json", 1000 + i, 1);
        home.write(".quorvane/tasks/spool/" + std::string(name),
                   R"({"batch_id":"b","device_id":"d","events":[],"runs":[]})");
    }
    {
        // A dead token keeps every file in the spool without closing the door
        // that the run gate asks about.
        std::lock_guard lock(mutex);
        ingest_replies.push_back(qt::FakeReply::text("gone", 401));
    }
    auto daemon = start_signed_in();
    ASSERT_TRUE(daemon->wait_error_line("shipper: the server declared the account token dead (401)", 30s));
    ASSERT_EQ(put_task(task("t")).status, 200);
    (void)fire("t");
    EXPECT_TRUE(daemon->wait_error_line(
        "shipper: spool full \xe2\x80\x94 dropped " + (spool / "000000000001000-0001.json").string(), 30s));
    EXPECT_TRUE(daemon->wait_error_line(
        "shipper: spool full \xe2\x80\x94 dropped " + (spool / "000000000001004-0001.json").string(), 30s));
    // A flush writes its batch before it trims, so the count is read once it settles.
    EXPECT_TRUE(qt::wait_until([&] { return spool_files() == 500u; }, 30s)) << spool_files();
}

}  // namespace

namespace {

// Run files across devices: this device's tree, reads that travel through
// request slots of the remote service, the responder that answers them, and
// the login shell's PATH handed to runner children.
class RunFilesTest : public VizedeTest {
protected:
    std::string device_of(Program& daemon) {
        auto line = daemon.wait_line("device: ");
        EXPECT_TRUE(line);
        return line ? line->substr(std::string("device: ").size()) : std::string();
    }
    std::vector<qt::RecordedRequest> file_calls(const std::string& method, const std::string& path_start) {
        std::vector<qt::RecordedRequest> out;
        for (const auto& request : remote->requests())
            if (request.method == method && request.path.starts_with("/api/v1/task-files" + path_start))
                out.push_back(request);
        return out;
    }
    // The service lists, once, a read of each of `paths` for `task_id`, then
    // of `plain` (ids `prefix`0, `prefix`1, ...), and answers nothing else.
    void list_reads_once(const std::string& prefix, const std::string& task_id, const std::vector<std::string>& paths,
                         const std::string& plain) {
        auto listed = std::make_shared<std::atomic<bool>>(false);
        files_hook = [=](const qt::RecordedRequest& request) {
            if (request.method == "GET" && request.path == "/api/v1/task-files/requests/pending") {
                if (listed->exchange(true)) return qt::FakeReply::json("[]");
                json pending = json::array();
                for (std::size_t i = 0; i <= paths.size(); ++i)
                    pending.push_back({{"id", prefix + std::to_string(i)},
                                       {"task_id", task_id},
                                       {"kind", "read"},
                                       {"root", "work"},
                                       {"path", i < paths.size() ? paths[i] : plain}});
                return qt::FakeReply::json(pending.dump());
            }
            return qt::FakeReply::json("{}");
        };
    }
};

TEST_F(RunFilesTest, ThisDevicesTreeListsFoldersFirstWithinOneBudget) {
    auto daemon = start_signed_in();
    const std::string device = device_of(*daemon);
    qt::TempDir work;
    work.write("node_modules/pkg/index.js", "x");
    work.write("src/main.rs", "fn main() {}");
    work.write("a.txt", "hello");
    const json execution = {
        {"workdir", work.path().string()}, {"data_dir", (work / "data").string()}, {"device", device}};
    ASSERT_EQ(put_task(task("f1", {{"execution", execution}})).status, 200);

    auto answer = send("GET", "/api/tasks/f1/files", {token_header()});
    ASSERT_EQ(answer.status, 200) << answer.body;
    const json tree = json::parse(answer.body);
    EXPECT_EQ(tree["where"], "here");
    EXPECT_EQ(tree["device"], device);
    EXPECT_EQ(tree["stale_because"], nullptr);
    EXPECT_EQ(tree["tree"]["device"], device);
    ASSERT_EQ(tree["tree"]["roots"].size(), 1u) << "the data folder lies inside the working folder";
    const json root = tree["tree"]["roots"][0];
    EXPECT_EQ(root["id"], "work");
    EXPECT_EQ(root["exists"], true);
    std::vector<std::string> listed;
    for (const auto& entry : root["entries"])
        listed.push_back(entry["kind"].get<std::string>() + " " + entry["path"].get<std::string>());
    EXPECT_EQ(listed, (std::vector<std::string>{"dir node_modules", "dir src", "file src/main.rs", "file a.txt"}));
    EXPECT_EQ(root["entries"][0]["skipped"], true);
    EXPECT_EQ(tree["tree"]["truncated"], false);

    auto outside = send("GET", "/api/tasks/f1/files/content?root=work&path=../x", {token_header()});
    EXPECT_EQ(outside.status, 403);
    EXPECT_EQ(outside.body, R"({"detail":"that path is outside the task's folder"})");

    qt::TempDir many;
    for (int i = 0; i < 5001; ++i) std::ofstream(many / ("f" + std::to_string(i)));
    ASSERT_EQ(put_task(task("f2", {{"execution", {{"workdir", many.path().string()}}}})).status, 200);
    const json big = json::parse(send("GET", "/api/tasks/f2/files", {token_header()}).body);
    EXPECT_EQ(big["tree"]["roots"][0]["entries"].size(), 5000u);
    EXPECT_EQ(big["tree"]["truncated"], true);
}

TEST_F(RunFilesTest, ReadsOfAnotherDevicesTaskTravelThroughRequestSlots) {
    std::atomic<bool> answered = false;
    files_hook = [&](const qt::RecordedRequest& request) {
        if (request.method == "POST" && request.path == "/api/v1/task-files/tasks/r1/requests")
            return qt::FakeReply::json(R"({"id":"q1"})");
        if (request.method == "GET" && request.path == "/api/v1/task-files/requests/q1") {
            if (!answered) return qt::FakeReply::json(R"({"status":"pending"})");
            const json content = {{"content", "hi"}, {"kind", "text"}, {"path", "a.txt"},
                                  {"root", "work"},  {"size", 2},      {"truncated", false}};
            return qt::FakeReply::json(json{{"result", content}, {"status", "done"}}.dump());
        }
        return qt::FakeReply::json(R"({"detail":"no tree published"})", 404);
    };
    auto daemon = start_signed_in();
    ASSERT_EQ(put_task(task("r1", {{"execution", {{"device", "dev-other"}, {"workdir", "/elsewhere"}}}})).status, 200);

    auto silent = send("GET", "/api/tasks/r1/files/content?root=work&path=a.txt", {token_header()});
    EXPECT_EQ(silent.status, 502);
    EXPECT_EQ(silent.body, R"({"detail":"dev-other did not answer within 15s — it may be off or offline"})");
    const auto posted = file_calls("POST", "/tasks/r1/requests");
    ASSERT_FALSE(posted.empty());
    EXPECT_EQ(posted[0].body, R"({"device":"dev-other","kind":"read","path":"a.txt","root":"work"})");
    EXPECT_EQ(posted[0].headers.get("Authorization").value_or(""), "Bearer tok-1");

    answered = true;
    auto read = send("GET", "/api/tasks/r1/files/content?root=work&path=a.txt", {token_header()});
    EXPECT_EQ(read.status, 200);
    EXPECT_EQ(read.body, R"({"root":"work","path":"a.txt","size":2,"kind":"text","content":"hi","truncated":false})");

    const json tree = json::parse(send("GET", "/api/tasks/r1/files", {token_header()}).body);
    EXPECT_EQ(tree,
              (json{{"where", "remote"}, {"device", "dev-other"}, {"tree", nullptr}, {"stale_because", nullptr}}));
}

TEST_F(RunFilesTest, ResponderAnswersThisDevicesPendingRequests) {
    qt::TempDir work;
    work.write("a.txt", "hello");
    work.write(".env", "API_KEY=abc");
    std::atomic<bool> listed = false;
    std::string device;
    files_hook = [&](const qt::RecordedRequest& request) {
        if (request.method == "GET" && request.path == "/api/v1/task-files/requests/pending") {
            if (request.target != "/api/v1/task-files/requests/pending?device=" + device || listed.exchange(true))
                return qt::FakeReply::json("[]");
            return qt::FakeReply::json(
                json::array(
                    {
                        {{"id", "p1"}, {"task_id", "mine"}, {"kind", "read"}, {"root", "work"}, {"path", "a.txt"}},
                        {{"id", "p2"}, {"task_id", "mine"}, {"kind", "read"}, {"root", "work"}, {"path", "../x"}},
                        {{"id", "p3"}, {"task_id", "mine"}, {"kind", "tree"}, {"root", nullptr}, {"path", nullptr}},
                        {{"id", "p4"}, {"task_id", "mine"}, {"kind", "read"}, {"root", "work"}, {"path", ".env"}},
                    })
                    .dump());
        }
        return qt::FakeReply::json("{}");
    };
    auto daemon = start_signed_in();
    {
        std::lock_guard lock(mutex);
        device = device_of(*daemon);
    }
    ASSERT_EQ(put_task(task("mine", {{"execution", {{"device", device}, {"workdir", work.path().string()}}}})).status,
              200);
    ASSERT_TRUE(qt::wait_until([&] { return file_calls("PUT", "/requests/").size() >= 4; }, 30s));

    std::map<std::string, json> answers;
    std::size_t answer_index = 0, tree_index = 0, index = 0;
    for (const auto& request : remote->requests()) {
        ++index;
        if (request.method != "PUT") continue;
        if (request.path == "/api/v1/task-files/tasks/mine/tree") tree_index = index;
        const std::string slot = "/api/v1/task-files/requests/";
        if (request.path.starts_with(slot)) answers[request.path.substr(slot.size())] = json::parse(request.body);
        if (request.path == slot + "p3") answer_index = index;
    }
    EXPECT_EQ(answers["p1"]["status"], "done");
    EXPECT_EQ(answers["p1"]["result"]["content"], "hello");
    EXPECT_EQ(answers["p2"], (json{{"status", "failed"}, {"error", "that path is outside the task's folder"}}));
    EXPECT_EQ(answers["p3"], (json{{"status", "done"}}));
    EXPECT_EQ(answers["p4"], (json{{"status", "failed"}, {"error", "that file is kept local"}}));
    EXPECT_GT(tree_index, 0u);
    EXPECT_LT(tree_index, answer_index) << "the tree is published before its request is answered";
}

// Another device asks for a file by a path of its own making: a secret file
// stays here whatever name leads to it, a trailing slash, a link named
// otherwise, a folder link on the way, and so does the repository's own
// folder, whose config may carry the remote's credentials.
TEST_F(RunFilesTest, ASecretFileAskedForUnderAnotherNameStaysOnTheDevice) {
    qt::TempDir work;
    work.write("a.txt", "hello");
    work.write(".env", "API_KEY=env-secret");
    work.write("deploy/id_ed25519", "ssh-secret");
    work.write(".git/config", "[remote \"origin\"]\n\turl = https://me:git-secret@example.com/r.git\n");
    std::filesystem::create_symlink(".env", work / "settings.txt");
    std::filesystem::create_symlink(".git", work / "repo");
    const std::vector<std::string> kept = {
        ".env/", "deploy/id_ed25519/", "settings.txt", ".git/config", "repo/config",
    };
    const std::vector<std::string> secrets = {"env-secret", "ssh-secret", "git-secret"};
    list_reads_once("s", "mine", kept, "a.txt");
    auto daemon = start_signed_in();
    const std::string device = device_of(*daemon);
    ASSERT_EQ(put_task(task("mine", {{"execution", {{"device", device}, {"workdir", work.path().string()}}}})).status,
              200);
    ASSERT_TRUE(qt::wait_until([&] { return file_calls("PUT", "/requests/s").size() > kept.size(); }, 30s));

    std::map<std::string, json> answers;
    for (const auto& request : file_calls("PUT", "/requests/s"))
        answers[request.path.substr(request.path.rfind('/') + 1)] = json::parse(request.body);
    for (std::size_t i = 0; i < kept.size(); ++i)
        EXPECT_EQ(answers["s" + std::to_string(i)], (json{{"status", "failed"}, {"error", "that file is kept local"}}))
            << kept[i];
    EXPECT_EQ(answers["s" + std::to_string(kept.size())]["result"]["content"], "hello");
    for (const auto& request : remote->requests())
        for (const auto& secret : secrets)
            EXPECT_EQ(request.body.find(secret), std::string::npos) << request.method << " " << request.path;
}

// A task working in the home folder: the files that hold the daemons' and the
// servers' own secrets are read neither for the page nor for another device,
// whatever root they come through.
TEST_F(RunFilesTest, TheDaemonsOwnSecretsAreNeverReadForATask) {
    const std::vector<std::string> kept = {
        "radu/jobs.toml",                    // the trigger daemon's jobs (QUORVANE_RADU_CONFIG): env secrets
        "radu/http-token",                   // its API token, which starts commands
        ".quorvane/radu/jobs.toml",          // the trigger daemon's own folder
        ".quorvane/doors/server-1.json",     // a running server's door and token
        ".quorvane/tasks/notes",             // this daemon's folder
        ".quorvane/USER/settings.json",      // the user's own folder
        ".quorvane/project-api/secret-key",  // the key the project API's protected values are sealed with
    };
    for (const auto& path : kept) home.write(path, "secret-of " + path);
    home.write("notes.txt", "plain");
    list_reads_once("k", "home", kept, "notes.txt");
    auto daemon = start_signed_in();
    const std::string device = device_of(*daemon);
    ASSERT_EQ(put_task(task("home", {{"execution", {{"device", device}, {"workdir", home.path().string()}}}})).status,
              200);

    for (const auto& path : kept) {
        auto read = send("GET", "/api/tasks/home/files/content?root=work&path=" + path, {token_header()});
        EXPECT_EQ(read.status, 403) << path << ": " << read.body;
    }
    EXPECT_EQ(send("GET", "/api/tasks/home/files/content?root=work&path=notes.txt", {token_header()}).status, 200);

    ASSERT_TRUE(qt::wait_until([&] { return file_calls("PUT", "/requests/k").size() > kept.size(); }, 30s));
    std::map<std::string, json> answers;
    for (const auto& request : file_calls("PUT", "/requests/k"))
        answers[request.path.substr(request.path.rfind('/') + 1)] = json::parse(request.body);
    for (std::size_t i = 0; i < kept.size(); ++i)
        EXPECT_EQ(answers["k" + std::to_string(i)], (json{{"status", "failed"}, {"error", "that file is kept local"}}))
            << kept[i];
    EXPECT_EQ(answers["k" + std::to_string(kept.size())]["result"]["content"], "plain");
}

TEST_F(RunFilesTest, ShellTasksStartWithTheLoginShellsPath) {
    qt::TempDir tools;
    const std::string one = (tools / "one").string(), two = (tools / "two").string();
    std::filesystem::create_directories(one);
    std::filesystem::create_directories(two);
    // A login shell that greets first, as login scripts may, then runs the
    // command it was given with its own PATH.
    const auto shell = tools.write(
        "login-sh", "#!/bin/sh\necho 'welcome back'\nPATH='" + one + "::" + two + "'\nexec /bin/sh -c \"$2\"\n");
    std::filesystem::permissions(shell, std::filesystem::perms::owner_all);
    extra_env["SHELL"] = shell.string();

    // The merged PATH: the login shell's folders, then ours, without repeats.
    std::set<std::string> seen{one, two};
    const std::string own = std::getenv("PATH") ? std::getenv("PATH") : "";
    for (std::size_t start = 0; start <= own.size();) {
        const std::size_t colon = std::min(own.find(':', start), own.size());
        if (colon > start) seen.insert(own.substr(start, colon - start));
        start = colon + 1;
    }
    auto daemon = start_signed_in();
    EXPECT_TRUE(daemon->wait_line("runners: PATH from the login shell (" + std::to_string(seen.size()) + " dirs)"));

    ASSERT_EQ(put_task(task("path", {{"payload", {{"cmd", "printf %s \"$PATH\""}}}})).status, 200);
    ASSERT_EQ(post("/api/tasks/path/fire").status, 200);
    const auto db = tasks_dir() / "tasks.db";
    ASSERT_TRUE(qt::wait_until(
        [&] {
            auto runs = stored_runs(db, "path");
            return !runs.empty() && finished(runs[0]);
        },
        30s));
    const std::string tail = stored_runs(db, "path")[0]["output_tail"];
    EXPECT_TRUE(tail.starts_with(one + ":" + two + ":")) << tail;
}

}  // namespace

namespace {

// Many tasks saved, switched off and deleted at once, each write starting a
// sync while others are under way: the trigger daemon's jobs end equal to the
// tasks' cron triggers every time (a newer trigger never lost to an older
// sync, a deleted task's job never put back), and a "vizede-" job left from
// before the daemon started is gone with them.
TEST_F(VizedeTest, ParallelWritesLeaveTheTriggerJobsEqualToTheTasks) {
    // Once read at the start, the account's task list does not answer, so no
    // refresh syncs again behind the writes' own syncs and covers what they left.
    std::atomic<bool> list_down{false};
    call_hook = [&](const qt::RecordedRequest& request) -> std::optional<qt::FakeReply> {
        if (list_down && request.method == "GET" && request.path == "/api/v1/tasks")
            return qt::FakeReply::json(R"({"detail":"unavailable"})", 503);
        return std::nullopt;
    };
    auto radu =
        start_radu("[jobs.vizede-left-over]\ncmd = \"true\"\ncron = \"0 0 * * *\"\n[jobs.backup]\ncmd = \"true\"\n");
    auto daemon = start_signed_in();
    list_down = true;
    auto jobs = [&] { return radu_jobs(); };
    auto cron = [](const std::string& expr) {
        return json{{"triggers", json::array({{{"type", "cron"}, {"expr", expr}, {"tz", "utc"}}})}};
    };

    auto syncing = [&] { return sync_threads(*daemon); };

    // Each round, every writer changes its own task at the same moment: the
    // syncs those writes start overlap. The last round leaves one task of
    // each three as saved, switches one off and deletes one.
    constexpr int kWriters = 9, kRounds = 5;
    std::map<std::string, std::string> wanted{{"backup", ""}};
    for (int round = 0; round < kRounds; ++round) {
        const bool last = round + 1 == kRounds;
        std::latch start(kWriters);
        std::vector<std::thread> writers;
        for (int w = 0; w < kWriters; ++w) {
            const std::string id = "w" + std::to_string(w);
            const std::string expr = std::to_string(round * 10 + w) + " " + std::to_string(round) + " * * *";
            if (!last || w % 3 == 0)
                wanted["vizede-" + id] = expr;
            else
                wanted.erase("vizede-" + id);
            writers.emplace_back([&, w, id, expr] {
                start.arrive_and_wait();
                if (!last || w % 3 == 0) {
                    EXPECT_EQ(put_task(task(id, cron(expr))).status, 200) << id;
                } else if (w % 3 == 1) {
                    json off = task(id, cron(expr));
                    off["enabled"] = false;
                    EXPECT_EQ(put_task(off).status, 200) << id;
                } else {
                    EXPECT_EQ(send("DELETE", "/api/tasks/" + id, {token_header()}).status, 200) << id;
                }
            });
        }
        for (auto& writer : writers) writer.join();
        ASSERT_TRUE(qt::wait_until([&] { return syncing() == 0; }, 60s)) << "round " << round;
        ASSERT_EQ(jobs(), wanted) << "round " << round;
    }
}

// A burst of task saves (an import, a script saving a hundred tasks) while
// the trigger daemon is slow to answer: the saves wait on one sync, not one
// thread each, and the sync that follows the stall sends the tasks as they
// are by then.
TEST_F(VizedeTest, ABurstOfSavesWaitsOnOneSyncWhileTheTriggerDaemonIsSlow) {
    std::atomic<bool> list_down{false};  // once read at the start: no refresh syncs behind the saves
    call_hook = [&](const qt::RecordedRequest& request) -> std::optional<qt::FakeReply> {
        if (list_down && request.method == "GET" && request.path == "/api/v1/tasks")
            return qt::FakeReply::json(R"({"detail":"unavailable"})", 503);
        return std::nullopt;
    };
    auto radu = start_radu("[jobs.backup]\ncmd = \"true\"\n");
    auto daemon = start_signed_in();
    list_down = true;
    ASSERT_TRUE(qt::wait_until([&] { return sync_threads(*daemon) == 0; }, 60s)) << "the start-up sync did not end";

    // Stopped, the trigger daemon still takes connections but answers none.
    ASSERT_EQ(::kill(radu->pid(), SIGSTOP), 0);
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{radu->pid()};
    constexpr int kTasks = 40;
    std::map<std::string, std::string> wanted{{"backup", ""}};
    int most = 0;
    for (int i = 0; i < kTasks; ++i) {
        const std::string id = "burst" + std::to_string(i);
        const std::string expr = std::to_string(i) + " 4 * * *";
        wanted["vizede-" + id] = expr;
        ASSERT_EQ(put_task(task(id, {{"triggers", json::array({{{"type", "cron"}, {"expr", expr}}})}})).status, 200);
        most = std::max(most, sync_threads(*daemon));
    }
    EXPECT_EQ(most, 1) << "syncs under way at once during the burst";

    ASSERT_EQ(::kill(radu->pid(), SIGCONT), 0);
    ASSERT_TRUE(qt::wait_until([&] { return sync_threads(*daemon) == 0; }, 90s));
    EXPECT_EQ(radu_jobs(), wanted);
}

}  // namespace
