// The user's text and history under ~/.quorvane are the user's alone: new
// folders 0700 and new stores 0600, and at start the group and other bits of
// the named stores are cleared (links not followed, plugins left alone).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/testing/temp_dir.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 01000;
}

TEST(PrivateFiles, StoresAreTheOwnersAloneAndAreTightenedAtStart) {
    World world;
    const fs::path project = fs::canonical(world.home()) / "proj";
    fs::create_directories(project);
    std::ofstream(project / "main.rs") << "fn main() {}\n";
    fs::permissions(project / "main.rs", fs::perms(0644));
    quorvane::testing::TempDir outside;
    std::ofstream(outside.path() / "shared.txt") << "not ours";
    fs::permissions(outside.path() / "shared.txt", fs::perms(0644));
    fs::path index;
    {
        Server server(world);
        auto opened = server.send({.method = "POST",
                                   .path = "/api/projects/open",
                                   .headers = {{"Content-Type", "application/json"}},
                                   .body = nlohmann::json{{"path", project.string()}}.dump()});
        ASSERT_EQ(opened.status, 200) << opened.body;
        EXPECT_EQ(mode_of(world.data()), 0700u);
        EXPECT_EQ(mode_of(world.data() / "USER"), 0700u);
        EXPECT_EQ(mode_of(world.data() / "projects.json"), 0600u);
        EXPECT_EQ(mode_of(world.data() / "USER" / "global_state.db"), 0600u);
        for (const auto& entry : fs::directory_iterator(world.data() / "WORKSPACE"))
            if (fs::exists(entry.path() / "index" / "quorvane.db")) index = entry.path() / "index";
        ASSERT_FALSE(index.empty());
        EXPECT_EQ(mode_of(index / "quorvane.db"), 0600u);
        EXPECT_EQ(mode_of(index / "user_state.db"), 0600u);
    }
    // Loosened by hand (or by an older version), and a link among them.
    fs::permissions(index / "quorvane.db", fs::perms(0664));
    fs::permissions(world.data() / "projects.json", fs::perms(0644));
    fs::permissions(world.data() / "logs", fs::perms(0755));
    fs::create_symlink(outside.path() / "shared.txt", world.data() / "logs" / "link.log");
    fs::create_directories(world.data() / "plugins" / "mine");
    fs::permissions(world.data() / "plugins" / "mine", fs::perms(0755));

    Server again(world);
    EXPECT_EQ(mode_of(index / "quorvane.db"), 0600u);
    EXPECT_EQ(mode_of(world.data() / "projects.json"), 0600u);
    EXPECT_EQ(mode_of(world.data() / "logs"), 0700u);
    EXPECT_EQ(mode_of(world.data() / "logs" / "server.log"), 0600u);
    EXPECT_EQ(mode_of(outside.path() / "shared.txt"), 0644u);
    EXPECT_EQ(mode_of(world.data() / "plugins" / "mine"), 0755u);
    EXPECT_EQ(mode_of(project / "main.rs"), 0644u);
}

// A home whose stores and folders are open to everyone (made by hand or by
// an older version) is tightened at start: the group and other bits of the
// named stores and the folders that lead to them go, the owner's bits stay,
// and links, what they lead to, plugins, the companion's home and the
// project keep their modes.
TEST(PrivateFiles, AHomeOpenToEveryoneIsTightenedAtStartAndNothingElse) {
    World world;
    const fs::path project = fs::canonical(world.home()) / "proj";
    fs::create_directories(project / "src");
    std::ofstream(project / "src" / "main.rs") << "fn main() {}\n";
    quorvane::testing::TempDir outside;
    std::ofstream(outside.path() / "shared.txt") << "not ours";
    const fs::path data = world.data();
    fs::path workspace;
    {
        Server first(world);
        auto opened = first.send({.method = "POST",
                                  .path = "/api/projects/open",
                                  .headers = {{"Content-Type", "application/json"}},
                                  .body = nlohmann::json{{"path", project.string()}}.dump()});
        ASSERT_EQ(opened.status, 200) << opened.body;
        for (const auto& entry : fs::directory_iterator(data / "WORKSPACE"))
            if (fs::exists(entry.path() / "index" / "quorvane.db")) workspace = entry.path();
        ASSERT_FALSE(workspace.empty());
    }
    fs::create_directories(data / "3d-editor" / "library");
    std::ofstream(data / "3d-editor" / "library" / "chair.json") << "{}";
    fs::create_directories(data / "plugins" / "mine");
    std::ofstream(data / "plugins" / "mine" / "plugin.json") << "{}";
    fs::create_directories(data / "companion-home");
    std::ofstream(data / "companion-home" / "notes.md") << "the companion's";
    fs::create_symlink(outside.path() / "shared.txt", workspace / "index" / "link.db");
    fs::create_symlink(outside.path() / "shared.txt", data / "3d-editor" / "link.json");

    struct Entry {
        fs::path path;
        unsigned loosened;  // as found at start
        unsigned expected;  // after the start
    };
    const std::vector<Entry> entries = {
        {data, 0755, 0700},
        {data / "WORKSPACE", 0755, 0700},
        {workspace, 0775, 0700},
        {workspace / "index", 0755, 0700},
        {workspace / "index" / "quorvane.db", 0644, 0600},
        {data / "USER", 0750, 0700},
        {data / "USER" / "global_state.db", 0664, 0600},
        {data / "logs", 0755, 0700},
        {data / "logs" / "server.log", 0644, 0600},
        {data / "projects.json", 0644, 0600},
        {data / "3d-editor", 0755, 0700},
        {data / "3d-editor" / "library", 0755, 0700},
        {data / "3d-editor" / "library" / "chair.json", 0444, 0400},
        {outside.path() / "shared.txt", 0644, 0644},
        {data / "plugins", 0755, 0755},
        {data / "plugins" / "mine", 0755, 0755},
        {data / "plugins" / "mine" / "plugin.json", 0644, 0644},
        {data / "companion-home", 0755, 0755},
        {data / "companion-home" / "notes.md", 0644, 0644},
        {project, 0755, 0755},
        {project / "src" / "main.rs", 0644, 0644},
    };
    for (const auto& entry : entries) fs::permissions(entry.path, fs::perms(entry.loosened));

    Server again(world);
    for (const auto& entry : entries) EXPECT_EQ(mode_of(entry.path), entry.expected) << entry.path;
}

}  // namespace
}  // namespace quorvane::server::e2e
