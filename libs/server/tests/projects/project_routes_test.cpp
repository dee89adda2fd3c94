// The project list, active project and close routes through the route stack.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "quorvane/core/registry/project_registry.hpp"
#include "quorvane/server/app/assemble_state.hpp"
#include "quorvane/server/guards/local_token.hpp"
#include "quorvane/server/projects/project_entries.hpp"
#include "quorvane/server/app/route_table.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "server_test_support.hpp"

namespace quorvane::server {
namespace {

namespace fs = std::filesystem;

// Only the path, the last-opened time and the active flag differ between tests. In the reply
// checked below, the lone `true` after the time shows up as `indexed`, and the final `nullopt` as
// `git_remote: null`.
core::ProjectEntry entry(std::string path, std::string last_opened, bool active) {
    return core::ProjectEntry{path,  "L",   active,      "2024-01-01T00:00:00+00:00", last_opened, true, false,
                              false, false, std::nullopt};
}

// Each test writes the registry file first, then calls `start` with the project the server is to
// hold in memory, then sends requests. The two sources are set separately so that a test can make
// them disagree.
class ProjectRoutes : public ::testing::Test {
protected:
    quorvane::testing::TempDir home;
    fs::path registry = home.path() / "projects.json";

    void start(std::optional<ActiveProject> active) {
        set_local_token(LocalToken{testing::kTestToken, false});
        auto store = core::Store::open_in_memory();
        ASSERT_TRUE(store);
        state =
            make_app_state(AppStateParts{std::move(*store), "/p", std::move(active), std::make_shared<core::EventBus>(),
                                         std::make_shared<const fs::path>(registry)});
        router = build_router(*state);
    }

    net::Response send(const std::string& method, const std::string& target) {
        net::Request request = testing::page_request(method, target);
        return router.dispatch(request);
    }

    // Declared before the router built from it, so it is destroyed after the router.
    std::unique_ptr<AppState> state;
    net::Router router;
};

TEST_F(ProjectRoutes, TheListMarksTheServersProjectWhateverTheFileSays) {
    // The file marks /a active; the server works on /b.
    ASSERT_TRUE(core::save_project_registry(
        registry, {entry("/a", "2024-03-01T00:00:00+00:00", true), entry("/b", "2024-02-01T00:00:00+00:00", false),
                   entry("/c", "2024-03-01T00:00:00+00:00", false)}));
    start(to_active_project(entry("/b", "2024-02-01T00:00:00+00:00", true)));
    auto listed = nlohmann::json::parse(send("GET", "/api/projects").body);
    ASSERT_EQ(listed.size(), 3u);
    // Newest last-opened comes first: /a and /c tie on 2024-03-01, and /b from 2024-02-01 is last
    // although it is the active one.
    const std::pair<std::string, bool> expected[] = {{"/a", false}, {"/c", false}, {"/b", true}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(listed[i]["path"], expected[i].first);
        EXPECT_EQ(listed[i]["active"], expected[i].second);
    }
    auto active = send("GET", "/api/projects/active");
    // The body is compared as one string, so this also pins the alphabetical key order and the
    // lack of spaces.
    EXPECT_EQ(
        active.body,
        R"({"active":true,"added_at":"2024-01-01T00:00:00+00:00","git_remote":null,"house":false,"indexed":true,)"
        R"("label":"L","last_opened_at":"2024-02-01T00:00:00+00:00","path":"/b","plugin":false,"versioned":false})");
}

TEST_F(ProjectRoutes, CloseClearsBothHomesOfActive) {
    ASSERT_TRUE(core::save_project_registry(registry, {entry("/a", "t", true)}));
    start(to_active_project(entry("/a", "t", true)));
    auto closed = send("POST", "/api/projects/close");
    EXPECT_EQ(closed.status, 200);
    EXPECT_EQ(closed.body, R"({"ok":true})");
    // This route answers from the server's memory, as the first test shows with /b, so the
    // registry file needs its own check on the next line.
    EXPECT_EQ(send("GET", "/api/projects/active").body, "null");
    EXPECT_FALSE((*core::load_project_registry(registry))[0].active);
}

TEST_F(ProjectRoutes, AnUnreadableRegistryThatCannotBeSetAsideFailsTheList) {
    home.write("projects.json", "{broken");
    // Turns the set-aside name into a folder with a file in it. A plain file cannot be renamed
    // over a folder, so the damaged registry has to stay where it is.
    home.write("projects.json.damaged/in-the-way", "");
    start(std::nullopt);
    auto listed = send("GET", "/api/projects");
    EXPECT_EQ(listed.status, 500);
    EXPECT_TRUE(nlohmann::json::parse(listed.body)["error"].get<std::string>().starts_with("Serialization error: "))
        << listed.body;
    // The failed request must leave the damaged text as it was, not replace it with an empty list.
    EXPECT_EQ(quorvane::testing::read_file(registry), "{broken");
}

}  // namespace
}  // namespace quorvane::server
