// Opening a project on the real server, its background index, reindexing
// (statistics, and the next one allowed on the closing event), the quick
// search, renaming and the plugin mark.
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "quorvane/net/client.hpp"
#include "event_watch.hpp"
#include "quorvane/testing/wait_until.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A TypeScript project of `modules` files, each with a function and an import.
fs::path make_project(const fs::path& folder, int modules) {
    fs::create_directories(folder / "src");
    for (int i = 0; i < modules; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "mod_%04d", i);
        std::string text;
        if (i > 0) {
            char prev[32];
            std::snprintf(prev, sizeof prev, "mod_%04d", i - 1);
            text += "import { fn_" + std::string(prev + 4) + " } from \"./" + prev + "\";\n";
        }
        text += "export function fn_" + std::string(name + 4) + "(a: number): number {\n  return a + " +
                std::to_string(i) + ";\n}\n";
        std::ofstream(folder / "src" / (std::string(name) + ".ts")) << text;
    }
    std::ofstream(folder / "README.md") << "# shop\n";
    return fs::canonical(folder);
}

void write_git_config(const fs::path& folder, const std::string& text) {
    fs::create_directories(folder / ".git");
    std::ofstream(folder / ".git" / "config") << text;
}

// Named pipes made in a project. When they go, a reader still waiting on one
// (a stalled index) is given its end of file, so that the server can stop.
class Pipes {
public:
    void make(const fs::path& path) {
        ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path;
        paths_.push_back(path);
    }
    ~Pipes() {
        for (const auto& path : paths_) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
        }
    }

private:
    std::vector<fs::path> paths_;
};

Server::Call get(std::string path) { return Server::Call{.path = std::move(path)}; }

class ProjectOpenE2e : public ::testing::Test {
protected:
    // Opens the project and waits for its background index.
    nlohmann::json open_indexed(const Server& server, const fs::path& project) {
        EventWatch events(server);
        auto opened = server.send(json_post("/api/projects/open", {{"path", project.string()}}));
        EXPECT_EQ(opened.status, 200) << opened.body;
        EXPECT_TRUE(events.wait_for("IndexCompleted"));
        return body_json(opened);
    }

    World world;
    quorvane::testing::TempDir projects;
};

TEST_F(ProjectOpenE2e, OpeningAFolderAnswersProjectAndTreeThenIndexesItInTheBackground) {
    const fs::path project = make_project(projects.path() / "shop", 12);
    Server server(world);
    EventWatch events(server);

    auto opened = server.send(json_post("/api/projects/open", {{"path", project.string()}, {"label", "  Shop  "}}));
    ASSERT_EQ(opened.status, 200) << opened.body;
    auto reply = body_json(opened);
    ASSERT_TRUE(reply.is_object());
    std::vector<std::string> members;
    for (auto it = reply.begin(); it != reply.end(); ++it) members.push_back(it.key());
    EXPECT_EQ(members, (std::vector<std::string>{"project", "tree"}));
    EXPECT_EQ(reply["project"]["path"], project.string());
    EXPECT_EQ(reply["project"]["label"], "Shop");
    EXPECT_EQ(reply["project"]["active"], true);
    EXPECT_EQ(reply["tree"]["id"], ".");
    EXPECT_EQ(reply["tree"]["name"], "shop");
    EXPECT_EQ(reply["tree"]["type"], "folder");

    ASSERT_TRUE(events.wait_for("IndexCompleted"));
    const auto seen = events.types();
    const auto opened_at = std::find(seen.begin(), seen.end(), "ProjectOpened");
    const auto started = std::find(seen.begin(), seen.end(), "IndexStarted");
    const auto completed = std::find(seen.begin(), seen.end(), "IndexCompleted");
    EXPECT_NE(opened_at, seen.end());
    ASSERT_NE(started, seen.end());
    EXPECT_LT(started, completed);
    EXPECT_EQ(std::find(seen.begin(), seen.end(), "IndexFailed"), seen.end());

    auto stats = body_json(server.send(get("/api/stats")));
    EXPECT_GT(stats["file_count"].get<int>(), 0) << stats;
    EXPECT_GT(stats["directory_count"].get<int>(), 0) << stats;
    EXPECT_GT(stats["symbol_count"].get<int>(), 0) << stats;

    auto active = body_json(server.send(get("/api/projects/active")));
    EXPECT_EQ(active["path"], project.string());
    // The registry learnt that the project is indexed.
    for (int i = 0; i < 50; ++i) {
        auto list = body_json(server.send(get("/api/projects")));
        if (list.is_array() && !list.empty() && list[0]["indexed"] == true) break;
        std::this_thread::sleep_for(20ms);
    }
    auto list = body_json(server.send(get("/api/projects")));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["indexed"], true);
}

