// File operations, raw files, channels and the live preview through the real
// server, on a project whose (empty) index the test prepares with libs/core.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/hash.hpp"
#include "quorvane/core/store/store.hpp"
#include "quorvane/testing/wait_until.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

Server::Call call(std::string method, std::string path) {
    return Server::Call{.method = std::move(method), .path = std::move(path)};
}

bool tree_has(const nlohmann::json& node, const std::string& id) {
    if (node.is_array()) {
        for (const auto& child : node) {
            if (tree_has(child, id)) return true;
        }
        return false;
    }
    if (!node.is_object()) return false;
    if (node.value("id", "") == id) return true;
    return node.contains("children") && tree_has(node["children"], id);
}

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The preview children of `parent`: those whose command line names the
// preview's script or http.server, and those whose command line reads empty. A zombie keeps its
// /proc entry without one until reaped; a process inside execve has none for a
// moment, and "python3" may be a launcher that execs its way to the server
// (a version manager's shim: bash, then its helpers, then python).
std::vector<int> previews_of(int parent) {
    std::vector<int> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = read_text(entry.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        int ppid = 0;
        rest >> state >> ppid;
        const std::string command = read_text(entry.path() / "cmdline");
        const bool reaped_meanwhile = !fs::exists(entry.path());
        if (ppid == parent && !reaped_meanwhile &&
            (command.find("live_preview_server") != std::string::npos ||
             command.find("http.server") != std::string::npos || command.empty())) {
            out.push_back(std::stoi(name));
        }
    }
    return out;
}

class FileOpsE2e : public ::testing::Test {
protected:
    World world;
    fs::path root;
    std::optional<Server> server;

    void SetUp() override {
        root = fs::canonical(world.home()) / "proj";
        fs::create_directories(root / "site");
        std::ofstream(root / "notes.md") << "# notes\n";
        std::ofstream(root / "site" / "index.html") << "<h1>preview</h1>\n";
        {
            quorvane::testing::ScopedEnv env("HOME", world.home().string());
            auto opened = core::Store::open_for_project(root);
            ASSERT_TRUE(opened) << opened.error().display();
        }
        server.emplace(world, std::vector<std::string>{root.string()});
        ASSERT_NE(server->port(), 0);
    }

    int server_pid() const {
        return body_json(net::ClientResponse{200, {}, read_text(server->door_file())})["pid"].get<int>();
    }
};

TEST_F(FileOpsE2e, CreatingANestedFileMakesItsFoldersAndASecondCreateConflicts) {
    auto created = server->send(json_post("/api/files/create", {{"path", "a/b/c.txt"}, {"type", "file"}}));
    ASSERT_EQ(created.status, 200) << created.body;
    const auto reply = body_json(created);
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["path"], "a/b/c.txt");
    EXPECT_EQ(reply["kind"], "file");
    EXPECT_TRUE(tree_has(reply["tree"], "a/b/c.txt")) << reply["tree"];
    EXPECT_TRUE(tree_has(reply["tree"], "a/b")) << reply["tree"];
    EXPECT_TRUE(fs::is_regular_file(root / "a" / "b" / "c.txt"));

    auto again = server->send(json_post("/api/files/create", {{"path", "a/b/c.txt"}, {"type", "file"}}));
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(body_json(again), (nlohmann::json{{"code", "CONFLICT"}, {"error", "Already exists: a/b/c.txt"}}));
}

