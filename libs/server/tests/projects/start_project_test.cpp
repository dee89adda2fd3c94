/*
 * Checks how the server chooses the project to work on at start-up, and how a start-up error is
 * printed. `open_active_project` is given either an explicit folder or none, in which case it
 * falls back to the registry's active project. Registry calls go to an in-memory fake that records
 * them in order, while folders and index databases are real files under a temporary HOME. Success
 * with an empty result means that the server starts without a project; an error is expected only
 * for an explicit folder that has no index.
 */
#include <gtest/gtest.h>

#include "quorvane/core/registry/project_paths.hpp"
#include "quorvane/server/app/server_main.hpp"
#include "quorvane/server/projects/start_project.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "server_test_support.hpp"

namespace quorvane::server {
namespace {

// Sets the path alone and leaves the other fields at their defaults, which is enough for resuming.
ActiveProject project_at(const std::string& path) {
    ActiveProject p;
    p.path = path;
    return p;
}

// A registry in memory that records what start-up asked of it.
struct FakeRegistry {
    // Returned as the remembered project on each start. The recorded calls do not change it, so a
    // test sets it directly.
    std::optional<ActiveProject> active;
    std::vector<std::string> calls;

    // Starts from the default services and replaces the four calls whose use is checked. The
    // replacements capture `this`, so the fake must outlive the returned services.
    ProjectRegistryServices services() {
        auto s = default_project_registry();
        s.active_project = [this](const std::filesystem::path&) -> Result<std::optional<ActiveProject>> {
            return active;
        };
        s.add_project = [this](const std::filesystem::path&,
                               const std::filesystem::path& folder) -> Result<ActiveProject> {
            calls.push_back("add " + folder.string());
            // The entry comes back empty on purpose. The later "set" call still carries the right
            // path, so that path cannot have been taken from this result.
            return ActiveProject{};
        };
        s.set_active = [this](const std::filesystem::path&, const std::string& p) -> Status {
            calls.push_back("set " + p);
            return ok();
        };
        s.clear_active = [this](const std::filesystem::path&) -> Status {
            calls.push_back("clear");
            return ok();
        };
        return s;
    }
};

class StartProjectTest : public ::testing::Test {
protected:
    quorvane::testing::TempDir home;
    // HOME is redirected before any test body runs. The placeholder store is opened without
    // arguments and is expected under this folder.
    quorvane::testing::ScopedEnv env{"HOME", home.path().string()};
    FakeRegistry registry;
    std::filesystem::path registry_file = home.path() / ".quorvane" / "projects.json";

