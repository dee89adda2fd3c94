// The project list, the active project, file content and the file tree,
// through the real server program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>

#include <nlohmann/json.hpp>

#include "quorvane/core/store/store.hpp"
#include "quorvane/net/client.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "quorvane/testing/wait_until.hpp"
#include "support.hpp"

namespace quorvane::e2e {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::read_file;

const std::string kToken(48, 't');

// The shared server start in a private HOME, on port 0 with an optional
// project; every call carries the local token the server was given.
class Server {
public:
    Server(const server::e2e::World& world, std::optional<fs::path> project)
        : server_(world, project ? std::vector<std::string>{project->string()} : std::vector<std::string>{}, kToken) {}

    net::ClientResponse send(const std::string& method, const std::string& path, std::optional<std::string> json = {},
                             std::optional<std::string> content_type = {}) const {
        server::e2e::Server::Call call{.method = method, .path = path, .with_token = false};
        call.headers.emplace_back("x-quorvane-token", kToken);
        if (json) {
            call.body = *json;
            // An empty content type sends the body without the header.
            if (content_type.value_or("application/json") != "") {
                call.headers.emplace_back("Content-Type", content_type.value_or("application/json"));
            }
        }
        return server_.send(call);
    }

    nlohmann::json get_json(const std::string& path) const {
        auto response = send("GET", path);
        EXPECT_EQ(response.status, 200) << path << ": " << response.body;
        return nlohmann::json::parse(response.body, nullptr, false);
    }

private:
    server::e2e::Server server_;
};

TEST(ProjectRoutes, WithoutARegistryTheListIsEmptyAndNothingIsActive) {
    server::e2e::World world;
    const auto& home = world.dir();
    Server server(world, std::nullopt);
    EXPECT_EQ(server.get_json("/api/projects"), nlohmann::json::array());
    EXPECT_EQ(server.get_json("/api/projects/active"), nullptr);

    auto closed = server.send("POST", "/api/projects/close");
    EXPECT_EQ(closed.status, 200);
    EXPECT_EQ(closed.body, R"({"ok":true})");
    EXPECT_FALSE(fs::exists(home.path() / ".quorvane" / "projects.json"));

    // An index without files answers the walked tree: top-level entries, each with its type.
    auto tree = server.get_json("/api/file-tree");
    ASSERT_TRUE(tree.is_array());
    for (const auto& node : tree) {
        EXPECT_TRUE(node.contains("type")) << node;
        EXPECT_NE(node.at("id"), ".");
    }
}

TEST(ProjectRoutes, EachBadEditOfTheListIsKeptAsideUpToTheBound) {
    server::e2e::World world;
    const auto& home = world.dir();
    const fs::path user = home.path() / ".quorvane";
    Server server(world, std::nullopt);
    // Seven bad edits, each read by a list: the newest five are kept, the
    // newest under the name the log gives, the earlier ones numbered.
    for (int edit = 1; edit <= 7; ++edit) {
        home.write(".quorvane/projects.json", "{bad edit " + std::to_string(edit));
        EXPECT_EQ(server.get_json("/api/projects"), nlohmann::json::array()) << edit;
        EXPECT_FALSE(fs::exists(user / "projects.json")) << edit;
    }
    EXPECT_EQ(read_file(user / "projects.json.damaged"), "{bad edit 7");
    for (int older = 1; older <= 4; ++older) {
        const fs::path copy = user / ("projects.json.damaged." + std::to_string(older));
        EXPECT_EQ(read_file(copy), "{bad edit " + std::to_string(7 - older)) << copy;
    }
    EXPECT_FALSE(fs::exists(user / "projects.json.damaged.5"));
    EXPECT_FALSE(fs::exists(user / "projects.json.damaged.6"));

    // A copy that cannot move up (a folder in the way) is never replaced: the
    // list refuses rather than lose the earlier edit.
    fs::remove(user / "projects.json.damaged.1");
    fs::create_directories(user / "projects.json.damaged.1" / "in-the-way");
    home.write(".quorvane/projects.json", "{bad edit 8");
    EXPECT_EQ(server.send("GET", "/api/projects").status, 500);
    EXPECT_EQ(read_file(user / "projects.json.damaged"), "{bad edit 7");
    EXPECT_EQ(read_file(user / "projects.json"), "{bad edit 8");
}

// A project folder with an index made by the store itself: one file row
// with its language, so the server can open it at start.
class OpenProject : public ::testing::Test {
protected:
    server::e2e::World world;
    const quorvane::testing::TempDir& home = world.dir();
    fs::path root;
    fs::path outside;
    std::optional<Server> server;

