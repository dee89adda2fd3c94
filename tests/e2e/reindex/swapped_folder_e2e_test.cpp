// A project whose folder keeps trading places with a link to a folder outside
// it (rename with RENAME_EXCHANGE, over and over) while the real
// quorvane_server rebuilds its index: no file from outside ever enters it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "event_watch.hpp"
#include "quorvane/testing/wait_until.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

namespace fs = std::filesystem;

void write_module(const fs::path& file, const std::string& function) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "export function " << function << "(a: number): number {\n  return a;\n}\n";
}

TEST(ReindexSwappedFolder, AFolderSwappedForALinkOutsideNeverBringsOutsideFilesIntoTheIndex) {
    World world;
    quorvane::testing::TempDir projects;
    quorvane::testing::TempDir elsewhere;
    constexpr int kInside = 5;
    constexpr int kOutside = 40;
    const fs::path project = projects.path() / "ledger";
    write_module(project / "top.ts", "inside_top");
    for (int i = 0; i < kInside; ++i) {
        write_module(project / "inner" / ("own_" + std::to_string(i) + ".ts"), "inside_" + std::to_string(i));
    }
    for (int i = 0; i < kOutside; ++i) {
        write_module(elsewhere / ("far_" + std::to_string(i) + ".ts"), "outside_fn_" + std::to_string(i));
    }
    fs::create_directory_symlink(elsewhere.path(), project / "door");

    Server server(world);
    ASSERT_NO_FATAL_FAILURE(open_and_index(server, fs::canonical(project)));

    // "inner" and "door" trade places for as long as the rebuilds run: a walk
    // that lists "inner" as a folder may find the link under that name when
    // it opens it.
    std::atomic<bool> swapping{true};
    std::atomic<long> swaps{0};
    const std::string inner = (project / "inner").string();
    const std::string door = (project / "door").string();
    std::thread swapper([&] {
        while (swapping.load()) {
            if (::renameat2(AT_FDCWD, inner.c_str(), AT_FDCWD, door.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
        }
    });
    constexpr int kRounds = 40;
    int outside_seen = 0;
    for (int round = 0; round < kRounds; ++round) {
        auto reindexed = server.send(json_post("/api/reindex"));
        EXPECT_EQ(reindexed.status, 200) << reindexed.body;
        const auto stats = nlohmann::json::parse(server.send(Server::Call{.path = "/api/stats"}).body, nullptr, false);
        EXPECT_GE(stats.value("file_count", -1), 0) << stats;
        // (A walk may meet the real folder under both names as they trade places, and list its
        // files twice: they are the project's own. What must never come in is the outside ones.)
        const auto found =
            nlohmann::json::parse(server.send(Server::Call{.path = "/api/search?q=outside_fn"}).body, nullptr, false);
        if (found.contains("symbols") && !found["symbols"].empty()) ++outside_seen;
        const auto named =
            nlohmann::json::parse(server.send(Server::Call{.path = "/api/search?q=far_"}).body, nullptr, false);
        if (named.contains("files") && !named["files"].empty()) ++outside_seen;
    }
    swapping = false;
    swapper.join();
    ASSERT_GT(swaps.load(), kRounds) << "the folder hardly moved";
    EXPECT_EQ(outside_seen, 0) << "rounds of " << kRounds << " in which the index held files from outside";
}

// What the index holds of the outside folder, by every reader of it: names
// and signatures in the quick search, content in the code search.
int outside_entries(const Server& server) {
    int seen = 0;
    const auto found =
        nlohmann::json::parse(server.send(Server::Call{.path = "/api/search?q=outside_fn"}).body, nullptr, false);
    for (const char* list : {"symbols", "files"}) {
        if (found.contains(list) && found[list].is_array()) seen += static_cast<int>(found[list].size());
    }
    const auto searched = server.send(
        json_post("/api/tools/execute", {{"tool_name", "code_search"}, {"args", {{"query", "outside_marker"}}}}));
    const auto answer = nlohmann::json::parse(searched.body, nullptr, false);
    const std::string text = answer.dump();
    if (text.find("outside_marker") != std::string::npos && text.find("own_") != std::string::npos) ++seen;
    return seen;
}

// Files of the same names inside and outside: a reader that opens
// "inner/own_3.ts" by its path while "inner" is the link reads the outside
// file's bytes under the inside name. Rebuilds, saves through the file route
// (the save's reindex) and writes the watcher takes in, while "inner" and a
// link to the outside folder trade places thousands of times.
TEST(ReindexSwappedFolder, NoOutsideByteEntersTheIndexByARebuildASaveOrTheWatcher) {
    World world;
    quorvane::testing::TempDir projects;
    quorvane::testing::TempDir elsewhere;
    constexpr int kFiles = 12;
    const fs::path project = fs::canonical(projects.path()) / "ledger";
    write_module(project / "top.ts", "inside_top");
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "own_" + std::to_string(i) + ".ts";
        write_module(project / "inner" / name, "inside_" + std::to_string(i));
        std::ofstream(elsewhere / name) << "// outside_marker\nexport function outside_fn_" << i
                                        << "(a: number): number {\n  return a;\n}\n";
    }
    fs::create_directory_symlink(elsewhere.path(), project / "door");
    const std::string inner = (project / "inner").string();
    const std::string door = (project / "door").string();
    // The real folder, wherever its name is: the test's own writes go there.
    const quorvane::base::Fd real(::open(inner.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(real);

    int outside_seen = 0;
    long swaps = 0;
    {
        Server server(world);
        open_and_index(server, project);
        ASSERT_EQ(outside_entries(server), 0);

        std::atomic<bool> swapping{true};
        std::atomic<long> swapped{0};
        std::thread swapper([&] {
            while (swapping.load()) {
                if (::renameat2(AT_FDCWD, inner.c_str(), AT_FDCWD, door.c_str(), RENAME_EXCHANGE) == 0) ++swapped;
            }
        });
        constexpr int kRounds = 30;
        for (int round = 0; round < kRounds; ++round) {
            auto reindexed = server.send(json_post("/api/reindex"));
            EXPECT_EQ(reindexed.status, 200) << reindexed.body;
            for (int i = 0; i < kFiles; i += 3) {
                const std::string body = nlohmann::json{
                    {"content",
                     "export function saved_" + std::to_string(round) + "_" + std::to_string(i) +
                         "() {}\n"}}.dump();
                // Refused while "inner" is the link; the save's reindex reads what was written.
                (void)server.send(Server::Call{.method = "PUT",
                                               .path = "/api/file-content/inner%2Fown_" + std::to_string(i) + ".ts",
                                               .headers = {{"Content-Type", "application/json"}},
                                               .body = body});
                const quorvane::base::Fd out(::openat(real.get(), ("own_" + std::to_string(i + 1) + ".ts").c_str(),
                                                      O_WRONLY | O_TRUNC | O_CLOEXEC));
                ASSERT_TRUE(out);
                const std::string text = "export function written_" + std::to_string(round) + "() {}\n";
                ASSERT_EQ(::write(out.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
            }
            if (outside_entries(server) > 0) ++outside_seen;
        }
        swapping = false;
        swapper.join();
        swaps = swapped.load();
        struct stat st {};
        if (::lstat(inner.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            ASSERT_EQ(::renameat2(AT_FDCWD, inner.c_str(), AT_FDCWD, door.c_str(), RENAME_EXCHANGE), 0);
        }
        // Whatever the watcher still had to take in is in once a last write is.
        EventWatch events(server);
        write_module(project / "last.ts", "inside_last");
        EXPECT_TRUE(events.wait_for("WatchFileReindexed", [](const nlohmann::json& payload) {
            return payload.dump().find("last.ts") != std::string::npos;
        }));
        if (outside_entries(server) > 0) ++outside_seen;
    }
    EXPECT_GT(swaps, 2000) << "the folder hardly moved";
    EXPECT_EQ(outside_seen, 0) << "rounds in which the index held outside files' names or bytes";

    // What the index kept is what a restarted server answers from.
    Server again(world);
    auto reopened = again.send(json_post("/api/projects/open", {{"path", project.string()}}));
    ASSERT_EQ(reopened.status, 200) << reopened.body;
    ASSERT_TRUE(quorvane::testing::wait_until(
        [&] {
            return again.send(Server::Call{.path = "/api/search?q=inside_last"}).body.find("last.ts") !=
                   std::string::npos;
        },
        std::chrono::seconds(60)));
    EXPECT_EQ(outside_entries(again), 0);
}

}  // namespace
}  // namespace quorvane::server::e2e