// A named pipe is no source, whatever its name: neither the index build nor
// the watcher waits on one, and none enters the index.
TEST_F(ProjectOpenE2e, NamedPipesNeitherStallTheIndexNorTheWatcherNorEnterTheIndex) {
    const fs::path project = make_project(projects.path() / "pipes", 3);
    Server server(world);
    Pipes pipes;  // released before the server stops
    for (const char* name : {"src/x.c", "src/y.ts", "fifo"}) pipes.make(project / name);
    EventWatch events(server);
    auto opened = server.send(json_post("/api/projects/open", {{"path", project.string()}}));
    ASSERT_EQ(opened.status, 200) << opened.body;
    ASSERT_TRUE(events.wait_for("IndexCompleted", 1, 120s)) << "the index build stalled on a named pipe";
    EXPECT_EQ(body_json(server.send(get("/api/stats")))["file_count"], 4);  // 3 modules and README.md
    // The server watches a folder of its own until the project's watch
    // starts: only the project's start says its folders are watched.
    const auto watches_project = [&](const nlohmann::json& started) {
        return started.value("root", "") == project.string();
    };
    ASSERT_TRUE(events.wait_for("WatchStarted", watches_project, 120s));

    // A pipe made while the project is watched, then two files one after the
    // other: the second is reindexed only when nothing before it waits.
    pipes.make(project / "src" / "late.c");
    std::ofstream(project / "src" / "first.ts") << "export function first_one(): number { return 1; }\n";
    ASSERT_TRUE(events.wait_for("WatchFileReindexed", 1, 120s)) << "the watcher stalled on a named pipe";
    std::ofstream(project / "src" / "second.ts") << "export function second_one(): number { return 2; }\n";
    ASSERT_TRUE(events.wait_for("WatchFileReindexed", 2, 120s)) << "the watcher stalled on a named pipe";
    std::vector<std::string> reindexed;
    for (const auto& payload : events.payloads("WatchFileReindexed")) reindexed.push_back(payload.value("path", ""));
    EXPECT_EQ(reindexed, (std::vector<std::string>{"src/first.ts", "src/second.ts"}));
    EXPECT_EQ(body_json(server.send(get("/api/stats")))["file_count"], 6);
}

TEST_F(ProjectOpenE2e, OpeningWhatIsNotAFolderAnswersNotFoundWithThePathAsSent) {
    const fs::path file = projects.write("notes.txt", "hello");
    Server server(world);
    for (const std::string& path :
         std::vector<std::string>{file.string(), (projects.path() / "missing" / "..").string() + "x"}) {
        auto reply = server.send(json_post("/api/projects/open", {{"path", path}}));
        EXPECT_EQ(reply.status, 404);
        EXPECT_EQ(body_json(reply), (nlohmann::json{{"code", "NOT_FOUND"}, {"error", "Directory not found: " + path}}));
    }
    EXPECT_EQ(body_json(server.send(get("/api/projects"))), nlohmann::json::array());
}

