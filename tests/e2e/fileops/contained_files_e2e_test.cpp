// Reads and writes of the file, video and 3D routes stay inside their
// folder, links included: a link that leads out of the project (or a file
// swapped for one after a check, or a FIFO) gets the route's refusal, and
// the outside file's bytes appear in no answer; links that stay inside keep
// working.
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
using quorvane::testing::write_file;
using Json = nlohmann::json;

// Sends HTTP calls to a server whose open project is a temporary folder planted with links and a
// FIFO, and checks each refusal by status, exact error sentence and absence of the outside text.
// The fixture writes the project first and opens it through the API; the tests then add links of
// their own on disk and call the routes. A video is read in two steps, a pass and then a stream,
// so a test can change the disk between them. The refusal check searches for a piece of this
// constant, so the two must change together.
const std::string kSecret = "root:x:0:0:the outside file's bytes";

std::string error_of(const net::ClientResponse& answer) {
    // With exceptions off, a body that is not JSON parses to a discarded value, which is no
    // object: it reads as an empty error, and the caller's comparison fails instead of throwing.
    auto json = Json::parse(answer.body, nullptr, false);
    return json.is_object() ? json.value("error", "") : "";
}

class ContainedFilesE2E : public ::testing::Test {
protected:
    void SetUp() override {
        // The temporary folder's own path may pass through a link; once it is resolved, the links
        // under test are those planted below it.
        project = fs::canonical(projects.path());
        write_file(project / "inside.txt", "inside text");
        write_file(project / "media" / "clip.mp4", "not really a clip");
        write_file(outside.path() / "secret.txt", kSecret);
        fs::create_symlink(outside.path() / "secret.txt", project / "leak.txt");
        fs::create_symlink(project / "inside.txt", project / "alias.txt");
        // A plain open of a FIFO for reading blocks until a writer comes, and none ever does here:
        // a route that opened it so would hang rather than answer.
        ASSERT_EQ(::mkfifo((project / "pipe.txt").c_str(), 0600), 0);
        auto opened = server.send({.method = "POST",
                                   .path = "/api/projects/open",
                                   .headers = {{"Content-Type", "application/json"}},
                                   .body = Json{{"path", project.string()}}.dump()});
        // A fatal failure in SetUp keeps gtest from running the test body, so no test goes on
        // without its project open.
        ASSERT_EQ(opened.status, 200) << opened.body;
    }

    net::ClientResponse get(const std::string& path) const { return server.send({.path = path}); }
    std::string pass_for(const std::string& path) const {
        auto answer = server.send({.method = "POST",
                                   .path = "/api/video/pass",
                                   .headers = {{"Content-Type", "application/json"}},
                                   .body = Json{{"path", path}}.dump()});
        // ASSERT needs a function returning void, so a failed call is recorded here and the caller
        // goes on with an empty pass.
        EXPECT_EQ(answer.status, 200) << answer.body;
        return answer.status == 200 ? Json::parse(answer.body)["pass"].get<std::string>() : "";
    }
    void expect_refused(const net::ClientResponse& answer, int status, const std::string& sentence) const {
        EXPECT_EQ(answer.status, status) << answer.body;
        EXPECT_EQ(error_of(answer), sentence) << answer.body;
        // The whole body is searched, not just the error, so the text is also caught in another
        // member or in an answer that is not JSON.
        EXPECT_EQ(answer.body.find("the outside file"), std::string::npos);
    }

    World world;
    // Built from the world, so it must stay declared after it; members are destroyed in reverse,
    // which also ends the server first.
    Server server{world};
    quorvane::testing::TempDir projects;
    quorvane::testing::TempDir outside;
    fs::path project;
};

TEST_F(ContainedFilesE2E, FileReadsFollowOnlyLinksThatStayInside) {
    expect_refused(get("/api/file-content/leak.txt"), 404, "No file matching 'leak.txt'");
    expect_refused(get("/api/files/raw?path=leak.txt"), 404, "Path outside project: leak.txt");
    expect_refused(get("/api/file-content/pipe.txt"), 404, "No file matching 'pipe.txt'");
    // The FIFO lies inside the project, so the raw route calls it no file, where the link above
    // was a path outside.
    expect_refused(get("/api/files/raw?path=pipe.txt"), 404, "No file at pipe.txt");

    auto alias = get("/api/file-content/alias.txt");
    ASSERT_EQ(alias.status, 200) << alias.body;
    EXPECT_EQ(Json::parse(alias.body)["content"], "inside text");
    auto raw = get("/api/files/raw?path=alias.txt");
    EXPECT_EQ(raw.status, 200);
    EXPECT_EQ(raw.body, "inside text");
}