TEST_F(FileOpsE2e, ANameTooLongForTheFileSystemIsTheCallersFault) {
    const std::string long_name(300, 'n');
    ASSERT_EQ(server->send(json_post("/api/files/create", {{"path", "short.txt"}, {"type", "file"}})).status, 200);
    struct Case {
        std::string what;
        nlohmann::json body;
        std::string route;
        std::string error;
    };
    const Case cases[] = {
        {"file",
         {{"path", long_name}, {"type", "file"}},
         "/api/files/create",
         "Failed to create file: File name too long"},
        {"folder",
         {{"path", long_name}, {"type", "directory"}},
         "/api/files/create",
         "Failed to create directory: File name too long"},
        {"rename",
         {{"src", "short.txt"}, {"name", long_name}},
         "/api/files/rename",
         "Failed to rename: File name too long"},
    };
    for (const auto& c : cases) {
        auto answer = server->send(json_post(c.route, c.body));
        EXPECT_EQ(answer.status, 400) << c.what << ": " << answer.body;
        EXPECT_EQ(body_json(answer)["error"], c.error) << c.what;
    }
    EXPECT_TRUE(fs::is_regular_file(root / "short.txt"));
}

TEST_F(FileOpsE2e, CopyingAFileTwiceNumbersTheCopies) {
    const auto copy = json_post("/api/files/copy", {{"src", "notes.md"}, {"destDir", ""}});
    auto first = server->send(copy);
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(body_json(first)["path"], "notes copy.md");
    auto second = server->send(copy);
    ASSERT_EQ(second.status, 200) << second.body;
    EXPECT_EQ(body_json(second)["path"], "notes copy 2.md");
    EXPECT_EQ(read_text(root / "notes copy 2.md"), "# notes\n");
    EXPECT_EQ(read_text(root / "notes.md"), "# notes\n");
}

TEST_F(FileOpsE2e, MovesRenamesAndBatchesFollowTheirRules) {
    for (const std::string path :
         {"docs/a.md", "b/a.md", "a.md", "x.txt", "taken.txt", "src/sub/deep.rs", "src/top.rs"}) {
        fs::create_directories((root / path).parent_path());
        std::ofstream(root / path) << path;
    }
    struct Case {
        std::string route;
        nlohmann::json body;
        int status;
        std::string answer;  // the reply's path, or its error
    };
    const Case cases[] = {
        {"move", {{"src", "docs/a.md"}, {"destDir", "docs"}}, 200, "docs/a.md"},
        {"move", {{"src", "a.md"}, {"destDir", "b"}}, 200, "b/a copy.md"},
        {"move", {{"src", "src"}, {"destDir", "src/sub"}}, 400, "Can't move a folder into itself"},
        {"copy", {{"src", "src"}, {"destDir", "src"}}, 400, "Can't copy a folder into itself"},
        {"move", {{"src", "missing"}, {"destDir", ""}}, 404, "Not found: missing"},
        {"move", {{"src", "../x"}, {"destDir", ""}}, 400, "Path outside workspace: ../x"},
        {"copy", {{"src", "x.txt"}, {"destDir", "../up"}}, 400, "Path outside workspace: ../up"},
        {"rename", {{"src", "x.txt"}, {"name", "  x.txt "}}, 200, "x.txt"},
        {"rename", {{"src", "x.txt"}, {"name", " taken.txt "}}, 409, "Already exists: taken.txt"},
        {"rename", {{"src", "x.txt"}, {"name", "a/b"}}, 400, "Invalid name: a/b"},
        {"rename", {{"src", "."}, {"name", "other"}}, 400, "Can't rename the workspace root"},
        {"rename", {{"src", "x.txt"}, {"name", "y.txt"}}, 200, "y.txt"},
        {"copy", {{"src", "src"}, {"destDir", ""}}, 200, "src copy"},
        {"move", {{"src", "src copy"}, {"destDir", "new/place"}}, 200, "new/place/src copy"},
    };
    for (const auto& c : cases) {
        auto reply = server->send(json_post("/api/files/" + c.route, c.body));
        EXPECT_EQ(reply.status, c.status) << c.route << " " << c.body << ": " << reply.body;
        const auto answer = body_json(reply);
        EXPECT_EQ(answer.value(c.status == 200 ? "path" : "error", ""), c.answer) << c.route << " " << c.body;
    }
    EXPECT_TRUE(fs::is_regular_file(root / "new" / "place" / "src copy" / "sub" / "deep.rs"));
    EXPECT_EQ(read_text(root / "b" / "a copy.md"), "a.md");
    EXPECT_EQ(read_text(root / "y.txt"), "x.txt");

    auto moved = body_json(server->send(json_post("/api/files/move", {{"src", "y.txt"}, {"destDir", "new"}})));
    EXPECT_TRUE(tree_has(moved["tree"], "new/place/src copy/sub/deep.rs")) << moved["tree"];
    EXPECT_TRUE(tree_has(moved["tree"], "new/y.txt")) << moved["tree"];
    EXPECT_FALSE(tree_has(moved["tree"], "y.txt"));

    auto batch = server->send(json_post("/api/files/delete-batch", {{"paths", {"src", "src/sub/deep.rs", "src"}}}));
    ASSERT_EQ(batch.status, 200) << batch.body;
    const auto results = body_json(batch);
    EXPECT_EQ(results["ok"], false);
    EXPECT_EQ(results["results"], (nlohmann::json{{{"ok", true}, {"path", "src/sub/deep.rs"}},
                                                  {{"ok", true}, {"path", "src"}},
                                                  {{"error", "Not found: src"}, {"ok", false}, {"path", "src"}}}));
    EXPECT_FALSE(tree_has(results["tree"], "src"));
    EXPECT_FALSE(tree_has(results["tree"], "src/sub"));
    auto empty = body_json(server->send(json_post("/api/files/delete-batch", {{"paths", nlohmann::json::array()}})));
    EXPECT_EQ(empty["ok"], true);
    EXPECT_EQ(empty["results"], nlohmann::json::array());
}

