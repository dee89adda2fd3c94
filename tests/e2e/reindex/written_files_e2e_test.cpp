// Files written through the real quorvane_server's routes while the
// project's full-text index cannot be opened: the index still takes them at
// once (the name search and the answer's tree have them), the server log
// says why their full-text entries wait, and those entries go in with the
// next full-text write once the index opens again, so nothing is lost.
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

std::size_t fulltext_hits(const World& world, const fs::path& folder, const std::string& query) {
    quorvane::testing::ScopedEnv home("HOME", world.home().string());
    auto index = core::SearchIndex::open(folder);
    EXPECT_TRUE(index) << (index ? "" : index.error().display());
    if (!index) return 0;
    auto hits = index->search(query, 50);
    EXPECT_TRUE(hits) << (hits ? "" : hits.error().display());
    return hits ? hits->size() : 0;
}

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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
        {"a raw write of a new file",
         [] {
             return Server::Call{.method = "PUT",
                                 .path = "/api/files/raw?path=src/rawdock.ts",
                                 .body = "export function rawDock() {}\n// dockword\n"};
         },
         "src/rawdock.ts", "rawDock", "dockword", 1},
        {"a new file",
         [] { return json_post("/api/files/create", {{"path", "src/fresh_mooring.ts"}, {"type", "file"}}); },
         "src/fresh_mooring.ts", nullptr, nullptr, 0},
        {"a folder copied",
         [] { return json_post("/api/files/copy", {{"src", "kit"}, {"destDir", "src"}}); }, "src/kit/crane.ts",
         "craneLift", "cranehook", 2},
    };

    // The folder the index lives in is taken away and a file put in its place.
    const fs::path away = fs::path(fulltext.string() + ".away");
    fs::rename(fulltext, away);
    std::ofstream(fulltext) << "not an index\n";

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
    // Said in the log (written out by the log's own thread), with the reason.
    const fs::path server_log = world.data() / "logs" / "server.log";
    for (const std::string line :
         {"The written file src/app.ts waits for its full-text entry: the search index cannot be opened: ",
          "The files arrived in src/kit wait for their full-text entries: the search index cannot be opened: "}) {
        EXPECT_TRUE(quorvane::testing::wait_until(
            [&] { return read_text(server_log).find(line) != std::string::npos; }, std::chrono::seconds(60)))
            << line;
    }

    // The index opens again; the next file written brings in what waited.
    fs::remove(fulltext);
    fs::rename(away, fulltext);
    const auto next = server.send(json_call("PUT", "/api/file-content/src%2Ffresh_mooring.ts",
                                            nlohmann::json{{"content", "// tideword\n"}}.dump()));
    ASSERT_EQ(next.status, 200) << next.body;
    for (const auto& c : cases) {
        if (!c.word) continue;
        EXPECT_EQ(fulltext_hits(world, fulltext, c.word), c.holding_word) << c.what << ": " << c.word;
    }
    EXPECT_EQ(fulltext_hits(world, fulltext, "tideword"), 1u);
}

}  // namespace
}  // namespace quorvane::server::e2e
