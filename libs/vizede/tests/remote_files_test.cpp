// Run files across devices against a loopback fake of the remote task
// service: the responder's answers to each kind of pending request, and the
// requesting side's reading of answered, failed and malformed slots.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "quorvane/core/services/remote_service.hpp"
#include "quorvane/tasks/registry.hpp"
#include "quorvane/tasks/sqlite_run_store.hpp"
#include "quorvane/testing/fake_http_server.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "quorvane/vizede/files/remote.hpp"

namespace quorvane::vizede {
namespace {

namespace fs = std::filesystem;
namespace qt = quorvane::testing;
using nlohmann::json;

constexpr const char* kFilesPrefix = "/api/v1/task-files";

class RemoteFilesTest : public ::testing::Test {
protected:
    // The fake's threads answer with this fixture's members, some declared
    // after it: they stop before those members go.
    ~RemoteFilesTest() override {
        if (remote) remote->stop();
    }

    void SetUp() override {
        auto fake = qt::FakeHttpServer::start();
        ASSERT_TRUE(fake);
        remote = std::move(*fake);
        // The base is fixed once per process: ctest runs each case alone.
        ::setenv("QUORVANE_API_URL", remote->url().c_str(), 1);
        ::unsetenv("QUORVANE_RUN_API_URL");
        ::setenv("HOME", home.path().c_str(), 1);
        if (core::api_base_url() != remote->url()) GTEST_SKIP() << "the API base was fixed by an earlier case";
        token = home.write("token", "  tok-1\n");
        remote->set_responder([this](const qt::RecordedRequest& request) {
            std::lock_guard lock(mutex);
            auto reply = replies.find(request.method + " " + request.target);
            if (reply != replies.end()) return reply->second;
            return qt::FakeReply::json(R"({"detail":"nothing here"})", 404);
        });
    }

    void script(const std::string& call, qt::FakeReply reply) {
        std::lock_guard lock(mutex);
        replies[call] = std::move(reply);
    }

    // The bodies PUT to request slots, by request id.
    std::map<std::string, json> answers() const {
        std::map<std::string, json> out;
        const std::string slot = std::string(kFilesPrefix) + "/requests/";
        for (const auto& request : remote->requests())
            if (request.method == "PUT" && request.path.starts_with(slot))
                out[request.path.substr(slot.size())] = json::parse(request.body);
        return out;
    }

