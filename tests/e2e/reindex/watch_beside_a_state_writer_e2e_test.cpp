// The watcher taking in a group of changed files while another writer holds
// the state files beside the index (another server of the same user saving a
// tab or a setting in global_state.db, this server's own state writes on a
// connection of their own). A group writes the index's rows alone: it waits
// for no writer of the state files, and none waits for it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>

#include <string>

#include <nlohmann/json.hpp>

#include "event_watch.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "state_file_holder.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::write_file;

constexpr int kFiles = 8;

std::string module_source(int i, const std::string& body) {
    return "int m" + std::to_string(i) + "(int a)\n{\n  return " + body + ";\n}\n";
}

std::string module_path(int i) { return "src/m" + std::to_string(i) + ".c"; }

enum class Change { Edit, Create, Remove };

struct GroupCase {
    const char* name;
    Change change;
    const char* event;  // the event each file of the group reports once written
};

constexpr GroupCase kCases[] = {
    {"changed files", Change::Edit, "WatchFileReindexed"},
    {"new files", Change::Create, "WatchFileReindexed"},
    {"removed files", Change::Remove, "StoreFileRemoved"},
};

TEST(WatchBesideAStateWriter, AGroupOfChangesGoesInWhileTheStateFilesAreHeld) {
    for (const GroupCase& c : kCases) {
        SCOPED_TRACE(c.name);
        World world;
        {
            quorvane::testing::TempDir projects;
            const fs::path project = projects.path() / "shelf";
            const int first = c.change == Change::Create ? kFiles : 0;
            for (int i = 0; i < kFiles; ++i) write_file(project / module_path(i), module_source(i, "a"));
            // The watcher's warnings go to the log, where a group that failed
            // says so.
            auto env = world.env();
            env["QUORVANE_LOG"] = "quorvane_core::watcher=warn";
            Server server(world.home(), env);
            open_and_index(server, fs::canonical(project));

            EventWatch events(server);
            auto user_state = hold_writes(user_state_db(world));
            auto global_state = hold_writes(world.data() / "USER" / "global_state.db");
            ASSERT_TRUE(user_state && global_state);
            std::set<std::string> expected;
            for (int i = first; i < first + kFiles; ++i) {
                expected.insert(module_path(i));
                if (c.change == Change::Remove) {
                    fs::remove(project / module_path(i));
                } else {
                    write_file(project / module_path(i), module_source(i, "a + 1"));
                }
            }
            // Every file of the group is written while the holder keeps both
            // files, in the group's own transaction (never the files one by
            // one after a group that failed).
            std::set<std::string> reported;
            EXPECT_TRUE(events.wait_for(c.event,
                                        [&](const nlohmann::json& payload) {
                                            const std::string path = payload.value("path", "");
                                            if (expected.contains(path)) reported.insert(path);
                                            return reported == expected;
                                        }))
                << reported.size() << " of " << kFiles << " files reported";
            user_state.reset();
            global_state.reset();
        }
        expect_not_logged(world, "went in one by one after a failed write");
    }
}

}  // namespace
}  // namespace quorvane::server::e2e
