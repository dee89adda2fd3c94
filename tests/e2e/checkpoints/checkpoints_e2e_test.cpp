// Checkpoints of an opened project on the real server: taking one (and an
// unchanged tree answering the same), the diff of a later file, restoring
// with the index rebuilt before the answer, unknown ids and a restore whose
// client goes away. (A restore that meets a running rebuild is a route test:
// only there can the test hold the rebuild flag while the restore asks for it.)
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/net/client.hpp"
#include "quorvane/testing/wait_until.hpp"
#include "event_watch.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// A TypeScript project of `modules` files and a README.
fs::path make_project(const fs::path& folder, int modules) {
    fs::create_directories(folder / "src");
    for (int i = 0; i < modules; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "mod_%04d", i);
        std::ofstream(folder / "src" / (std::string(name) + ".ts"))
            << "export function fn_" << (name + 4) << "(a: number): number {\n  return a + " << i << ";\n}\n";
    }
    std::ofstream(folder / "README.md") << "# shop\n";
    return fs::canonical(folder);
}

Server::Call post(std::string path, std::string body = {}) {
    Server::Call call{.method = "POST", .path = std::move(path)};
    if (!body.empty()) {
        call.headers = {{"Content-Type", "application/json"}};
        call.body = std::move(body);
    }
    return call;
}

Server::Call get(std::string path) { return Server::Call{.path = std::move(path)}; }

class CheckpointsE2e : public ::testing::Test {
protected:
    // Opens the project and waits for its background index.

    // Whether the index holds a file whose path ends with `name`.
    static bool indexed(const Server& server, const std::string& name) {
        auto found = body_json(server.send(get("/api/search?q=" + name)));
        for (const auto& file : found["files"]) {
            if (file["path"].get<std::string>().ends_with(name)) return true;
        }
        return false;
    }

    static json take(const Server& server, const std::string& body = "{}") {
        auto made = server.send(post("/api/checkpoints", body));
        EXPECT_EQ(made.status, 200) << made.body;
        return body_json(made);
    }

    World world;
    quorvane::testing::TempDir projects;
};

TEST_F(CheckpointsE2e, TakeDiffAndRestoreWithTheIndexRebuiltBeforeTheAnswer) {
    const fs::path project = make_project(projects.path() / "shop", 6);
    Server server(world);
    open_and_index(server, project);

    auto first = take(server);
    const std::string id = first["checkpoint"]["id"];
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{40}"))) << id;
    EXPECT_EQ(first["checkpoint"]["label"], "checkpoint");
    EXPECT_EQ(first["checkpoint"]["kind"], "manual");
    EXPECT_EQ(first["checkpoint"]["files_changed"], 7);
    EXPECT_EQ(first["unchanged"], false);
    EXPECT_FALSE(fs::exists(project / ".git")) << "the checkpoint repository lives outside the project";

    auto second = take(server);
    EXPECT_EQ(second["unchanged"], true);
    EXPECT_EQ(second["checkpoint"]["id"], id);

    std::ofstream(project / "new.txt") << "written after the checkpoint\n";
    auto reindexed = server.send(post("/api/reindex"));
    ASSERT_EQ(reindexed.status, 200) << reindexed.body;
    ASSERT_TRUE(indexed(server, "new.txt"));

    auto diff = server.send(get("/api/checkpoints/" + id + "/diff"));
    ASSERT_EQ(diff.status, 200) << diff.body;
    EXPECT_EQ(body_json(diff), json::parse(R"([{"path":"new.txt","action":"delete"}])"));

    EventWatch events(server);
    auto restored = server.send(post("/api/checkpoints/" + id + "/restore"));
    ASSERT_EQ(restored.status, 200) << restored.body;
    EXPECT_FALSE(indexed(server, "new.txt")) << "the index was rebuilt before the answer";
    auto reply = body_json(restored);
    EXPECT_EQ(reply["restored_to"], id);
    EXPECT_EQ(reply["files_changed"], 1);
    EXPECT_EQ(reply["checkpoint"]["label"], "restore " + id.substr(0, 8));
    EXPECT_EQ(reply["checkpoint"]["kind"], "restore");
    EXPECT_EQ(reply["checkpoint"]["restored_from"], id);
    EXPECT_FALSE(fs::exists(project / "new.txt"));
    EXPECT_TRUE(indexed(server, "mod_0003.ts"));
    EXPECT_TRUE(events.wait_for("IndexCompleted"));

    auto listed = body_json(server.send(get("/api/checkpoints")));
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0], reply["checkpoint"]);
    EXPECT_EQ(listed[1]["label"], "pre-restore");
    EXPECT_EQ(listed[2]["id"], id);
    EXPECT_EQ(body_json(server.send(get("/api/checkpoints?limit=2"))).size(), 2u);

    // Restoring the latest checkpoint with nothing changed: no commit, 0 files.
    auto again = server.send(post("/api/checkpoints/" + reply["checkpoint"]["id"].get<std::string>() + "/restore"));
    ASSERT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(body_json(again)["files_changed"], 0);
    EXPECT_EQ(body_json(again)["checkpoint"], reply["checkpoint"]);
}

// {id} is a checkpoint's full id as the list writes it: anything else is the
// caller's mistake (400), a well-formed id that names no checkpoint is 404,
// on every route that takes one. Nothing is restored by a refused call.
TEST_F(CheckpointsE2e, AnIdIsFortyLowercaseHexDigitsAndOneThatNamesNothingIsNotFound) {
    const fs::path project = make_project(projects.path() / "shop", 2);
    Server server(world);
    open_and_index(server, project);
    const std::string id = take(server)["checkpoint"]["id"];
    std::ofstream(project / "new.txt") << "after\n";
    std::string upper = id;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return static_cast<char>(std::toupper(c)); });

    const struct {
        std::string segment;  // as sent in the path
        std::string shown;    // as the sentence names it
    } malformed[] = {
        {"HEAD", "HEAD"},
        {"HEAD~1", "HEAD~1"},
        {"%3A%2Fcheckpoint", ":/checkpoint"},
        {"-x", "-x"},
        {id.substr(0, 7), id.substr(0, 7)},
        {id.substr(0, 39), id.substr(0, 39)},
        {id + "0", id + "0"},
        {upper, upper},
    };
    const std::string unknown = "0123456789abcdef0123456789abcdef01234567";
    for (const auto& route : {std::string("diff"), std::string("restore")}) {
        auto call = [&](const std::string& segment) {
            const std::string path = "/api/checkpoints/" + segment + "/" + route;
            return server.send(route == "diff" ? get(path) : post(path));
        };
        for (const auto& c : malformed) {
            auto answer = call(c.segment);
            EXPECT_EQ(answer.status, 400) << route << " " << c.segment << " " << answer.body;
            EXPECT_EQ(body_json(answer),
                      (json{{"code", "BAD_REQUEST"},
                            {"error", "Checkpoint error: \"" + c.shown + "\" is not a checkpoint id"}}))
                << route << " " << c.segment;
        }
        auto missing = call(unknown);
        EXPECT_EQ(missing.status, 404) << route << " " << missing.body;
        EXPECT_EQ(body_json(missing),
                  (json{{"code", "NOT_FOUND"}, {"error", "Checkpoint error: no checkpoint has the id " + unknown}}))
            << route;
    }
    EXPECT_TRUE(fs::exists(project / "new.txt")) << "no refused call restored anything";
    EXPECT_EQ(body_json(server.send(get("/api/checkpoints"))).size(), 1u) << "failed restores wrote nothing";
}

TEST_F(CheckpointsE2e, AFullIdRestoresAndAnEmptyFolderDoesNotStopIt) {
    const fs::path project = make_project(projects.path() / "shop", 2);
    Server server(world);
    open_and_index(server, project);
    const std::string id = take(server)["checkpoint"]["id"];
    fs::create_directories(project / "assets");
    std::ofstream(project / "new.txt") << "after\n";

    auto diff = server.send(get("/api/checkpoints/" + id + "/diff"));
    ASSERT_EQ(diff.status, 200) << diff.body;
    EXPECT_EQ(body_json(diff), json::parse(R"([{"path":"new.txt","action":"delete"}])"));
    auto restored = server.send(post("/api/checkpoints/" + id + "/restore"));
    ASSERT_EQ(restored.status, 200) << restored.body;
    EXPECT_EQ(body_json(restored)["restored_to"], id);
    EXPECT_FALSE(fs::exists(project / "new.txt"));
}

