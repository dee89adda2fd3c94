// Everything the server makes under ~/.quorvane is the user's alone from its
// creation: started with umask 022 in a fresh HOME, driven through the routes
// that make folders and files there, nothing it made is open to the group or
// to others. Folders installed by link (a plugin) and the companion's home
// keep their own modes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "event_watch.hpp"
#include "quorvane/base/base64.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A 1x1 PNG.
std::string png() {
    // Gives an empty string if the text can't be decoded; the image steps would then send an empty
    // body.
    const auto bytes = base::base64_decode(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==");
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// Sets the process umask for its life (the server started inside inherits it).
class ScopedUmask {
public:
    // umask() sets the new mask and returns the one before it, which the destructor puts back. The
    // mask belongs to the whole process, so the files the test makes itself follow it too.
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }

private:
    mode_t old_;
};

// An empty content_type means that no Content-Type header is sent.
struct Step {
    std::string method;
    std::string path;
    std::string content_type;
    std::string body;
};

TEST(PrivateHomeE2e, WhatTheServerMakesUnderItsHomeIsTheUsersAloneWhateverTheUmask) {
    // Set before the server starts, as a child takes over the mask at its start. 022 removes only
    // the write bits of group and others, so a file made with default modes would be 0644 and a
    // folder 0755, and the walk below would list both.
    ScopedUmask umask(022);
    World world;
    quorvane::testing::TempDir outside;
    fs::create_directories(outside.path() / "shop" / "src");
    // canonical() needs an existing path, so the folder is made first.
    const fs::path project = fs::canonical(outside.path() / "shop");
    { std::ofstream(project / "src" / "a.ts") << "export const a = 1;\n"; }
    // Made outside the server's home and under the same mask, so others may read it; the last
    // check needs that bit to be there from the start.
    const fs::path plugin = outside.path() / "demo-plugin";
    fs::create_directories(plugin);
    {
        std::ofstream(plugin / "plugin.json")
            << R"({"id":"demo","name":"Demo","version":"1.0.0","entry":"index.html"})";
    }
    { std::ofstream(plugin / "index.html") << "<p>demo</p>\n"; }

    Server server(world);
    open_and_index(server, project);
    // A fatal failure inside a helper returns only from that helper, so the test has to stop
    // itself here.
    if (HasFatalFailure()) return;
    const std::string j = "application/json";
    const std::string kPng = png();
    // Sent in this order: box.glb comes before its thumbnail and texture, and the workspace steps
    // need the project opened above.
    const Step steps[] = {
        {"GET", "/api/checkpoints", "", ""},
        {"POST", "/api/checkpoints", j, "{}"},
        {"PUT", "/api/three-d/assets/models/box.glb", "application/octet-stream", "glTF"},
        {"PUT", "/api/three-d/assets/models/box.glb/thumb", "image/png", kPng},
        {"PUT", "/api/three-d/assets/models/box.glb/files/tex.png", "image/png", kPng},
        {"POST", "/api/three-d/asset-folders/textures", j, R"({"path":"wood"})"},
        {"PUT", "/api/three-d/animations/walk.fbx", "application/octet-stream", "fbx"},
        {"POST", "/api/plugins/install", j, json{{"path", plugin.string()}}.dump()},
        {"POST", "/api/custom-tools", j, R"({"name":"t1","description":"d","kind":"bash","script":"echo"})"},
        {"POST", "/api/custom-tools", j,
         R"({"name":"t2","description":"d","kind":"bash","script":"echo","scope":"workspace"})"},
        {"POST", "/api/commands", j, R"({"scope":"user","name":"c1","description":"d","body":"x"})"},
        {"POST", "/api/commands", j, R"({"scope":"workspace","name":"c2","description":"d","body":"x"})"},
        {"PUT", "/api/instructions?scope=user", j, R"({"content":"be kind"})"},
        {"PUT", "/api/instructions?scope=workspace", j, R"({"content":"be kind"})"},
        {"POST", "/api/instructions", j, R"({"name":"i1","body":"b","type":"auto"})"},
        {"PUT", "/api/ui-state/k", j, R"({"value":"v"})"},
        {"PUT", "/api/conversations/c1", j,
         R"({"id":"c1","title":"t","messages":[],"created_at":"2024-01-01T00:00:00Z","updated_at":"2024-01-01T00:00:00Z"})"},
        {"POST", "/api/scripts/saved", j, R"({"title":"t","command":"echo hi"})"},
        {"PUT", "/api/favorite-models", j, R"({"ids":["a/b"]})"},
        {"POST", "/api/custom-models", j,
         R"({"name":"m","base_url":"http://127.0.0.1:9/v1","model_id":"m","api_key":"k"})"},
        {"PUT", "/api/images/adult", "", ""},
        {"POST", "/api/images/gallery?prompt=p", "image/png", kPng},
        {"POST", "/api/project-api/switch", j, R"({"on":true})"},
        {"POST", "/api/media/projects", j, R"({"name":"m1"})"},
        {"GET", "/api/stats", "", ""},
        {"GET", "/api/companion/place", "", ""},
    };
    for (const auto& step : steps) {
        Server::Call call{.method = step.method, .path = step.path, .body = step.body};
        if (!step.content_type.empty()) call.headers = {{"Content-Type", step.content_type}};
        auto answer = server.send(call);
        // Any 2xx will do. These checks aren't fatal, so one refused step doesn't hide the results
        // of the rest.
        EXPECT_GE(answer.status, 200) << step.method << " " << step.path << " " << answer.body;
        EXPECT_LT(answer.status, 300) << step.method << " " << step.path << " " << answer.body;
    }

    const fs::path home = world.data();
    // The walk can judge only what exists, so a step that answered well but made nothing has to
    // show up here.
    for (const char* made : {"WORKSPACE", "USER/commands", "USER/tools/t1.json", "USER/settings.json",
                             "3d-editor/models", "3d-editor/animations", "3d-editor/textures/wood", "plugins",
                             "install.json", "USER/adult-confirmation.json", "project-api"}) {
        EXPECT_TRUE(fs::exists(home / made)) << made << " was not made: the walk below would miss it";
    }
    std::vector<std::string> open_to_others;
    std::size_t walked = 0;
    for (auto it = fs::recursive_directory_iterator(home); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path relative = fs::relative(it->path(), home);
        if (relative == "companion-home") {
            // Keeps the walk out of this folder, while `continue` skips the folder's own mode as
            // well.
            it.disable_recursion_pending();
            continue;
        }
        struct stat st {};
        // lstat looks at the entry itself; stat would follow a link and report the modes of the
        // plugin folder outside. The iterator doesn't go into linked folders by default either.
        ASSERT_EQ(::lstat(it->path().c_str(), &st), 0) << relative;
        if (S_ISLNK(st.st_mode)) continue;  // a plugin installed by link; what it leads to is the user's
        ++walked;
        // 077 covers all rights of group and others: 0644 leaves 044 and is listed, 0600 leaves 0
        // and passes.
        if ((st.st_mode & 077) != 0) {
            // Four octal digits and the closing zero need five bytes, so the mode fits.
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
            open_to_others.push_back(relative.string() + " " + mode);
        }
    }
    // An empty or very short walk would find nothing open and pass, so a minimum of 51 entries is
    // asked for.
    EXPECT_GT(walked, 50u);
    EXPECT_TRUE(open_to_others.empty()) << ::testing::PrintToString(open_to_others);
    struct stat linked {};
    ASSERT_EQ(::lstat((home / "plugins" / "demo").c_str(), &linked), 0);
    EXPECT_TRUE(S_ISLNK(linked.st_mode)) << "the plugin is installed by link";
    // Installing must not tighten the modes of the user's own folder through the link.
    EXPECT_EQ(fs::status(plugin).permissions() & fs::perms::others_read, fs::perms::others_read)
        << "the linked plugin folder keeps its modes";
}

}  // namespace
}  // namespace quorvane::server::e2e
