// A rebuild of the index while another writer holds the state files beside
// it: the project's user_state.db and the user's global_state.db, which every
// connection to an index has attached. Another server of the same user holds
// the global one while it writes it, and this server's own state writes hold
// them on connections of their own. The rebuild has nothing to write there
// and answers, a plain reindex as a restore's, however long the holder keeps
// them.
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
using nlohmann::json;
using quorvane::testing::write_file;

struct RebuildCase {
    const char* name;
    bool restore;  // a checkpoint's restore, which rebuilds after it; else POST /api/reindex
};

constexpr RebuildCase kCases[] = {
    {"a reindex", false},
    {"a restore", true},
};

TEST(ReindexBesideAStateWriter, TheRebuildAnswersWhileTheStateFilesAreHeld) {
    for (const RebuildCase& c : kCases) {
        SCOPED_TRACE(c.name);
        World world;
        quorvane::testing::TempDir projects;
        const fs::path project = projects.path() / "shelf";
        for (int i = 0; i < 8; ++i) {
            write_file(project / "src" / ("m" + std::to_string(i) + ".c"),
                       "int m" + std::to_string(i) + "(int a)\n{\n  return a;\n}\n");
        }
        Server server(world);
        open_and_index(server, fs::canonical(project));
        std::string id;
        if (c.restore) {
            auto made = server.send(json_post("/api/checkpoints", json::object()));
            ASSERT_EQ(made.status, 200) << made.body;
            id = body_json(made)["checkpoint"]["id"];
            write_file(project / "src" / "later.c", "int later(void)\n{\n  return 1;\n}\n");
        }

        EventWatch events(server);
        auto user_state = hold_writes(user_state_db(world));
        auto global_state = hold_writes(world.data() / "USER" / "global_state.db");
        ASSERT_TRUE(user_state && global_state);
        auto answer = server.send(json_post(c.restore ? "/api/checkpoints/" + id + "/restore" : "/api/reindex"));
        user_state.reset();
        global_state.reset();

        EXPECT_EQ(answer.status, 200) << answer.body;
        if (c.restore) {
            EXPECT_EQ(body_json(answer)["restored_to"], id) << answer.body;
            EXPECT_FALSE(fs::exists(project / "src" / "later.c"));
        } else {
            EXPECT_EQ(body_json(answer).value("files_indexed", 0), 8) << answer.body;
        }
        EXPECT_TRUE(events.wait_for("IndexCompleted"));
    }
}

}  // namespace
}  // namespace quorvane::server::e2e