// A file that an ignore rule keeps out of every checkpoint, standing where
// the restored checkpoint holds a file of that name (a .env deleted, then
// ignored and written again): the restore writes the checkpoint's file over
// it, so the safety checkpoint before the restore keeps it, and restoring
// that one brings it back.
TEST_F(CheckpointsE2e, AnIgnoredFileTheRestoreWritesOverIsKeptInTheSafetyCheckpoint) {
    const struct {
        std::string rule;  // in the project's .gitignore
        std::string path;  // the file, in the restored checkpoint and ignored later
    } cases[] = {
        {".env", ".env"},
        {"secrets/", "secrets/key.txt"},
        {"*.local", "conf/app.local"},
    };
    const fs::path project = make_project(projects.path() / "ignored", 2);
    for (const auto& c : cases) {
        fs::create_directories((project / c.path).parent_path());
        std::ofstream(project / c.path) << "the checkpoint's " << c.path << "\n";
    }
    Server server(world);
    open_and_index(server, project);
    const std::string id = take(server)["checkpoint"]["id"];

    // Deleted, then ignored, then written again with what matters now.
    for (const auto& c : cases) fs::remove(project / c.path);
    {
        std::ofstream ignore(project / ".gitignore");
        for (const auto& c : cases) ignore << c.rule << "\n";
    }
    take(server, json{{"label", "ignored since"}}.dump());
    for (const auto& c : cases) std::ofstream(project / c.path) << "written since: " << c.path << "\n";

    auto restored = server.send(post("/api/checkpoints/" + id + "/restore"));
    ASSERT_EQ(restored.status, 200) << restored.body;
    for (const auto& c : cases)
        EXPECT_EQ(quorvane::testing::read_file(project / c.path), "the checkpoint's " + c.path + "\n") << c.path;

    // The checkpoint before the restore's own: the tree as the restore found it.
    const json listed = body_json(server.send(get("/api/checkpoints")));
    ASSERT_GE(listed.size(), 2u);
    const std::string before = listed[1]["id"];
    auto back = server.send(post("/api/checkpoints/" + before + "/restore"));
    ASSERT_EQ(back.status, 200) << back.body;
    for (const auto& c : cases)
        EXPECT_EQ(quorvane::testing::read_file(project / c.path), "written since: " + c.path + "\n")
            << c.path << ": the restore wrote over it and no checkpoint kept it";
}

TEST_F(CheckpointsE2e, ARestoreWhoseClientLeavesStillRebuildsTheIndex) {
    const fs::path project = make_project(projects.path() / "big", 1500);
    Server server(world);
    open_and_index(server, project);
    const std::string id = take(server)["checkpoint"]["id"];
    std::ofstream(project / "new.txt") << "later\n";
    ASSERT_EQ(server.send(post("/api/reindex")).status, 200);
    ASSERT_TRUE(indexed(server, "new.txt"));

    EventWatch events(server);
    net::HttpClient leaving;
    net::CancelToken cancel;
    std::thread waiting([&] {
        net::ClientRequest request;
        request.method = "POST";
        request.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/api/checkpoints/" + id + "/restore";
        request.headers.set("x-quorvane-token", server.door_token());
        (void)leaving.send(request, &cancel);
    });
    ASSERT_TRUE(events.wait_for("IndexStarted"));
    cancel.cancel();
    waiting.join();
    ASSERT_TRUE(events.wait_for("IndexCompleted"));
    EXPECT_FALSE(fs::exists(project / "new.txt"));
    EXPECT_FALSE(indexed(server, "new.txt"));
    EXPECT_EQ(server.send(post("/api/reindex")).status, 200) << "the rebuild flag was released";
}

// A restore whose rebuild fails (here the rebuild's staging database cannot
// be made: a folder with a file in it stands at its path) has restored the
// files all the same: the answer is the restore's, 200, with the rebuild's
// reason beside it; the list holds the restore, and once the way is clear a
// reindex rebuilds the index.
TEST_F(CheckpointsE2e, ARestoreWhoseRebuildFailsAnswersTheRestoreWithTheRebuildsReason) {
    const fs::path project = make_project(projects.path() / "stuck", 4);
    Server server(world);
    open_and_index(server, project);
    const std::string id = take(server)["checkpoint"]["id"];
    std::ofstream(project / "new.txt") << "written after the checkpoint\n";
    fs::path staging;
    for (const auto& entry : fs::directory_iterator(world.data() / "WORKSPACE")) {
        if (fs::exists(entry.path() / "index" / "quorvane.db"))
            staging = entry.path() / "index" / "quorvane.db.rebuild";
    }
    ASSERT_FALSE(staging.empty());
    fs::create_directories(staging);
    std::ofstream(staging / "in the way") << "x\n";

    EventWatch events(server);
    auto restored = server.send(post("/api/checkpoints/" + id + "/restore"));
    ASSERT_EQ(restored.status, 200) << restored.body;
    auto reply = body_json(restored);
    EXPECT_EQ(reply["restored_to"], id);
    EXPECT_EQ(reply["files_changed"], 1);
    EXPECT_EQ(reply["checkpoint"]["kind"], "restore");
    ASSERT_TRUE(reply["reindex_error"].is_string()) << restored.body;
    EXPECT_TRUE(reply["reindex_error"].get<std::string>().starts_with("Database error: ")) << restored.body;
    EXPECT_EQ(reply.size(), 4u) << restored.body;
    EXPECT_FALSE(fs::exists(project / "new.txt"));
    EXPECT_TRUE(events.wait_for("IndexFailed"));
    EXPECT_EQ(body_json(server.send(get("/api/checkpoints")))[0], reply["checkpoint"]);

    fs::remove_all(staging);
    ASSERT_EQ(server.send(post("/api/reindex")).status, 200);
    EXPECT_FALSE(indexed(server, "new.txt"));
}

// Files created and deleted while checkpoints are taken (a build, a dev
// server): every checkpoint is made, and what vanished under the snapshot is
// left out and named.
TEST_F(CheckpointsE2e, ChurnDuringTheSnapshotLeavesOutWhatVanishedAndNeverFails) {
    const fs::path project = make_project(projects.path() / "busy", 20);
    Server server(world);
    open_and_index(server, project);
    fs::create_directories(project / "churn");
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        for (unsigned n = 0; !stop; ++n) {
            const fs::path file = project / "churn" / ("t" + std::to_string(n % 10) + ".txt");
            std::error_code ec;
            if ((n / 10) % 2 == 0) {
                std::ofstream(file) << "round " << n << "\n";
            } else {
                fs::remove(file, ec);
            }
            if (n % 40 == 0) {
                fs::create_directories(project / "churn" / "sub", ec);
                std::ofstream(project / "churn" / "sub" / "x.txt") << n;
            }
            if (n % 70 == 0) fs::remove_all(project / "churn" / "sub", ec);
        }
    });
    int failures = 0;
    std::size_t named = 0;
    std::string first_failure;
    for (int i = 0; i < 60; ++i) {
        auto made = server.send(post("/api/checkpoints", json{{"label", "turn " + std::to_string(i)}}.dump()));
        if (made.status != 200) {
            if (failures++ == 0) first_failure = made.body;
            continue;
        }
        json answer = body_json(made);
        EXPECT_TRUE(answer["skipped"].is_array()) << made.body;
        for (const auto& entry : answer.value("skipped", json::array())) {
            EXPECT_TRUE(entry["path"].get<std::string>().starts_with("churn/")) << entry.dump();
            EXPECT_EQ(entry["why"], "vanished while the checkpoint was taken") << entry.dump();
            ++named;
        }
    }
    stop = true;
    churn.join();
    EXPECT_EQ(failures, 0) << first_failure;
    std::printf("churn: %zu entries named as vanished over 60 checkpoints\n", named);
    EXPECT_EQ(take(server)["skipped"], json::array()) << "a quiet tree leaves nothing out";
}