    qt::TempDir home;
    fs::path token;
    std::unique_ptr<qt::FakeHttpServer> remote;
    std::mutex mutex;
    std::map<std::string, qt::FakeReply> replies;
};

TEST_F(RemoteFilesTest, ResponderAnswersEachPendingRequest) {
    qt::TempDir work;
    work.write("a.txt", "hello");
    work.write(".env", "KEY=1");
    work.write("keys/server.pem", "-----");
    auto registry = std::make_unique<tasks::MemoryTaskRegistry>();
    tasks::TaskDocument mine;
    mine.id = "t1";
    mine.execution.device = "dev-1";
    mine.execution.workdir = work.path().string();
    mine.execution.data_dir = (work / "runs").string();
    tasks::TaskDocument other = mine;
    other.id = "t2";
    other.execution.device = "dev-other";
    ASSERT_TRUE(registry->put(mine));
    ASSERT_TRUE(registry->put(other));
    auto store = tasks::open_runs_store(home / "tasks.db");
    ASSERT_TRUE(store);
    tasks::TaskManager manager("dev-1", std::move(registry), std::move(*store));
    std::mutex lock;

    const json pending = json::array({
        {{"id", "r1"}, {"task_id", "t1"}, {"kind", "read"}, {"root", "work"}, {"path", "a.txt"}},
        {{"id", "r2"}, {"task_id", "t1"}, {"kind", "read"}, {"root", "work"}, {"path", "../x"}},
        {{"id", "r3"}, {"task_id", "t1"}, {"kind", "tree"}, {"root", nullptr}, {"path", nullptr}},
        {{"id", "r4"}, {"task_id", "t1"}, {"kind", "read"}, {"root", "work"}, {"path", ".env"}},
        {{"id", "r5"}, {"task_id", "t1"}, {"kind", "read"}, {"root", "work"}, {"path", "keys/server.pem"}},
        {{"id", "r6"}, {"task_id", "t1"}, {"kind", "read"}, {"root", "runs"}, {"path", "a.txt"}},
        {{"id", "r7"}, {"task_id", "t1"}, {"kind", "read"}, {"root", "work"}, {"path", "keys"}},
        {{"id", "r8"}, {"task_id", "t1"}, {"kind", "zap"}},
        {{"id", "r9"}, {"task_id", "t2"}, {"kind", "read"}, {"root", "work"}, {"path", "a.txt"}},
        {{"id", "r10"}, {"task_id", "gone"}, {"kind", "tree"}},
    });
    script("GET /api/v1/task-files/requests/pending?device=dev-1", qt::FakeReply::json(pending.dump()));
    for (int i = 1; i <= 10; ++i)
        script("PUT /api/v1/task-files/requests/r" + std::to_string(i), qt::FakeReply::json("{}"));
    script("PUT /api/v1/task-files/tasks/t1/tree", qt::FakeReply::json("{}"));

    ASSERT_TRUE(answer_pending_requests({lock, manager}, token, "dev-1"));
    auto got = answers();
    auto failed = [](const std::string& why) { return json{{"status", "failed"}, {"error", why}}; };
    const std::vector<std::pair<std::string, json>> expected = {
        {"r2", failed("that path is outside the task's folder")},
        {"r3", json{{"status", "done"}}},
        {"r4", failed("that file is kept local")},
        {"r5", failed("that file is kept local")},
        {"r6", failed("no such file")},  // the data folder lies inside the working folder
        {"r7", failed("not a file")},
        {"r8", failed("unknown request kind \"zap\"")},
        {"r9", failed("this task does not run on this device")},
        {"r10", failed("this device has no such task")},
    };
    for (const auto& [id, answer] : expected) EXPECT_EQ(got[id], answer) << id;
    EXPECT_EQ(got["r1"]["status"], "done");
    EXPECT_EQ(got["r1"]["result"]["content"], "hello");
    EXPECT_EQ(got["r1"]["result"]["kind"], "text");

    json published;
    for (const auto& request : remote->requests()) {
        EXPECT_EQ(request.headers.get("Authorization").value_or(""), "Bearer tok-1");
        if (request.path == "/api/v1/task-files/tasks/t1/tree") published = json::parse(request.body);
    }
    auto tree = root_tree_from_value(published);
    ASSERT_TRUE(tree) << tree.error().message;
    EXPECT_EQ(tree->device, "dev-1");
    ASSERT_EQ(tree->roots.size(), 1u);
    EXPECT_EQ(tree->roots[0].id, "work");
}

TEST_F(RemoteFilesTest, ResponderKeepsUnpublishedTreesForALaterPass) {
    auto registry = std::make_unique<tasks::MemoryTaskRegistry>();
    tasks::TaskDocument mine;
    mine.id = "t1";
    mine.execution.device = "dev-1";
    ASSERT_TRUE(registry->put(mine));
    auto store = tasks::open_runs_store(home / "tasks.db");
    ASSERT_TRUE(store);
    tasks::TaskManager manager("dev-1", std::move(registry), std::move(*store));
    std::mutex lock;
    script("GET /api/v1/task-files/requests/pending?device=dev-1",
           qt::FakeReply::json(R"([{"id":"r1","task_id":"t1","kind":"tree"}])"));
    script("PUT /api/v1/task-files/tasks/t1/tree", qt::FakeReply::json(R"({"detail":"too big"})", 413));
    script("PUT /api/v1/task-files/requests/r1", qt::FakeReply::json("{}"));
    ASSERT_TRUE(answer_pending_requests({lock, manager}, token, "dev-1"));
    EXPECT_EQ(answers()["r1"], (json{{"status", "failed"}, {"error", "server said 413: too big"}}));

    script("GET /api/v1/task-files/requests/pending?device=dev-1", qt::FakeReply::json(R"({"not":"a list"})"));
    auto pass = answer_pending_requests({lock, manager}, token, "dev-1");
    ASSERT_FALSE(pass);
    EXPECT_TRUE(pass.error().message.starts_with("pending list: ")) << pass.error().message;

    fs::remove(token);
    pass = answer_pending_requests({lock, manager}, token, "dev-1");
    ASSERT_FALSE(pass);
    EXPECT_NE(pass.error().message.find("a task's files travel behind the server door"), std::string::npos)
        << pass.error().message;
}

TEST_F(RemoteFilesTest, FetchReadsAnsweredSlots) {
    const std::string post = "POST /api/v1/task-files/tasks/t%201/requests";
    const std::string slot = "GET /api/v1/task-files/requests/q1";
    const json content = {{"root", "work"}, {"path", "a.txt"}, {"size", 5}, {"kind", "text"}, {"content", "hello"}};
    struct Case {
        std::string name;
        qt::FakeReply posted;
        qt::FakeReply answered;
        std::string error;  // empty: the content comes back
    };
    const std::vector<Case> cases = {
        {"done", qt::FakeReply::json(R"({"id":"q1"})"),
         qt::FakeReply::json(json{{"status", "done"}, {"result", content}}.dump()), ""},
        {"failed with its text", qt::FakeReply::json(R"({"id":"q1"})"),
         qt::FakeReply::json(R"({"status":"failed","error":"no such file"})"), "no such file"},
        {"failed without a text", qt::FakeReply::json(R"({"id":"q1"})"), qt::FakeReply::json(R"({"status":"failed"})"),
         "the device could not answer"},
        {"unreadable result", qt::FakeReply::json(R"({"id":"q1"})"),
         qt::FakeReply::json(R"({"status":"done","result":{"root":"work","path":"a.txt","size":5}})"),
         "the file came back unreadable: struct FileContent: missing field `kind`"},
        {"no id", qt::FakeReply::json(R"({"id":7})"), qt::FakeReply::json("{}"), "the server gave the request no id"},
        {"refused", qt::FakeReply::json(R"({"detail":"no such task"})", 404), qt::FakeReply::json("{}"),
         "server said 404: no such task"},
        {"refused without detail", qt::FakeReply::text("down", 503), qt::FakeReply::json("{}"),
         "server said 503: \"down\""},
        {"slot lost", qt::FakeReply::json(R"({"id":"q1"})"), qt::FakeReply::json(R"({"detail":"gone"})", 410),
         "server said 410: gone"},
    };
    for (const auto& c : cases) {
        script(post, c.posted);
        script(slot, c.answered);
        auto got = fetch_remote_file(token, "t 1", "dev-2", "work", "a.txt");
        if (c.error.empty()) {
            ASSERT_TRUE(got) << c.name << ": " << got.error().message;
            EXPECT_EQ(to_ordered_value(*got).dump(),
                      R"({"root":"work","path":"a.txt","size":5,"kind":"text","content":"hello","truncated":false})");
        } else {
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(got.error().message, c.error) << c.name;
        }
    }
    const auto requests = remote->requests();
    EXPECT_EQ(json::parse(requests.front().body).dump(),
              R"({"device":"dev-2","kind":"read","path":"a.txt","root":"work"})");
}

TEST_F(RemoteFilesTest, FetchTreeReadsThePublishedOneWithItsNote) {
    const json tree = {
        {"task_id", "t1"},
        {"built_at", "2026-01-02T03:04:05Z"},
        {"roots", json::array({{{"id", "work"},
                                {"label", "Working folder"},
                                {"path", "/w"},
                                {"exists", true},
                                {"entries", json::array({{{"path", "a"}, {"kind", "dir"}, {"skipped", true}}})}}})}};
    const std::string published = "GET /api/v1/task-files/tasks/t1/tree";

    script(published, qt::FakeReply::json(R"({"detail":"no tree"})", 404));
    auto none = fetch_remote_tree(token, "t1", "dev-2", false);
    ASSERT_TRUE(none) << none.error().message;
    EXPECT_FALSE(none->tree);
    EXPECT_FALSE(none->note);

    script("POST /api/v1/task-files/tasks/t1/requests", qt::FakeReply::json(R"({"id":"q2"})"));
    script("GET /api/v1/task-files/requests/q2", qt::FakeReply::json(R"({"status":"failed","error":"disk gone"})"));
    script(published, qt::FakeReply::json(json{{"tree", tree}}.dump()));
    auto refreshed = fetch_remote_tree(token, "t1", "dev-2", true);
    ASSERT_TRUE(refreshed) << refreshed.error().message;
    EXPECT_EQ(refreshed->note, "disk gone");
    ASSERT_TRUE(refreshed->tree);
    EXPECT_FALSE(refreshed->tree->device);
    EXPECT_FALSE(refreshed->tree->truncated);
    EXPECT_TRUE(refreshed->tree->roots[0].entries[0].skipped);
    EXPECT_EQ(to_value(*refreshed->tree)["built_at"], "2026-01-02T03:04:05Z");
    bool asked = false;
    for (const auto& request : remote->requests())
        if (request.method == "POST")
            asked = json::parse(request.body) ==
                    json{{"device", "dev-2"}, {"kind", "tree"}, {"root", nullptr}, {"path", nullptr}};
    EXPECT_TRUE(asked);

    script(published, qt::FakeReply::json(R"({"tree":{"task_id":"t1"}})"));
    auto broken = fetch_remote_tree(token, "t1", "dev-2", false);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message, "the published tree does not parse: struct RootTree: missing field `built_at`");
}

TEST_F(RemoteFilesTest, AStalledCallEndsAtItsLimit) {
    script("PUT /api/v1/task-files/requests/r1", qt::FakeReply::hanging());
    auto sent = put_request_answer(token, "r1", json{{"status", "done"}});
    ASSERT_FALSE(sent);
    EXPECT_TRUE(sent.error().message.starts_with("server unreachable: ")) << sent.error().message;
}

}  // namespace
}  // namespace quorvane::vizede