// A reindex answers its statistics in their order, and a client that reacts to
// its closing event may start the next one at once. (A second reindex while one
// runs, also after the first one's client left, is a route test: only there can
// the test hold the rebuild where it wants it.)
TEST_F(ProjectOpenE2e, AReindexAnswersItsStatisticsAndTheNextMayStartOnItsClosingEvent) {
    const fs::path project = make_project(projects.path() / "big", 300);
    Server server(world);
    open_indexed(server, project);

    EventWatch events(server);
    auto first = server.send(Server::Call{.method = "POST", .path = "/api/reindex"});
    ASSERT_EQ(first.status, 200) << first.body;
    auto stats = nlohmann::ordered_json::parse(first.body);
    std::vector<std::string> keys;
    for (auto it = stats.begin(); it != stats.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"files_found", "files_indexed", "files_skipped", "files_failed", "files_pruned",
                                        "directories_indexed", "directories_pruned", "symbols_extracted",
                                        "relations_extracted", "file_imports_resolved", "duration_ms"}));
    EXPECT_EQ(stats["files_found"], 301);

    for (int round = 0; round < 3; ++round) {
        EventWatch watch(server);
        net::ClientResponse answer;
        std::thread waiting([&] { answer = server.send(Server::Call{.method = "POST", .path = "/api/reindex"}); });
        ASSERT_TRUE(watch.wait_for("IndexCompleted"));
        // The flag is given back before the closing event goes out.
        auto next = server.send(Server::Call{.method = "POST", .path = "/api/reindex"});
        waiting.join();
        EXPECT_EQ(answer.status, 200) << answer.body;
        EXPECT_EQ(next.status, 200) << next.body;
    }
    auto counted = body_json(server.send(get("/api/stats")));
    EXPECT_EQ(counted["file_count"], 301);
}

TEST_F(ProjectOpenE2e, SearchCapsEveryListAndRefusesAnUnreadableLimit) {
    const fs::path project = make_project(projects.path() / "shop", 70);
    Server server(world);
    open_indexed(server, project);

    struct Case {
        std::string query;
        std::size_t most;
        std::size_t least;
    };
    for (const auto& c :
         {Case{"?q=mod&limit=1000", 50, 50}, Case{"?q=mod", 20, 20}, Case{"?q=%20%20", 0, 0}, Case{"", 0, 0},
          // No name holds a NUL: the text after it is not dropped.
          Case{"?q=%00", 0, 0}, Case{"?q=mod%00", 0, 0}, Case{"?q=%00mod", 0, 0}}) {
        auto reply = server.send(get("/api/search" + c.query));
        ASSERT_EQ(reply.status, 200) << c.query << ": " << reply.body;
        auto lists = body_json(reply);
        for (const char* list : {"directories", "files", "symbols"}) {
            ASSERT_TRUE(lists[list].is_array()) << c.query << " " << list;
            EXPECT_LE(lists[list].size(), c.most) << c.query << " " << list;
        }
        EXPECT_GE(lists["files"].size(), c.least) << c.query;
        EXPECT_GE(lists["symbols"].size(), c.least) << c.query;
    }
    auto refused = server.send(get("/api/search?q=mod&limit=abc"));
    EXPECT_EQ(refused.status, 400);
    EXPECT_TRUE(refused.body.starts_with("Failed to deserialize query string: ")) << refused.body;
}

// A folder the explorer shows is found by name, whether or not it holds a
// file yet: one empty when the project was opened, one holding only folders,
// one just made through the route.
TEST_F(ProjectOpenE2e, ANameSearchFindsEveryFolderTheTreeShows) {
    const fs::path project = make_project(projects.path() / "shop", 2);
    fs::create_directories(project / "assets" / "unsorted");
    fs::create_directories(project / "src" / "later");
    Server server(world);
    open_indexed(server, project);
    auto made = server.send(json_post("/api/files/create", {{"path", "src/drafts"}, {"type", "directory"}}));
    ASSERT_EQ(made.status, 200) << made.body;

    struct Case {
        const char* query;
        std::vector<std::string> folders;  // the folders listed, as the tree names them
    };
    for (const auto& c : {Case{"unsorted", {"assets/unsorted"}}, Case{"assets", {"assets"}},
                          Case{"later", {"src/later"}}, Case{"drafts", {"src/drafts"}}, Case{"src", {"src"}}}) {
        const auto lists = body_json(server.send(get(std::string("/api/search?q=") + c.query)));
        std::vector<std::string> folders;
        for (const auto& hit : lists["directories"]) folders.push_back(hit.value("path", ""));
        EXPECT_EQ(folders, c.folders) << c.query << ": " << lists;
    }
}

