// The watcher moves to a project when it is opened and starts again after a
// rebuild; a file written in between, before the new watches are set, is
// taken in all the same, as one written a minute later is.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "event_watch.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::write_file;

std::string module(const std::string& name) {
    return "export function " + name + "(a: number): number {\n  return a;\n}\n";
}

bool reported(EventWatch& events, const std::string& path) {
    return events.wait_for(
        "WatchFileReindexed", [&](const nlohmann::json& payload) { return payload.value("path", "") == path; },
        std::chrono::seconds(30));
}

// A file the index holds as it is is not taken in again (it comes in the
// same batch as the new one when it is).
int times_reported(EventWatch& events, const std::string& path) {
    int times = 0;
    for (const auto& payload : events.payloads("WatchFileReindexed")) times += payload.value("path", "") == path;
    return times;
}

TEST(FollowedRoot, AFileWrittenAsTheWatcherMovesOrRestartsIsIndexed) {
    World world;
    quorvane::testing::TempDir projects;
    Server server(world);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("project " + std::to_string(round));
        const fs::path project = projects.path() / ("shelf_" + std::to_string(round));
        write_file(project / "first.ts", module("first_" + std::to_string(round)));
        {
            // Written the moment the project is indexed: the watcher is still
            // on the project before (or on none), or just setting its watches.
            EventWatch events(server);
            open_and_index(server, fs::canonical(project));
            write_file(project / "opened.ts", module("opened_" + std::to_string(round)));
            EXPECT_TRUE(reported(events, "opened.ts"));
            EXPECT_EQ(times_reported(events, "first.ts"), 0);
        }
        {
            // The same right after a rebuild, which the watcher starts again after.
            EventWatch events(server);
            auto rebuilt = server.send(json_post("/api/reindex"));
            ASSERT_EQ(rebuilt.status, 200) << rebuilt.body;
            write_file(project / "rebuilt.ts", module("rebuilt_" + std::to_string(round)));
            EXPECT_TRUE(reported(events, "rebuilt.ts"));
            EXPECT_EQ(times_reported(events, "first.ts"), 0);
            EXPECT_EQ(times_reported(events, "opened.ts"), 0);
        }
        const auto found = nlohmann::json::parse(
            server.send(Server::Call{.path = "/api/search?q=rebuilt_" + std::to_string(round)}).body, nullptr, false);
        EXPECT_NE(found.dump().find("rebuilt.ts"), std::string::npos) << found;
    }
}

// A project that never stops changing (a build or a log writing all the
// time, here a generated module) must not keep the watcher once another
// project is opened.
TEST(FollowedRoot, AProjectThatKeepsChangingLetsTheWatcherMoveOn) {
    World world;
    quorvane::testing::TempDir projects;
    Server server(world);
    const fs::path busy = projects.path() / "busy";
    const fs::path next = projects.path() / "next";
    write_file(busy / "main.ts", module("busy_main"));
    write_file(next / "main.ts", module("next_main"));
    open_and_index(server, fs::canonical(busy));
    {
        // The watcher is on the busy project.
        EventWatch busy_events(server);
        write_file(busy / "settled.ts", module("busy_settled"));
        ASSERT_TRUE(reported(busy_events, "settled.ts"));
    }
    // Rewritten faster than it settles: its changes never stop coming.
    std::jthread writer([&](std::stop_token stop) {
        for (int i = 0; !stop.stop_requested(); ++i) {
            write_file(busy / "generated.ts", module("generated_" + std::to_string(i)));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    {
        // Its other files are taken in all the same.
        EventWatch busy_events(server);
        write_file(busy / "beside.ts", module("busy_beside"));
        ASSERT_TRUE(reported(busy_events, "beside.ts"));
    }
    EventWatch events(server);
    open_and_index(server, fs::canonical(next));
    write_file(next / "later.ts", module("next_later"));
    EXPECT_TRUE(reported(events, "later.ts"));
}

}  // namespace
}  // namespace quorvane::server::e2e
