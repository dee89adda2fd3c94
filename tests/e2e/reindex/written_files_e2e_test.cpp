// Files written or removed through the real quorvane_server's routes while
// the project's full-text index cannot be opened: the index still takes
// them at once (the name search and the answer's tree have them, or no
// longer have them), the server log says why their full-text entries wait,
// and those entries go in or out with the next full-text write once the
// index opens again, so the text search neither misses a file nor keeps one
// that is gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "event_watch.hpp"
#include "quorvane/core/registry/project_paths.hpp"
#include "quorvane/core/search/search_index.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "quorvane/testing/wait_until.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

namespace fs = std::filesystem;

bool tree_has(const nlohmann::json& node, const std::string& id) {
    if (node.is_array()) {
        for (const auto& child : node) {
            if (tree_has(child, id)) return true;
        }
        return false;
    }
    return node.is_object() &&
           (node.value("id", "") == id || (node.contains("children") && tree_has(node["children"], id)));
}

// The names the quick search lists for `q`: file paths and definition names.
std::vector<std::string> names_found(const Server& server, const std::string& q) {
    const auto lists = body_json(server.send(Server::Call{.path = "/api/search?q=" + q}));
    std::vector<std::string> out;
    for (const auto& file : lists.value("files", nlohmann::json::array())) out.push_back(file.value("path", ""));
    for (const auto& symbol : lists.value("symbols", nlohmann::json::array())) out.push_back(symbol.value("name", ""));
    return out;
}

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The files (project paths) the full-text index finds `query` in, read as the tools read it.
std::vector<std::string> fulltext_files(const World& world, const fs::path& project, const fs::path& folder,
                                        const std::string& query) {
    quorvane::testing::ScopedEnv home("HOME", world.home().string());
    auto index = core::SearchIndex::open(folder);
    EXPECT_TRUE(index) << (index ? "" : index.error().display());
    if (!index) return {};
    auto hits = index->search(query, 50);
    EXPECT_TRUE(hits) << (hits ? "" : hits.error().display());
    std::vector<std::string> out;
    for (const auto& hit : hits ? *hits : std::vector<core::SearchHit>()) {
        out.push_back(fs::path(hit.path).lexically_relative(project).generic_string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::size_t fulltext_hits(const World& world, const fs::path& folder, const std::string& query) {
    return fulltext_files(world, fs::path("/"), folder, query).size();
}

// The project's full-text index folder, taken away with a file put in its
// place (so it cannot be opened), and put back.
struct ShutIndex {
    fs::path folder;
    fs::path away() const { return fs::path(folder.string() + ".away"); }
    void shut() const {
        fs::rename(folder, away());
        std::ofstream(folder) << "not an index\n";
    }
    void open() const {
        fs::remove(folder);
        fs::rename(away(), folder);
    }
};

bool logged(const World& world, const std::string& line) {
    const fs::path server_log = world.data() / "logs" / "server.log";
    // Written out by the log's own thread.
    return quorvane::testing::wait_until([&] { return read_text(server_log).find(line) != std::string::npos; },
                                         std::chrono::seconds(60));
}

struct WriterCase {
    const char* what;
    // The call that writes the file (or the folder holding it).
    std::function<Server::Call()> call;
    // The file the index must hold afterwards, its definition, a word of its
    // text and how many files of the project hold that word then.
    const char* path;
    const char* definition;
    const char* word;
    std::size_t holding_word;
};

TEST(WrittenFilesE2e, AFileWrittenWhileTheFullTextIndexCannotBeOpenedIsIndexedAndItsTextFollows) {
    World world;
    quorvane::testing::TempDir projects;
    const fs::path project = fs::canonical(projects.path()) / "harbour";
    fs::create_directories(project / "src");
    fs::create_directories(project / "kit");
    std::ofstream(project / "src" / "app.ts") << "export function app() {}\n";
    std::ofstream(project / "kit" / "crane.ts") << "export function craneLift() {}\n// cranehook\n";
    // A name whose bytes are not UTF-8 (Latin-1 "café").
    std::ofstream(project / "src" / "caf\xE9.ts") << "export function cafe() {}\n";
    fs::path fulltext;
    {
        quorvane::testing::ScopedEnv home("HOME", world.home().string());
        fulltext = core::search_index_dir(project).value();
    }
    Server server(world);
    ASSERT_NO_FATAL_FAILURE(open_and_index(server, project));

    const std::vector<WriterCase> cases = {
        {"a save",
         [] {
             return json_call("PUT", "/api/file-content/src%2Fapp.ts",
                              nlohmann::json{{"content", "export function savedKeel() {}\n// keelword\n"}}.dump());
         },
         "src/app.ts", "savedKeel", "keelword", 1},
        {"a save of a file whose name is not UTF-8",
         [] {
             return json_call("PUT", "/api/file-content/src%2Fcaf%EF%BF%BDE9.ts",
                              nlohmann::json{{"content", "export function oddKeel() {}\n// oddword\n"}}.dump());
         },
         "src/caf\uFFFDE9.ts", "oddKeel", "oddword", 1},
        {"a raw write of a new file",
         [] {
             return Server::Call{.method = "PUT",
                                 .path = "/api/files/raw?path=src/rawdock.ts",
                                 .body = "export function rawDock() {}\n// dockword\n"};
         },
         "src/rawdock.ts", "rawDock", "dockword", 1},
        {"a new file",
         [] {
             return json_post("/api/files/create", {{"path", "src/fresh_mooring.ts"}, {"type", "file"}});
         },
         "src/fresh_mooring.ts", nullptr, nullptr, 0},
        {"a folder copied",
         [] {
             return json_post("/api/files/copy", {{"src", "kit"}, {"destDir", "src"}});
         },
         "src/kit/crane.ts", "craneLift", "cranehook", 2},
    };

    const ShutIndex index{fulltext};
    index.shut();

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto reply = server.send(c.call());
        ASSERT_EQ(reply.status, 200) << reply.body;
        const auto body = body_json(reply);
        // An answer with the index's tree (all but a save's) shows the file in it.
        if (c.call().path.find("/api/file-content/") != 0) {
            EXPECT_TRUE(tree_has(body.value("tree", nlohmann::json()), c.path)) << body;
        }
        // Asked as soon as the write is answered: the index took the file
        // with it, without waiting for the file watcher.
        const std::string name = c.definition ? c.definition : fs::path(c.path).stem().string();
        const auto found = names_found(server, name);
        EXPECT_NE(std::find(found.begin(), found.end(), c.definition ? c.definition : c.path), found.end())
            << name << " is not found by name: " << nlohmann::json(found);
    }
    // Said in the log, with the reason.
    EXPECT_TRUE(logged(world,
                       "The written file src/app.ts waits for its full-text entry: the search index cannot be "
                       "opened: "));
    EXPECT_TRUE(logged(world,
                       "The files arrived in src/kit wait for their full-text entries: the search index cannot "
                       "be opened: "));

    // The index opens again; the next file written brings in what waited.
    index.open();
    const auto next = server.send(json_call("PUT", "/api/file-content/src%2Ffresh_mooring.ts",
                                            nlohmann::json{{"content", "// tideword\n"}}.dump()));
    ASSERT_EQ(next.status, 200) << next.body;
    for (const auto& c : cases) {
        if (!c.word) continue;
        EXPECT_EQ(fulltext_hits(world, fulltext, c.word), c.holding_word) << c.what << ": " << c.word;
    }
    EXPECT_EQ(fulltext_hits(world, fulltext, "tideword"), 1u);
}

struct RemoverCase {
    const char* what;
    Server::Call call;
    // A word of the removed (or moved) file's text, and the files that hold it afterwards.
    const char* word;
    std::vector<std::string> holding_word;
};

TEST(WrittenFilesE2e, AFileRemovedWhileTheFullTextIndexCannotBeOpenedLeavesItOnceItOpens) {
    World world;
    quorvane::testing::TempDir projects;
    const fs::path project = fs::canonical(projects.path()) / "quay";
    fs::create_directories(project / "src");
    fs::create_directories(project / "old" / "deep");
    std::ofstream(project / "src" / "app.ts") << "export function app() {}\n";
    std::ofstream(project / "src" / "gone.ts") << "export function gone() {}\n// goneword\n";
    std::ofstream(project / "src" / "batch.ts") << "export function batch() {}\n// batchword\n";
    std::ofstream(project / "src" / "moved.ts") << "export function moved() {}\n// moveword\n";
    std::ofstream(project / "old" / "deep" / "stale.ts") << "export function stale() {}\n// staleword\n";
    std::ofstream(project / "old" / "stale2.ts") << "export function stale2() {}\n// staleword\n";
    ShutIndex index;
    {
        quorvane::testing::ScopedEnv home("HOME", world.home().string());
        index.folder = core::search_index_dir(project).value();
    }
    Server server(world);
    ASSERT_NO_FATAL_FAILURE(open_and_index(server, project));

    const std::vector<RemoverCase> cases = {
        {"a file deleted", json_post("/api/files/delete", {{"path", "src/gone.ts"}}), "goneword", {}},
        {"a folder deleted", json_post("/api/files/delete", {{"path", "old"}}), "staleword", {}},
        {"a batch", json_post("/api/files/delete-batch", {{"paths", {"src/batch.ts"}}}), "batchword", {}},
        {"a file renamed",
         json_post("/api/files/rename", {{"src", "src/moved.ts"}, {"name", "renamed.ts"}}),
         "moveword",
         {"src/renamed.ts"}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(fulltext_files(world, project, index.folder, c.word).size(), c.what == cases[1].what ? 2u : 1u)
            << c.what;
    }

    index.shut();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto reply = server.send(c.call);
        ASSERT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(body_json(reply).value("ok", false), true) << reply.body;
    }
    EXPECT_TRUE(logged(world,
                       "The removed src/gone.ts waits to leave the full-text index: the search index cannot be "
                       "opened: "));
    EXPECT_TRUE(logged(world,
                       "The removed old waits to leave the full-text index: the search index cannot be "
                       "opened: "));

    // The index opens again; the next file written takes out what was removed.
    index.open();
    const auto next = server.send(
        json_call("PUT", "/api/file-content/src%2Fapp.ts", nlohmann::json{{"content", "// tideword\n"}}.dump()));
    ASSERT_EQ(next.status, 200) << next.body;
    for (const auto& c : cases) {
        EXPECT_EQ(fulltext_files(world, project, index.folder, c.word), c.holding_word) << c.what << ": " << c.word;
    }
}

}  // namespace
}  // namespace quorvane::server::e2e
