// A video export and a clip import in flight when the real server is killed
// with SIGKILL: after the next start nothing of either is left in the
// project, and the desktop's own recording beside them is left alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/child_process.hpp"
#include "quorvane/testing/raw_connection.hpp"
#include "quorvane/testing/wait_until.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The project's files, relative to its root.
std::set<std::string> files_in(const fs::path& root) {
    std::set<std::string> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_directory()) found.insert(fs::relative(it->path(), root).string());
    }
    return found;
}

std::string listed(const std::set<std::string>& names) {
    std::string text;
    for (const auto& name : names) text += name + "\n";
    return text;
}

bool any_named(const fs::path& folder, const std::string& suffix) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path().filename().string().ends_with(suffix)) return true;
    return false;
}

TEST(KilledMediaWork, AnExportAndAnImportKilledWithSigkillLeaveNothingAfterTheNextStart) {
    World world;
    const fs::path root = fs::canonical(world.home()) / "proj";
    fs::create_directories(root / "media");
    fs::create_directories(root / "video" / "media");
    // A clip long and large enough that its export is still rendering when
    // the server is killed.
    base::CommandOptions make;
    make.timeout = std::chrono::seconds(120);
    auto made = base::run_command(
        {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=60",
         "-pix_fmt", "yuv420p", "-preset", "ultrafast", (root / "media" / "long.mp4").string()},
        make);
    ASSERT_TRUE(made && made->status.success()) << (made ? made->stderr_text : made.error().message);
    // The desktop's recording in progress: not the server's to remove.
    const fs::path recording = root / "video" / "media" / ".take.webm.recording";
    std::ofstream(recording) << "the desktop's";

    {
        Server first(world);
        auto opened = first.send({.method = "POST",
                                  .path = "/api/projects/open",
                                  .headers = {{"Content-Type", "application/json"}},
                                  .body = nlohmann::json{{"path", root.string()}}.dump()});
        ASSERT_EQ(opened.status, 200) << opened.body;

        auto started = first.send({.method = "POST",
                                   .path = "/api/video/export",
                                   .headers = {{"Content-Type", "application/json"}},
                                   .body = long_export_body("media/long.mp4", "Exports/Final.mp4").dump()});
        ASSERT_EQ(started.status, 200) << started.body;

        // An import of a large body, its first part sent.
        auto upload = quorvane::testing::RawConnection::open(first.port());
        ASSERT_TRUE(upload);
        ASSERT_TRUE(upload->send("PUT /api/video/import?name=big.mp4 HTTP/1.1\r\nHost: 127.0.0.1:" +
                                 std::to_string(first.port()) + "\r\nx-quorvane-token: " + first.door_token() +
                                 "\r\nContent-Length: 50000000\r\n\r\n" + std::string(300000, 'x')));

        ASSERT_TRUE(
            quorvane::testing::wait_until([&] { return fs::exists(root / "Exports" / ".Final.mp4.rendering"); }, 60s));
        ASSERT_TRUE(
            quorvane::testing::wait_until([&] { return any_named(root / "video" / "media", ".importing"); }, 60s));
        first.kill_now();
    }
    // What the project held before: the source clip and the recording.
    const std::set<std::string> before = {"media/long.mp4", "video/media/.take.webm.recording"};
    ASSERT_NE(files_in(root), before) << "the kill left no work unfinished";

    Server again(world);
    EXPECT_TRUE(quorvane::testing::wait_until([&] { return files_in(root) == before; }, 60s)) << listed(files_in(root));
    EXPECT_TRUE(fs::exists(recording));
    EXPECT_FALSE(fs::exists(root / "Exports" / "Final.mp4"));
    EXPECT_FALSE(fs::exists(root / "video" / "media" / "big.mp4"));
    EXPECT_EQ(again.send({.path = "/api/stats"}).status, 200);
}

}  // namespace
}  // namespace quorvane::server::e2e