// what the live index holds so far: such an answer says it is partial, and
// one that does not is the whole answer.
TEST_F(ProjectOpenE2e, ANameSearchDuringTheFirstBuildIsMarkedPartial) {
    const fs::path project = make_project(projects.path() / "shop", 1500);
    Server server(world);
    EventWatch events(server);
    auto opened = server.send(json_post("/api/projects/open", {{"path", project.string()}}));
    ASSERT_EQ(opened.status, 200) << opened.body;
    int partial = 0;
    for (bool built = false; !built;) {
        built = !events.payloads("IndexCompleted").empty();
        auto reply = server.send(get("/api/search?q=mod_1499"));
        ASSERT_EQ(reply.status, 200) << reply.body;
        const auto lists = body_json(reply);
        if (lists.value("partial", false)) {
            ++partial;
            continue;
        }
        EXPECT_FALSE(lists.contains("partial")) << lists;
        ASSERT_EQ(lists["files"].size(), 1u) << "an answer not marked partial misses the file: " << lists;
        EXPECT_EQ(lists["files"][0]["path"], "src/mod_1499.ts");
    }
    ASSERT_TRUE(events.wait_for("IndexCompleted"));
    const auto after = body_json(server.send(get("/api/search?q=mod_1499")));
    EXPECT_FALSE(after.contains("partial")) << after;
    EXPECT_EQ(after["files"].size(), 1u) << after;
    RecordProperty("partial_answers", partial);
}

TEST_F(ProjectOpenE2e, RenameRefusesBlanksAndAPluginMarkScaffoldsOnce) {
    const fs::path project = make_project(projects.path() / "waves", 2);
    Server server(world);
    open_indexed(server, project);

    auto blank = server.send(json_post("/api/projects/rename", {{"path", project.string()}, {"label", " \t "}}));
    EXPECT_EQ(blank.status, 400);
    EXPECT_EQ(body_json(blank), (nlohmann::json{{"code", "BAD_REQUEST"}, {"error", "Project name cannot be empty"}}));

    auto renamed =
        server.send(json_post("/api/projects/rename", {{"path", project.string()}, {"label", " Ocean -- Waves! "}}));
    ASSERT_EQ(renamed.status, 200) << renamed.body;
    EXPECT_EQ(body_json(renamed)["label"], "Ocean -- Waves!");
    EXPECT_EQ(body_json(server.send(get("/api/projects/active")))["label"], "Ocean -- Waves!");

    auto first =
        body_json(server.send(json_post("/api/projects/plugin", {{"path", project.string()}, {"plugin", true}})));
    EXPECT_EQ(first["scaffolded"], true) << first;
    EXPECT_EQ(first["project"]["plugin"], true);
    auto manifest = nlohmann::ordered_json::parse(quorvane::testing::read_file(project / "plugin.json"));
    EXPECT_EQ(manifest["id"], "ocean-waves");
    EXPECT_EQ(manifest["name"], "Ocean -- Waves!");
    EXPECT_EQ(fs::file_size(project / "background.html"), 2769u);

    std::ofstream(project / "plugin.json", std::ios::app) << " ";
    const std::string kept = quorvane::testing::read_file(project / "plugin.json");
    auto second =
        body_json(server.send(json_post("/api/projects/plugin", {{"path", project.string()}, {"plugin", true}})));
    EXPECT_EQ(second["scaffolded"], false) << second;
    EXPECT_EQ(quorvane::testing::read_file(project / "plugin.json"), kept);

    auto unknown = server.send(json_post("/api/projects/plugin", {{"path", project.string() + "/"}, {"plugin", true}}));
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(body_json(unknown)["error"], "Project not in registry: " + project.string() + "/");
}