// A folder nested deeper than the walk goes is left out with its name; the
// checkpoint, its diff and its restore work, and the folder stays.
TEST_F(CheckpointsE2e, AFolderDeeperThanTheLimitIsLeftOutAndNamed) {
    const fs::path project = make_project(projects.path() / "deep", 2);
    fs::path folder = project / "nest";
    std::string hundredth = "nest";
    for (int level = 2; level <= 120; ++level) {
        folder /= "d";
        if (level <= 100) hundredth += "/d";
    }
    fs::create_directories(folder);
    std::ofstream(folder / "bottom.txt") << "120 folders down\n";
    std::ofstream(project / "nest" / "top.txt") << "kept\n";
    Server server(world);
    open_and_index(server, project);

    auto made = server.send(post("/api/checkpoints", "{}"));
    ASSERT_EQ(made.status, 200) << made.body;
    json answer = body_json(made);
    EXPECT_EQ(answer["skipped"], (json::array({{{"path", hundredth}, {"why", "nested more than 99 folders deep"}}})));
    const std::string id = answer["checkpoint"]["id"];
    EXPECT_EQ(answer["checkpoint"]["files_changed"], 4) << "README, two modules and nest/top.txt";

    std::ofstream(project / "later.txt") << "after\n";
    auto diff = server.send(get("/api/checkpoints/" + id + "/diff"));
    ASSERT_EQ(diff.status, 200) << diff.body;
    EXPECT_EQ(body_json(diff), json::parse(R"([{"path":"later.txt","action":"delete"}])"));
    auto restored = server.send(post("/api/checkpoints/" + id + "/restore"));
    ASSERT_EQ(restored.status, 200) << restored.body;
    EXPECT_FALSE(fs::exists(project / "later.txt"));
    EXPECT_TRUE(fs::exists(folder / "bottom.txt")) << "a folder left out is never removed";
}

// A restore gives back every file byte for byte, whatever the project's
// .gitattributes or the user's git settings say about line endings and
// keyword expansion: a checkpoint is no commit of the user's history.
TEST_F(CheckpointsE2e, ARestoreGivesBackEachFileByteForByteWhateverGitWouldConvert) {
    const struct {
        std::string path;
        std::string bytes;  // as the checkpoint takes them
    } files[] = {
        {"win/setup.bat", "echo one\r\necho two\r\n"},  // CRLF, under `* text=auto`
        {"docs/notes.txt", "line one\nline two\n"},     // LF, under `*.txt eol=crlf`
        {"mixed.cfg", "a\r\nb\nc\r\n"},                 // mixed, under core.autocrlf
        {"src/version.c", "/* $Id$ */\n"},              // under `*.c ident`
    };
    const fs::path project = make_project(projects.path() / "bytes", 1);
    std::ofstream(project / ".gitattributes") << "* text=auto\n*.txt eol=crlf\n*.c ident\n";
    std::ofstream(world.home() / ".gitconfig") << "[core]\n\tautocrlf = true\n";
    for (const auto& f : files) {
        fs::create_directories((project / f.path).parent_path());
        std::ofstream(project / f.path, std::ios::binary) << f.bytes;
    }
    Server server(world);
    open_and_index(server, project);
    const std::string id = take(server)["checkpoint"]["id"];
    for (const auto& f : files) std::ofstream(project / f.path, std::ios::binary) << "changed by the agent\n";

    auto restored = server.send(post("/api/checkpoints/" + id + "/restore"));
    ASSERT_EQ(restored.status, 200) << restored.body;
    for (const auto& f : files) EXPECT_EQ(quorvane::testing::read_file(project / f.path), f.bytes) << f.path;
    EXPECT_EQ(body_json(server.send(get("/api/checkpoints/" + id + "/diff"))), json::array())
        << "the restored tree is the checkpoint's";
}

// A file the restore rewrites that is a hard link (to a file outside the
// project, or two names of the project sharing one file) is rewritten as a
// file of its own: what lies outside the project keeps its bytes and mode.
TEST_F(CheckpointsE2e, ARestoreRewritesAHardLinkedFileWithoutTouchingItsOtherNames) {
    const fs::path project = make_project(projects.path() / "linked", 1);
    const fs::path outside = projects.path() / "outside";
    fs::create_directories(outside);
    auto mode_of = [](const fs::path& path) {
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0u;
    };
    const struct {
        std::string path;     // in the project
        std::string bytes;    // as the checkpoint holds it
        unsigned mode;        // as the checkpoint found it
        std::string outside;  // what it is linked to later, holding `outside_bytes`
        std::string outside_bytes;
        unsigned outside_mode;
    } cases[] = {
        {"notes.txt", "the project's notes\n", 0644, "outside/notes.txt", "someone else's notes\n", 0644},
        {".env", "TOKEN=project\n", 0600, "outside/env", "TOKEN=elsewhere\n", 0600},
        {"tool.sh", "#!/bin/sh\necho same\n", 0755, "outside/tool.sh", "#!/bin/sh\necho same\n", 0644},
        {"b.txt", "b of the project\n", 0644, "linked/a.txt", "a of the project\n", 0644},
        {"local.key", "KEY=project\n", 0600, "outside/local.key", "KEY=elsewhere\n", 0600},  // ignored later
    };
    for (const auto& c : cases) {
        std::ofstream(project / c.path) << c.bytes;
        fs::permissions(project / c.path, static_cast<fs::perms>(c.mode));
    }
    std::ofstream(project / "a.txt") << "a of the project\n";
    Server server(world);
    open_and_index(server, project);
    const std::string id = take(server)["checkpoint"]["id"];

    // The key is deleted and ignored since (a checkpoint taken meanwhile no
    // longer holds it), then every file becomes another name of a file elsewhere.
    fs::remove(project / "local.key");
    std::ofstream(project / ".gitignore") << "*.key\n";
    take(server, json{{"label", "key ignored"}}.dump());
    for (const auto& c : cases) {
        const fs::path other = projects.path() / c.outside;
        if (!c.outside.starts_with("linked/")) {
            std::ofstream(other) << c.outside_bytes;
            fs::permissions(other, static_cast<fs::perms>(c.outside_mode));
        }
        fs::remove(project / c.path);  // none there for the key
        fs::create_hard_link(other, project / c.path);
    }

    auto restored = server.send(post("/api/checkpoints/" + id + "/restore"));
    ASSERT_EQ(restored.status, 200) << restored.body;
    for (const auto& c : cases) {
        const fs::path other = projects.path() / c.outside;
        EXPECT_EQ(quorvane::testing::read_file(other), c.outside_bytes) << c.outside << " was written through";
        EXPECT_EQ(mode_of(other), c.outside_mode) << std::oct << c.outside;
        EXPECT_EQ(quorvane::testing::read_file(project / c.path), c.bytes) << c.path;
        EXPECT_EQ(mode_of(project / c.path), c.mode) << std::oct << c.path;
    }
    EXPECT_EQ(body_json(server.send(get("/api/checkpoints/" + id + "/diff"))), json::array());
}

