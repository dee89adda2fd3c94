// A server killed (SIGKILL) in the middle of a reindex: the index from before
// still opens and answers searches when the server starts again, and the next
// reindex completes. Killed while the rebuilt index takes the live one's
// place, the server starts again on the project with an index in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "event_watch.hpp"
#include "quorvane/net/client.hpp"
#include "quorvane/core/registry/project_paths.hpp"
#include "quorvane/core/search/search_index.hpp"
#include "quorvane/core/store/store.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

namespace fs = std::filesystem;

// A TypeScript project of `modules` files, each with one function; enough
// files that a build runs for a while after it has started.
fs::path make_project(const fs::path& folder, int modules) {
    for (int i = 0; i < modules; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "pkg_%02d/mod_%04d.ts", i / 100, i);
        fs::create_directories((folder / name).parent_path());
        std::ofstream(folder / name) << "// module " << i << " of the harbour ledger\nexport function fn_" << i
                                     << "(a: number): number {\n  return a + " << i << ";\n}\n";
    }
    return fs::canonical(folder);
}

// The project's index files as the server keeps them (HOME is the world's).
struct IndexFiles {
    fs::path database;
    fs::path fulltext;

    fs::path staging_database() const { return fs::path(database.string() + ".rebuild"); }
};

fs::path suffixed(const fs::path& path, const std::string& suffix) { return fs::path(path.string() + suffix); }

// The database (with its companions) and the full-text folder of `files`
// under the names with `from` appended, moved or copied to those with `to`.
void move_set(const IndexFiles& files, const std::string& from, const std::string& to, bool copy = false) {
    for (const fs::path& path :
         {files.database, suffixed(files.database, "-wal"), suffixed(files.database, "-shm"), files.fulltext}) {
        const fs::path source = suffixed(path, from);
        if (!fs::exists(source)) continue;
        if (copy) {
            fs::copy(source, suffixed(path, to), fs::copy_options::recursive);
        } else {
            fs::rename(source, suffixed(path, to));
        }
    }
}

IndexFiles index_files(const World& world, const fs::path& project) {
    quorvane::testing::ScopedEnv home("HOME", world.home().string());
    auto database = core::index_db_path(project);
    auto fulltext = core::search_index_dir(project);
    EXPECT_TRUE(database && fulltext);
    return {database ? *database : fs::path(), fulltext ? *fulltext : fs::path()};
}

// Hits of a full-text query in the index at `folder`, read as the tools read it.
std::size_t fulltext_hits(const World& world, const fs::path& folder, const std::string& query) {
    quorvane::testing::ScopedEnv home("HOME", world.home().string());
    auto index = core::SearchIndex::open(folder);
    EXPECT_TRUE(index) << (index ? "" : index.error().display());
    if (!index) return 0;
    auto hits = index->search(query, 50);
    EXPECT_TRUE(hits) << (hits ? "" : hits.error().display());
    return hits ? hits->size() : 0;
}

TEST(ReindexKill, AServerKilledInTheMiddleOfAReindexKeepsThePreviousIndexAndTheNextReindexCompletes) {
    World world;
    quorvane::testing::TempDir projects;
    constexpr int kModules = 2000;
    const fs::path project = make_project(projects.path() / "ledger", kModules);
    const IndexFiles files = index_files(world, project);

    {
        Server server(world);
        ASSERT_NO_FATAL_FAILURE(open_and_index(server, project));
        ASSERT_TRUE(fs::exists(files.database));

        // The reindex is under way once its walk has begun; the server dies then.
        EventWatch events(server);
        net::HttpClient client;
        net::ClientRequest request;
        request.method = "POST";
        request.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/api/reindex";
        request.headers.set("x-quorvane-token", server.door_token());
        // Its answer never comes: the connection breaks.
        std::thread reindex([&] { (void)client.send(request); });
        const bool started = events.wait_for("IndexScanStarted");
        server.kill_now();
        reindex.join();
        ASSERT_TRUE(started);
        ASSERT_TRUE(fs::exists(files.staging_database())) << "the server died before the rebuild began writing";
        const auto seen = events.types();
        EXPECT_EQ(std::count(seen.begin(), seen.end(), "IndexCompleted"), 0);
    }

    // The index from before opens and answers, in the server and in the full-text index.
    Server server(world);
    ASSERT_EQ(server.lines().back(), "Project: " + project.string());
    auto stats = body_json(server.send(Server::Call{.path = "/api/stats"}));
    EXPECT_EQ(stats["file_count"], kModules) << stats;
    auto found = body_json(server.send(Server::Call{.path = "/api/search?q=fn_1999"}));
    ASSERT_TRUE(found["symbols"].is_array()) << found;
    ASSERT_EQ(found["symbols"].size(), 1u) << found;
    EXPECT_EQ(found["symbols"][0]["file"], "pkg_19/mod_1999.ts");
    EXPECT_EQ(fulltext_hits(world, files.fulltext, "harbour ledger"), 50u);
    EXPECT_EQ(fulltext_hits(world, files.fulltext, "1234"), 1u);

    // The next reindex clears what the killed one left and completes.
    EventWatch events(server);
    auto reindexed = server.send(json_post("/api/reindex"));
    ASSERT_EQ(reindexed.status, 200) << reindexed.body;
    EXPECT_EQ(body_json(reindexed)["files_indexed"], kModules);
    EXPECT_TRUE(events.wait_for("IndexCompleted"));
    EXPECT_FALSE(fs::exists(files.staging_database()));
    EXPECT_EQ(body_json(server.send(Server::Call{.path = "/api/search?q=fn_1999"}))["symbols"].size(), 1u);
    EXPECT_EQ(fulltext_hits(world, files.fulltext, "1234"), 1u);
}