TEST_F(ProjectOpenE2e, RemovingKeepsTheActiveProjectAndTheGitRemoteLosesItsCredentials) {
    const fs::path project = make_project(projects.path() / "site", 2);
    write_git_config(project,
                     "[core]\n\tbare = false\n[remote \"origin\"]\n\turl = https://me:secret@example.com/site.git\n");
    Server server(world);
    open_indexed(server, project);

    auto remote = body_json(server.send(get("/api/projects/git-remote?path=%20" + project.string() + "%20")));
    EXPECT_EQ(remote, (nlohmann::json{{"remote", "https://example.com/site.git"}}));
    EXPECT_EQ(body_json(server.send(get("/api/projects/git-remote?path=/nowhere/at/all"))),
              (nlohmann::json{{"remote", nullptr}}));
    auto no_path = server.send(get("/api/projects/git-remote"));
    EXPECT_EQ(no_path.status, 400);
    EXPECT_EQ(no_path.body, "Failed to deserialize query string: missing field `path`");

    EventWatch events(server);
    auto removed = server.send(json_post("/api/projects/remove", {{"path", project.string()}}));
    EXPECT_EQ(removed.status, 200);
    EXPECT_EQ(body_json(removed), (nlohmann::json{{"ok", true}}));
    EXPECT_TRUE(events.wait_for("ProjectRemoved"));
    EXPECT_EQ(body_json(server.send(get("/api/projects"))), nlohmann::json::array());
    EXPECT_EQ(body_json(server.send(get("/api/projects/active")))["path"], project.string());
    auto twice = server.send(json_post("/api/projects/remove", {{"path", project.string()}}));
    EXPECT_EQ(twice.status, 404);
    EXPECT_EQ(body_json(twice)["error"], "Project not in registry: " + project.string());
}

