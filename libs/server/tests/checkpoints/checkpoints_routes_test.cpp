// The checkpoint routes through the whole route stack: the project root from
// the store, request reading, replies and refusals, and a restore that meets a
// running rebuild (the test holds the rebuild flag, so the meeting is certain).
// (Restores that rebuild the index run against the real server in the
// end-to-end tests.)
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "quorvane/server/app/assemble_state.hpp"
#include "quorvane/server/guards/local_token.hpp"
#include "quorvane/server/app/route_table.hpp"
#include "quorvane/server/common/with_store.hpp"
#include "quorvane/server/projects/rebuild.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "server_test_support.hpp"

namespace quorvane::server {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Each test gets its own project folder, in-memory store and HOME, and talks to the router
// directly, without a socket.
class CheckpointRoutes : public ::testing::Test {
protected:
    void SetUp() override {
        set_local_token(LocalToken{testing::kTestToken, false});
        // canonical needs an existing path, so it is applied to the temporary folder and not to
        // proj, which is created only on the next line. It also resolves links, so the root has
        // one spelling throughout.
        root = fs::canonical(dir.path()) / "proj";
        fs::create_directories(root / "src");
        std::ofstream(root / "src/a.ts") << "export const a = 1;\n";
        auto store = core::Store::open_in_memory();
        ASSERT_TRUE(store);
        // The store is moved into the state here; later access goes through state->with_store.
        state = make_app_state(AppStateParts{std::move(*store), root, std::nullopt, std::make_shared<core::EventBus>(),
                                             std::make_shared<const fs::path>(dir.path() / "projects.json")});
        router = build_router(*state);
    }

    // Kept out of SetUp so that a test can also meet a store that has no project_root.
    void record_root() {
        ASSERT_TRUE(state->with_store([&](core::Store& s) { return s.set_metadata("project_root", root.string()); }));
    }

    net::Response send(const std::string& method, const std::string& target, std::string body = {},
                       std::string content_type = "application/json") {
        net::Request request = testing::page_request(method, target, std::move(body), content_type);
        return router.dispatch(request);
    }

    // A wrong status is recorded but does not stop the test. Parsing runs with exceptions off, so
    // a body that is no JSON gives a discarded value and the comparisons that follow fail instead
    // of the test throwing.
    json send_json(const std::string& method, const std::string& target, std::string body = {}) {
        auto response = send(method, target, std::move(body));
        EXPECT_EQ(response.status, 200) << target << " " << response.body;
        return json::parse(response.body, nullptr, false);
    }

