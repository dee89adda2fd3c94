// The user's text and history under ~/.quorvane are the user's alone: new
// folders 0700 and new stores 0600, and at start the group and other bits of
// the named stores are cleared (links not followed, plugins left alone).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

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
        auto opened = server.send({.method = "POST", .path = "/api/projects/open",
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

}  // namespace
}  // namespace quorvane::server::e2e