// Under a server run as root over a user's folder, a file the restore
// rewrites stays the user's: one changed since, and one that has become a
// hard link to a file elsewhere (the restore gives it a copy of its own).
TEST_F(CheckpointsE2e, ARestoredFileKeepsItsOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user takes root";
    const fs::path project = make_project(projects.path() / "owned", 1);
    const fs::path outside = projects.path() / "elsewhere.txt";
    const char* names[] = {"changed.txt", "linked.txt"};
    for (const char* name : names) {
        std::ofstream(project / name) << "as checkpointed\n";
        ASSERT_EQ(::chown((project / name).c_str(), 1000, 1000), 0);
    }
    Server server(world);
    open_and_index(server, project);
    const std::string id = take(server)["checkpoint"]["id"];
    std::ofstream(project / "changed.txt") << "changed since\n";
    std::ofstream(outside) << "someone else's\n";
    ASSERT_EQ(::chown(outside.c_str(), 1000, 1000), 0);
    fs::remove(project / "linked.txt");
    fs::create_hard_link(outside, project / "linked.txt");

    auto restored = server.send(post("/api/checkpoints/" + id + "/restore"));
    ASSERT_EQ(restored.status, 200) << restored.body;
    for (const char* name : names) {
        EXPECT_EQ(quorvane::testing::read_file(project / name), "as checkpointed\n") << name;
        struct stat st {};
        ASSERT_EQ(::stat((project / name).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 1000u) << name;
        EXPECT_EQ(st.st_gid, 1000u) << name;
    }
    EXPECT_EQ(quorvane::testing::read_file(outside), "someone else's\n");
}

// A checkpoint holds files, not folders: a restore cannot tell an empty
// folder that was there when the checkpoint was taken from one made since,
// so it removes none (an app's `uploads/`, a mount point). A folder created
// since with files in it goes with its files.
TEST_F(CheckpointsE2e, ARestoreLeavesEmptyFoldersInPlace) {
    const fs::path project = make_project(projects.path() / "folders", 1);
    const char* empty_before[] = {"uploads", "cache/a/b", "src/generated"};
    for (const char* folder : empty_before) fs::create_directories(project / folder);
    Server server(world);
    open_and_index(server, project);
    const std::string id = take(server)["checkpoint"]["id"];
    fs::create_directories(project / "made-since");
    fs::create_directories(project / "with-files" / "deeper");
    std::ofstream(project / "with-files" / "deeper" / "f.txt") << "since\n";
    std::ofstream(project / "src" / "later.ts") << "export const later = 1;\n";

    auto restored = server.send(post("/api/checkpoints/" + id + "/restore"));
    ASSERT_EQ(restored.status, 200) << restored.body;
    for (const char* folder : empty_before) EXPECT_TRUE(fs::is_directory(project / folder)) << folder;
    EXPECT_TRUE(fs::is_directory(project / "made-since"));
    EXPECT_FALSE(fs::exists(project / "with-files"));
    EXPECT_FALSE(fs::exists(project / "src" / "later.ts"));
    EXPECT_TRUE(fs::exists(project / "src" / "mod_0000.ts"));
    EXPECT_EQ(body_json(server.send(get("/api/checkpoints/" + id + "/diff"))), json::array());
}

// A file of the checkpoint where a folder stands now: the folder goes when
// all it holds is kept by the safety checkpoint (files) or is nothing (empty
// folders). When it holds what no checkpoint keeps (ignored files, another
// repository), the restore is refused before it changes anything, naming
// it, instead of failing part-way with "Is a directory".
TEST_F(CheckpointsE2e, AFolderWhereTheCheckpointHasAFileGoesOnlyWithNothingToLose) {
    const struct {
        std::string name;
        std::vector<std::string> files;  // in the folder that replaced the file
        std::vector<std::string> folders;
        std::string refusal;  // names this path; empty: restored
    } cases[] = {
        {"plain", {"app.json"}, {}, ""},
        {"empty", {}, {"inner/deeper"}, ""},
        {"ignored", {"app.json", "local.env"}, {}, "ignored/local.env"},
        {"deps", {}, {"node_modules/x"}, "deps/node_modules/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path project = make_project(projects.path() / c.name, 1);
        std::ofstream(project / ".gitignore") << "*.env\n";
        std::ofstream(project / c.name) << "the file " << c.name << "\n";
        Server server(world);
        open_and_index(server, project);
        const std::string id = take(server)["checkpoint"]["id"];
        fs::remove(project / c.name);
        fs::create_directories(project / c.name);
        for (const auto& file : c.files) std::ofstream(project / c.name / file) << file << "\n";
        for (const auto& folder : c.folders) fs::create_directories(project / c.name / folder);

        auto restored = server.send(post("/api/checkpoints/" + id + "/restore"));
        if (c.refusal.empty()) {
            ASSERT_EQ(restored.status, 200) << restored.body;
            EXPECT_EQ(quorvane::testing::read_file(project / c.name), "the file " + c.name + "\n");
            continue;
        }
        EXPECT_EQ(restored.status, 500) << restored.body;
        const std::string error = body_json(restored).value("error", "");
        EXPECT_NE(error.find("\"" + c.refusal + "\""), std::string::npos) << error;
        EXPECT_TRUE(error.ends_with("nothing was changed")) << error;
        for (const auto& file : c.files) EXPECT_TRUE(fs::exists(project / c.name / file)) << file;
        for (const auto& folder : c.folders) EXPECT_TRUE(fs::is_directory(project / c.name / folder)) << folder;
        EXPECT_EQ(body_json(server.send(get("/api/checkpoints/restore-notice"))),
                  json::parse(R"({"restore_cut_short":null})"))
            << "a refused restore was never begun";
    }
}

// A path whose kind changed since the checkpoint (a file that became a link,
// a link that became a file) is one change of that path, an overwrite: the
// diff names it once and the restore counts it once.
TEST_F(CheckpointsE2e, APathThatChangedKindIsOneOverwrite) {
    const fs::path project = make_project(projects.path() / "kinds", 1);
    std::ofstream(project / "config.json") << "{}\n";
    fs::create_symlink("README.md", project / "latest");
    Server server(world);
    open_and_index(server, project);
    const std::string id = take(server)["checkpoint"]["id"];

    fs::remove(project / "config.json");
    fs::create_symlink("README.md", project / "config.json");
    fs::remove(project / "latest");
    std::ofstream(project / "latest") << "a file now\n";

    const json expected = json::parse(R"([{"path":"config.json","action":"overwrite"},
                                          {"path":"latest","action":"overwrite"}])");
    EXPECT_EQ(body_json(server.send(get("/api/checkpoints/" + id + "/diff"))), expected);
    auto restored = server.send(post("/api/checkpoints/" + id + "/restore"));
    ASSERT_EQ(restored.status, 200) << restored.body;
    EXPECT_EQ(body_json(restored)["files_changed"], 2);
    EXPECT_FALSE(fs::is_symlink(project / "config.json"));
    EXPECT_EQ(quorvane::testing::read_file(project / "config.json"), "{}\n");
    EXPECT_TRUE(fs::is_symlink(project / "latest"));
    EXPECT_EQ(fs::read_symlink(project / "latest"), "README.md");
}

// A restore cut by a kill: the next start says so, naming the checkpoint
// being restored and the safety checkpoint before it, until a restore
// completes (or the user dismisses it).
TEST_F(CheckpointsE2e, ARestoreCutByAKillIsNamedAfterTheRestartUntilARestoreCompletes) {
    const fs::path project = make_project(projects.path() / "large", 10);
    const std::string filler(8000, 'x');
    for (int i = 0; i < 4000; ++i)
        std::ofstream(project / "src" / ("data_" + std::to_string(i) + ".txt")) << "first " << i << filler;
    std::optional<Server> server(std::in_place, world);
    open_and_index(*server, project);
    const std::string target = take(*server)["checkpoint"]["id"];
    for (int i = 0; i < 4000; ++i)
        std::ofstream(project / "src" / ("data_" + std::to_string(i) + ".txt")) << "second " << i << filler;

    // The marker lives in the project's checkpoint repository.
    auto marker = [&]() -> std::optional<fs::path> {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(world.data() / "WORKSPACE", ec)) {
            const fs::path path = entry.path() / "checkpoints" / "restore-in-progress.json";
            if (fs::exists(path)) return path;
        }
        return std::nullopt;
    };
    std::atomic<bool> answered{false};
    std::thread restoring([&, port = server->port(), token = server->door_token()] {
        net::ClientRequest request;
        request.method = "POST";
        request.url = "http://127.0.0.1:" + std::to_string(port) + "/api/checkpoints/" + target + "/restore";
        request.headers.set("x-quorvane-token", token);
        (void)net::HttpClient().send(request);
        answered = true;
    });
    bool marked = false;
    (void)quorvane::testing::wait_until([&] { return (marked = marker().has_value()) || answered; }, 120s);
    server->kill_now();
    restoring.join();
    ASSERT_TRUE(marked) << "the restore never marked itself";

    server.emplace(world);
    auto opened = server->send(post("/api/projects/open", json{{"path", project.string()}}.dump()));
    ASSERT_EQ(opened.status, 200) << opened.body;
    auto listed = server->send(get("/api/checkpoints"));
    ASSERT_EQ(listed.status, 200) << listed.body;
    const json list = body_json(listed);
    ASSERT_GE(list.size(), 2u) << listed.body;
    EXPECT_EQ(list[0]["kind"], "pre-restore");
    const std::string before = list[0]["id"];
    EXPECT_EQ(listed.headers.get("x-quorvane-restore-cut-short").value_or(""),
              "restoring=" + target + "; pre-restore=" + before);
    json notice = body_json(server->send(get("/api/checkpoints/restore-notice")))["restore_cut_short"];
    EXPECT_EQ(notice["restoring"], target);
    EXPECT_EQ(notice["pre_restore"], before);
    EXPECT_TRUE(notice["started_at"].is_number_integer());

    // Restore again: it completes, and the notice is gone.
    auto again = server->send(post("/api/checkpoints/" + target + "/restore"));
    ASSERT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(quorvane::testing::read_file(project / "src" / "data_3999.txt").substr(0, 11), "first 3999x");
    auto after = server->send(get("/api/checkpoints"));
    EXPECT_FALSE(after.headers.get("x-quorvane-restore-cut-short"))
        << after.headers.get("x-quorvane-restore-cut-short").value_or("");
    EXPECT_EQ(body_json(server->send(get("/api/checkpoints/restore-notice"))),
              json::parse(R"({"restore_cut_short":null})"));
    EXPECT_FALSE(marker());
}

