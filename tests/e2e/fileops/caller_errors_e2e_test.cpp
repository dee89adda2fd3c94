// What the caller got wrong is answered as the caller's fault (400), never
// as the server's (500); and a copy that fails leaves nothing under the
// name it was to take.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>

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

// Parsing with exceptions off turns a body that is not JSON into a discarded value, which is no
// object. The result is then "", so the caller's comparison fails with its message instead of the
// test ending in a parse exception.
std::string error_of(const net::ClientResponse& answer) {
    auto json = Json::parse(answer.body, nullptr, false);
    return json.is_object() ? json.value("error", "") : "";
}

class CallerErrorsE2E : public ::testing::Test {
protected:
    // The project is opened through the route because the server is already running as a member by
    // now. A failed ASSERT here keeps the test body from running.
    void SetUp() override {
        project = fs::canonical(projects.path());
        write_file(project / "main.py", "print('hi')\n");
        auto opened = server.send({.method = "POST",
                                   .path = "/api/projects/open",
                                   .headers = {{"Content-Type", "application/json"}},
                                   .body = Json{{"path", project.string()}}.dump()});
        ASSERT_EQ(opened.status, 200) << opened.body;
    }

    World world;
    // Must stay declared after world, which its initialiser uses; members are built in order of
    // declaration.
    Server server{world};
    quorvane::testing::TempDir projects;
    fs::path project;
};

TEST_F(CallerErrorsE2E, BadRecordNamesAreTheCallersFault) {
    struct Case {
        // Percent-escaped so that the name travels as one path segment: "a%2Fb" has to reach the
        // name check as a/b, not as two segments.
        std::string sent;  // the name as it goes in the path
        std::string error;
    } cases[] = {
        {"a%2Fb", "name contains illegal character: '/'"}, {"%2E%2E", "name cannot start with a dot"},
        {"%2E", "name cannot start with a dot"},           {"a%00b", "name contains illegal character: '\\0'"},
        {std::string(70, 'n'), "name too long (max 64)"},  {".hidden", "name cannot start with a dot"},
    };
    // Both routes must give the same wording, so the six names are sent to each, twelve requests
    // in all. No record is created first; the refusal has to come from the name alone.
    for (const std::string base : {"/api/instructions/", "/api/commands/user/"}) {
        for (const auto& c : cases) {
            auto answer = server.send({.method = "DELETE", .path = base + c.sent});
            EXPECT_EQ(answer.status, 400) << base << c.sent << ": " << answer.body;
            EXPECT_EQ(error_of(answer), c.error) << base << c.sent;
        }
    }
}

TEST_F(CallerErrorsE2E, PathsThatCannotNameTheFileAreTheCallersFault) {
    // 300 bytes exceeds the 255 that Linux file systems commonly allow for one name, so the system
    // call itself fails.
    const std::string long_name(300, 'x');
    // An empty path stands for the project folder, hence the message with nothing between "read"
    // and the colon. The PUT case uses the file main.py as if it were a folder.
    struct Case {
        std::string method;
        std::string path;
        std::string error;
    } cases[] = {
        {"GET", "/api/files/raw?path=", "Could not read : Is a directory"},
        {"GET", "/api/files/raw?path=.", "Could not read .: Is a directory"},
        {"GET", "/api/files/raw?path=" + long_name, "Could not read " + long_name + ": File name too long"},
        {"GET", "/api/file-content/" + long_name, "Could not read " + long_name + ": File name too long"},
        {"PUT", "/api/files/raw?path=main.py/x.txt", "Failed to create parent dirs: Not a directory"},
    };
    for (const auto& c : cases) {
        auto answer = server.send({.method = c.method, .path = c.path, .body = c.method == "PUT" ? "bytes" : ""});
        // Cut short because two of the cases carry the 300-byte name in both path and answer.
        EXPECT_EQ(answer.status, 400) << c.method << " " << c.path.substr(0, 60) << ": " << answer.body.substr(0, 200);
        EXPECT_EQ(error_of(answer), c.error) << c.path.substr(0, 60);
    }
    // The PUT went through main.py as a parent; its content must have survived.
    std::ifstream in(project / "main.py");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "print('hi')\n");
}

// A copy into a folder too small for it: the failure is answered and the
// target's name stays free (no truncated file, no half-copied folder, no
// temporary left beside it).
TEST(CopyOutOfSpaceE2E, AFailedCopyLeavesNothingUnderTheTargetName) {
    quorvane::testing::TempDir projects;
    const fs::path project = fs::canonical(projects.path());
    const fs::path small = project / "small";
    // The mount point has to exist before the file system is mounted on it.
    fs::create_directories(small);
    // A private mount of a 256 KiB file system, seen by this test and the
    // server it starts only.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("qv-small", small.c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "no right to mount a small file system here";
    // Declared after projects, so it is destroyed first: the folder could not be removed while
    // something is mounted in it. MNT_DETACH lets the unmount succeed even if the mount is still
    // in use.
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } const unmount{small};
    // 1 MiB, four times what the mount holds.
    const std::string big(1024 * 1024, 'b');
    write_file(project / "big.bin", big);
    write_file(project / "tree" / "one.txt", "one");
    // The tree mixes a file that fits with one that does not, so its copy can fail with part of
    // the folder already written.
    write_file(project / "tree" / "big.bin", big);

    // Started only after unshare and mount: a process inherits the mount namespace of its parent
    // at that moment.
    World world;
    Server server(world);
    auto opened = server.send({.method = "POST",
                               .path = "/api/projects/open",
                               .headers = {{"Content-Type", "application/json"}},
                               .body = Json{{"path", project.string()}}.dump()});
    ASSERT_EQ(opened.status, 200) << opened.body;
    for (const std::string source : {"big.bin", "tree"}) {
        auto copied = server.send({.method = "POST",
                                   .path = "/api/files/copy",
                                   .headers = {{"Content-Type", "application/json"}},
                                   .body = Json{{"src", source}, {"destDir", "small"}}.dump()});
        // A full disk is not the caller's doing, so here 500 is the right class, unlike the cases
        // above.
        EXPECT_EQ(copied.status, 500) << source << ": " << copied.body;
        EXPECT_TRUE(error_of(copied).starts_with("Failed to copy")) << copied.body;
        std::vector<std::string> left;
        // The iterator also lists dot files, so a hidden temporary would show. The second source
        // relies on the first having left the folder empty.
        for (const auto& entry : fs::directory_iterator(small)) left.push_back(entry.path().filename().string());
        EXPECT_TRUE(left.empty()) << source << " left " << left.front();
    }
    // A copy that fits still arrives whole.
    auto fits = server.send({.method = "POST",
                             .path = "/api/files/copy",
                             .headers = {{"Content-Type", "application/json"}},
                             .body = Json{{"src", "tree/one.txt"}, {"destDir", "small"}}.dump()});
    // Also shows that the failed copies gave their space back.
    EXPECT_EQ(fits.status, 200) << fits.body;
    std::ifstream in(small / "one.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "one");
}

}  // namespace
}  // namespace quorvane::server::e2e
