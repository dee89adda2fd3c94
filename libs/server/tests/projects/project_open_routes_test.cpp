// Opening projects through the route stack: labels, the indexed flag that the
// index contradicts, the plugin option with its description, the switch of
// store, active project and watched root.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "quorvane/core/registry/project_registry.hpp"
#include "quorvane/core/store/store_lock.hpp"
#include "quorvane/server/app/assemble_state.hpp"
#include "quorvane/server/guards/local_token.hpp"
#include "quorvane/server/app/route_table.hpp"
#include "quorvane/server/common/workspace_dirs.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "server_test_support.hpp"

namespace quorvane::server {
namespace {

namespace fs = std::filesystem;

// Runs opens against a real folder tree, with the index in memory and the registry in a temporary
// file. An open may leave indexing running in the background, so tests call settle before they
// open another project or read what the indexing leaves behind.
class OpenRoute : public ::testing::Test {
protected:
    void SetUp() override {
        set_local_token(LocalToken{testing::kTestToken, false});
        auto store = core::Store::open_in_memory();
        ASSERT_TRUE(store);
        // Gives the store a known root, so a test can tell whether an open really switched it.
        ASSERT_TRUE(store->set_metadata("project_root", "/placeholder"));
        state = make_app_state(AppStateParts{std::move(*store), "/placeholder", std::nullopt,
                                             std::make_shared<core::EventBus>(),
                                             std::make_shared<const fs::path>(registry)});
        router = build_router(*state);
    }
    void TearDown() override { settle(); }

