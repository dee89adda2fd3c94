// The file operation routes through the route stack on a real project store:
// what reaches the disk, the index and the event bus.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "quorvane/server/app/assemble_state.hpp"
#include "quorvane/server/guards/local_token.hpp"
#include "quorvane/server/app/route_table.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "server_test_support.hpp"

namespace quorvane::server {
namespace {

namespace fs = std::filesystem;

class FileOpRoutes : public ::testing::Test {
protected:
    // `home` comes before `home_env`, whose initialiser reads its path. Likewise `router` follows
    // `state`, from which it is built, so it is destroyed first.
    quorvane::testing::TempDir home;
    quorvane::testing::ScopedEnv home_env{"HOME", home.path().string()};
    fs::path root;
    std::unique_ptr<AppState> state;
    net::Router router;
    core::EventReceiver events;

    void SetUp() override {
        set_local_token(LocalToken{testing::kTestToken, false});
        home.write("proj/keep.txt", "keep");
        auto opened = core::Store::open_for_project(home.path() / "proj");
        ASSERT_TRUE(opened) << opened.error().display();
        // Taken from the opened store and not from the path passed in, so that the tests compare
        // against the root in the form the store uses.
        root = opened->root;
        state = make_app_state(AppStateParts{std::move(opened->store), root, std::nullopt,
                                             std::make_shared<core::EventBus>(),
                                             std::make_shared<const fs::path>(home.path() / "projects.json")});
        router = build_router(*state);
        // Subscribed at the end of the setup, so `published()` reports what a test's own requests
        // cause.
        events = state->events->subscribe();
    }

    // Runs the request through the router in this process, with no connection involved. By the
    // time it returns, the tests can look at the disk and at the queued events.
    net::Response post(const std::string& target, const nlohmann::json& body) {
        net::Request request = testing::page_request("POST", target, body.dump(), testing::kJsonType);
        return router.dispatch(request);
    }

    // Empties the queue without blocking and stops at the first result that isn't an event. Each
    // call therefore returns just what was published since the one before.
    std::vector<std::string> published() {
        std::vector<std::string> out;
        for (auto r = events.try_recv(); r.is_event(); r = events.try_recv()) out.push_back(r.event->to_json_text());
        return out;
    }
};

TEST_F(FileOpRoutes, CreatingAFolderRegistersAndAnnouncesIt) {
    // The doubled slash makes the path as sent differ from the normalised one, and neither folder
    // exists yet, so the request has to create "docs" as well.
    auto created = post("/api/files/create", {{"path", "docs//guides"}, {"type", "directory"}});
    ASSERT_EQ(created.status, 200) << created.body;
    EXPECT_TRUE(fs::is_directory(root / "docs" / "guides"));
    const auto reply = nlohmann::json::parse(created.body);
    EXPECT_EQ(reply["kind"], "directory");
    EXPECT_EQ(reply["path"], "docs//guides");
    // The rows use the normalised path; the event names the path as sent.
    const auto tree = reply["tree"][0]["children"];
    ASSERT_EQ(tree.size(), 1u) << reply["tree"];
    EXPECT_EQ(tree[0]["id"], "docs");
    EXPECT_EQ(tree[0]["children"][0]["id"], "docs/guides");
    const auto sent = published();
    // One event for the request, although two folders were made.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find(R"("path":"docs//guides")"), std::string::npos) << sent[0];
    EXPECT_NE(sent[0].find("StoreDirectoryCreated"), std::string::npos) << sent[0];
}

TEST_F(FileOpRoutes, AnyOtherTypeMakesAnEmptyFileThatIsIndexed) {
    // "folder" is not the word "directory", so it falls under the other types: the result is a
    // regular file named "folder", and the reply repeats the type as it was sent. The missing
    // parent "notes" is created on the way.
    auto created = post("/api/files/create", {{"path", "notes/folder"}, {"type", "folder"}});
    ASSERT_EQ(created.status, 200) << created.body;
    EXPECT_TRUE(fs::is_regular_file(root / "notes" / "folder"));
    EXPECT_EQ(fs::file_size(root / "notes" / "folder"), 0u);
    EXPECT_EQ(nlohmann::json::parse(created.body)["kind"], "folder");

    auto refused = post("/api/files/create", {{"path", "keep.txt"}, {"type", "file"}});
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(refused.body, R"({"code":"CONFLICT","error":"Already exists: keep.txt"})");
    // The conflict must leave the existing file as it was, not empty it.
    EXPECT_EQ(quorvane::testing::read_file(root / "keep.txt"), "keep");

    // The path climbs out of the project, so it is refused with 400 and nothing may appear beside
    // the project folder.
    auto outside = post("/api/files/create", {{"path", "../x"}, {"type", "file"}});
    EXPECT_EQ(outside.status, 400);
    EXPECT_FALSE(fs::exists(root.parent_path() / "x"));
    // A body without `type` is refused with 422; no default type is assumed.
    EXPECT_EQ(post("/api/files/create", {{"path", "x"}}).status, 422);
}

}  // namespace
}  // namespace quorvane::server
