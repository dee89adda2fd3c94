// A folder removed or renamed through the files API while another writer
// holds the state files beside the index (another server of the same user
// saving a tab in global_state.db, this server's own state writes on a
// connection of their own). The folder's files leave (and arrive) in one
// write of the index's rows, which waits for no writer of the state files.
#include <gtest/gtest.h>

#include <filesystem>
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

struct FolderCase {
    const char* name;
    const char* route;
    const char* body;
};

constexpr FolderCase kCases[] = {
    {"a removal", "/api/files/delete", R"({"path":"src"})"},
    {"a rename", "/api/files/rename", R"({"src":"src","name":"lib"})"},
};

TEST(FolderOpsBesideAStateWriter, TheFolderFilesGoInOneWriteWhileTheStateFilesAreHeld) {
    for (const FolderCase& c : kCases) {
        SCOPED_TRACE(c.name);
        World world;
        {
            quorvane::testing::TempDir projects;
            const fs::path project = projects.path() / "shelf";
            for (int i = 0; i < 8; ++i) {
                write_file(project / "src" / ("m" + std::to_string(i) + ".c"),
                           "int m" + std::to_string(i) + "(int a)\n{\n  return a;\n}\n");
            }
            // The index writers' warnings go to the log, where a write of the
            // folder's files that failed says so.
            auto env = world.env();
            env["QUORVANE_LOG"] = "quorvane_core::indexer::storage=warn";
            Server server(world.home(), env);
            open_and_index(server, fs::canonical(project));

            auto user_state = hold_writes(user_state_db(world));
            auto global_state = hold_writes(world.data() / "USER" / "global_state.db");
            ASSERT_TRUE(user_state && global_state);
            auto answer = server.send(json_call("POST", c.route, c.body));
            user_state.reset();
            global_state.reset();
            EXPECT_EQ(answer.status, 200) << answer.body;
        }
        expect_not_logged(world, "go in one by one after a failed write");
    }
}

}  // namespace
}  // namespace quorvane::server::e2e