TEST_F(FileOpsE2e, RawWritesRefuseWhatIsNotAFilesPath) {
    fs::create_directories(root / "folder");
    const std::pair<std::string, std::string> refusals[] = {
        {"", "Not a file's path: "},
        {".", "Not a file's path: ."},
        {"a/..", "Not a file's path: a/.."},
        {"folder", "folder is a folder"},
        {"../x", "Path outside workspace: ../x"},
    };
    for (const auto& [path, message] : refusals) {
        Server::Call put{.method = "PUT", .path = "/api/files/raw?path=" + path, .body = "x"};
        auto reply = server->send(put);
        EXPECT_EQ(reply.status, 400) << path;
        EXPECT_EQ(body_json(reply)["error"], message) << path;
    }
    Server::Call empty{.method = "PUT", .path = "/api/files/raw?path=new/deeper/file.dat"};
    auto written = body_json(server->send(empty));
    EXPECT_EQ(written["bytes"], 0);
    EXPECT_EQ(written["path"], "new/deeper/file.dat");
    EXPECT_EQ(fs::file_size(root / "new" / "deeper" / "file.dat"), 0u);

    auto folder = server->send(call("GET", "/api/files/raw?path=folder"));
    EXPECT_EQ(folder.status, 400);  // the caller named a folder
    EXPECT_EQ(body_json(folder)["error"], "Could not read folder: Is a directory");
    EXPECT_EQ(body_json(server->send(call("GET", "/api/files/raw?path=none.png")))["error"], "No file at none.png");
}

TEST_F(FileOpsE2e, TheWorkspaceRootIsNeverDeleted) {
    for (const std::string path : {"", ".", "a/.."}) {
        auto single = server->send(json_post("/api/files/delete", {{"path", path}}));
        EXPECT_EQ(single.status, 400) << path;
        EXPECT_EQ(body_json(single)["error"], "Can't delete the workspace root") << path;
    }
    auto batch = server->send(json_post("/api/files/delete-batch", {{"paths", {"notes.md", "a/.."}}}));
    ASSERT_EQ(batch.status, 200) << batch.body;
    const auto reply = body_json(batch);
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["results"],
              (nlohmann::json{{{"path", "notes.md"}, {"ok", true}},
                              {{"error", "Can't delete the workspace root"}, {"ok", false}, {"path", "a/.."}}}));
    EXPECT_TRUE(fs::is_directory(root / "site"));
    EXPECT_FALSE(fs::exists(root / "notes.md"));
}

