// Pictures sent to the server to be scaled (POST /api/media/scaled) or opened
// in the Studio's editor (POST /api/media/open), on the real server: a large
// one is written to disk as it arrives and worked on from there, so the
// server never holds it whole; one over the route's limit is refused, and
// one cut off midway leaves nothing behind.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "event_watch.hpp"
#include "quorvane/base/child_process.hpp"
#include "quorvane/base/file_io.hpp"
#include "quorvane/base/hash.hpp"
#include "quorvane/testing/raw_connection.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "quorvane/testing/wait_until.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr std::size_t kMiB = 1024 * 1024;
const std::vector<std::pair<std::string, std::string>> kRaw{{"Content-Type", "application/octet-stream"}};

// A picture of noise (so it barely compresses) made by ffmpeg.
std::string noise_picture(const fs::path& folder, const std::string& name, int side,
                          const std::vector<std::string>& options) {
    std::vector<std::string> args{"ffmpeg",
                                  "-v",
                                  "error",
                                  "-y",
                                  "-f",
                                  "lavfi",
                                  "-i",
                                  "nullsrc=s=" + std::to_string(side) + "x" + std::to_string(side) +
                                      ",geq=random(1)*255:random(2)*255:random(3)*255",
                                  "-frames:v",
                                  "1"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back((folder / name).string());
    auto made = base::run_command(args, {});
    if (!made || !made->status.success()) return {};
    return base::read_file(folder / name).value_or("");
}

// The width and height a PNG's header gives.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::string& png) {
    const auto number = [&](std::size_t at) {
        return (std::uint32_t(std::uint8_t(png[at])) << 24) | (std::uint32_t(std::uint8_t(png[at + 1])) << 16) |
               (std::uint32_t(std::uint8_t(png[at + 2])) << 8) | std::uint32_t(std::uint8_t(png[at + 3]));
    };
    if (png.size() < 24 || !png.starts_with("\x89PNG")) return {0, 0};
    return {number(16), number(20)};
}

class PictureBodiesE2E : public ::testing::Test {
protected:
    World world;
    Server server{world};
    quorvane::testing::TempDir scratch;

    // The head of a 40 MiB upload to `path`, whose body the test sends a part of.
    std::string upload_head(const std::string& path) const {
        return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
               "\r\nx-quorvane-token: " + server.door_token() +
               "\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(40 * kMiB) +
               "\r\n\r\n";
    }

    net::ClientResponse post(const std::string& path, std::string body) const {
        return server.send({.method = "POST", .path = path, .headers = kRaw, .body = std::move(body)});
    }

    // The server's peak resident size is counted afresh from here.
    void reset_peak() const {
        std::ofstream clear("/proc/" + std::to_string(server.pid()) + "/clear_refs");
        clear << "5";
    }
    long grown_mib(long before) const { return (server.status_number("VmHWM") - before) / 1024; }

    // Every file of the media editor's folder, by path.
    std::set<std::string> data_files() const {
        std::set<std::string> files;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(world.data() / "mediaeditor", ec); !ec && it != fs::end(it);
             it.increment(ec))
            if (it->is_regular_file()) files.insert(it->path().string());
        return files;
    }
};