// What stands in the tree where the checkpoint has a file or a folder may be
// something else by the time of a restore: a link to a folder outside the
// project, a named pipe a tool made (where a file was, or a folder), a file
// whose name holds a line break.
// The restore writes each file of the checkpoint into the project itself,
// never through the link or into the pipe (whose writer would wait for a
// reader for ever, holding every checkpoint request behind it).
TEST_F(CheckpointsE2e, ARestoreWritesIntoTheProjectWhateverStandsInTheWay) {
    const fs::path project = make_project(projects.path() / "odd", 1);
    const fs::path outside = projects.path() / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "a.txt") << "outside's own\n";
    fs::create_directories(project / "data");
    std::ofstream(project / "data" / "a.txt") << "checkpoint's a\n";
    std::ofstream(project / "pipe.log") << "checkpoint's log\n";
    fs::create_directories(project / "run");
    std::ofstream(project / "run" / "state.txt") << "checkpoint's state\n";
    std::ofstream(project / "two\nlines.txt") << "checkpoint's two lines\n";
    Server server(world);
    open_and_index(server, project);
    const std::string id = take(server)["checkpoint"]["id"];

    fs::remove_all(project / "data");
    fs::create_directory_symlink(outside, project / "data");
    fs::remove(project / "pipe.log");
    ASSERT_EQ(::mkfifo((project / "pipe.log").c_str(), 0600), 0);
    fs::remove_all(project / "run");
    ASSERT_EQ(::mkfifo((project / "run").c_str(), 0600), 0);
    fs::remove(project / "two\nlines.txt");

    auto restoring =
        std::async(std::launch::async, [&] { return server.send(post("/api/checkpoints/" + id + "/restore")); });
    if (restoring.wait_for(30s) != std::future_status::ready) {
        ADD_FAILURE() << "the restore waits on the named pipe";
        const int reader = ::open((project / "pipe.log").c_str(), O_RDONLY | O_NONBLOCK);  // lets it go on
        restoring.wait();
        if (reader >= 0) ::close(reader);
    }
    auto restored = restoring.get();
    EXPECT_EQ(restored.status, 200) << restored.body;
    EXPECT_EQ(quorvane::testing::read_file(outside / "a.txt"), "outside's own\n") << "nothing written through the link";
    EXPECT_FALSE(fs::is_symlink(project / "data"));
    EXPECT_EQ(quorvane::testing::read_file(project / "data" / "a.txt"), "checkpoint's a\n");
    EXPECT_EQ(quorvane::testing::read_file(project / "two\nlines.txt"), "checkpoint's two lines\n");
    EXPECT_EQ(quorvane::testing::read_file(project / "run" / "state.txt"), "checkpoint's state\n");
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(project / "pipe.log"))) << "the pipe stands in its place";
    EXPECT_EQ(quorvane::testing::read_file(project / "pipe.log"), "checkpoint's log\n");
    EXPECT_EQ(server.send(get("/api/checkpoints")).status, 200) << "checkpoints answer after the restore";
}

// An agent writing while a restore runs: each file it wrote, a new one or a
// file the checkpoint has, is afterwards as it wrote it in the tree or in a
// checkpoint (the safety one before the restore, or the one
// the restore records), never removed by the restore unkept. A restore that
// meets writes all the way says so and changes nothing; once they end, it
// restores.
TEST_F(CheckpointsE2e, AFileWrittenDuringARestoreIsInTheTreeOrInACheckpoint) {
    for (const bool notes : {true, false}) {
        SCOPED_TRACE(notes ? "new files" : "edits of the checkpoint's files");
        const fs::path project = make_project(projects.path() / (notes ? "notes" : "edits"), 10);
        for (int i = 0; i < 1000; ++i) std::ofstream(project / "src" / ("data_" + std::to_string(i) + ".txt")) << i;
        Server server(world);
        open_and_index(server, project);
        const std::string id = take(server)["checkpoint"]["id"];
        fs::create_directories(project / "agent");

        std::atomic<bool> answered{false};
        std::atomic<int> written{0};
        // Each round writes a new note, or edits one of the files the checkpoint has.
        std::thread agent([&] {
            for (int n = 0; !answered && n < 1000; ++n) {
                if (notes)
                    std::ofstream(project / "agent" / ("note_" + std::to_string(n) + ".txt")) << "note " << n << "\n";
                else
                    std::ofstream(project / "src" / ("data_" + std::to_string(n) + ".txt")) << "edited " << n << "\n";
                written = n + 1;
            }
        });
        auto restored = server.send(post("/api/checkpoints/" + id + "/restore"));
        answered = true;
        agent.join();

        // The names and the edited lines in every checkpoint of the world's projects.
        auto kept_names = [&] {
            std::string names;
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(world.data() / "WORKSPACE", ec)) {
                const std::string git = "git --git-dir='" + (entry.path() / "checkpoints").string() + "' ";
                const std::string command = git + "log --all --format= --name-only; " + git +
                                            "rev-list --all | xargs -I@ " + git + "grep -h -e '^edited ' @ -- src";
                if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
                    char buffer[4096];
                    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
                        names.append(buffer, got);
                    ::pclose(pipe);
                }
            }
            return names;
        };
        auto expect_none_lost = [&](const std::string& when) {
            const std::string kept = kept_names();
            int lost = 0;
            std::string first_lost;
            for (int n = 0; n < written; ++n) {
                const std::string note = "agent/note_" + std::to_string(n) + ".txt";
                if (notes && !fs::exists(project / note) && kept.find(note + "\n") == std::string::npos && lost++ == 0)
                    first_lost = note;
                const std::string edit = "edited " + std::to_string(n) + "\n";
                const fs::path data = project / "src" / ("data_" + std::to_string(n) + ".txt");
                if (!notes && quorvane::testing::read_file(data) != edit &&
                    kept.find("\n" + edit) == std::string::npos && !kept.starts_with(edit) && lost++ == 0)
                    first_lost = "the edit of " + data.filename().string();
            }
            EXPECT_EQ(lost, 0) << when << ": " << lost << " of " << written
                               << " writes made during the restore are gone, " << first_lost << " the first";
        };
        expect_none_lost("while writing");
        if (restored.status == 409) {
            EXPECT_TRUE(body_json(restored)["error"].get<std::string>().ends_with(
                "was written while the restore began, and writes kept coming; nothing was changed; restore again once "
                "they end"))
                << restored.body;
            EXPECT_EQ(body_json(server.send(get("/api/checkpoints/" + id + "/diff"))).empty(), false)
                << "nothing was changed";
            restored = server.send(post("/api/checkpoints/" + id + "/restore"));
        }
        ASSERT_EQ(restored.status, 200) << restored.body;
        expect_none_lost("after the restore");
    }
}

// A file rewritten without pause while a restore begins, again and again:
// the restore gives up without changing anything, and once the writes end,
// it restores.
TEST_F(CheckpointsE2e, ARestoreThatMeetsWritesAllTheWayChangesNothing) {
    const fs::path project = make_project(projects.path() / "restless", 10);
    Server server(world);
    open_and_index(server, project);
    const std::string id = take(server)["checkpoint"]["id"];

    // A restore under writes that never end. A machine loaded enough can keep the
    // writer off its core through a whole look of the restore, which then finds
    // the tree still and restores (back to the checkpoint, without after.txt):
    // the writes and the restore are begun again, a few times at most.
    const auto restore_under_writes = [&] {
        std::ofstream(project / "after.txt") << "written after the checkpoint\n";
        std::atomic<bool> answered{false};
        // Four writers of the one file, so that one of them is on a core while
        // the restore looks.
        std::vector<std::thread> agents;
        for (int writer = 0; writer < 4; ++writer) {
            agents.emplace_back([&, writer] {
                // Each edit is written whole outside the project and moved over the file, so
                // the file is never seen empty or half written.
                const fs::path file = project / "src" / "mod_0000.ts";
                const fs::path temporary = projects.path() / ("edit-" + std::to_string(writer) + ".tmp");
                for (int n = 0; !answered; ++n) {
                    std::ofstream(temporary) << "// edit " << writer << " " << n << "\n";
                    fs::rename(temporary, file);
                }
            });
        }
        auto answer = server.send(post("/api/checkpoints/" + id + "/restore"));
        answered = true;
        for (auto& agent : agents) agent.join();
        return answer;
    };
    auto refused = restore_under_writes();
    for (int again = 0; again < 10 && refused.status == 200; ++again) refused = restore_under_writes();
    EXPECT_EQ(refused.status, 409) << refused.body;
    EXPECT_EQ(body_json(refused)["error"],
              "Checkpoint error: \"src/mod_0000.ts\" was written while the restore began, and writes kept coming; "
              "nothing was changed; restore again once they end");
    EXPECT_TRUE(fs::exists(project / "after.txt")) << "nothing was changed";

    const auto restored = server.send(post("/api/checkpoints/" + id + "/restore"));
    ASSERT_EQ(restored.status, 200) << restored.body;
    EXPECT_FALSE(fs::exists(project / "after.txt"));
}