TEST_F(FileOpsE2e, RawFilesAreStoredAndServedWithTheirImageType) {
    const std::string bytes("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    Server::Call put{.method = "PUT",
                     .path = "/api/files/raw?path=img/logo.PNG",
                     .headers = {{"Content-Type", "application/octet-stream"}},
                     .body = bytes};
    auto stored = server->send(put);
    ASSERT_EQ(stored.status, 200) << stored.body;
    EXPECT_EQ(stored.body.substr(0, stored.body.find(",\"tree\"")), R"({"bytes":16,"ok":true,"path":"img/logo.PNG")");
    EXPECT_FALSE(fs::exists(root / "img" / ".logo.PNG.writing"));

    auto read = server->send(call("GET", "/api/files/raw?path=img/logo.PNG"));
    ASSERT_EQ(read.status, 200);
    EXPECT_EQ(read.headers.get("Content-Type").value_or(""), "image/png");
    EXPECT_EQ(read.headers.get("Cache-Control").value_or(""), "max-age=300");
    EXPECT_EQ(read.body, bytes);

    auto outside = server->send(call("GET", "/api/files/raw?path=../x"));
    EXPECT_EQ(outside.status, 404);
    EXPECT_EQ(body_json(outside), (nlohmann::json{{"code", "NOT_FOUND"}, {"error", "Path outside project: ../x"}}));
    EXPECT_FALSE(outside.headers.get("Cache-Control"));
}

// A raw read or write, or a read of the tree, that names its project
// (?project=, as the page sends it) is answered only while that project is
// the open one: files of two projects share their paths. Naming the open one
// (with or without a trailing '/') answers as naming none does; naming
// another is refused with 409 and nothing is read or written.
TEST_F(FileOpsE2e, RawCallsNamingAnotherProjectReadAndWriteNothing) {
    const std::string other = (root.parent_path() / "other").string();
    const std::string refusal =
        nlohmann::json{{"code", "CONFLICT"}, {"error", "The project " + other + " is not the open one"}}.dump();
    const std::string raw = "/api/files/raw?path=notes.md";
    const std::string tree = "/api/file-tree";
    const auto named_in = [](const std::string& route, const std::string& named) {
        if (named.empty()) return route;
        return route + (route.find('?') == std::string::npos ? "?" : "&") + "project=" + named;
    };
    // The tree is read from the disk until the server's first build of the
    // project ends, and from the index after it: every read here is of the index.
    ASSERT_TRUE(quorvane::testing::wait_until(
        [&] {
            const auto active = body_json(server->send(call("GET", "/api/projects/active")));
            return active.is_object() && active.value("indexed", false);
        },
        std::chrono::seconds(120)));
    const auto unnamed_read = server->send(call("GET", raw));
    ASSERT_EQ(unnamed_read.status, 200);
    const auto unnamed_tree = server->send(call("GET", tree));
    ASSERT_EQ(unnamed_tree.status, 200);
    struct Case {
        std::string what;
        std::string method;
        std::string route;
        std::string named;
        int status;
        std::string body;  // the answer's body; empty: the unnamed call's
    };
    const std::vector<Case> cases{
        {"a read naming the open project", "GET", raw, root.string(), 200, ""},
        {"a read naming it with a trailing slash", "GET", raw, root.string() + "/", 200, ""},
        {"a read naming another project", "GET", raw, other, 409, refusal},
        {"a write naming another project", "PUT", raw, other, 409, refusal},
        {"the tree naming the open project", "GET", tree, root.string(), 200, ""},
        {"the tree naming another project", "GET", tree, other, 409, refusal},
    };
    for (const auto& c : cases) {
        Server::Call request{.method = c.method, .path = named_in(c.route, c.named)};
        if (c.method == "PUT") request.body = "written elsewhere\n";
        const auto answer = server->send(request);
        const auto& unnamed = c.route == tree ? unnamed_tree : unnamed_read;
        EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body;
        EXPECT_EQ(answer.body, c.body.empty() ? unnamed.body : c.body) << c.what;
        // a refusal carries no validator; an answer the unnamed call's
        EXPECT_EQ(answer.headers.get("ETag"), c.status == 200 ? unnamed.headers.get("ETag") : std::nullopt) << c.what;
        EXPECT_EQ(read_text(root / "notes.md"), "# notes\n") << c.what;
    }
}

