// Reads on the real server never wait for a writer, and a project switch in
// the middle of a burst of reads gives every read an answer from one project
// or the other.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "event_watch.hpp"
#include "quorvane/base/sqlite.hpp"
#include "quorvane/net/client.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

namespace fs = std::filesystem;

// A small TypeScript project whose every file names the project.
fs::path make_project(const fs::path& folder, const std::string& name) {
    fs::create_directories(folder / "src");
    for (int i = 0; i < 20; ++i) {
        std::ofstream(folder / "src" / ("part" + std::to_string(i) + ".ts"))
            << "// project " << name << "\nexport function part_" << i << "_" << name << "(): number {\n  return " << i
            << ";\n}\n";
    }
    std::ofstream(folder / "src" / "shared.ts")
        << "// project " << name << "\nexport function shared_entry(): string {\n"
        << "  return \"" << name << "\";\n}\n";
    return fs::canonical(folder);
}

Server::Call get(std::string path) { return Server::Call{.path = std::move(path)}; }

Server::Call open_call(const fs::path& project) {
    return Server::Call{.method = "POST",
                        .path = "/api/projects/open",
                        .headers = {{"Content-Type", "application/json"}},
                        .body = nlohmann::json{{"path", project.string()}}.dump()};
}

nlohmann::json json_of(const net::ClientResponse& response) {
    return nlohmann::json::parse(response.body, nullptr, false);
}

// The project's index database under the server's HOME.
fs::path index_of(const World& world, const fs::path& project) {
    for (const auto& entry : fs::directory_iterator(world.data() / "WORKSPACE")) {
        const fs::path db = entry.path() / "index" / "quorvane.db";
        if (!fs::exists(db)) continue;
        base::OpenOptions options;
        options.read_only = true;
        auto conn = base::Connection::open(db, options);
        if (!conn) continue;
        auto stmt = conn->prepare("SELECT value FROM metadata WHERE key = 'project_root'");
        if (stmt && stmt->step().value_or(false) && stmt->column<std::string>(0) == project.string()) return db;
    }
    return {};
}

class ReadsE2e : public ::testing::Test {
protected:
    World world;
    quorvane::testing::TempDir projects;
    Server server{world};
};

TEST_F(ReadsE2e, ASearchAndAFileReadAnswerWhileAnotherCallHoldsAWriteTransaction) {
    const fs::path project = make_project(projects.path() / "alpha", "alpha");
    open_and_index(server, project);
    const fs::path db = index_of(world, project);
    ASSERT_FALSE(db.empty());

    // Another program's call holds the index's write lock with a change not
    // yet committed.
    auto writer = base::Connection::open(db);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->exec("BEGIN IMMEDIATE"));
    ASSERT_TRUE(writer->exec("DELETE FROM symbols"));

    auto found = server.send(get("/api/search?q=shared_entry"));
    ASSERT_EQ(found.status, 200) << found.body;
    const auto symbols = json_of(found)["symbols"];
    ASSERT_EQ(symbols.size(), 1u) << found.body;
    EXPECT_EQ(symbols[0]["file"], "src/shared.ts") << "the read sees the last commit, not the open change";

    auto content = server.send(get("/api/file-content/src%2Fshared.ts"));
    ASSERT_EQ(content.status, 200) << content.body;
    EXPECT_NE(json_of(content)["content"].get<std::string>().find("project alpha"), std::string::npos);

    ASSERT_TRUE(writer->exec("ROLLBACK"));
}

