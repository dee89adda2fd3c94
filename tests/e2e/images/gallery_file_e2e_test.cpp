// The gallery's files as the page views them, on the real server: a large
// one viewed by several tabs at once goes out without the server holding it,
// and a clip or picture is answered by byte range as a player seeks in it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/base/hash.hpp"
#include "quorvane/testing/raw_connection.hpp"
#include "image_e2e.hpp"

namespace quorvane::server::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t kMiB = 1024 * 1024;
const std::string kId = "0123456789abcdef0123456789abcdef";

// Bytes that differ along the file.
std::string bytes_of(std::size_t size) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 131 + i / 251) % 256);
    return body;
}

class GalleryFileE2E : public ImageE2E {
protected:
    void SetUp() override { start(); }

    // Writes a file into the gallery's folder as a render leaves it.
    std::string put_file(const std::string& name, const std::string& bytes) const {
        const fs::path folder = user("generated-images");
        fs::create_directories(folder);
        std::ofstream(folder / name, std::ios::binary | std::ios::trunc) << bytes;
        return name;
    }

    // A view of the file left open: the request is sent and the answer's
    // head read, the body not.
    std::optional<quorvane::testing::RawConnection> begin_view(const std::string& name) const {
        auto connection = quorvane::testing::RawConnection::open(server->port());
        if (!connection) return std::nullopt;
        const std::string head = "GET /api/images/file/" + name +
                                 " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port()) +
                                 "\r\nx-quorvane-token: " + server->door_token() + "\r\nConnection: close\r\n\r\n";
        if (!connection->send(head) || !connection->read_until("\r\n\r\n", 30s)) return std::nullopt;
        return connection;
    }

    void reset_peak() const {
        std::ofstream clear("/proc/" + std::to_string(server->pid()) + "/clear_refs");
        clear << "5";
    }
};

TEST_F(GalleryFileE2E, ALargeFileViewedByFourTabsIsNotHeldByTheServer) {
    const std::string bytes = bytes_of(96 * kMiB);
    const std::string name = put_file(kId + "-0.png", bytes);
    const std::string hash = base::sha256_hex(bytes);
    const long before = server->status_number("VmRSS");
    reset_peak();
    std::vector<quorvane::testing::RawConnection> views;
    for (int tab = 0; tab < 4; ++tab) {
        auto view = begin_view(name);
        ASSERT_TRUE(view) << "tab " << tab;
        EXPECT_TRUE(view->received().starts_with("HTTP/1.1 200")) << view->received().substr(0, 200);
        views.push_back(std::move(*view));
    }
    // All four answers are under way; none has been read past its head.
    const long grew_mib = (server->status_number("VmHWM") - before) / 1024;
    // Read whole per view, the server grows by the file's size for each
    // (384 MiB here); streamed, by a few MiB at most.
    EXPECT_LT(grew_mib, 48) << grew_mib << " MiB the server grew by while four tabs viewed a 96 MiB file";
    // Each view read to its end, one at a time.
    for (; !views.empty(); views.pop_back()) {
        auto& view = views.back();
        ASSERT_TRUE(view.wait_closed(60s));
        const std::string& got = view.received();
        const auto body_at = got.find("\r\n\r\n");
        ASSERT_NE(body_at, std::string::npos);
        EXPECT_EQ(got.size() - body_at - 4, bytes.size());
        EXPECT_EQ(base::sha256_hex(std::string_view(got).substr(body_at + 4)), hash);
    }
}

TEST_F(GalleryFileE2E, AFileIsAnsweredByTheByteRangeAsked) {
    const std::string bytes = bytes_of(1000);
    const std::string clip = put_file(kId + "-0.mp4", bytes);
    const std::string picture = put_file(kId + "-1.png", bytes);
    struct Case {
        std::string what;
        std::optional<std::string> range;
        int status;
        std::string content_range;  // empty: none
        std::string body;
    };
    const std::vector<Case> cases{
        {"no range: the whole file", std::nullopt, 200, "", bytes},
        {"the first ten bytes", "bytes=0-9", 206, "bytes 0-9/1000", bytes.substr(0, 10)},
        {"from a place to the end", "bytes=990-", 206, "bytes 990-999/1000", bytes.substr(990)},
        {"the last five bytes", "bytes=-5", 206, "bytes 995-999/1000", bytes.substr(995)},
        {"an end past the file's", "bytes=500-5000", 206, "bytes 500-999/1000", bytes.substr(500)},
        {"a start past the file's end", "bytes=1000-", 416, "bytes */1000", ""},
        {"a list of ranges: the whole file", "bytes=0-1,5-6", 200, "", bytes},
    };
    for (const auto& [name, type] : {std::pair{clip, "video/mp4"}, std::pair{picture, "image/png"}}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(name + ": " + c.what);
            Server::Call call{.path = "/api/images/file/" + name};
            if (c.range) call.headers = {{"Range", *c.range}};
            const auto answer = server->send(call);
            EXPECT_EQ(answer.status, c.status);
            EXPECT_EQ(answer.headers.value_or("Content-Range", ""), c.content_range);
            EXPECT_EQ(answer.headers.value_or("Accept-Ranges", ""), "bytes");
            if (c.status != 416) {
                EXPECT_EQ(answer.headers.value_or("Content-Type", ""), type);
                EXPECT_EQ(answer.headers.value_or("Cache-Control", ""), "private, max-age=31536000, immutable");
            }
            EXPECT_TRUE(answer.body == c.body) << answer.body.size() << " bytes, not " << c.body.size();
        }
    }
}

TEST_F(GalleryFileE2E, ANameThatIsNoGalleryFileIsNotFound) {
    const fs::path folder = user("generated-images");
    put_file(kId + "-0.png", "png");
    std::ofstream(world.home() / "secret.txt") << "not the gallery's";
    fs::create_symlink(world.home() / "secret.txt", folder / (kId + "-1.png"));
    fs::create_directory(folder / (kId + "-2.png"));
    for (const std::string& name :
         std::vector<std::string>{kId + "-1.png", kId + "-2.png", kId + "-3.png", kId + ".json", kId + "-0.txt",
                                  std::string("..%2Fsecret.txt")}) {
        SCOPED_TRACE(name);
        const auto answer = server->send({.path = "/api/images/file/" + name});
        EXPECT_EQ(answer.status, 404) << answer.body;
        EXPECT_EQ(body_json(answer)["error"], "No such image");
    }
}

}  // namespace
}  // namespace quorvane::server::e2e
