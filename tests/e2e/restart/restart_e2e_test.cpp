// The real server started again after it was killed in the middle of a save
// or an index build: the next start removes what the server itself left
// behind (and nothing else) and finishes the index.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "event_watch.hpp"
#include "quorvane/core/registry/project_paths.hpp"
#include "quorvane/core/registry/project_registry.hpp"
#include "quorvane/core/store/store.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::write_file;
using namespace std::chrono_literals;

// Waits for a condition the server reaches on its own (polled, with a limit).
bool eventually(const std::function<bool()>& reached, std::chrono::seconds limit = 60s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (reached()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return reached();
}

std::uint64_t file_count(const Server& server) {
    auto stats = nlohmann::json::parse(server.send({.path = "/api/stats"}).body, nullptr, false);
    return stats.is_object() ? stats.value("file_count", std::uint64_t{0}) : 0;
}

class RestartE2e : public ::testing::Test {
protected:
    World world;
    fs::path root;

    void SetUp() override {
        root = fs::canonical(world.home()) / "proj";
        write_file(root / "src" / "a.rs", "fn a() {}\n");
        write_file(root / "src" / "b.rs", "fn b() {}\n");
    }

    // A first server opens the project, builds its index and is killed.
    void index_with_a_server_then_kill_it() {
        Server first(world);
        open_and_index(first, root);
    }

    fs::path index_db() const {
        quorvane::testing::ScopedEnv env("HOME", world.home().string());
        return *core::index_db_path(root);
    }

    // Files a save killed midway leaves (the server's own temporary form)
    // and user files that only look alike; the first must go, the others stay.
    std::vector<fs::path> plant_temporary_files() const {
        const std::vector<fs::path> own = {root / "src" / "a.rs.tmp.0123456789ab", root / "main.rs.tmp.abcdefabcdef",
                                           root / "Exports" / ".Final.mp4.rendering",
                                           root / "video" / "media" / ".clip.mp4.0123456789abcdef.importing",
                                           root / "docs" / ".notes.md.writing"};
        for (const auto& file : own) write_file(file, "half a save");
        for (const char* name : {"notes.tmp.0123456789abc", "data.tmp.0123456789AB", "keep.tmp.0123456789ab.txt",
                                 "short.tmp.12", ".tmp.0123456789ab", "video/media/.take.webm.recording",
                                 "video/media/.clip.mp4.0123.importing", "..writing"}) {
            write_file(root / name, "the user's");
        }
        write_file(root / "node_modules" / "x.js.tmp.0123456789ab", "not looked at");
        // Made before this start, as a killed process's files are.
        for (const auto& file : own) fs::last_write_time(file, fs::file_time_type::clock::now() - 1h);
        return own;
    }

    void expect_user_files_kept() const {
        for (const char* name :
             {"notes.tmp.0123456789abc", "data.tmp.0123456789AB", "keep.tmp.0123456789ab.txt", "short.tmp.12",
              ".tmp.0123456789ab", "node_modules/x.js.tmp.0123456789ab", "video/media/.take.webm.recording",
              "video/media/.clip.mp4.0123.importing", "..writing"}) {
            EXPECT_TRUE(fs::exists(root / name)) << name;
        }
    }
};

TEST_F(RestartE2e, AReindexKilledMidwayLeavesNothingAfterTheNextStart) {
    ASSERT_NO_FATAL_FAILURE(index_with_a_server_then_kill_it());
    const fs::path db = index_db();
    write_file(fs::path(db.string() + ".rebuild"), "a staging database");
    write_file(fs::path(db.string() + ".rebuild-wal"), "its log");
    const fs::path staging_search = db.parent_path() / "fulltext.rebuild";
    write_file(staging_search / "segment", "a staging full-text index");
    const auto own = plant_temporary_files();

    Server again(world);
    EXPECT_FALSE(fs::exists(db.string() + ".rebuild"));
    EXPECT_FALSE(fs::exists(db.string() + ".rebuild-wal"));
    EXPECT_FALSE(fs::exists(staging_search));
    EXPECT_TRUE(eventually(
        [&] { return std::none_of(own.begin(), own.end(), [](const fs::path& f) { return fs::exists(f); }); }));
    expect_user_files_kept();
    EXPECT_EQ(file_count(again), 2u);
    EXPECT_EQ(again.send({.path = "/api/file-content/src%2Fa.rs"}).status, 200);
}

TEST_F(RestartE2e, AFirstIndexBuildKilledMidwayIsFinishedOnTheNextStart) {
    {
        // What the open route leaves when the server is killed while its
        // first build runs: the project registered and active but not
        // indexed, an empty index, and the build's staging files.
        quorvane::testing::ScopedEnv env("HOME", world.home().string());
        auto opened = core::Store::open_for_project(root);
        ASSERT_TRUE(opened) << opened.error().display();
        const auto registry = core::project_registry_path();
        ASSERT_TRUE(registry);
        ASSERT_TRUE(core::add_project(*registry, root, std::nullopt));
        ASSERT_TRUE(core::registry_set_active(*registry, root.string()));
    }
    const fs::path db = index_db();
    write_file(fs::path(db.string() + ".rebuild"), "a staging database");
    plant_temporary_files();

    Server server(world);
    // Both sources, and the user's files that only look like temporary ones.
    EXPECT_TRUE(eventually([&] { return file_count(server) == 6; })) << file_count(server);
    auto found = nlohmann::json::parse(server.send({.path = "/api/search?q=.rs"}).body);
    std::vector<std::string> paths;
    for (const auto& file : found["files"]) paths.push_back(file["path"]);
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{"src/a.rs", "src/b.rs"}));
    auto listed = nlohmann::json::parse(server.send({.path = "/api/projects"}).body);
    ASSERT_EQ(listed.size(), 1u) << listed;
    EXPECT_TRUE(eventually(
        [&] { return nlohmann::json::parse(server.send({.path = "/api/projects"}).body)[0].value("indexed", false); }));
    expect_user_files_kept();
}

// Files that changed while no server ran are taken up at the next start
// whatever their modification times say: an archive unpacked, `cp -p` or
// `rsync -a` give a file the time it had elsewhere, often older than the
// newest file the index holds.
TEST_F(RestartE2e, FilesChangedWhileNoServerRanAreTakenUpWhateverTheirTimes) {
    ASSERT_NO_FATAL_FAILURE(index_with_a_server_then_kill_it());
    const auto long_ago = fs::file_time_type::clock::now() - 24h * 400;
    // A new file with an old time, and an indexed one rewritten with an
    // older time than the index holds for it.
    write_file(root / "src" / "unpacked.rs", "fn from_the_archive() {}\n");
    fs::last_write_time(root / "src" / "unpacked.rs", long_ago);
    write_file(root / "src" / "a.rs", "fn a_as_restored() {}\n");
    fs::last_write_time(root / "src" / "a.rs", long_ago);
    // A newer edit, as the catch-up always took.
    write_file(root / "src" / "b.rs", "fn b_edited() {}\n");

    Server again(world);
    const auto has_symbol = [&](const std::string& name) {
        return again.send({.path = "/api/graph/symbol/" + name}).status == 200;
    };
    EXPECT_TRUE(eventually([&] { return has_symbol("b_edited"); }));
    EXPECT_TRUE(eventually([&] { return has_symbol("from_the_archive"); }));
    EXPECT_TRUE(eventually([&] { return has_symbol("a_as_restored"); }));
    EXPECT_EQ(again.send({.path = "/api/graph/symbol/a"}).status, 404);
    EXPECT_EQ(file_count(again), 3u);
}

}  // namespace
}  // namespace quorvane::server::e2e