// A write that names the version it read replaces that version only: one
// written since (by any writer), a tag of another file, a weak tag or a file
// gone is refused with 412 and nothing is written; a write naming no version
// is answered as it always was. One that asks for no file there yet makes it
// only then.
TEST_F(FileOpsE2e, ARawWriteNamingTheVersionItReadReplacesOnlyThatVersion) {
    const std::string path = "/api/files/raw?path=designs/a.json";
    const auto put = [&](std::string body, std::optional<std::string> if_match) {
        Server::Call call{.method = "PUT", .path = path, .body = std::move(body)};
        if (if_match) call.headers.push_back({"If-Match", *if_match});
        return server->send(call);
    };
    ASSERT_EQ(put("one", std::nullopt).status, 200);
    auto first = server->send(call("GET", path));
    const std::string read_one(first.headers.get("ETag").value_or(""));
    ASSERT_TRUE(read_one.size() > 2 && read_one.front() == '"' && read_one.back() == '"') << read_one;
    EXPECT_EQ(first.headers.get("Access-Control-Expose-Headers").value_or(""), "ETag");
    // written again by a writer that named no version: the tag read before is no longer the file's
    auto plain = put("two", std::nullopt);
    ASSERT_EQ(plain.status, 200);
    EXPECT_EQ(plain.body.substr(0, plain.body.find(",\"tree\"")), R"({"bytes":3,"ok":true,"path":"designs/a.json")");
    EXPECT_FALSE(plain.headers.get("ETag"));
    const std::string read_two(server->send(call("GET", path)).headers.get("ETag").value_or(""));
    EXPECT_NE(read_two, read_one);

    struct Case {
        std::string if_match;
        int status;
    };
    const std::vector<Case> cases{
        {read_one, 412},                      // a version written over since
        {"W/" + read_two, 412},               // a weak tag never matches
        {"\"elsewhere\", " + read_one, 412},  // none of the list is the file's
        {"\"elsewhere\", " + read_two, 200},  // one of the list is
        {"*", 200},                           // any version of a file that is there
    };
    for (const auto& c : cases) {
        const std::string before = read_text(root / "designs" / "a.json");
        auto reply = put("from " + c.if_match, c.if_match);
        EXPECT_EQ(reply.status, c.status) << c.if_match << ": " << reply.body;
        const std::string now(server->send(call("GET", path)).headers.get("ETag").value_or(""));
        if (c.status == 412) {
            EXPECT_EQ(body_json(reply),
                      (nlohmann::json{{"code", "PRECONDITION_FAILED"},
                                      {"error", "designs/a.json was changed since it was read; it was not written."}}));
            EXPECT_EQ(reply.headers.get("ETag").value_or(""), now) << "the refusal names the version there is";
            EXPECT_EQ(read_text(root / "designs" / "a.json"), before) << c.if_match;
        } else {
            EXPECT_EQ(read_text(root / "designs" / "a.json"), "from " + c.if_match);
        }
    }
    // a file gone: no version of it can be replaced
    fs::remove(root / "designs" / "a.json");
    auto gone = put("three", "*");
    EXPECT_EQ(gone.status, 412);
    EXPECT_EQ(body_json(gone)["error"], "designs/a.json is no longer there; it was not written.");
    EXPECT_FALSE(gone.headers.get("ETag"));
    EXPECT_FALSE(fs::exists(root / "designs" / "a.json"));
    EXPECT_FALSE(fs::exists(root / "designs" / ".a.json.writing"));

    // a write only where there is no file yet (If-None-Match: *) makes it, and never replaces one
    const auto make = [&](std::string body) {
        Server::Call call{.method = "PUT", .path = path, .headers = {{"If-None-Match", "*"}}, .body = std::move(body)};
        return server->send(call);
    };
    EXPECT_EQ(make("made").status, 200);
    EXPECT_EQ(read_text(root / "designs" / "a.json"), "made");
    auto taken = make("again");
    EXPECT_EQ(taken.status, 412);
    EXPECT_EQ(body_json(taken)["error"], "designs/a.json is already there; it was not written.");
    EXPECT_EQ(taken.headers.get("ETag"), server->send(call("GET", path)).headers.get("ETag"));
    EXPECT_EQ(read_text(root / "designs" / "a.json"), "made");
}