// The exchange renames the live set aside (".old"), then the rebuilt
// database and the rebuilt full-text folder into place, then removes the set
// aside. Killed between any two of those steps, the server starts again on
// its project with an index: the rebuilt one where it was complete, else the
// one from before, and nothing left under the other names.
TEST(ReindexKill, AServerKilledWhileTheRebuiltIndexTakesThePlaceOfTheOldOneStartsAgainWithAnIndex) {
    struct Case {
        const char* name;
        void (*kill_point)(const IndexFiles& files);
        int files;             // the index found after the start
        bool by_open = false;  // opened by the route while another project is the server's
    };
    const auto aside_before_rebuilt_in = [](const IndexFiles& f) {
        move_set(f, "", ".rebuild");
        move_set(f, ".before", ".old");
    };
    const Case cases[] = {
        {"the live set aside, the rebuilt one not yet in place", aside_before_rebuilt_in, 201},
        {"the same, the project opened later beside another one", aside_before_rebuilt_in, 201, true},
        {"the rebuilt database in place, its full-text folder not yet",
         [](const IndexFiles& f) {
             fs::rename(f.fulltext, suffixed(f.fulltext, ".rebuild"));
             move_set(f, ".before", ".old");
         },
         201},
        {"the live set aside, the rebuilt one gone",
         [](const IndexFiles& f) {
             move_set(f, "", ".gone");
             move_set(f, ".before", ".old");
         },
         200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World world;
        quorvane::testing::TempDir projects;
        const fs::path project = make_project(projects.path() / "ledger", 200);
        const IndexFiles files = index_files(world, project);
        {
            Server server(world);
            ASSERT_NO_FATAL_FAILURE(open_and_index(server, project));
        }
        move_set(files, "", ".before", true);  // the index the exchange moves aside
        std::ofstream(project / "pkg_00" / "mod_extra.ts") << "// the extra quay\nexport function fn_extra() {}\n";
        {
            Server server(world);
            ASSERT_EQ(server.lines().back(), "Project: " + project.string());
            auto reindexed = server.send(json_post("/api/reindex"));
            ASSERT_EQ(reindexed.status, 200) << reindexed.body;
            ASSERT_EQ(body_json(reindexed)["files_indexed"], 201);
        }
        const fs::path other = make_project(projects.path() / "other", 3);
        if (c.by_open) {
            Server server(world);
            ASSERT_NO_FATAL_FAILURE(open_and_index(server, other));
        }
        c.kill_point(files);

        Server server(world);
        if (c.by_open) {
            ASSERT_EQ(server.lines().back(), "Project: " + other.string());
            auto opened = server.send(json_post("/api/projects/open", {{"path", project.string()}}));
            ASSERT_EQ(opened.status, 200) << opened.body;
            EXPECT_EQ(body_json(opened)["project"]["indexed"], true) << "the index was made again";
        } else {
            ASSERT_EQ(server.lines().back(), "Project: " + project.string()) << "the project was not opened again";
        }
        auto stats = body_json(server.send(Server::Call{.path = "/api/stats"}));
        EXPECT_EQ(stats["file_count"], c.files) << stats;
        auto found = body_json(server.send(Server::Call{.path = "/api/search?q=fn_extra"}));
        ASSERT_TRUE(found["symbols"].is_array()) << found;
        EXPECT_EQ(found["symbols"].size(), c.files == 201 ? 1u : 0u) << found;
        EXPECT_EQ(fulltext_hits(world, files.fulltext, "quay"), c.files == 201 ? 1u : 0u);
        EXPECT_EQ(fulltext_hits(world, files.fulltext, "harbour ledger"), 50u);
        for (const char* left : {".old", ".rebuild"}) {
            EXPECT_FALSE(fs::exists(suffixed(files.database, left))) << left;
            EXPECT_FALSE(fs::exists(suffixed(files.fulltext, left))) << left;
        }
    }
}

}  // namespace
}  // namespace quorvane::server::e2e