    void SetUp() override {
        root = fs::canonical(home.path()) / "proj";
        outside = fs::canonical(home.path()) / "outside";
        home.write("proj/src/main.rs", "fn main() {}\n");
        home.write("proj/blob.bin", std::string("\xff\xfe\x00\x01", 4));
        home.write("proj/lib.rs", "// not indexed\n");
        // ... and never indexed: the start-up catch-up would index it as Rust
        // otherwise, sooner or later.
        home.write("proj/.ignore", "/lib.rs\n");
        home.write("proj/src/lib.rs", "// indexed\n");
        home.write("outside/secret.txt", "keep me");
        fs::create_symlink(outside / "secret.txt", root / "leak.txt");
        fs::create_directory_symlink(outside, root / "out");
        {
            quorvane::testing::ScopedEnv env("HOME", home.path().string());
            auto opened = core::Store::open_for_project(root);
            ASSERT_TRUE(opened) << opened.error().display();
            auto row = opened->store.upsert_file(root.string() + "/src/main.rs", "rust", 1, "h", 0, std::nullopt);
            ASSERT_TRUE(row) << row.error().display();
            row = opened->store.upsert_file(root.string() + "/src/lib.rs", "rust", 1, "h", 0, std::nullopt);
            ASSERT_TRUE(row) << row.error().display();
        }
        server.emplace(world, root);
    }
};

TEST_F(OpenProject, FileContentReadsTextAndBinary) {
    EXPECT_EQ(server->get_json("/api/file-content/src%2Fmain.rs"),
              (nlohmann::json{
                  {"binary", false}, {"content", "fn main() {}\n"}, {"language", "rust"}, {"path", "src/main.rs"}}));
    EXPECT_EQ(
        server->get_json("/api/file-content/blob.bin"),
        (nlohmann::json{{"binary", true}, {"content", ""}, {"language", nullptr}, {"path", "blob.bin"}, {"size", 4}}));
    // The language is the one of the row stored under the answered path, not
    // of another indexed path that merely contains the name.
    EXPECT_EQ(server->get_json("/api/file-content/lib.rs"),
              (nlohmann::json{
                  {"binary", false}, {"content", "// not indexed\n"}, {"language", nullptr}, {"path", "lib.rs"}}));
    // A bare name falls back to the first indexed path that contains it.
    EXPECT_EQ(server->get_json("/api/file-content/main.rs").at("path"), "src/main.rs");

    auto missing = server->send("GET", "/api/file-content/nothing-like-this");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, R"({"code":"NOT_FOUND","error":"No file matching 'nothing-like-this'"})");
}