    // A project folder with an index database, as the indexer leaves it.
    std::filesystem::path indexed_project(const std::string& name) {
        auto root = home.path() / name;
        std::filesystem::create_directories(root);
        // The database path is derived from the resolved folder, the same form the tests expect as
        // the opened root. With an unresolved path, the database could end up where the opener
        // does not look.
        auto db = core::index_db_path(std::filesystem::canonical(root));
        EXPECT_TRUE(db);
        std::filesystem::create_directories(db->parent_path());
        // The store is a temporary that closes at the end of the statement, leaving just the
        // database file for the opener to find.
        EXPECT_TRUE(core::Store::open(*db));
        return std::filesystem::canonical(root);
    }
};

TEST_F(StartProjectTest, PlaceholderIsMadeOnceAndReused) {
    // The first pass creates the placeholder and the second opens what is already there. Both must
    // give the same root, and the store must record that root as its own.
    for (int i = 0; i < 2; ++i) {
        auto placeholder = open_placeholder_store();
        ASSERT_TRUE(placeholder) << placeholder.error().message;
        EXPECT_EQ(placeholder->root, home.path() / ".quorvane" / "_empty");
        EXPECT_EQ(placeholder->store.project_root()->string(), placeholder->root.string());
    }
}

TEST_F(StartProjectTest, AnExplicitFolderNeverIndexedIsRefused) {
    std::filesystem::create_directories(home.path() / "plain");
    auto opened = open_active_project(home.path() / "plain", registry_file, registry.services());
    ASSERT_FALSE(opened);
    EXPECT_TRUE(opened.error().message.starts_with("No database at "));
    EXPECT_TRUE(opened.error().message.ends_with(
        ". Open it with POST /api/projects/open (or `scripts/run <folder>` from a source checkout), which indexes it."));
    // A folder that does not exist is refused as well. Neither refusal may add, activate or clear
    // a registry entry.
    EXPECT_FALSE(open_active_project(home.path() / "missing", registry_file, registry.services()));
    EXPECT_TRUE(registry.calls.empty());
}

TEST_F(StartProjectTest, AnExplicitIndexedFolderIsOpenedRegisteredAndActivated) {
    auto root = indexed_project("proj");
    quorvane::testing::ScopedEnv cwd_relative{"PWD", std::nullopt};
    // The extra "." and the trailing separator give a path ending in `proj/./`. The opened root
    // and both registry calls must still use the plain resolved path, or one project could be
    // registered under two spellings.
    auto opened = open_active_project(root / "." / "", registry_file, registry.services());
    ASSERT_TRUE(opened) << opened.error().message;
    ASSERT_TRUE(*opened);
    EXPECT_EQ((*opened)->root, root);
    EXPECT_EQ((*opened)->store.project_root()->string(), root.string());
    // The order matters: the project is added before it is made active.
    EXPECT_EQ(registry.calls, (std::vector<std::string>{"add " + root.string(), "set " + root.string()}));
    auto scope = core::project_workspace_dir(root);
    // Opening also leaves an empty settings object in the project's workspace folder, which the
    // helper did not create.
    EXPECT_EQ(quorvane::testing::read_file(*scope / "settings.json"), "{}\n");
}

TEST_F(StartProjectTest, NoPathAndNoActiveProjectMeansNone) {
    testing::LogCapture logs;
    auto opened = open_active_project(std::nullopt, registry_file, registry.services());
    ASSERT_TRUE(opened);
    // The outer result is a success and the inner value is empty. Having no project to resume is
    // an ordinary start, so nothing is logged either.
    EXPECT_FALSE(*opened);
    EXPECT_EQ(logs.count("quorvane_server: "), 0u);
}

TEST_F(StartProjectTest, AMissingActiveProjectIsCleared) {
    testing::LogCapture logs;
    // The two names cover the two ways to be missing: "gone" has no folder at all, while
    // "never-indexed" has a folder but no database.
    for (const char* name : {"gone", "never-indexed"}) {
        if (std::string(name) == "never-indexed") std::filesystem::create_directories(home.path() / name);
        registry.active = project_at((home.path() / name).string());
        registry.calls.clear();
        auto opened = open_active_project(std::nullopt, registry_file, registry.services());
        ASSERT_TRUE(opened);
        EXPECT_FALSE(*opened);
        EXPECT_EQ(registry.calls, std::vector<std::string>{"clear"}) << name;
        // The log capture is shared by both rounds, but the message includes the path, so each
        // round counts only its own line.
        EXPECT_EQ(logs.count("Persisted active project missing — clearing: " + (home.path() / name).string()), 1u);
    }
}

TEST_F(StartProjectTest, TheActiveProjectIsResumed) {
    testing::LogCapture logs;
    auto root = indexed_project("resumed");
    registry.active = project_at(root.string());
    auto opened = open_active_project(std::nullopt, registry_file, registry.services());
    ASSERT_TRUE(opened);
    ASSERT_TRUE(*opened);
    // Only "set" is expected. A project taken from the registry is already listed there, so it is
    // not added again, unlike an explicit folder.
    EXPECT_EQ(registry.calls, std::vector<std::string>{"set " + root.string()});
    EXPECT_EQ(logs.count("Resumed last active project: " + root.string()), 1u);
}

TEST_F(StartProjectTest, AnIndexThatCannotBeOpenedKeepsTheMarkAndSaysWhy) {
    testing::LogCapture logs;
    auto root = home.path() / "broken";
    std::filesystem::create_directories(root);
    auto db = core::index_db_path(root);
    std::filesystem::create_directories(*db);  // a folder where the database should be
    registry.active = project_at(root.string());
    auto opened = open_active_project(std::nullopt, registry_file, registry.services());
    ASSERT_TRUE(opened);
    EXPECT_FALSE(*opened);
    // Unlike a missing project, this one has something at its database path, so the active mark is
    // not cleared and a later start can try again. The server still starts, with no project open
    // and the reason in the log.
    EXPECT_TRUE(registry.calls.empty());
    EXPECT_EQ(logs.count("could not reopen the last project, starting with none open: open the project's index "
                         "database: "),
              1u);
}

TEST(StartupError, RendersChainedAndReportForms) {
    const Error one(Error::Kind::Other, "just this");
    EXPECT_EQ(startup_chained(one), "just this");
    EXPECT_EQ(startup_report(one), "just this");

    // `wrapped` puts a new outer message around the error. The chained form prints outermost to
    // innermost on one line, while the report form puts the outer message first and its causes
    // below.
    const Error two = Error(Error::Kind::Other, "Cannot determine home directory").wrapped("open the project registry");
    EXPECT_EQ(startup_chained(two), "open the project registry: Cannot determine home directory");
    EXPECT_EQ(startup_report(two), "open the project registry\n\nCaused by:\n    Cannot determine home directory");

    const Error three = Error(Error::Kind::Other, "c").wrapped("b").wrapped("a");
    // Wrapping "c" in "b" and then in "a" makes "a" the headline. With two causes they are
    // numbered from 0, outer one first, whereas the single cause above has no number.
    EXPECT_EQ(startup_report(three), "a\n\nCaused by:\n    0: b\n    1: c");
}

}  // namespace
}  // namespace quorvane::server
