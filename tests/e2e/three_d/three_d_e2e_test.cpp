// The 3D asset library and the animation shelf on the real server: listing,
// stores and reads, thumbnails and own files that move with their asset,
// folders, and the shelf's names.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "quorvane/net/client.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

namespace fs = std::filesystem;

// Only the eight signature bytes are real PNG; the rest is filler. The server takes this as a
// thumbnail, so its check cannot depend on decoding a picture.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";

// Builds a request and sets a content type only when json is true, so the uploads below go out
// without one and the server must judge them by name and bytes.
Server::Call call(std::string method, std::string path, std::string body = {}, bool json = false) {
    Server::Call c{.method = std::move(method), .path = std::move(path), .body = std::move(body)};
    if (json) c.headers = {{"Content-Type", "application/json"}};
    return c;
}

// GoogleTest builds a new fixture for each test, so every test starts with its own World and an
// empty library. The first listing below depends on that.
class ThreeDE2e : public ::testing::Test {
protected:
    // Compares both the status and the exact sentence in the answer's "error" field, so rewording
    // a server message breaks these tests. The raw body is printed on a mismatch.
    void expect_error(const net::ClientResponse& got, int status, const std::string& sentence) {
        EXPECT_EQ(got.status, status) << got.body;
        EXPECT_EQ(body_json(got)["error"], sentence) << got.body;
    }
    fs::path lib() const { return world.data() / "3d-editor"; }

    // The order of these two members matters: the server is constructed from world, and members
    // are destroyed in reverse, so world outlives it.
    World world;
    Server server{world};
};