// A save that names the text it read (If-Match: the quoted SHA-256 of its
// bytes) is written only while the file still holds that text: a write that
// landed since is refused with 412 and stays. A save naming no text is
// answered as it always was.
TEST_F(FileOpsE2e, ASaveNamingTheTextItReadWritesOnlyOverThatText) {
    const auto tag = [](std::string_view text) { return "\"" + base::sha256_hex(text) + "\""; };
    const auto save = [&](std::string content, std::optional<std::string> if_match) {
        auto call =
            json_call("PUT", "/api/file-content/saved.txt", nlohmann::json{{"content", std::move(content)}}.dump());
        if (if_match) call.headers.push_back({"If-Match", *if_match});
        return server->send(call);
    };
    struct Case {
        std::optional<std::string> if_match;
        int status;
        std::string on_disk;
    };
    const std::vector<Case> cases{
        {tag("read\n"), 412, "theirs\n"},           // the text read is no longer the file's
        {tag("theirs\n"), 200, "from the editor"},  // the file's own text
        {"*", 200, "from the editor"},              // any text of a file that is there
        {std::nullopt, 200, "from the editor"},     // none named: written as ever
    };
    for (const auto& c : cases) {
        // another program's write, after the editor read "read\n"
        std::ofstream(root / "saved.txt") << "theirs\n";
        auto reply = save("from the editor", c.if_match);
        EXPECT_EQ(reply.status, c.status) << c.if_match.value_or("(none)") << ": " << reply.body;
        EXPECT_EQ(read_text(root / "saved.txt"), c.on_disk) << c.if_match.value_or("(none)");
        if (c.status == 412) {
            EXPECT_EQ(body_json(reply),
                      (nlohmann::json{{"code", "PRECONDITION_FAILED"},
                                      {"error", "saved.txt was changed since it was read; it was not written."}}));
        }
    }
}

std::string octal(fs::perms mode) {
    std::ostringstream text;
    text << std::oct << static_cast<unsigned>(mode);
    return text.str();
}

// A raw write replaces the file through a rename: the new file has the old
// one's permission bits, as a text save gives it, so a private key stays the
// owner's and a script stays runnable.
TEST_F(FileOpsE2e, ARawWriteOverAFileKeepsItsPermissionBits) {
    const fs::perms kinds[] = {
        fs::perms::owner_read | fs::perms::owner_write,
        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
            fs::perms::others_exec,
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
    };
    int n = 0;
    for (const auto mode : kinds) {
        const std::string name = "kept_" + std::to_string(n++) + ".bin";
        std::ofstream(root / name) << "before";
        fs::permissions(root / name, mode);
        Server::Call put{.method = "PUT", .path = "/api/files/raw?path=" + name, .body = "after"};
        auto stored = server->send(put);
        ASSERT_EQ(stored.status, 200) << stored.body;
        EXPECT_EQ(read_text(root / name), "after");
        EXPECT_EQ(octal(fs::status(root / name).permissions()), octal(mode)) << name;
    }
}