TEST_F(ReadsE2e, AProjectSwitchInABurstOfReadsAnswersEveryReadFromOneProjectOrTheOther) {
    const fs::path alpha = make_project(projects.path() / "alpha", "alpha");
    const fs::path beta = make_project(projects.path() / "beta", "beta");
    open_and_index(server, alpha);
    open_and_index(server, beta);
    (void)server.door_token();  // read once, before the threads share it

    struct Read {
        std::string path;
        // Which project the answer comes from: "alpha", "beta", or "" when
        // it names neither (a failure).
        std::string (*project_of)(const nlohmann::json&);
    };
    static const auto project_in = [](const std::string& text) -> std::string {
        const bool a = text.find("alpha") != std::string::npos;
        const bool b = text.find("beta") != std::string::npos;
        return a == b ? "" : (a ? "alpha" : "beta");
    };
    const std::vector<Read> reads = {
        {"/api/file-content/src%2Fshared.ts",
         [](const nlohmann::json& j) { return project_in(j.value("content", "")); }},
        {"/api/search?q=part_1", [](const nlohmann::json& j) { return project_in(j["symbols"].dump()); }},
        {"/api/graph/file/src%2Fpart1.ts", [](const nlohmann::json& j) { return project_in(j.dump()); }},
        {"/api/files/raw?path=src%2Fshared.ts", nullptr},
    };

    // What a read can tell of the switches around it: the switches done, one
    // under way, and the project the last one opened.
    std::atomic<bool> switching{true};
    std::atomic<int> switches_done{0};
    std::atomic<bool> switch_under_way{false};
    std::atomic<int> open_project{1};  // 0 alpha, 1 beta
    std::atomic<int> answered{0};
    std::atomic<int> checked_after_a_switch{0};
    std::vector<std::string> failures;
    std::mutex failures_mutex;
    auto fail = [&](std::string what) {
        std::lock_guard lock(failures_mutex);
        if (failures.size() < 20) failures.push_back(std::move(what));
    };
    std::vector<std::thread> readers;
    for (int t = 0; t < 6; ++t) {
        readers.emplace_back([&, t] {
            net::HttpClient client;
            for (std::size_t i = t; switching.load(); ++i) {
                const Read& read = reads[i % reads.size()];
                const int done_before = switches_done.load();
                const bool quiet_before = !switch_under_way.load();
                const std::string expected = open_project.load() == 0 ? "alpha" : "beta";
                auto reply = server.send(get(read.path), &client);
                const bool quiet = quiet_before && !switch_under_way.load() && switches_done.load() == done_before;
                ++answered;
                std::string project;
                if (reply.status != 200) {
                    fail(read.path + " -> " + std::to_string(reply.status) + " " + reply.body);
                    continue;
                } else if (read.project_of) {
                    auto body = json_of(reply);
                    if (!body.is_discarded()) project = read.project_of(body);
                } else {
                    project = project_in(reply.body);
                }
                if (project.empty()) {
                    fail(read.path + " -> " + reply.body);
                } else if (quiet && done_before > 0) {
                    // No switch came near this read: it answers from the project
                    // the last switch opened, never from one closed before.
                    ++checked_after_a_switch;
                    if (project != expected)
                        fail(read.path + " answered from " + project + " after " + expected + " was opened");
                }
            }
        });
    }
    int switches = 0;
    for (int round = 0; round < 8; ++round) {
        // Each switch waits for reads to be under way again.
        const int before = answered.load();
        while (answered.load() < before + 12) std::this_thread::yield();
        switch_under_way = true;
        auto opened = server.send(open_call(round % 2 == 0 ? alpha : beta));
        EXPECT_EQ(opened.status, 200) << opened.body;
        open_project = round % 2;
        ++switches_done;
        switch_under_way = false;
        ++switches;
    }
    const int before = answered.load();
    while (answered.load() < before + 12) std::this_thread::yield();
    switching = false;
    for (auto& reader : readers) reader.join();

    EXPECT_EQ(switches, 8);
    EXPECT_GT(checked_after_a_switch.load(), 0);
    EXPECT_TRUE(failures.empty()) << failures.size() << " reads failed, the first: " << failures.front();
    for (const auto& failure : failures) EXPECT_EQ(failure.find("closed"), std::string::npos) << failure;
}