TEST_F(PictureBodiesE2E, ALargePictureIsScaledWithoutTheServerHoldingIt) {
    struct Case {
        std::string what;
        std::string picture;
    };
    const std::vector<Case> cases{
        {"a PNG", noise_picture(scratch.path(), "noise.png", 3900, {"-compression_level", "0"})},
        {"a JPEG", noise_picture(scratch.path(), "noise.jpg", 6000, {"-q:v", "1"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_GT(c.picture.size(), 36 * kMiB);
        const long before = server.status_number("VmRSS");
        reset_peak();
        const auto scaled = post("/api/media/scaled?edge=512", c.picture);
        const long grew = grown_mib(before);
        ASSERT_EQ(scaled.status, 200) << scaled.body.substr(0, 300);
        EXPECT_EQ(scaled.headers.value_or("Content-Type", ""), "image/png");
        EXPECT_EQ(png_size(scaled.body), (std::pair<std::uint32_t, std::uint32_t>{512, 512}));
        // Read whole, the server grows by the picture's size at least.
        EXPECT_LT(grew, 20) << grew << " MiB the server grew by while it scaled a " << c.picture.size() / kMiB
                            << " MiB picture";
    }
}

TEST_F(PictureBodiesE2E, ALargePictureWaitsForTheStudioOnDisk) {
    std::string picture(48 * kMiB, '\0');
    for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<char>((i * 131 + i / 251) % 256);
    picture.replace(0, 8, "\x89PNG\r\n\x1a\n");
    EventWatch watch(server);
    const long before = server.status_number("VmRSS");
    reset_peak();
    auto opened = std::async(std::launch::async, [&] { return post("/api/media/open?name=big", picture); });
    ASSERT_TRUE(watch.wait_for("StudioToolRequested"));
    const Json request = watch.payloads("StudioToolRequested").back();
    const auto staged = server.send({.path = "/api/media/inbox/" + request["input"]["staged"].get<std::string>()});
    const long grew = grown_mib(before);
    EXPECT_EQ(staged.status, 200);
    EXPECT_EQ(staged.headers.value_or("Content-Type", ""), "image/png");
    EXPECT_EQ(staged.body.size(), picture.size());
    EXPECT_TRUE(staged.body == picture);
    // Read whole and kept in memory, the server grows by twice its size.
    EXPECT_LT(grew, 20) << grew << " MiB the server grew by while a 48 MiB picture waited for the Studio";
    const auto answered = server.send({.method = "POST",
                                       .path = "/api/studio-tools/" + request["id"].get<std::string>() + "/answer",
                                       .headers = {{"Content-Type", "application/json"}},
                                       .body = R"({"output":{"said":"opened"}})"});
    EXPECT_EQ(answered.status, 200) << answered.body;
    EXPECT_EQ(opened.get().status, 200);
}

TEST_F(PictureBodiesE2E, APictureOverTheLimitOrCutOffLeavesNothing) {
    const auto held = data_files();
    for (const std::string& path : {std::string("/api/media/scaled"), std::string("/api/media/open")}) {
        SCOPED_TRACE(path);
        std::string over(64 * kMiB + 1025, 'x');
        over.replace(0, 8, "\x89PNG\r\n\x1a\n");
        EXPECT_EQ(post(path, std::move(over)).status, 413);
        EXPECT_EQ(data_files(), held);

        auto connection = quorvane::testing::RawConnection::open(server.port());
        ASSERT_TRUE(connection);
        ASSERT_TRUE(connection->send(upload_head(path) + "\x89PNG\r\n\x1a\n" + std::string(20 * kMiB, 'p')));
        // The body is under way: the server reads it (to disk, or to memory)
        // until nothing waits unread.
        ASSERT_TRUE(quorvane::testing::wait_until([&] { return server.bytes_waiting_unread() == 0; }, 20s));
        connection.reset();
        EXPECT_TRUE(quorvane::testing::wait_until([&] { return data_files() == held; }, 20s));
    }
}

TEST_F(PictureBodiesE2E, WhatAServerThatDiedMidUploadStagedGoesAtTheNextStart) {
    const fs::path incoming = world.data() / "mediaeditor/incoming";
    std::vector<quorvane::testing::RawConnection> uploads;
    for (const std::string& path : {std::string("/api/media/scaled"), std::string("/api/media/open")}) {
        auto connection = quorvane::testing::RawConnection::open(server.port());
        ASSERT_TRUE(connection);
        ASSERT_TRUE(connection->send(upload_head(path) + "\x89PNG\r\n\x1a\n" + std::string(kMiB, 'p')));
        uploads.push_back(std::move(*connection));
    }
    ASSERT_TRUE(quorvane::testing::wait_until(
        [&] {
            std::error_code ec;
            return std::distance(fs::directory_iterator(incoming, ec), {}) == 2;
        },
        20s));
    server.kill_now();
    uploads.clear();
    const Server again(world);
    EXPECT_TRUE(quorvane::testing::wait_until(
        [&] {
            std::error_code ec;
            return fs::is_empty(incoming, ec) && !ec;
        },
        20s));
}

}  // namespace
}  // namespace quorvane::server::e2e