    // The order of the members matters: home and root are derived from dir, and the router is
    // built from the state. Destruction runs in reverse, so the router goes before the state and
    // the folder goes last.
    quorvane::testing::TempDir dir;
    // Checkpoint repositories are created below HOME, so this keeps them out of the real one and
    // lets tests check whether any was made.
    quorvane::testing::ScopedEnv home{"HOME", (dir.path() / "home").string()};
    fs::path root;
    std::unique_ptr<AppState> state;
    net::Router router;
};

TEST_F(CheckpointRoutes, AStoreWithoutARecordedRootAnswersNotFoundEverywhere) {
    // The id is well formed on purpose: a malformed one is answered with 400, which would hide the
    // 404 for the missing root.
    const std::string id(40, 'a');
    const std::pair<std::string, std::string> routes[] = {{"GET", "/api/checkpoints"},
                                                          {"POST", "/api/checkpoints"},
                                                          {"GET", "/api/checkpoints/" + id + "/diff"},
                                                          {"POST", "/api/checkpoints/" + id + "/restore"}};
    for (const auto& [method, target] : routes) {
        auto response = send(method, target, method == "POST" ? "{}" : "");
        EXPECT_EQ(response.status, 404) << target;
        EXPECT_EQ(json::parse(response.body, nullptr, false)["error"],
                  "project_root not set \xe2\x80\x94 re-index this project")
            << target;
    }
    EXPECT_FALSE(fs::exists(dir.path() / "home" / ".quorvane" / "WORKSPACE")) << "no checkpoint work ran";
}

TEST_F(CheckpointRoutes, CreateFillsLabelAndKindAndAnUnchangedTreeAnswersTheSameCheckpoint) {
    record_root();
    auto first = send_json("POST", "/api/checkpoints", "{}");
    EXPECT_EQ(first["unchanged"], false);
    const json& made = first["checkpoint"];
    EXPECT_EQ(made["label"], "checkpoint");
    EXPECT_EQ(made["kind"], "manual");
    // src/a.ts is the only file in the project, and a first checkpoint counts every file it
    // stores.
    EXPECT_EQ(made["files_changed"], 1);
    EXPECT_FALSE(made.contains("conversation_id") || made.contains("turn_id") || made.contains("restored_from"));
    // The five members are id, label, kind, created_at and files_changed.
    EXPECT_EQ(made.size(), 5u);

    auto again = send_json("POST", "/api/checkpoints", R"({"label":"","kind":"","other":1})");
    EXPECT_EQ(again["unchanged"], true);
    // The whole earlier summary comes back, id and time included, so no second commit was made.
    EXPECT_EQ(again["checkpoint"], made);

    // A new file changes the tree; without it the next request would be answered with the existing
    // checkpoint and its tags would be lost.
    std::ofstream(root / "src/b.ts") << "export const b = 2;\n";
    auto tagged =
        send_json("POST", "/api/checkpoints", R"({"label":" ","kind":"agent","conversation_id":"c1","turn_id":null})");
    // A label of one space is kept as given; it is not replaced by the default.
    EXPECT_EQ(tagged["checkpoint"]["label"], " ");
    EXPECT_EQ(tagged["checkpoint"]["kind"], "agent");
    EXPECT_EQ(tagged["checkpoint"]["conversation_id"], "c1");
    // A null id in the request counts as not given, so the reply has no such key.
    EXPECT_FALSE(tagged["checkpoint"].contains("turn_id"));

    auto response = send("GET", "/api/checkpoints");
    // Checked on the raw text because json::parse sorts the keys of an object, after which the
    // written order can no longer be seen.
    EXPECT_EQ(response.body.substr(0, 7), "[{\"id\":") << "members in record order";
    auto listed = json::parse(response.body);
    ASSERT_EQ(listed.size(), 2u);
    // The newest checkpoint comes first.
    EXPECT_EQ(listed[0], tagged["checkpoint"]);
    EXPECT_EQ(listed[1], made);
    EXPECT_EQ(send_json("GET", "/api/checkpoints?limit=1").size(), 1u);
    // A limit of zero is valid and gives an empty list; an unknown query parameter is ignored.
    EXPECT_EQ(send_json("GET", "/api/checkpoints?limit=0&other=x"), json::array());
}

TEST_F(CheckpointRoutes, UnreadableRequestsAreRefusedBeforeAnyCheckpointWork) {
    record_root();
    struct Case {
        std::string method, target, body, content_type;
        int status;
    };
    // 415 stands for the wrong content type, 400 for a body that is no JSON or a query that cannot
    // be read, and 422 for JSON that does not fit the record. Arrays are split between the two:
    // [5] gives 422, five strings give 400. A repeated label or limit is refused, not settled by
    // taking one of them.
    const Case cases[] = {
        {"POST", "/api/checkpoints", "{}", "text/plain", 415},
        {"POST", "/api/checkpoints", "{", "application/json", 400},
        {"POST", "/api/checkpoints", R"({"label":5})", "application/json", 422},
        {"POST", "/api/checkpoints", R"({"kind":null})", "application/json", 422},
        {"POST", "/api/checkpoints", R"({"turn_id":[1]})", "application/json", 422},
        {"POST", "/api/checkpoints", R"({"label":"a","label":"b"})", "application/json", 422},
        {"POST", "/api/checkpoints", "[5]", "application/json", 422},
        {"POST", "/api/checkpoints", R"(["a","b","c","d","e"])", "application/json", 400},
        {"POST", "/api/checkpoints", "5", "application/json", 422},
        {"GET", "/api/checkpoints?limit=abc", "", "", 400},
        {"GET", "/api/checkpoints?limit=-1", "", "", 400},
        {"GET", "/api/checkpoints?limit=1&limit=2", "", "", 400},
    };
    for (const auto& c : cases) {
        auto response = send(c.method, c.target, c.body, c.content_type);
        EXPECT_EQ(response.status, c.status) << c.target << " " << c.body << " " << response.body;
    }
    // The root is recorded here, so a request that got past the reading would have created this
    // folder.
    EXPECT_FALSE(fs::exists(dir.path() / "home" / ".quorvane" / "WORKSPACE")) << "no repository was made";
}

TEST_F(CheckpointRoutes, IdsThatAreNoCheckpointIdAreBadRequestsAndUnknownOnesNotFound) {
    record_root();
    const std::string unknown = "0123456789abcdef0123456789abcdef01234567";
    for (std::string route : {"diff", "restore"}) {
        const std::string method = route == "diff" ? "GET" : "POST";
        // The percent-encoded entry decodes to ":/checkpoint"; the encoding keeps its slash from
        // splitting the path into another segment. The last entry has forty digits and fails only
        // on its capitals.
        for (std::string bad :
             {"HEAD", "abc", "HEAD~1", "%3A%2Fcheckpoint", "-x", "0123456789ABCDEF0123456789abcdef01234567"}) {
            auto response = send(method, "/api/checkpoints/" + bad + "/" + route, "", "");
            EXPECT_EQ(response.status, 400) << bad;
            auto body = json::parse(response.body, nullptr, false);
            EXPECT_EQ(body["code"], "BAD_REQUEST");
            EXPECT_TRUE(body["error"].get<std::string>().starts_with("Checkpoint error: ")) << response.body;
            EXPECT_TRUE(body["error"].get<std::string>().ends_with(" is not a checkpoint id")) << response.body;
        }
        // A well-formed id passes the check of its form and fails only at the lookup, hence 404
        // and not 400.
        auto missing = send(method, "/api/checkpoints/" + unknown + "/" + route, "", "");
        EXPECT_EQ(missing.status, 404) << route;
        auto body = json::parse(missing.body, nullptr, false);
        EXPECT_EQ(body["code"], "NOT_FOUND");
        EXPECT_EQ(body["error"], "Checkpoint error: no checkpoint has the id " + unknown) << missing.body;
    }
}

TEST_F(CheckpointRoutes, ARestoreThatMeetsARunningRebuildRestoresTheFilesAndAnswersTheConflict) {
    record_root();
    const std::string id = send_json("POST", "/api/checkpoints", "{}")["checkpoint"]["id"];
    // Written after the checkpoint, so a restore has to delete it; its absence later proves that
    // the files were really restored.
    std::ofstream(root / "new.txt") << "later\n";

    // The flag is set only after the checkpoint exists and stays set during the restore, so the
    // rebuild that follows the file work finds it taken.
    state->reindex_running->store(true);  // another rebuild runs
    auto restored = send("POST", "/api/checkpoints/" + id + "/restore", "", "");
    // The 409 concerns the index only. The files are already restored by then, so a caller must
    // not read it as a sign that nothing happened.
    EXPECT_EQ(restored.status, 409) << restored.body;
    EXPECT_EQ(json::parse(restored.body, nullptr, false),
              (json{{"code", "CONFLICT"}, {"error", std::string(kReindexRunning)}}));
    // The refused request must not clear a flag it did not set, or a further rebuild could start
    // beside the running one.
    EXPECT_TRUE(state->reindex_running->load()) << "the running rebuild keeps its flag";
    EXPECT_FALSE(fs::exists(root / "new.txt")) << "the project stays restored";
    EXPECT_TRUE(fs::exists(root / "src/a.ts"));

    auto listed = send_json("GET", "/api/checkpoints");
    // Newest first: the restore, the snapshot taken before it, and the original checkpoint. Both
    // commits stay although the reply was a conflict.
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0]["kind"], "restore");
    EXPECT_EQ(listed[0]["restored_from"], id);
    EXPECT_EQ(listed[1]["kind"], "pre-restore");
    EXPECT_EQ(listed[2]["id"], id);
}

}  // namespace
}  // namespace quorvane::server
