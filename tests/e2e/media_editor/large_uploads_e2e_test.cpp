// Large uploads of the 3D library, the media projects and the gallery on the
// real server: a file near its cap is stored without the server holding it
// whole, one over its cap is refused with the cap's sentence, and one cut off
// midway leaves nothing in the folder it was going to.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/hash.hpp"
#include "quorvane/testing/raw_connection.hpp"
#include "quorvane/testing/wait_until.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr std::size_t kMiB = 1024 * 1024;

constexpr std::string_view kPng("\x89PNG\r\n\x1a\n", 8);

// Bytes that differ along the file, so no two routes' files share a hash;
// they begin with `lead`.
std::string body_of(std::size_t size, char seed, std::string_view lead = {}) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>(seed + (i * 131) % 251);
    body.replace(0, std::min(lead.size(), size), lead.substr(0, size));
    return body;
}

// One upload route: where its file lands, how large a file it takes and what
// it says past that.
struct UploadRoute {
    std::string what;
    std::string path;  // the route, with {hash} for the hash of the body
    fs::path folder;   // where the file and nothing else goes
    fs::path stored;   // the stored file, with {hash} as its name when the route names it
    std::size_t cap;
    std::string over_cap;  // the sentence, or empty where the route's own limit is the cap (413)
    std::string method = "PUT";
    std::string_view lead = {};  // how the body must begin
    // The gallery names its file itself (the answer's images[0]) and keeps a
    // record of it beside it.
    bool gallery = false;
};

class LargeUploadsE2E : public ::testing::Test {
protected:
    World world;
    Server server{world};

    void SetUp() override {
        project = Json::parse(send("POST", "/api/media/projects", R"({"name":"Big"})", true).body)["id"];
        ASSERT_EQ(send("PUT", "/api/three-d/assets/models/base.glb", "glTF").status, 204);
    }

    net::ClientResponse send(const std::string& method, const std::string& path, std::string body,
                             bool json = false) const {
        Server::Call call{.method = method, .path = path, .body = std::move(body)};
        if (json) call.headers = {{"Content-Type", "application/json"}};
        return server.send(call);
    }

    std::vector<UploadRoute> routes() const {
        const fs::path lib = world.data() / "3d-editor";
        const fs::path media = world.data() / "mediaeditor/projects" / project;
        const std::string at = "/api/media/projects/" + project;
        return {
            {"a 3D model", "/api/three-d/assets/models/big.glb", lib / "models", lib / "models/big.glb", 128 * kMiB,
             "big.glb is over 128 MB"},
            {"a model's own file", "/api/three-d/assets/models/base.glb/files/skin.bin", lib / "models/base.glb.files",
             lib / "models/base.glb.files/skin.bin", 64 * kMiB, "skin.bin is over 64 MB"},
            {"a shelf clip", "/api/three-d/animations/run.fbx", lib / "animations", lib / "animations/run.fbx",
             128 * kMiB, "run.fbx is over 128 MB"},
            {"a picture asset", at + "/assets/{hash}", media / "assets", media / "assets/{hash}", 72 * kMiB,
             "An asset is at most 72 MB"},
            {"a scene file", at + "/scenes/assets/{hash}", media / "models", media / "models/{hash}", 160 * kMiB,
             "A file is at most 160 MB"},
            {"a 3D thumbnail", "/api/three-d/assets/models/base.glb/thumb", lib / "thumbs/models",
             lib / "thumbs/models/base.glb.png", 2 * kMiB, "A thumbnail is at most 2 MB", "PUT", kPng},
            {"a picture saved to the gallery",
             "/api/images/gallery?prompt=big",
             world.data() / "USER/generated-images",
             {},
             64 * kMiB,
             "",
             "POST",
             kPng,
             true},
        };
    }

    static std::string with_hash(std::string text, const std::string& hash) {
        if (auto at = text.find("{hash}"); at != std::string::npos) text.replace(at, 6, hash);
        return text;
    }

    static std::set<std::string> names_in(const fs::path& folder) {
        std::set<std::string> names;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec)) names.insert(entry.path().filename().string());
        return names;
    }

    // An upload of half the body it declares, left open (declared within
    // the route's limit, so it goes to disk as it comes).
    std::optional<quorvane::testing::RawConnection> begin_upload(const UploadRoute& route) const {
        auto connection = quorvane::testing::RawConnection::open(server.port());
        if (!connection) return std::nullopt;
        const std::size_t declared = std::min(40 * kMiB, route.cap);
        const std::string head = route.method + " " + with_hash(route.path, std::string(64, 'a')) +
                                 " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                                 "\r\nx-quorvane-token: " + server.door_token() +
                                 "\r\nContent-Length: " + std::to_string(declared) + "\r\n\r\n";
        if (!connection->send(head + body_of(declared / 2, 'z', route.lead))) return std::nullopt;
        return connection;
    }

    // The server's peak resident size is counted afresh from here.
    void reset_peak() const {
        std::ofstream clear("/proc/" + std::to_string(server.pid()) + "/clear_refs");
        clear << "5";
    }

    std::string project;
};