TEST_F(ContainedFilesE2E, AFileContentAnswerIsTheJsonOfItsObjectByteForByte) {
    // Written straight into its text, it must read as the object's own dump
    // would: members in name order, the same escapes.
    const std::string text = std::string("quote \" backslash \\ tab\t line\n bell\x07 del\x7f \xc3\xa9 \xe2\x82\xac") +
                             std::string(1, '\0') + "end";
    write_file(project / "odd name.txt", text);
    // The length is given because the third byte is a NUL, where a plain C string would end after
    // two; the size of 4 expected below counts it.
    write_file(project / "blob.bin", std::string("\xff\xfe\x00\x01", 4));
    for (const std::string name : {"odd%20name.txt", "blob.bin"}) {
        SCOPED_TRACE(name);
        auto answer = get("/api/file-content/" + name);
        ASSERT_EQ(answer.status, 200) << answer.body;
        const Json parsed = Json::parse(answer.body);
        Json expected = name == "blob.bin" ? Json{{"binary", true}, {"content", ""}, {"path", "blob.bin"}, {"size", 4}}
                                           : Json{{"binary", false}, {"content", text}, {"path", "odd name.txt"}};
        // Copied from the answer, so the test pins the member's presence and its place in the name
        // order but not its value; at() throws if it is missing.
        expected["language"] = parsed.at("language");
        EXPECT_EQ(answer.body, expected.dump());
    }
}

TEST_F(ContainedFilesE2E, AVideoPassIsCheckedAgainWhenItStreams) {
    fs::create_symlink(project / "media" / "clip.mp4", project / "media" / "alias.mp4");
    EXPECT_EQ(get("/api/video/stream/" + pass_for("media/alias.mp4")).body, "not really a clip");

    for (const std::string swap : {"link", "fifo"}) {
        SCOPED_TRACE(swap);
        write_file(project / "media" / "swapped.mp4", "checked bytes");
        // The pass is taken while the name is still a regular file, so a refusal below can only
        // come from the stream call.
        const std::string pass = pass_for("media/swapped.mp4");
        fs::remove(project / "media" / "swapped.mp4");
        if (swap == "link")
            fs::create_symlink(outside.path() / "secret.txt", project / "media" / "swapped.mp4");
        else
            ASSERT_EQ(::mkfifo((project / "media" / "swapped.mp4").c_str(), 0600), 0);
        expect_refused(get("/api/video/stream/" + pass), 404, "The file this pass opens is gone");
        // Removes the link or FIFO itself, never the link's target. Left in place, the link would
        // lead the next round's write to the outside file.
        fs::remove(project / "media" / "swapped.mp4");
    }
}

TEST_F(ContainedFilesE2E, AnImportNeverWritesThroughALinkedMediaFolder) {
    fs::create_directories(outside.path() / "elsewhere");
    fs::create_symlink(outside.path() / "elsewhere", project / "video");
    auto imported = server.send({.method = "PUT", .path = "/api/video/import?name=clip.mp4", .body = "clip bytes"});
    expect_refused(imported, 400, "video/media is outside the project");
    // The link's target has no media folder, so this also fails if the import made one there
    // before refusing.
    EXPECT_TRUE(fs::is_empty(outside.path() / "elsewhere"));

    // Only the link goes, so the name is free for a real folder; the second round puts the link
    // one level lower, at video/media.
    fs::remove(project / "video");
    fs::create_directories(project / "video");
    fs::create_directories(outside.path() / "media");
    fs::create_symlink(outside.path() / "media", project / "video" / "media");
    expect_refused(server.send({.method = "PUT", .path = "/api/video/import?name=clip.mp4", .body = "clip bytes"}), 400,
                   "video/media is outside the project");
    EXPECT_TRUE(fs::is_empty(outside.path() / "media"));
}

TEST_F(ContainedFilesE2E, TheThreeDLibraryAndShelfRefuseALinkAtTheLeaf) {
    // This folder belongs to the world's data, not to the project. Its subfolders are real and
    // just the last name is a link, which is refused for being a link, wherever it leads.
    const fs::path library = world.data() / "3d-editor";
    fs::create_directories(library / "models");
    fs::create_directories(library / "animations");
    fs::create_symlink(outside.path() / "secret.txt", library / "models" / "leak.glb");
    fs::create_symlink(outside.path() / "secret.txt", library / "animations" / "leak.fbx");
    expect_refused(get("/api/three-d/assets/models/leak.glb"), 400,
                   "\"leak.glb\" is a link, and the library does not follow links");
    expect_refused(get("/api/three-d/animations/leak.fbx"), 400,
                   "\"leak.fbx\" is a link, and the shelf does not follow links");
}

}  // namespace
}  // namespace quorvane::server::e2e