// The quick search looks for its text in the paths below the project's
// folder: a word of the folder's own path (its name, a parent's) is in every
// stored path, and listed every file first.
TEST_F(ReadsE2e, TheQuickSearchMatchesPathsBelowTheProjectNotItsFolder) {
    const fs::path project = make_project(projects.path() / "my-app_2024" / "web-app", "tenant");
    std::ofstream(project / "src" / "app_main.ts") << "export const app = 1;\n";
    ASSERT_NO_FATAL_FAILURE(open_and_index(server, project));
    const auto files_for = [&](const std::string& q) {
        const nlohmann::json found = json_of(server.send(get("/api/search?q=" + q)));
        std::vector<std::string> paths;
        for (const auto& file : found["files"]) paths.push_back(file["path"]);
        return paths;
    };
    // Words only the folder holds find nothing; "app" finds the one file that has it.
    for (const std::string q : {"web-", "my-app", "2024", "-"})
        EXPECT_EQ(files_for(q), std::vector<std::string>{}) << q;
    EXPECT_EQ(files_for("app"), std::vector<std::string>{"src/app_main.ts"});
    // The wildcards and the case rule are as before, below the folder.
    EXPECT_EQ(files_for("APP%25MAIN"), std::vector<std::string>{"src/app_main.ts"});
    EXPECT_EQ(files_for("src/part1_."),
              (std::vector<std::string>{"src/part10.ts", "src/part11.ts", "src/part12.ts", "src/part13.ts",
                                        "src/part14.ts", "src/part15.ts", "src/part16.ts", "src/part17.ts",
                                        "src/part18.ts", "src/part19.ts"}));
}

// A page names the project it shows (?project=): a search or a graph read that reaches the server
// after another window opened another project is refused, never answered with that project's
// files as the page's; naming the open project, or none, answers as before.
TEST_F(ReadsE2e, SearchAndGraphReadsNamingAProjectAnswerOnlyWhileItIsOpen) {
    const fs::path left = make_project(projects.path() / "left", "left");
    const fs::path open = make_project(projects.path() / "open", "open");
    ASSERT_NO_FATAL_FAILURE(open_and_index(server, left));
    ASSERT_NO_FATAL_FAILURE(open_and_index(server, open));
    struct Case {
        std::string name;
        std::string method;
        std::string path;  // with a query of its own
        std::string body;
    };
    const std::vector<Case> cases = {
        {"search", "GET", "/api/search?q=shared", ""},
        {"full graph", "GET", "/api/graph/full?limit=50", ""},
        {"overview", "GET", "/api/graph/overview?limit=50", ""},
        {"a folder", "GET", "/api/graph/directory?path=src&limit=50", ""},
        {"folders", "POST", "/api/graph/directories?limit=50", R"({"paths":["src"]})"},
        {"a file", "GET", "/api/graph/file/src%2Fshared.ts?limit=50", ""},
        {"a symbol", "GET", "/api/graph/symbol/shared_entry?offset=0&limit=50", ""},
        {"text search", "POST", "/api/tools/execute",
         R"({"tool_name":"code_grep","args":{"pattern":"shared_entry","ignore_case":false,"limit":200}})"},
    };
    const auto send = [&](const Case& c, const std::string& project) {
        Server::Call call{.method = c.method, .path = c.path, .body = c.body};
        if (!project.empty())
            call.path += (c.path.find('?') == std::string::npos ? "?project=" : "&project=") + project;
        if (!c.body.empty()) call.headers = {{"Content-Type", "application/json"}};
        return server.send(call);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto plain = send(c, "");
        ASSERT_EQ(plain.status, 200) << plain.body;
        EXPECT_NE(plain.body.find("src/shared.ts"), std::string::npos) << plain.body;
        const auto named = send(c, open.string());
        EXPECT_EQ(named.status, 200) << named.body;
        EXPECT_EQ(named.body, plain.body);
        const auto left_behind = send(c, left.string());
        EXPECT_EQ(left_behind.status, 409) << left_behind.body;
        EXPECT_EQ(left_behind.body,
                  R"({"code":"CONFLICT","error":"The project )" + left.string() + R"( is not the open one"})");
    }
}

}  // namespace
}  // namespace quorvane::server::e2e