    // Background indexing started by an open ends before the test's HOME goes
    // (and before the process does: a thread still logging then crashes it).
    void settle() {
        // The state is checked first because TearDown also runs when SetUp failed before creating
        // it. A running reindex and unfinished background rebuilds both count as busy.
        const auto busy = [&] {
            return state && (state->reindex_running->load() || state->background_rebuilds->load() > 0);
        };
        // Waits at most 3000 times 10 ms, about 30 seconds, and then returns without reporting a
        // failure.
        for (int i = 0; i < 3000 && busy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    // Makes a project with exactly one source file. The path is made canonical because tests
    // compare it as text with the server's answers, and a link in the temporary path would make
    // them differ. Calling it twice for one name just rewrites the file.
    fs::path folder(const std::string& name) {
        const fs::path path = fs::canonical(home.path()) / name;
        fs::create_directories(path / "src");
        std::ofstream(path / "src" / "a.ts") << "export const a = 1;\n";
        return path;
    }

    net::Response post(const std::string& target, const nlohmann::json& body) {
        net::Request request = testing::page_request("POST", target, body.dump(), testing::kJsonType);
        return router.dispatch(request);
    }

    std::string served_root() {
        // The lock is held until the return, after the root was copied into a string, so callers
        // never keep the store locked.
        auto guard = core::lock_store(*state->store);
        auto root = guard->project_root();
        return root ? root->string() : "";
    }

    // Declared first because HOME and the registry path are made from it, and so removed last,
    // after the router and the state are gone.
    quorvane::testing::TempDir home;
    quorvane::testing::ScopedEnv home_env{"HOME", home.path().string()};
    fs::path registry = home.path() / "projects.json";
    std::unique_ptr<AppState> state;
    net::Router router;
};

// A new folder takes the trimmed label, or its own name when the label is blank or missing. The
// fourth case opens folder one again as Other: it stays Shop, and the registry ends with three
// entries for four opens.
TEST_F(OpenRoute, LabelsAreTrimmedForNewFoldersAndKeptForRegisteredOnes) {
    struct Case {
        std::string folder;
        std::optional<std::string> label;
        std::string registered;
    };
    for (const auto& c : std::vector<Case>{{"one", std::string("  Shop  "), "Shop"},
                                           {"two", std::string(" \t "), "two"},
                                           {"three", std::nullopt, "three"},
                                           {"one", std::string("Other"), "Shop"}}) {
        const fs::path path = folder(c.folder);
        nlohmann::json body{{"path", path.string()}};
        if (c.label) body["label"] = *c.label;
        auto reply = post("/api/projects/open", body);
        ASSERT_EQ(reply.status, 200) << reply.body;
        auto json = nlohmann::json::parse(reply.body);
        EXPECT_EQ(json["project"]["label"], c.registered) << c.folder;
        EXPECT_EQ(json["project"]["path"], path.string());
        // The tree is named after the folder and not after the label, so folder one shows as one
        // even when its project is called Shop.
        EXPECT_EQ(json["tree"]["name"], c.folder);
        EXPECT_EQ(state->active_project()->path, path.string());
        EXPECT_EQ(state->active_project_root(), path);
        EXPECT_EQ(served_root(), path.string());
        // Lets the indexing of this project end before the next open switches the store to another
        // root.
        settle();
    }
    auto entries = core::list_projects(registry);
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->size(), 3u);
}

// The registry says indexed while the store holds no files for the project. The open has to trust
// the store: it answers false and starts indexing.
TEST_F(OpenRoute, AnIndexedMarkThatTheIndexContradictsIsCorrectedAndIndexingStarts) {
    const fs::path path = folder("shop");
    ASSERT_TRUE(core::add_project(registry, path, std::nullopt));
    ASSERT_TRUE(core::mark_project_indexed(registry, path.string()));
    // Subscribed before the request, so the completion cannot slip by unseen.
    auto receiver = state->events->subscribe();

    auto reply = post("/api/projects/open", {{"path", path.string()}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(nlohmann::json::parse(reply.body)["project"]["indexed"], false);

    bool completed = false;
    while (!completed) {
        auto got = receiver.recv_for(std::chrono::seconds(30));
        // Each wait lasts up to 30 seconds, and a wait that brings no event ends the test here
        // instead of looping forever.
        ASSERT_TRUE(got.is_event());
        completed = got.event->type_name() == "IndexCompleted";
    }
    // The completion event alone does not show that the background work has ended, so the flags
    // are awaited before the registry is read.
    settle();
    EXPECT_TRUE((*core::list_projects(registry))[0].indexed);

    // Indexed and holding files: reopening starts nothing.
    auto again = post("/api/projects/open", {{"path", path.string()}});
    ASSERT_EQ(again.status, 200);
    EXPECT_EQ(nlohmann::json::parse(again.body)["project"]["indexed"], true);
    EXPECT_FALSE(state->reindex_running->load());
    auto guard = core::lock_store(*state->store);
    EXPECT_EQ(guard->counts().value_or(core::IndexCounts{}).file_count, 1);
}

// The description counts only together with the plugin flag. Without the flag the folder gets
// neither a manifest nor an instructions folder.
TEST_F(OpenRoute, ThePluginOptionMarksScaffoldsAndStoresTheDescriptionOnlyWhenSet) {
    const fs::path plain = folder("plain");
    auto reply = post("/api/projects/open", {{"path", plain.string()}, {"plugin_brief", "ignored"}});
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(nlohmann::json::parse(reply.body)["project"]["plugin"], false);
    EXPECT_FALSE(fs::exists(plain / "plugin.json"));
    EXPECT_FALSE(fs::exists(workspace_data_dir(plain).value() / "instructions"));
    settle();

    const fs::path made = folder("made");
    reply = post("/api/projects/open",
                 {{"path", made.string()}, {"label", "Made"}, {"plugin", true}, {"plugin_brief", " Waves. "}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(nlohmann::json::parse(reply.body)["project"]["plugin"], true);
    // The id is the slug of the label Made.
    EXPECT_EQ(nlohmann::json::parse(quorvane::testing::read_file(made / "plugin.json"))["id"], "made");
    const fs::path brief = workspace_data_dir(made).value() / "instructions" / "quorvane-plugin.md";
    EXPECT_TRUE(quorvane::testing::read_file(brief).ends_with("\n\nWaves.\n"));
    EXPECT_TRUE(fs::exists(workspace_data_dir(made).value() / "settings.json"));
}

// The walk has to fail before the switch: the active project stays empty and the store keeps its
// placeholder root. The registry entry, however, is already there and marked active.
TEST_F(OpenRoute, AFolderThatCannotBeWalkedLeavesTheServerOnItsProject) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
    const fs::path locked = folder("locked");
    // With the execute bit alone the folder can be entered but not listed, so its path still
    // resolves and it is the walk that fails.
    fs::permissions(locked, fs::perms::owner_exec, fs::perm_options::replace);
    auto reply = post("/api/projects/open", {{"path", locked.string()}});
    // Restored before the checks, so that the temporary folder can be removed whatever they find.
    fs::permissions(locked, fs::perms::owner_all, fs::perm_options::replace);
    EXPECT_EQ(reply.status, 500);
    EXPECT_TRUE(nlohmann::json::parse(reply.body)["error"].get<std::string>().starts_with(
        "The project folder could not be read, so it was not opened: "));
    EXPECT_FALSE(state->active_project());
    EXPECT_EQ(served_root(), "/placeholder");
    EXPECT_TRUE((*core::list_projects(registry))[0].active);
}

}  // namespace
}  // namespace quorvane::server