// A server run as root over a user's folder: a picture saved over the
// user's file stays the user's, and a read-only file is not replaced at all
// (the rename would need no write permission on it), as a text save does.
TEST_F(FileOpsE2e, ARawWriteKeepsTheOwnerAndRefusesAReadOnlyFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user takes root";
    struct Case {
        std::string name;
        fs::perms mode;
        bool refused;
    };
    const Case cases[] = {
        {"theirs.png", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read, false},
        {"locked.png", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read, true},
    };
    for (const auto& c : cases) {
        std::ofstream(root / c.name) << "before";
        ASSERT_EQ(::chown((root / c.name).c_str(), 1000, 1000), 0);
        fs::permissions(root / c.name, c.mode);
        Server::Call put{.method = "PUT", .path = "/api/files/raw?path=" + c.name, .body = "after"};
        auto stored = server->send(put);
        struct stat st {};
        ASSERT_EQ(::stat((root / c.name).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 1000u) << c.name;
        EXPECT_EQ(st.st_gid, 1000u) << c.name;
        EXPECT_EQ(octal(fs::status(root / c.name).permissions()), octal(c.mode)) << c.name;
        if (c.refused) {
            EXPECT_EQ(stored.status, 500) << stored.body;
            EXPECT_EQ(body_json(stored)["error"], "Failed to write " + c.name + ": the file is read-only");
            EXPECT_EQ(read_text(root / c.name), "before");
        } else {
            EXPECT_EQ(stored.status, 200) << stored.body;
            EXPECT_EQ(read_text(root / c.name), "after");
        }
    }
}

// A file of a second name (a hard link, here to a file outside the project)
// saved by either save, the text editor's or the picture and design
// editors', stays one file: the other name reads the saved bytes too, and
// the answer is the one any save gives.
TEST_F(FileOpsE2e, ASaveOfAHardLinkedFileReachesItsOtherName) {
    struct Case {
        std::string name;
        Server::Call save;
        std::string saved;
    };
    const Case cases[] = {
        {"linked.txt", json_call("PUT", "/api/file-content/linked.txt", R"({"content":"after\n"})"), "after\n"},
        {"linked.png", Server::Call{.method = "PUT", .path = "/api/files/raw?path=linked.png", .body = "png after"},
         "png after"},
    };
    for (const auto& c : cases) {
        const fs::path other = world.home() / ("other-" + c.name);
        std::ofstream(other) << "before, a longer text than the saved one\n";
        fs::create_hard_link(other, root / c.name);
        auto stored = server->send(c.save);
        ASSERT_EQ(stored.status, 200) << c.name << ": " << stored.body;
        EXPECT_EQ(body_json(stored)["path"], c.name);
        EXPECT_EQ(read_text(root / c.name), c.saved) << c.name;
        EXPECT_EQ(read_text(other), c.saved) << c.name;
        EXPECT_EQ(fs::hard_link_count(other), 2u) << c.name;
    }
}

TEST_F(FileOpsE2e, DeletingTheActiveMiddleChannelActivatesTheOneBehindIt) {
    for (const std::string id : {"one", "two", "three"}) {
        auto created = server->send(json_post(
            "/api/channels",
            {{"id", id}, {"label", id}, {"icon", "file"}, {"target_type", "file"}, {"target_path", id + ".md"}}));
        ASSERT_EQ(created.status, 200) << created.body;
        EXPECT_EQ(body_json(created)["view_mode"], "visual");
    }
    auto activated = server->send(call("PUT", "/api/channels/two/active"));
    EXPECT_EQ(activated.body, R"({"ok":true})");

    auto deleted = server->send(call("DELETE", "/api/channels/two"));
    ASSERT_EQ(deleted.status, 200) << deleted.body;
    EXPECT_EQ(deleted.body, R"({"next_active":"three"})");

    const auto row = body_json(server->send(call("GET", "/api/channels")));
    ASSERT_EQ(row.size(), 2u) << row;
    EXPECT_EQ(row[1]["id"], "three");
    EXPECT_EQ(row[1]["position"], 1);
    EXPECT_EQ(row[1]["active"], true);
    EXPECT_EQ(row[0]["active"], false);
}

TEST_F(FileOpsE2e, ALivePreviewServesItsFolderAndLeavesNothingBehindWhenStopped) {
    auto outside = server->send(json_post("/api/live-server/start", {{"path", world.home().string()}}));
    EXPECT_EQ(outside.status, 400);
    EXPECT_EQ(body_json(outside)["error"], "Path outside workspace: " + world.home().string());

    auto started = server->send(json_post("/api/live-server/start", {{"path", "site/index.html"}}));
    ASSERT_EQ(started.status, 200) << started.body;
    const auto reply = body_json(started);
    const int port = reply["port"].get<int>();
    EXPECT_GE(port, 8100);
    EXPECT_LE(port, 8199);
    EXPECT_EQ(reply["url"], "http://localhost:" + std::to_string(port) + "/index.html");

    const int pid = server_pid();
    const auto children = previews_of(pid);
    ASSERT_EQ(children.size(), 1u);
    const std::string environment = read_text(fs::path("/proc") / std::to_string(children[0]) / "environ");
    EXPECT_EQ(environment.find("QUORVANE_LOCAL_TOKEN="), std::string::npos);
    EXPECT_EQ(environment.find("QUORVANE_API_URL="), std::string::npos);

    // The start answers once its child listens: the page is there at once.
    net::HttpClient client;
    auto page = client.send(net::ClientRequest::get("http://127.0.0.1:" + std::to_string(port) + "/index.html"));
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->body, "<h1>preview</h1>\n");

    auto stopped = server->send(json_post("/api/live-server/stop", {{"port", port}}));
    EXPECT_EQ(stopped.status, 200);
    EXPECT_EQ(stopped.body, R"({"ok":true})");
    EXPECT_EQ(previews_of(pid), std::vector<int>{});

    auto again = server->send(json_post("/api/live-server/stop", {{"port", port}}));
    EXPECT_EQ(again.body, R"({"ok":true})");
    for (const auto& bad : {nlohmann::json(-1), nlohmann::json(65536), nlohmann::json(1.5), nlohmann::json("8100")}) {
        EXPECT_EQ(server->send(json_post("/api/live-server/stop", {{"port", bad}})).status, 422) << bad;
    }
}

TEST_F(FileOpsE2e, PreviewsEndWithTheServer) {
    auto started = server->send(json_post("/api/live-server/start", {{"path", "site"}}));
    ASSERT_EQ(started.status, 200) << started.body;
    EXPECT_EQ(body_json(started)["url"], "http://localhost:" + std::to_string(body_json(started)["port"].get<int>()));
    const int pid = server_pid();
    const auto children = previews_of(pid);
    ASSERT_EQ(children.size(), 1u);
    // A preview starts from base's spawner thread, so it does not end with the
    // pool thread that served the request (ChildProcess.OutlivesTheThreadThatStartedIt).
    EXPECT_FALSE(quorvane::testing::wait_until([&] { return quorvane::testing::process_ended(children[0]); }, 500ms))
        << "the preview ended before the server did";

    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    const bool ended =
        quorvane::testing::wait_until([&] { return quorvane::testing::process_ended(children[0]); }, 10s);
    EXPECT_TRUE(ended) << "the preview outlived the server";
}

}  // namespace
}  // namespace quorvane::server::e2e