TEST_F(LargeUploadsE2E, AFileNearItsCapIsStoredWithoutTheServerHoldingIt) {
    char seed = 'a';
    for (const auto& route : routes()) {
        SCOPED_TRACE(route.what);
        // A thumbnail is small enough to be held; it is stored the same way.
        const std::string body = body_of(route.cap > 16 * kMiB ? route.cap - 8 * kMiB : route.cap, seed++, route.lead);
        const std::string hash = base::sha256_hex(body);
        auto held = names_in(route.folder);
        const long before = server.status_number("VmRSS");
        reset_peak();
        auto stored = send(route.method, with_hash(route.path, hash), body);
        EXPECT_EQ(stored.status, route.gallery ? 201 : 204) << stored.body;
        const long grew_mib = (server.status_number("VmHWM") - before) / 1024;
        // Streamed, the server grows by a MiB or so; a body read whole takes
        // the body's size and more (55 MiB for the gallery's 56 MiB picture).
        EXPECT_LT(grew_mib, 28) << grew_mib << " MiB the server grew by while it took a " << body.size() / kMiB
                                << " MiB file";
        fs::path file = with_hash(route.stored.string(), hash);
        if (route.gallery) {
            const Json record = body_json(stored);
            ASSERT_TRUE(record.contains("images")) << stored.body;
            file = route.folder / record["images"][0].get<std::string>();
            EXPECT_EQ(file.filename().string(), record["id"].get<std::string>() + "-0.png");
            held.insert(record["id"].get<std::string>() + ".json");
        }
        ASSERT_TRUE(fs::exists(file)) << file;
        EXPECT_EQ(fs::file_size(file), body.size());
        EXPECT_EQ(base::sha256_hex(*base::read_file(file)), hash);
        held.insert(file.filename().string());
        EXPECT_EQ(names_in(route.folder), held) << "the file and nothing beside it";
        fs::remove(file);
        if (route.gallery) fs::remove(route.folder / (file.stem().string().substr(0, 32) + ".json"));
    }
}

TEST_F(LargeUploadsE2E, AFileOverItsCapIsRefusedAndLeavesNothing) {
    char seed = 'k';
    for (const auto& route : routes()) {
        SCOPED_TRACE(route.what);
        const auto held = names_in(route.folder);
        const std::string body = body_of(route.cap + 1, seed++, route.lead);
        auto refused = send(route.method, with_hash(route.path, base::sha256_hex(body)), body);
        EXPECT_EQ(refused.status, route.over_cap.empty() ? 413 : 400) << refused.body;
        if (!route.over_cap.empty()) {
            EXPECT_EQ(body_json(refused)["error"], route.over_cap) << refused.body;
        }
        EXPECT_EQ(names_in(route.folder), held);
    }
}

TEST_F(LargeUploadsE2E, AnUploadCutOffMidwayLeavesNothing) {
    for (const auto& route : routes()) {
        SCOPED_TRACE(route.what);
        const auto held = names_in(route.folder);
        auto connection = begin_upload(route);
        ASSERT_TRUE(connection);
        // The upload is under way: its bytes are going to disk beside the
        // files, under a name of their own.
        ASSERT_TRUE(quorvane::testing::wait_until([&] { return names_in(route.folder).size() > held.size(); },
                                                  std::chrono::seconds(20)));
        connection.reset();
        EXPECT_TRUE(
            quorvane::testing::wait_until([&] { return names_in(route.folder) == held; }, std::chrono::seconds(20)));
    }
}

TEST_F(LargeUploadsE2E, TheTemporariesOfAServerThatDiedMidUploadGoAtTheNextStart) {
    // The model's folder of its own files is there before the uploads begin.
    ASSERT_EQ(send("PUT", "/api/three-d/assets/models/base.glb/files/seed.bin", "seed").status, 204);
    std::vector<std::set<std::string>> held;
    std::vector<quorvane::testing::RawConnection> uploads;
    for (const auto& route : routes()) {
        held.push_back(names_in(route.folder));
        auto connection = begin_upload(route);
        ASSERT_TRUE(connection) << route.what;
        uploads.push_back(std::move(*connection));
        ASSERT_TRUE(quorvane::testing::wait_until([&] { return names_in(route.folder).size() > held.back().size(); },
                                                  std::chrono::seconds(20)))
            << route.what;
    }
    server.kill_now();
    uploads.clear();
    // A hidden file of the user's own beside them, whose name only looks like one.
    const fs::path own = routes().front().folder / ".notes.importing";
    ASSERT_TRUE(base::write_file_atomic(own, "mine"));
    held.front().insert(own.filename().string());

    const Server again(world);
    const auto routes_now = routes();
    for (std::size_t i = 0; i < routes_now.size(); ++i) {
        SCOPED_TRACE(routes_now[i].what);
        EXPECT_TRUE(quorvane::testing::wait_until([&] { return names_in(routes_now[i].folder) == held[i]; },
                                                  std::chrono::seconds(20)))
            << names_in(routes_now[i].folder).size() << " names";
    }
    EXPECT_EQ(*base::read_file(own), "mine");
}

}  // namespace
}  // namespace quorvane::server::e2e