// The open project's folder moved away (renamed, or put elsewhere) while the
// server works on it: no write of the page or of an agent brings a folder of
// the old name back into being, with files of the project in it, and each
// says why (the page's writes with a conflict, not a file "not found").
TEST_F(ProjectOpenE2e, NoWriteMakesTheFolderAgainOnceTheOpenProjectMovedAway) {
    const fs::path project = make_project(projects.path() / "old name #1", 2);
    const fs::path moved = projects.path() / "new name";
    Server server(world);
    open_indexed(server, project);
    fs::rename(project, moved);

    const std::vector<std::pair<std::string, Server::Call>> writes = {
        {"a save", json_call("PUT", "/api/file-content/README.md", R"({"content":"# changed\n"})")},
        {"a new file", json_post("/api/files/create", {{"path", "notes/a.md"}, {"type", "file"}})},
        {"a deletion", json_post("/api/files/delete", {{"path", "README.md"}})},
        {"a rename", json_post("/api/files/rename", {{"src", "README.md"}, {"name", "READ.md"}})},
        {"a picture's save", json_call("PUT", "/api/files/raw?path=pics%2Fa.png", "PNG")},
        {"an agent's new file",
         json_post("/api/tools/execute",
                   {{"tool_name", "create_file"},
                    {"args", {{"path", "notes/b.md"}, {"content", "b"}, {"create_dirs", true}}}})},
        {"an agent's new folders",
         json_post("/api/tools/execute", {{"tool_name", "create_dirs"}, {"args", {{"paths", {"deep/er"}}}}})},
    };
    for (const auto& [what, call] : writes) {
        auto answer = server.send(call);
        const auto reply = body_json(answer);
        const bool made = answer.status == 200 && reply.value("success", true) &&
                          !(reply.contains("data") && reply["data"].value("created", nlohmann::json::array()).empty());
        EXPECT_FALSE(made) << what << ": " << answer.body;
        EXPECT_FALSE(fs::exists(project)) << what << " made the old folder again";
        // The page and an agent are told why, so that neither tries elsewhere.
        EXPECT_NE(answer.body.find("was moved or removed"), std::string::npos) << what << ": " << answer.body;
        if (!what.starts_with("an agent")) {
            EXPECT_EQ(answer.status, 409) << what << ": " << answer.body;
        }
        std::error_code ec;
        fs::remove_all(project, ec);
    }
    // The folder at its new place is untouched, and opens there.
    EXPECT_EQ(quorvane::testing::read_file(moved / "README.md"), "# shop\n");
    auto reopened = server.send(json_post("/api/projects/open", {{"path", moved.string()}}));
    EXPECT_EQ(reopened.status, 200) << reopened.body;
}

// The same folder gone, read by the page: each read says why as the writes
// do, whether the file was read before (its handle kept for a moment) or
// not, and once the root's look is renewed, rather than "not found", which
// the editor takes for a file deleted on disk.
TEST_F(ProjectOpenE2e, ReadsOfTheOpenProjectGoneSayItMovedAway) {
    const fs::path project = make_project(projects.path() / "reads", 2);
    const fs::path moved = projects.path() / "reads moved";
    Server server(world);
    open_indexed(server, project);
    ASSERT_EQ(server.send(get("/api/file-content/README.md")).status, 200);
    fs::rename(project, moved);

    const std::vector<std::string> reads = {"/api/file-content/README.md", "/api/file-content/src%2Fmod_0000.ts",
                                            "/api/files/raw?path=src%2Fmod_0001.ts", "/api/file-content/no-such.txt"};
    // The first round may still be answered through the handle kept of a
    // file read just before; every read after the root is looked at again
    // (at most a second later) must say the folder went.
    ASSERT_TRUE(quorvane::testing::wait_until(
        [&] { return server.send(get("/api/file-content/README.md")).status == 409; }, std::chrono::seconds(30)));
    for (const auto& read : reads) {
        auto answer = server.send(get(read));
        EXPECT_EQ(answer.status, 409) << read << ": " << answer.body;
        EXPECT_NE(answer.body.find("was moved or removed"), std::string::npos) << read << ": " << answer.body;
    }
    EXPECT_FALSE(fs::exists(project));
}

// The open project's folder moved and a link put in its place, to its new
// place or to another folder: the page's writes are refused with a conflict
// that says so, and an agent's writes, which resolve paths their own way, go
// through the link no more than the page's do.
TEST_F(ProjectOpenE2e, NoWriteGoesThroughALinkPutInTheOpenProjectsPlace) {
    const fs::path project = make_project(projects.path() / "site", 2);
    const fs::path moved = projects.path() / "site moved";
    const fs::path other = make_project(projects.path() / "other", 1);
    Server server(world);
    open_indexed(server, project);
    fs::rename(project, moved);

    const std::vector<std::pair<std::string, Server::Call>> writes = {
        {"a save", json_call("PUT", "/api/file-content/README.md", R"({"content":"# changed\n"})")},
        {"an agent's new file",
         json_post("/api/tools/execute",
                   {{"tool_name", "create_file"},
                    {"args", {{"path", "notes/b.md"}, {"content", "b"}, {"create_dirs", true}}}})},
        {"an agent's edit",
         json_post("/api/tools/execute",
                   {{"tool_name", "edit_file"},
                    {"args",
                     {{"path", "README.md"},
                      {"edits", {{{"type", "replace"}, {"search", "# shop"}, {"replace", "# changed"}}}}}}})},
        {"an agent's new folders",
         json_post("/api/tools/execute", {{"tool_name", "create_dirs"}, {"args", {{"paths", {"deep/er"}}}}})},
        {"an agent's deletion",
         json_post("/api/tools/execute", {{"tool_name", "delete"}, {"args", {{"paths", {"README.md"}}}}})},
    };
    for (const fs::path& target : {moved, other}) {
        fs::create_directory_symlink(target, project);
        const std::string readme = quorvane::testing::read_file(target / "README.md");
        for (const auto& [what, call] : writes) {
            auto answer = server.send(call);
            EXPECT_NE(answer.body.find("was replaced by a link to " + target.string()), std::string::npos)
                << what << " through a link to " << target << ": " << answer.body;
            EXPECT_EQ(quorvane::testing::read_file(target / "README.md"), readme) << what << " wrote through the link";
            EXPECT_FALSE(fs::exists(target / "notes" / "b.md")) << what;
            EXPECT_FALSE(fs::exists(target / "deep")) << what;
        }
        fs::remove(project);
    }
}

}  // namespace
}  // namespace quorvane::server::e2e