TEST_F(OpenProject, SavingRefusesAndWritesAsDescribed) {
    struct Case {
        std::string name;
        std::optional<std::string> content_type;
        int status;
        std::string body;
    };
    const Case refusals[] = {
        {"nope.txt", std::nullopt, 404, R"({"code":"NOT_FOUND","error":"File not found: nope.txt"})"},
        {"..%2Fx", std::nullopt, 400, R"({"code":"BAD_REQUEST","error":"Path outside workspace: ../x"})"},
        {"leak.txt", std::nullopt, 400, R"({"code":"BAD_REQUEST","error":"Path outside workspace: leak.txt"})"},
        {"out%2Fsecret.txt", std::nullopt, 400,
         R"({"code":"BAD_REQUEST","error":"Path outside workspace: out/secret.txt"})"},
        {"src%2Fmain.rs", "", 415, "Expected request with `Content-Type: application/json`"},
        {"src%2Fmain.rs", "text/plain", 415, "Expected request with `Content-Type: application/json`"},
    };
    for (const auto& c : refusals) {
        auto response = server->send("PUT", "/api/file-content/" + c.name, R"({"content":"x"})", c.content_type);
        EXPECT_EQ(response.status, c.status) << c.name;
        EXPECT_EQ(response.body, c.body) << c.name;
        if (c.status == 415) {
            EXPECT_EQ(response.headers.get("Content-Type").value_or(""), "text/plain; charset=utf-8");
        }
    }
    EXPECT_EQ(read_file(outside / "secret.txt"), "keep me");
    EXPECT_TRUE(fs::is_symlink(root / "leak.txt"));
    EXPECT_FALSE(fs::exists(root / "nope.txt"));
    EXPECT_EQ(read_file(root / "src" / "main.rs"), "fn main() {}\n");

    ASSERT_EQ(::chmod((root / "src" / "main.rs").c_str(), 0755), 0);
    auto saved = server->send("PUT", "/api/file-content/src%2Fmain.rs", R"({"content":"fn main() { run(); }\n"})");
    EXPECT_EQ(saved.status, 200);
    EXPECT_EQ(saved.body, R"({"ok":true,"path":"src/main.rs"})");
    EXPECT_EQ(read_file(root / "src" / "main.rs"), "fn main() { run(); }\n");
    struct stat st {};
    ASSERT_EQ(::stat((root / "src" / "main.rs").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    for (const auto& entry : fs::directory_iterator(root / "src")) {
        EXPECT_TRUE(entry.path().filename() == "main.rs" || entry.path().filename() == "lib.rs")
            << "a temporary file was left behind: " << entry.path();
    }

    // A saved file is indexed at once: lib.rs had no row and has its language
    // as soon as the save answers. (Its state before the save is not asserted:
    // the start-up catch-up of the watcher may index it first on a busy machine.)
    EXPECT_EQ(server->send("PUT", "/api/file-content/lib.rs", R"({"content":"fn lib() {}\n"})").status, 200);
    EXPECT_EQ(server->get_json("/api/file-content/lib.rs").at("language"), "rust");
}

TEST_F(OpenProject, AFullIndexShowsInTheActiveProjectAsInTheList) {
    // The registry marks the project indexed when a build ends; the active
    // project's answer says the same at once, not after the next open.
    // The server builds the index at start (a build already under way
    // refuses a second one).
    nlohmann::json listed;
    ASSERT_TRUE(quorvane::testing::wait_until(
        [&] {
            listed = server->get_json("/api/projects");
            return listed.size() == 1 && listed[0].at("indexed") == true;
        },
        std::chrono::seconds(60)))
        << listed.dump();
    EXPECT_EQ(server->get_json("/api/projects/active"), listed[0]);
}

TEST_F(OpenProject, TheStartedProjectIsRegisteredActiveAndCloses) {
    auto listed = server->get_json("/api/projects");
    ASSERT_EQ(listed.size(), 1u);
    const auto& entry = listed[0];
    EXPECT_EQ(entry.at("path"), root.string());
    EXPECT_EQ(entry.at("label"), "proj");
    EXPECT_EQ(entry.at("active"), true);
    EXPECT_EQ(entry.at("git_remote"), nullptr);
    EXPECT_EQ(entry.size(), 10u);
    EXPECT_TRUE(server->send("GET", "/api/projects").body.starts_with(R"([{"active":true,"added_at":")"));
    EXPECT_EQ(server->get_json("/api/projects/active"), entry);

    auto tree = server->get_json("/api/file-tree");
    ASSERT_EQ(tree.size(), 1u);
    EXPECT_EQ(tree[0].at("id"), ".");
    EXPECT_EQ(tree[0].at("name"), "proj");
    EXPECT_EQ(tree[0].at("children")[0].at("children")[1],
              (nlohmann::json{{"error_count", 0}, {"id", "src/main.rs"}, {"language", "rust"}, {"name", "main.rs"}}));

    EXPECT_EQ(server->send("POST", "/api/projects/close").status, 200);
    EXPECT_EQ(server->get_json("/api/projects/active"), nullptr);
    EXPECT_EQ(server->get_json("/api/projects")[0].at("active"), false);
    auto registry = nlohmann::json::parse(read_file(home.path() / ".quorvane" / "projects.json"));
    EXPECT_EQ(registry["projects"][0]["active"], false);
}

}  // namespace
}  // namespace quorvane::e2e