// What `command` prints on its standard output.
std::string output_of(const std::string& command) {
    std::string out;
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[65536];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
        ::pclose(pipe);
    }
    return out;
}

// How a tool writes a file again and again.
enum class Writing {
    MovedOverWhole,    // each write made whole beside it and moved over it
    RewrittenInPlace,  // truncated and written through the file itself
    AppendedTo,        // a line added at its end each time (a log, emptied every kLogLines lines)
};
constexpr int kLogLines = 100000;

// What the file holds after the n-th write: a line naming it and a run of one
// letter whose length changes from one write to the next, so that no two
// writes in a row are of one size; for a log, every line since it was emptied.
std::string after_write(Writing writing, int n) {
    if (writing == Writing::AppendedTo) {
        std::string log;
        for (int i = n - n % kLogLines; i <= n; ++i) log += "line " + std::to_string(i) + "\n";
        return log;
    }
    return "// edit " + std::to_string(n) + "\n" +
           std::string(static_cast<std::size_t>(n % 5 + 1) * 48 * 1024, static_cast<char>('a' + n % 26)) + "\n";
}

// True when `bytes` is what the file held after one of the writes: never
// parts of two. A file written in place is seen empty or half written by any
// reader now and then (the start of one write), and a log part way through a line.
bool one_write(Writing writing, const std::string& bytes) {
    if (bytes.empty()) return writing != Writing::MovedOverWhole;
    if (writing == Writing::AppendedTo) {
        int first = 0;
        if (std::sscanf(bytes.c_str(), "line %d", &first) != 1) return std::string("line ").starts_with(bytes);
        return after_write(writing, first + kLogLines - 1).starts_with(bytes);
    }
    const auto line_end = bytes.find('\n');
    if (line_end == std::string::npos || !bytes.starts_with("// edit "))
        return writing == Writing::RewrittenInPlace && std::string("// edit ").starts_with(bytes.substr(0, 8));
    const std::string number = bytes.substr(8, line_end - 8);
    if (number.empty() ||
        !std::ranges::all_of(number, [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        return false;
    const std::string text = after_write(writing, std::stoi(number));
    return writing == Writing::MovedOverWhole ? bytes == text : text.starts_with(bytes);
}

// A thread writing `file` the way `writing` says until it is stopped
// (at the latest when it goes out of scope).
class EndlessWriter {
public:
    EndlessWriter(Writing writing, fs::path file, fs::path temporary)
        : thread_([this, writing, file = std::move(file), temporary = std::move(temporary)] {
              std::ofstream log;
              for (int n = 0; !stop_; ++n) {
                  if (writing == Writing::AppendedTo) {
                      if (n % kLogLines == 0) {
                          log.close();
                          log.open(file, std::ios::binary | std::ios::trunc);
                      }
                      log << "line " << n << "\n" << std::flush;
                  } else if (writing == Writing::RewrittenInPlace) {
                      std::ofstream(file, std::ios::binary) << after_write(writing, n);
                  } else {
                      std::ofstream(temporary, std::ios::binary) << after_write(writing, n);
                      fs::rename(temporary, file);
                  }
                  last_ = n;
              }
          }) {}
    ~EndlessWriter() { stop(); }
    EndlessWriter(const EndlessWriter&) = delete;
    EndlessWriter& operator=(const EndlessWriter&) = delete;

    bool wrote() const { return last_ >= 0; }
    // Stops the writes; answers the number of the last one.
    int stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        return last_;
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> last_{-1};
    std::thread thread_;
};

// Checkpoints taken while a file is written without pause (a tool writing
// its output or its log in a loop): each take is made, holding what the file
// really held, or is refused naming the file; none fails, none stores a file
// read across two writes. Once the writes end, a take holds the last one.
TEST_F(CheckpointsE2e, ATakeUnderEndlessWritesHoldsOneWriteOrIsRefused) {
    const struct {
        std::string name;
        Writing writing;
    } writers[] = {
        {"moved over whole", Writing::MovedOverWhole},
        {"rewritten in place", Writing::RewrittenInPlace},
        {"appended to", Writing::AppendedTo},
    };
    for (const auto& w : writers) {
        SCOPED_TRACE(w.name);
        const fs::path project = make_project(projects.path() / ("writes " + w.name), 10);
        std::ofstream(project / "writer.txt") << w.name << "\n";  // no first checkpoint like another case's
        Server server(world);
        open_and_index(server, project);
        const std::string first = take(server)["checkpoint"]["id"];
        // The project's checkpoint repository, the one that holds its first checkpoint.
        std::string git;
        for (const auto& entry : fs::directory_iterator(world.data() / "WORKSPACE")) {
            const std::string here = "git --git-dir='" + (entry.path() / "checkpoints").string() + "' ";
            if (::system((here + "cat-file -e " + first + " 2>/dev/null").c_str()) == 0) git = here;
        }
        ASSERT_FALSE(git.empty());

        EndlessWriter writer(w.writing, project / "src" / "mod_0000.ts", projects.path() / "write.tmp");
        ASSERT_TRUE(quorvane::testing::wait_until([&] { return writer.wrote(); }, 30s));
        std::vector<std::string> made;
        int refused = 0;
        for (int i = 0; i < 8; ++i) {
            auto answer = server.send(post("/api/checkpoints", json{{"label", "turn " + std::to_string(i)}}.dump()));
            if (answer.status == 409) {
                ++refused;
                EXPECT_EQ(body_json(answer)["error"],
                          "Checkpoint error: \"src/mod_0000.ts\" was written while the checkpoint was taken, and "
                          "writes kept coming; no checkpoint was made; take it again once they end");
                continue;
            }
            ASSERT_EQ(answer.status, 200) << answer.body.substr(0, 400);
            made.push_back(body_json(answer)["checkpoint"]["id"]);
        }
        const int last = writer.stop();
        for (const auto& id : made) {
            const std::string kept = output_of(git + "show " + id + ":src/mod_0000.ts 2>/dev/null");
            EXPECT_TRUE(one_write(w.writing, kept)) << id << " holds a file read across writes: " << kept.substr(0, 12)
                                                    << "... of " << kept.size() << " bytes";
        }
        std::printf("%s: %zu made, %d refused while writing\n", w.name.c_str(), made.size(), refused);

        const json quiet = take(server);
        const std::string kept =
            output_of(git + "show " + quiet["checkpoint"]["id"].get<std::string>() + ":src/mod_0000.ts");
        EXPECT_TRUE(kept == after_write(w.writing, last))
            << "the checkpoint holds " << kept.substr(0, 12) << "... of " << kept.size()
            << " bytes, not the last write " << last << ": " << quiet.dump().substr(0, 400);
    }
}

// A file the server may not read (made by another user, or mode 000) is no
// file written without pause: a take, and the safety checkpoint of a
// restore, fail on it with the system's own reason, naming it. (Run as root,
// the server starts without the capabilities that read every file.)
TEST_F(CheckpointsE2e, AFileThatCannotBeReadIsNotNamedAsWrittenWithoutPause) {
    const fs::path project = make_project(projects.path() / "locked", 2);
    const fs::path script = world.home() / "server-that-reads-by-permission.sh";
    std::ofstream(script) << "#!/bin/sh\n"
                          << "if [ \"$(id -u)\" = 0 ]; then exec setpriv --inh-caps=-dac_override,-dac_read_search "
                          << "--bounding-set=-dac_override,-dac_read_search '" << QV_SERVER_BIN << "' \"$@\"; fi\n"
                          << "exec '" << QV_SERVER_BIN << "' \"$@\"\n";
    fs::permissions(script, fs::perms(0755));
    Server server(world, {}, std::nullopt, script.c_str());
    open_and_index(server, project);
    const std::string id = take(server)["checkpoint"]["id"];
    std::ofstream(project / "secret.txt") << "not for the server\n";
    fs::permissions(project / "secret.txt", fs::perms::none);

    const Server::Call calls[] = {post("/api/checkpoints", "{}"), post("/api/checkpoints/" + id + "/restore")};
    for (const auto& call : calls) {
        auto answer = server.send(call);
        const std::string error = body_json(answer).value("error", "");
        EXPECT_EQ(answer.status, 500) << call.path << " " << answer.body;
        EXPECT_NE(error.find("secret.txt"), std::string::npos) << call.path << " " << error;
        EXPECT_NE(error.find("Permission denied"), std::string::npos) << call.path << " " << error;
    }
    EXPECT_TRUE(fs::exists(project / "secret.txt")) << "nothing was restored";
    EXPECT_EQ(body_json(server.send(get("/api/checkpoints"))).size(), 1u) << "no checkpoint was made";
    fs::permissions(project / "secret.txt", fs::perms(0600));
}

// Checkpoints are a project's own. A page that shows one project names it
// in every call, its reads too (another window may have opened
// another project since); while that project is not the open one, the call
// is refused and nothing is written, in either project. A call that names
// no project, or the open one, answers as ever.
TEST_F(CheckpointsE2e, ACallNamingAProjectThatIsNotTheOpenOneChangesNothing) {
    const fs::path alpha = make_project(projects.path() / "alpha", 2);
    const fs::path beta = make_project(projects.path() / "beta", 3);
    Server server(world);
    open_and_index(server, alpha);
    const std::string in_alpha = take(server)["checkpoint"]["id"];
    open_and_index(server, beta);  // as another window does
    const std::string in_beta = take(server)["checkpoint"]["id"];
    std::ofstream(beta / "new.txt") << "beta's own\n";
    const json listed = body_json(server.send(get("/api/checkpoints")));

    const std::string named = "?project=" + alpha.string();
    const Server::Call calls[] = {
        post("/api/checkpoints" + named, R"({"label":"before the refactor"})"),
        post("/api/checkpoints/" + in_alpha + "/restore" + named),
        post("/api/checkpoints/" + in_beta + "/restore" + named),  // beta's list read while alpha was shown
        Server::Call{.method = "DELETE", .path = "/api/checkpoints/restore-notice" + named},
        // reads would show beta's checkpoints, changes and notice as alpha's
        get("/api/checkpoints" + named),
        get("/api/checkpoints?limit=5&project=" + alpha.string()),
        get("/api/checkpoints/" + in_beta + "/diff" + named),
        get("/api/checkpoints/restore-notice" + named),
    };
    for (const auto& call : calls) {
        auto answer = server.send(call);
        EXPECT_EQ(answer.status, 409) << call.method << " " << call.path << " " << answer.body;
        EXPECT_EQ(body_json(answer),
                  (json{{"code", "CONFLICT"}, {"error", "The project " + alpha.string() + " is not the open one"}}))
            << call.method << " " << call.path;
    }
    EXPECT_EQ(body_json(server.send(get("/api/checkpoints"))), listed) << "no checkpoint was taken in beta";
    EXPECT_EQ(quorvane::testing::read_file(beta / "new.txt"), "beta's own\n") << "nothing was restored in beta";

    // Naming the open project, or none: as ever.
    auto named_open = server.send(post("/api/checkpoints?project=" + beta.string() + "/", "{}"));
    ASSERT_EQ(named_open.status, 200) << named_open.body;
    EXPECT_EQ(body_json(named_open)["unchanged"], false);
    auto unnamed = server.send(post("/api/checkpoints", "{}"));
    ASSERT_EQ(unnamed.status, 200) << unnamed.body;
    EXPECT_EQ(body_json(unnamed)["unchanged"], true);
    auto restored = server.send(post("/api/checkpoints/" + in_beta + "/restore?project=" + beta.string()));
    ASSERT_EQ(restored.status, 200) << restored.body;
    EXPECT_FALSE(fs::exists(beta / "new.txt"));
    auto dismissed = server.send(Server::Call{.method = "DELETE", .path = "/api/checkpoints/restore-notice"});
    EXPECT_EQ(dismissed.status, 200) << dismissed.body;
    EXPECT_EQ(dismissed.body, R"({"dismissed":false})");

    auto reopened = server.send(post("/api/projects/open", json{{"path", alpha.string()}}.dump()));
    ASSERT_EQ(reopened.status, 200) << reopened.body;
    const json alpha_list = body_json(server.send(get("/api/checkpoints")));
    ASSERT_EQ(alpha_list.size(), 1u) << alpha_list;
    EXPECT_EQ(alpha_list[0]["id"], in_alpha);
}

// A file that holds the checkpoint's bytes again (typed back by hand, an
// agent's edit undone) after a later checkpoint took its other text is no
// change of a restore: the diff leaves it out and the restore counts it not.
TEST_F(CheckpointsE2e, AFileBackToTheCheckpointsBytesIsNoChange) {
    const fs::path project = make_project(projects.path() / "back", 1);
    std::ofstream(project / "notes.md") << "first\n";
    std::ofstream(project / "run.sh") << "#!/bin/sh\n";
    fs::permissions(project / "run.sh", fs::perms(0755));
    Server server(world);
    open_and_index(server, project);
    const std::string id = take(server)["checkpoint"]["id"];
    std::ofstream(project / "notes.md") << "second, longer\n";
    std::ofstream(project / "README.md") << "# changed\n";
    fs::permissions(project / "run.sh", fs::perms(0644));
    take(server);
    std::ofstream(project / "notes.md") << "first\n";
    fs::permissions(project / "run.sh", fs::perms(0755));

    EXPECT_EQ(body_json(server.send(get("/api/checkpoints/" + id + "/diff"))),
              json::parse(R"([{"path":"README.md","action":"overwrite"}])"));
    auto restored = server.send(post("/api/checkpoints/" + id + "/restore"));
    ASSERT_EQ(restored.status, 200) << restored.body;
    EXPECT_EQ(body_json(restored)["files_changed"], 1);
    EXPECT_EQ(quorvane::testing::read_file(project / "README.md"), "# shop\n");
    EXPECT_EQ(quorvane::testing::read_file(project / "notes.md"), "first\n");
}

// Makes `file` one nothing may write: immutable where the test may set the
// flag (root), else in a folder without write permission (any other user).
// Answers the undo.
std::function<void()> make_unwritable(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        const int locked = flags | FS_IMMUTABLE_FL;
        if (::ioctl(fd, FS_IOC_SETFLAGS, &locked) == 0) {
            ::close(fd);
            return [file, flags] {
                const int again = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
                if (again >= 0 && ::ioctl(again, FS_IOC_SETFLAGS, &flags) == 0) ::close(again);
            };
        }
    }
    if (fd >= 0) ::close(fd);
    fs::permissions(file, fs::perms(0444));
    fs::permissions(file.parent_path(), fs::perms(0555));
    return [file] {
        fs::permissions(file.parent_path(), fs::perms(0755));
        fs::permissions(file, fs::perms(0644));
    };
}

// A restore that stops while it writes (a file it cannot write) has changed
// part of the tree: its answer says so, and how to go on, instead of reading
// as a restore that changed nothing; the notice names the checkpoint and the
// tree before it until a restore completes.
TEST_F(CheckpointsE2e, ARestoreStoppedPartWaySaysSoAndHowToGoOn) {
    const fs::path project = make_project(projects.path() / "stuck", 1);
    fs::create_directories(project / "m");
    for (const char* name : {"a.txt", "m/locked.txt", "z.txt"}) std::ofstream(project / name) << "checkpoint's\n";
    Server server(world);
    open_and_index(server, project);
    const std::string id = take(server)["checkpoint"]["id"];
    for (const char* name : {"a.txt", "m/locked.txt", "z.txt"}) std::ofstream(project / name) << "since\n";
    const std::string before = take(server)["checkpoint"]["id"];
    auto unlock = make_unwritable(project / "m" / "locked.txt");

    // Tried again before the file can be written, it stops again: the tree
    // before is still the one the first restore began from, not the half
    // restored tree the second one kept first.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        auto stopped = server.send(post("/api/checkpoints/" + id + "/restore"));
        EXPECT_EQ(stopped.status, 500) << stopped.body;
        const std::string error = body_json(stopped).value("error", "");
        EXPECT_TRUE(error.starts_with("Checkpoint error: the restore stopped part-way: ")) << error;
        EXPECT_NE(error.find("locked.txt"), std::string::npos) << error;
        EXPECT_NE(error.find("some files are restored and some are not"), std::string::npos) << error;
        EXPECT_TRUE(error.ends_with("(checkpoint " + before.substr(0, 8) + ")")) << error;
    }
    unlock();
    EXPECT_EQ(quorvane::testing::read_file(project / "m" / "locked.txt"), "since\n");
    // what a restore would still change is what the stop left undone
    EXPECT_EQ(quorvane::testing::read_file(project / "a.txt"), "checkpoint's\n");
    EXPECT_EQ(body_json(server.send(get("/api/checkpoints/" + id + "/diff"))),
              json::parse(R"([{"path":"m/locked.txt","action":"overwrite"},{"path":"z.txt","action":"overwrite"}])"));
    const json notice = body_json(server.send(get("/api/checkpoints/restore-notice")))["restore_cut_short"];
    ASSERT_TRUE(notice.is_object()) << notice;
    EXPECT_EQ(notice["restoring"], id);
    EXPECT_EQ(notice["pre_restore"], before);

    auto again = server.send(post("/api/checkpoints/" + id + "/restore"));
    ASSERT_EQ(again.status, 200) << again.body;
    for (const char* name : {"a.txt", "m/locked.txt", "z.txt"})
        EXPECT_EQ(quorvane::testing::read_file(project / name), "checkpoint's\n") << name;
    EXPECT_EQ(body_json(server.send(get("/api/checkpoints/restore-notice"))),
              json::parse(R"({"restore_cut_short":null})"));
}

// Names git keeps out of every index, as Windows or macOS would read them as
// ".git", are plain names here. Each is left out of the checkpoint and named,
// and a restore leaves it where it is, as it leaves a folder that holds only
// a ".GIT" (which git's walk passes over); the rest of the tree is
// checkpointed and restored as ever.
TEST_F(CheckpointsE2e, ANameGitRefusesIsLeftOutNamedAndNeverRemoved) {
    const std::vector<std::string> refused = {".git.", "git~1", "docs/.git ", "GIT~1"};
    const fs::path project = make_project(projects.path() / "names", 1);
    Server server(world);
    open_and_index(server, project);
    const std::string before = take(server)["checkpoint"]["id"];
    for (const auto& name : refused) {
        fs::create_directories((project / name).parent_path());
        std::ofstream(project / name) << "kept by the user\n";
    }
    std::ofstream(project / "docs" / "plain.txt") << "stored\n";
    fs::create_directories(project / "cased" / ".GIT");  // a folder git's walk passes over, like ".git"
    std::ofstream(project / "cased" / ".GIT" / "HEAD") << "kept by the user\n";

    const json made = take(server);
    EXPECT_FALSE(made["unchanged"].get<bool>()) << made;
    for (const auto& name : refused) {
        EXPECT_TRUE(std::ranges::count(made["skipped"], json{{"path", name}, {"why", "a name git refuses to store"}}))
            << name << " in " << made;
    }
    auto restored = server.send(post("/api/checkpoints/" + before + "/restore"));
    ASSERT_EQ(restored.status, 200) << restored.body;
    EXPECT_FALSE(fs::exists(project / "docs" / "plain.txt"));
    for (const auto& name : refused) EXPECT_EQ(quorvane::testing::read_file(project / name), "kept by the user\n");
    EXPECT_EQ(quorvane::testing::read_file(project / "cased" / ".GIT" / "HEAD"), "kept by the user\n");
    EXPECT_EQ(body_json(server.send(get("/api/checkpoints/" + before + "/diff"))), json::array())
        << "the restore leaves them, and its diff says so";
    auto back = server.send(post("/api/checkpoints/" + made["checkpoint"]["id"].get<std::string>() + "/restore"));
    ASSERT_EQ(back.status, 200) << back.body;
    EXPECT_EQ(quorvane::testing::read_file(project / "docs" / "plain.txt"), "stored\n");
}

// Names that hold control characters, or characters git's own rules give a
// meaning (pattern and quoting characters, Windows device names), are valid
// on Linux: the checkpoint holds each one, and a restore gives it back.
TEST_F(CheckpointsE2e, ANameHoldingControlOrPatternCharactersIsRestored) {
    const std::vector<std::string> names = {
        "new\nline.txt",   "tab\there.txt", "ctl\x01.txt", "dir\x1f/in.txt", "del\x7f.txt",  "cr\r.txt",
        "back\\slash.txt", "star*.txt",     "q?.txt",      "br[ac]ket.txt",  "co:lon.txt",   "pipe|<>.txt",
        "\"quoted\".txt",  " lead.txt",     "trail.txt.",  "trail .txt ",    "\xff\xfe.bin", "-dash.txt",
        "~tilde",          "CON",           "nul.txt",     "x/.gitmodules"};
    const fs::path project = make_project(projects.path() / "controls", 1);
    Server server(world);
    open_and_index(server, project);
    const std::string before = take(server)["checkpoint"]["id"];
    for (const auto& name : names) {
        fs::create_directories((project / name).parent_path());
        std::ofstream(project / name) << "kept: " << name;
    }
    const json made = take(server);
    EXPECT_EQ(made["checkpoint"]["files_changed"], names.size()) << made;
    auto diff = body_json(server.send(get("/api/checkpoints/" + before + "/diff")));
    EXPECT_EQ(diff.size(), names.size()) << diff;
    EXPECT_EQ(made["skipped"], json::array()) << made;
    const std::string id = made["checkpoint"]["id"];
    for (const auto& name : names) fs::remove(project / name);

    auto restored = server.send(post("/api/checkpoints/" + id + "/restore"));
    ASSERT_EQ(restored.status, 200) << restored.body;
    for (const auto& name : names) {
        ASSERT_TRUE(fs::exists(project / name)) << "lost: " << ::testing::PrintToString(name);
        EXPECT_EQ(quorvane::testing::read_file(project / name), "kept: " + name);
    }
}

// The project folder removed whole (a command or an agent's turn gone wrong):
// the checkpoints live outside it, and a restore brings the folder back with
// the checkpoint's files, its index rebuilt; the list and the diff stay
// readable meanwhile. A restore refused for its id leaves no folder behind.
TEST_F(CheckpointsE2e, ARestoreBringsBackAProjectFolderThatWasRemovedWhole) {
    const fs::path project = make_project(projects.path() / "gone", 2);
    Server server(world);
    open_and_index(server, project);
    const std::string id = take(server)["checkpoint"]["id"];
    fs::remove_all(project);

    auto list = server.send(get("/api/checkpoints"));
    ASSERT_EQ(list.status, 200) << list.body;
    EXPECT_EQ(body_json(list)[0]["id"], id);
    auto diff = server.send(get("/api/checkpoints/" + id + "/diff"));
    ASSERT_EQ(diff.status, 200) << diff.body;
    EXPECT_EQ(body_json(diff), json::parse(R"([{"path":"README.md","action":"create"},
        {"path":"src/mod_0000.ts","action":"create"},{"path":"src/mod_0001.ts","action":"create"}])"));
    auto refused = server.send(post("/api/checkpoints/" + std::string(40, 'e') + "/restore"));
    EXPECT_EQ(refused.status, 404) << refused.body;
    EXPECT_FALSE(fs::exists(project));
    auto restored = server.send(post("/api/checkpoints/" + id + "/restore"));
    ASSERT_EQ(restored.status, 200) << restored.body;
    EXPECT_EQ(body_json(restored)["files_changed"], 3);
    EXPECT_EQ(quorvane::testing::read_file(project / "README.md"), "# shop\n");
    EXPECT_TRUE(fs::exists(project / "src" / "mod_0001.ts"));
    EXPECT_TRUE(indexed(server, "mod_0001.ts"));
}

}  // namespace
}  // namespace quorvane::server::e2e