// The steps build on one another: oak.glb is stored, given a companion file and a thumbnail,
// renamed to pine.glb and at last deleted. Moving a step changes what the later ones find.
TEST_F(ThreeDE2e, AssetsAreStoredListedReadAndMovedWithTheirCompanions) {
    auto empty = body_json(server.send(call("GET", "/api/three-d/assets")));
    // An assertion rather than an expectation, because the loop indexes the answer. Kinds are
    // listed in a fixed order even when empty, which lets later checks use index 0 for models.
    ASSERT_EQ(empty.size(), 5u);
    const std::vector<std::string> kinds{"models", "animations", "textures", "sounds", "materials"};
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        EXPECT_EQ(empty[i]["kind"], kinds[i]);
        EXPECT_EQ(empty[i]["files"], nlohmann::json::array());
        EXPECT_EQ(empty[i]["folders"], nlohmann::json::array());
    }

    // The encoded slash keeps props/oak.glb in one path segment. No folder was made beforehand;
    // storing the asset is enough for props to appear in the listing.
    EXPECT_EQ(server.send(call("PUT", "/api/three-d/assets/models/props%2Foak.glb", "glTF")).status, 204);
    auto read = server.send(call("GET", "/api/three-d/assets/models/props%2Foak.glb"));
    EXPECT_EQ(read.status, 200);
    EXPECT_EQ(read.body, "glTF");
    EXPECT_EQ(read.headers.value_or("content-type", ""), "model/gltf-binary");
    EXPECT_EQ(read.headers.value_or("cache-control", ""), "no-store");
    auto listed = body_json(server.send(call("GET", "/api/three-d/assets")));
    EXPECT_EQ(listed[0]["files"][0]["name"], "props/oak.glb");
    EXPECT_EQ(listed[0]["files"][0]["thumb"], false);
    EXPECT_EQ(listed[0]["folders"], nlohmann::json::array({"props"}));

    EXPECT_EQ(server.send(call("PUT", "/api/three-d/assets/models/props%2Foak.glb/files/wood.png", kPng)).status, 204);
    // These bytes open like a JPEG, so the upload is turned down for its content.
    expect_error(server.send(call("PUT", "/api/three-d/assets/models/props%2Foak.glb/thumb", "\xff\xd8\xff\xe0jpeg")),
                 400, "A thumbnail is a PNG");
    EXPECT_EQ(server.send(call("PUT", "/api/three-d/assets/models/props%2Foak.glb/thumb", kPng)).status, 204);
    EXPECT_EQ(body_json(server.send(call("GET", "/api/three-d/assets")))[0]["files"][0]["thumb"], true);

    EXPECT_EQ(
        server.send(call("PATCH", "/api/three-d/assets/models/props%2Foak.glb", R"({"name":"props/pine.glb"})", true))
            .status,
        204);
    // Disk is checked on both sides of the rename: the new paths must exist and the old ones must
    // be gone, so a copy would not pass. Both companions add their suffix to the full name,
    // extension included.
    EXPECT_TRUE(fs::exists(lib() / "thumbs/models/props/pine.glb.png"));
    EXPECT_TRUE(fs::exists(lib() / "models/props/pine.glb.files/wood.png"));
    EXPECT_FALSE(fs::exists(lib() / "thumbs/models/props/oak.glb.png"));
    EXPECT_FALSE(fs::exists(lib() / "models/props/oak.glb.files"));

    expect_error(server.send(call("PUT", "/api/three-d/assets/Models/a.glb", "x")), 400,
                 "\"Models\" is not a kind of asset: models, animations, textures, sounds, materials");
    // A single dot is allowed in a name, but two in a row are refused even between letters.
    expect_error(
        server.send(call("PUT", "/api/three-d/assets/models/a..b.glb", "x")), 400,
        "\"a..b.glb\" is not a name an asset can have: letters, digits, spaces and . _ - ( ) + , ' &, at most 120");
    expect_error(server.send(call("PUT", "/api/three-d/assets/models/chair", "x")), 400,
                 "\"chair\": models are .glb, .fbx files");
    // The encoded dots and slash are decoded before the check, which is why the message quotes
    // ".." as a folder name.
    expect_error(
        server.send(call("PUT", "/api/three-d/assets/models/%2E%2E%2Fescape.glb", "x")), 400,
        "\"..\" is not a name a folder can have: letters, digits, spaces and . _ - ( ) + , ' &, at most 80, no "
        "space or dot at either end");
    EXPECT_FALSE(fs::exists(world.data() / "escape.glb"));

    EXPECT_EQ(server.send(call("POST", "/api/three-d/asset-folders/models", R"({"path":"a"})", true)).status, 201);
    EXPECT_EQ(server.send(call("POST", "/api/three-d/asset-folders/models", R"({"path":"a"})", true)).status, 409);
    // The two files are pine.glb and its wood.png. The thumbnail is kept in the separate thumbs
    // tree and is not counted.
    expect_error(server.send(call("DELETE", "/api/three-d/asset-folders/models?path=props")), 409,
                 "props still holds 2 files: move them out first, or take them out");
    expect_error(server.send(call("DELETE", "/api/three-d/asset-folders/models?path=nowhere")), 404, "No such folder");
    EXPECT_EQ(server.send(call("DELETE", "/api/three-d/asset-folders/models?path=a")).status, 204);
    EXPECT_EQ(server.send(call("DELETE", "/api/three-d/assets/models/props%2Fpine.glb")).status, 204);
    // Deleting is not idempotent: a repeat answers 404.
    expect_error(server.send(call("DELETE", "/api/three-d/assets/models/props%2Fpine.glb")), 404, "No such asset");
}

TEST_F(ThreeDE2e, TheShelfStoresListsAndRemovesClips) {
    // The extension is matched without regard to case, while the name is stored and listed exactly
    // as sent.
    EXPECT_EQ(server.send(call("PUT", "/api/three-d/animations/Walk.FBX", "fbx")).status, 204);
    EXPECT_EQ(body_json(server.send(call("GET", "/api/three-d/animations"))),
              nlohmann::json::parse(R"([{"name":"Walk.FBX","bytes":3}])"));
    auto clip = server.send(call("GET", "/api/three-d/animations/Walk.FBX"));
    EXPECT_EQ(clip.body, "fbx");
    EXPECT_EQ(clip.headers.value_or("content-type", ""), "application/octet-stream");
    expect_error(server.send(call("PUT", "/api/three-d/animations/clip.obj", "x")), 400,
                 "\"clip.obj\": the shelf keeps .fbx and .glb files");
    // The extension is acceptable here, so it is the empty body that is refused.
    expect_error(server.send(call("PUT", "/api/three-d/animations/Walk.fbx", "")), 400, "Walk.fbx is empty");
    EXPECT_EQ(server.send(call("DELETE", "/api/three-d/animations/Walk.FBX")).status, 204);
    expect_error(server.send(call("DELETE", "/api/three-d/animations/Walk.FBX")), 404, "No such file on the shelf");
}

}  // namespace
}  // namespace quorvane::server::e2e
