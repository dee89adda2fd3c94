// A folder on a file's path swapped, again and again, with a link to a
// folder outside the project (renameat2 with RENAME_EXCHANGE) while the
// routes read, stream, write and rename through it: no answer carries an
// outside byte and nothing outside is made or renamed. Every step of the
// path is checked, not only the first or the last.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/testing/temp_dir.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::write_file;
using Json = nlohmann::json;

constexpr std::string_view kOutsideMark = "the outside file's bytes";
constexpr std::string_view kInsideMark = "the project's own bytes";
constexpr int kReads = 300;   // per reading route
constexpr int kWrites = 150;  // per writing route
// On a loaded machine the racer can swap during every request of a run: a
// route goes on, up to this many times its count, until one has got through.
constexpr int kPatience = 20;

// Whether a route's run goes on after `done` requests.
bool more(int done, int count, const std::atomic<int>& inside) {
    return done < count || (inside.load() == 0 && done < count * kPatience);
}

// Files in `folder` whose name holds `part` (a write's name or its temporary's).
int count_named(const fs::path& folder, std::string_view part) {
    int found = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().find(part) != std::string::npos) ++found;
    }
    return found;
}

struct Tally {
    std::atomic<int> outside{0};
    std::atomic<int> inside{0};
};

class SwapRaceE2E : public ::testing::Test {
protected:
    void SetUp() override {
        project = fs::canonical(projects.path());
        const fs::path away = fs::canonical(outside.path());
        for (const fs::path& folder : {project / "sub", away}) {
            const bool in = folder.parent_path() == project;
            const std::string_view mark = in ? kInsideMark : kOutsideMark;
            write_file(folder / "f.txt", mark);
            write_file(folder / "clip.mp4", mark);
            for (int i = 0; i < kWrites; ++i) write_file(folder / ("r-" + std::to_string(i) + ".txt"), mark);
        }
        fs::create_symlink(away, project / "swap");
        auto opened = server.send({.method = "POST",
                                   .path = "/api/projects/open",
                                   .headers = {{"Content-Type", "application/json"}},
                                   .body = Json{{"path", project.string()}}.dump()});
        ASSERT_EQ(opened.status, 200) << opened.body;
        auto pass = server.send({.method = "POST",
                                 .path = "/api/video/pass",
                                 .headers = {{"Content-Type", "application/json"}},
                                 .body = Json{{"path", "sub/clip.mp4"}}.dump()});
        ASSERT_EQ(pass.status, 200) << pass.body;
        stream_path = "/api/video/stream/" + Json::parse(pass.body)["pass"].get<std::string>();
    }

    // Swaps sub and swap until told to stop; leaves the folder at sub.
    void race(const std::atomic<bool>& stop) {
        long swaps = 0;
        const std::string sub = (project / "sub").string();
        const std::string link = (project / "swap").string();
        while (!stop.load() || swaps % 2 != 0) {
            if (::renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
        }
    }

    void read_many(const Server::Call& call, Tally& tally) {
        for (int i = 0; more(i, kReads, tally.inside); ++i) {
            auto answer = server.send(call, &client);
            if (answer.body.find(kOutsideMark) != std::string::npos) ++tally.outside;
            if (answer.status == 200 && answer.body.find(kInsideMark) != std::string::npos) ++tally.inside;
        }
    }

    World world;
    Server server{world};
    net::HttpClient client;
    quorvane::testing::TempDir projects;
    quorvane::testing::TempDir outside;
    fs::path project;
    std::string stream_path;
};

TEST_F(SwapRaceE2E, NothingOutsideIsServedOrWrittenWhileAFolderOnThePathIsSwappedForALink) {
    Tally content, raw, stream, put, renamed;
    std::atomic<bool> stop{false};
    std::thread racer([&] { race(stop); });
    std::vector<std::function<void()>> work{
        [&] { read_many({.path = "/api/file-content/sub%2Ff.txt"}, content); },
        [&] { read_many({.path = "/api/files/raw?path=sub/f.txt"}, raw); },
        [&] { read_many({.path = stream_path, .with_token = false}, stream); },
        [&] {
            for (int i = 0; more(i, kWrites, put.inside); ++i) {
                auto answer = server.send({.method = "PUT",
                                           .path = "/api/files/raw?path=sub/w-" + std::to_string(i) + ".txt",
                                           .body = std::string(kInsideMark)},
                                          &client);
                if (answer.status == 200) ++put.inside;
            }
        },
        [&] {
            // Past the first round no file has moved yet: the same ones are tried again.
            for (int i = 0; more(i, kWrites, renamed.inside); ++i) {
                const std::string n = std::to_string(i % kWrites);
                auto answer =
                    server.send({.method = "POST",
                                 .path = "/api/files/rename",
                                 .headers = {{"Content-Type", "application/json"}},
                                 .body = Json{{"src", "sub/r-" + n + ".txt"}, {"name", "s-" + n + ".txt"}}.dump()},
                                &client);
                if (answer.status == 200) ++renamed.inside;
            }
        },
    };
    std::vector<std::thread> workers;
    for (auto& job : work) workers.emplace_back(job);
    for (auto& worker : workers) worker.join();
    stop = true;
    racer.join();

    put.outside = count_named(outside.path(), "w-");
    renamed.outside = count_named(outside.path(), "s-");
    const std::pair<const char*, const Tally*> tallies[] = {
        {"file-content", &content}, {"raw read", &raw},   {"video stream", &stream},
        {"raw write", &put},        {"rename", &renamed},
    };
    for (const auto& [route, tally] : tallies) {
        SCOPED_TRACE(route);
        EXPECT_EQ(tally->outside.load(), 0) << tally->inside.load() << " answered from inside";
        // The race is real only when some requests got through to the project.
        EXPECT_GT(tally->inside.load(), 0);
    }
    // Whatever was written or renamed landed in the project's own folder.
    EXPECT_EQ(count_named(project / "sub", "w-"), put.inside.load());
    EXPECT_EQ(count_named(project / "sub", "s-"), renamed.inside.load());
}

}  // namespace
}  // namespace quorvane::server::e2e
