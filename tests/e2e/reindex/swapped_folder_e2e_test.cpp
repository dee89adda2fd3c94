// A project whose folder keeps trading places with a link to a folder outside
// it (rename with RENAME_EXCHANGE, over and over) while the real
// quorvane_server rebuilds its index: no file from outside ever enters it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "event_watch.hpp"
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
    {
        EventWatch events(server);
        auto opened = server.send(json_post("/api/projects/open", {{"path", fs::canonical(project).string()}}));
        ASSERT_EQ(opened.status, 200) << opened.body;
        ASSERT_TRUE(events.wait_for("IndexCompleted"));
    }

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
        const int files = stats.value("file_count", -1);
        EXPECT_GE(files, 0) << stats;
        if (files > kInside + 1) ++outside_seen;
        const auto found =
            nlohmann::json::parse(server.send(Server::Call{.path = "/api/search?q=outside_fn"}).body, nullptr, false);
        if (found.contains("symbols") && !found["symbols"].empty()) ++outside_seen;
    }
    swapping = false;
    swapper.join();
    ASSERT_GT(swaps.load(), kRounds) << "the folder hardly moved";
    EXPECT_EQ(outside_seen, 0) << "rounds of " << kRounds << " in which the index held files from outside";
}

}  // namespace
}  // namespace quorvane::server::e2e
