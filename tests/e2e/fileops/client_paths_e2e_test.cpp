// Client paths that must not reach the file system as sent: a NUL byte (the
// system reads only the part before it) and '\' as a separator. The project
// lies in a throw-away folder with a sentinel file beside it, so a path that
// escapes shows as a missing sentinel and never touches the test's HOME.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "quorvane/core/store/store.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// A missing file reads as "", so a deleted file shows up in the callers as a plain mismatch.
std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class ClientPathsE2e : public ::testing::Test {
protected:
    World world;
    fs::path tree;  // throw-away: holds the project and the sentinel
    fs::path root;
    // Optional because it can start only once SetUp has laid out the project; declared after
    // world, so it is stopped before world goes.
    std::optional<Server> server;

    void SetUp() override {
        tree = fs::canonical(world.home()) / "tree";
        root = tree / "proj";
        fs::create_directories(root / "sub");
        fs::create_directories(root / "src");
        std::ofstream(tree / "sentinel.txt") << "beside the project\n";
        std::ofstream(root / "keep.txt") << "keep\n";
        std::ofstream(root / "sub" / "x.txt") << "x\n";
        std::ofstream(root / "src" / "main.rs") << "fn main() {}\n";
        {
            // HOME is switched just for this block, so the store is opened against the test's
            // home. The block also ends the store's handle before the server starts.
            quorvane::testing::ScopedEnv env("HOME", world.home().string());
            auto opened = core::Store::open_for_project(root);
            ASSERT_TRUE(opened) << opened.error().display();
        }
        server.emplace(world, std::vector<std::string>{root.string()});
        ASSERT_NE(server->port(), 0);
    }

    // Run after each request. A delete that followed ".." would take the sentinel; a copy of
    // "sub/..", the project itself, into "" would appear as proj inside proj.
    void expect_tree_whole(const std::string& after) const {
        EXPECT_EQ(read_text(tree / "sentinel.txt"), "beside the project\n") << after;
        EXPECT_EQ(read_text(root / "keep.txt"), "keep\n") << after;
        EXPECT_EQ(read_text(root / "sub" / "x.txt"), "x\n") << after;
        EXPECT_FALSE(fs::exists(root / "proj")) << after;
    }
};

TEST_F(ClientPathsE2e, APathHoldingNulIsRefusedByEveryFileRoute) {
    struct Case {
        std::string method;
        std::string path;
        nlohmann::json body;
        std::string client;  // the path named in the refusal
    };
    // The s suffix keeps the bytes after the NUL; a plain literal would be cut there.
    // "keep.txt\0.bak"s has 13 characters, of which a system call would see the first 8, the name
    // of a real file.
    const Case cases[] = {
        {"POST", "/api/files/delete", {{"path", "..\0"s}}, "..\0"s},
        {"POST", "/api/files/delete", {{"path", "sub/..\0"s}}, "sub/..\0"s},
        {"POST", "/api/files/delete", {{"path", "keep.txt\0.bak"s}}, "keep.txt\0.bak"s},
        {"POST", "/api/files/copy", {{"src", "sub/..\0"s}, {"destDir", ""}}, "sub/..\0"s},
        {"POST", "/api/files/copy", {{"src", "keep.txt"}, {"destDir", "..\0"s}}, "..\0"s},
        {"POST", "/api/files/move", {{"src", "sub/..\0"s}, {"destDir", "sub"}}, "sub/..\0"s},
        {"POST", "/api/files/rename", {{"src", "keep.txt\0.bak"s}, {"name", "gone.txt"}}, "keep.txt\0.bak"s},
        {"POST", "/api/files/create", {{"path", "keep.txt\0.bak"s}, {"type", "file"}}, "keep.txt\0.bak"s},
        {"PUT", "/api/file-content/keep.txt%00.bak", {{"content", "overwritten"}}, "keep.txt\0.bak"s},
    };
    for (const auto& c : cases) {
        // dump() writes the NUL as an escape, so the label stays readable in a failure message.
        const std::string label = c.path + " " + c.body.dump();
        auto reply = server->send(json_call(c.method, c.path, c.body.dump()));
        EXPECT_EQ(reply.status, 400) << label << ": " << reply.body;
        // The whole object is compared, and the refusal must repeat the path with its NUL and
        // whatever follows it, not a shortened form.
        EXPECT_EQ(body_json(reply),
                  (nlohmann::json{{"code", "BAD_REQUEST"}, {"error", "Path outside workspace: " + c.client}}))
            << label;
        expect_tree_whole(label);
    }

    // The batch route reports refusals inside a 200 answer: ok is false for the batch and for its
    // items.
    auto batch = server->send(
        json_call("POST", "/api/files/delete-batch", nlohmann::json{{"paths", {"..\0"s, "keep.txt\0.bak"s}}}.dump()));
    ASSERT_EQ(batch.status, 200) << batch.body;
    EXPECT_EQ(body_json(batch)["ok"], false);
    for (const auto& item : body_json(batch)["results"]) EXPECT_EQ(item["ok"], false) << item;
    expect_tree_whole("delete-batch");

    // Here the source is valid and the NUL is in the new name, which the system would cut to "k".
    // The tree check then shows keep.txt still in place.
    auto renamed = server->send(
        json_call("POST", "/api/files/rename", nlohmann::json{{"src", "keep.txt"}, {"name", "k\0.txt"s}}.dump()));
    EXPECT_EQ(renamed.status, 400) << renamed.body;
    expect_tree_whole("rename to a name holding NUL");
}

TEST_F(ClientPathsE2e, ABackslashSeparatesNames) {
    // The two escapes are '/' and '\'. Both must open the same file, and the answer names it with
    // '/' either way.
    for (const std::string name : {"src%2Fmain.rs", "src%5Cmain.rs"}) {
        auto reply = server->send(Server::Call{.path = "/api/file-content/" + name});
        ASSERT_EQ(reply.status, 200) << name << ": " << reply.body;
        EXPECT_EQ(body_json(reply)["content"], "fn main() {}\n") << name;
        EXPECT_EQ(body_json(reply)["path"], "src/main.rs") << name;
    }
    auto saved = server->send(
        json_call("PUT", "/api/file-content/src%5Cmain.rs", nlohmann::json{{"content", "fn main() { }\n"}}.dump()));
    ASSERT_EQ(saved.status, 200) << saved.body;
    // Unlike a read, a save echoes the path as the client sent it, backslash included.
    EXPECT_EQ(body_json(saved)["path"], "src\\main.rs");
    EXPECT_EQ(read_text(root / "src" / "main.rs"), "fn main() { }\n");
    // On Linux a backslash is legal in a name, so a path used unconverted would have created this
    // file in the project root.
    EXPECT_FALSE(fs::exists(root / "src\\main.rs"));

    // The docs folder does not exist yet, so creating the file has to make its parent too.
    auto made = server->send(
        json_call("POST", "/api/files/create", nlohmann::json{{"path", "docs\\a.md"}, {"type", "file"}}.dump()));
    ASSERT_EQ(made.status, 200) << made.body;
    EXPECT_TRUE(fs::is_regular_file(root / "docs" / "a.md"));
}

}  // namespace
}  // namespace quorvane::server::e2e
