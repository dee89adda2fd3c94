/*
 * Exercises the asset library and the shelf on a real file system: name rules, moves, deletions
 * and links that lead outside. The library calls are free functions that find their folder through
 * HOME, which the fixture points into a temporary directory. State passes from call to call on
 * disk alone, so the steps inside a test depend on their order. Results are checked twice over, by
 * the exact refusal sentence and by what exists on disk afterwards.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "quorvane/server/three_d/library.hpp"
#include "quorvane/server/three_d/shelf.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace quorvane::server {
namespace {

namespace fs = std::filesystem;

// Just the first eight bytes are PNG, the signature; the rest is plain text. The length is 14
// bytes, which the thumbnail size check below builds on.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";

class ThreeDLibrary : public ::testing::Test {
protected:
    // Where the library is expected under the temporary HOME; it must match the folder the library
    // code derives for itself.
    fs::path lib() const { return dir.path() / "home/.quorvane/3d-editor"; }
    quorvane::testing::TempDir dir;
    // Declared after dir because its initialiser uses dir.path(). Members are destroyed in
    // reverse, so this goes while the directory still stands.
    quorvane::testing::ScopedEnv home{"HOME", (dir.path() / "home").string()};
};

// Turns a result into comparable text. A success gives "(accepted)", so a test that expected a
// refusal fails with a readable difference instead of reading an error that is not there.
template <typename R>
std::string refusal(const R& result) {
    return result ? std::string("(accepted)") : result.error().message;
}

TEST_F(ThreeDLibrary, NamesKindsAndPathsFollowTheirRules) {
    // The first star takes the value out of the result, the second follows it to the kind itself.
    const AssetKind& models = **three_d_asset_kind("models");
    struct Case {
        std::string name;
        std::string sentence;  // empty: accepted
    };
    // The length limit counts the extension: 116 letters plus ".glb" make 120 and pass, 117 make
    // 121 and fail. Eight folders pass and nine fail. A leading slash leaves an empty first folder
    // name, which is refused as a name. The reserved .files ending is matched in any case.
    const std::vector<Case> cases{
        {"chair.GLB", ""},
        {"Stühle/éé 2 (old).fbx", ""},
        {"a/b/c/d/e/f/g/h/x.glb", ""},
        {std::string(116, 'x') + ".glb", ""},
        {std::string(117, 'x') + ".glb",
         "\"" + std::string(117, 'x') +
             ".glb\" is not a name an asset can have: letters, digits, spaces and . _ - ( ) + , ' &, at most 120"},
        {"chair", "\"chair\": models are .glb, .fbx files"},
        {"chair.obj", "\"chair.obj\": models are .glb, .fbx files"},
        {".chair.glb",
         "\".chair.glb\" is not a name an asset can have: letters, digits, spaces and . _ - ( ) + , ' &, at most 120"},
        {"a..b.glb",
         "\"a..b.glb\" is not a name an asset can have: letters, digits, spaces and . _ - ( ) + , ' &, at most 120"},
        {"../x.glb",
         "\"..\" is not a name a folder can have: letters, digits, spaces and . _ - ( ) + , ' &, at most 80, no space or dot at either end"},
        {"/x.glb",
         "\"\" is not a name a folder can have: letters, digits, spaces and . _ - ( ) + , ' &, at most 80, no space or dot at either end"},
        {"a/b/c/d/e/f/g/h/i/x.glb", "\"a/b/c/d/e/f/g/h/i\" is 9 folders deep: folders go 8 deep at most"},
        {"Tex.FILES/x.glb", "\"Tex.FILES\": a name ending in .files is the folder a model's own files are kept in"},
    };
    for (const auto& c : cases) {
        auto got = check_asset_path(models, c.name);
        // Success becomes the empty string, so accepted and refused names go through one
        // comparison.
        EXPECT_EQ(got ? std::string() : got.error().message, c.sentence) << c.name;
    }
    // Kinds are matched by exact case, unlike file extensions, where .PNG and .GLB are accepted
    // below.
    EXPECT_EQ(refusal(three_d_asset_kind("Models")),
              "\"Models\" is not a kind of asset: models, animations, textures, sounds, materials");
    EXPECT_EQ(refusal(check_own_file_name("wood.gif")),
              "\"wood.gif\": a model's own files are .png, .jpg, .jpeg, .webp, .tga, .ktx2, .bin files");
    EXPECT_TRUE(check_own_file_name("wood.PNG"));
    EXPECT_EQ(three_d_content_type("a.GLB"), "model/gltf-binary");
    EXPECT_EQ(three_d_content_type("a.fbx"), "application/octet-stream");
    EXPECT_EQ(three_d_content_type("a.material"), "application/json");
}

TEST_F(ThreeDLibrary, AnAssetMovesWithItsOwnFilesAndThumbnail) {
    ASSERT_TRUE(put_asset("models", "props/oak.glb", "glb"));
    ASSERT_TRUE(put_own_file("models", "props/oak.glb", "wood.png", kPng));
    ASSERT_TRUE(put_thumb("models", "props/oak.glb", kPng));
    auto listing = *list_library();
    // The modification time differs from run to run, so it is copied from the listing itself.
    // Comparing dumps also fixes the order of the members.
    EXPECT_EQ(listing[0]["files"].dump(),
              nlohmann::ordered_json::array({{{"name", "props/oak.glb"},
                                              {"bytes", 3},
                                              {"modified", listing[0]["files"][0]["modified"]},
                                              {"thumb", true},
                                              {"files", 1}}})
                  .dump());
    EXPECT_EQ(listing[0]["folders"], nlohmann::json::array({"props"}));

    ASSERT_TRUE(put_asset("models", "props/birch.glb", "glb"));
    // Neither refused move may change anything, because the successful move below still starts
    // from props/oak.glb.
    EXPECT_EQ(refusal(move_asset("models", "props/oak.glb", "props/birch.glb")),
              "There is a props/birch.glb among the models already");
    EXPECT_EQ(refusal(move_asset("models", "props/oak.glb", "props/oak.fbx")),
              "props/oak.glb stays a .glb file: a name does not change what it is");
    // The folder trees was not created beforehand; the move makes it. Own files sit beside the
    // asset in a folder named after it plus .files, thumbnails in a parallel tree under thumbs,
    // and both must follow.
    ASSERT_TRUE(move_asset("models", "props/oak.glb", "trees/pine.glb"));
    EXPECT_TRUE(fs::exists(lib() / "models/trees/pine.glb.files/wood.png"));
    EXPECT_TRUE(fs::exists(lib() / "thumbs/models/trees/pine.glb.png"));
    EXPECT_FALSE(fs::exists(lib() / "models/props/oak.glb.files"));
    EXPECT_FALSE(fs::exists(lib() / "thumbs/models/props/oak.glb.png"));
    // Where the file system ignores case, the new name already finds the old file, and that must
    // not count as a collision.
    ASSERT_TRUE(move_asset("models", "trees/pine.glb", "trees/PINE.GLB")) << "a case-only rename in place";
    EXPECT_TRUE(fs::exists(lib() / "models/trees/PINE.GLB.files/wood.png"));

    EXPECT_EQ(refusal(put_own_file("textures", "a.png", "b.png", kPng)),
              "Only a model or a material has files of its own, not one of the textures");
    EXPECT_EQ(refusal(put_thumb("models", "gone.glb", kPng)), "No gone.glb among the models");
    EXPECT_EQ(refusal(put_thumb("models", "trees/PINE.GLB", "\xff\xd8\xff jpeg")), "A thumbnail is a PNG");
    // Starts with a valid signature and is 14 bytes over the cap, so size is the reason for the
    // refusal.
    EXPECT_EQ(refusal(put_thumb("models", "trees/PINE.GLB", kPng + std::string(kThumbCap, 'x'))),
              "A thumbnail is at most 2 MB");
    EXPECT_EQ(refusal(put_asset("models", "x.glb", "")), "x.glb is empty");

    EXPECT_EQ(*delete_asset("models", "trees/PINE.GLB"), true);
    EXPECT_FALSE(fs::exists(lib() / "models/trees/PINE.GLB.files"));
    // Deleting what is already gone is a success holding false, not an error.
    EXPECT_EQ(*delete_asset("models", "trees/PINE.GLB"), false);
}

TEST_F(ThreeDLibrary, FoldersMoveAndGoOnlyWhenEmpty) {
    ASSERT_TRUE(create_folder("models", "a/b/c"));
    EXPECT_EQ(refusal(create_folder("models", "a")), "There is a a among the models already");
    EXPECT_EQ(refusal(move_folder("models", "a", "a/x")), "a cannot go into a folder of its own");
    // The folder a takes the place of v at depth 7, which puts b at 8 and c at 9, one past the
    // limit.
    EXPECT_EQ(refusal(move_folder("models", "a", "p/q/r/s/t/u/v")),
              "a holds folders: put in p/q/r/s/t/u/v they would be 9 deep, and folders go 8 deep at most");
    ASSERT_TRUE(put_asset("models", "a/b/c/x.glb", "glb"));
    // The count reaches down the tree: the file lies in a/b/c, not in a itself.
    EXPECT_EQ(refusal(delete_folder("models", "a")), "a still holds 1 file: move it out first, or take it out");
    ASSERT_TRUE(move_folder("models", "a", "z"));
    EXPECT_TRUE(fs::exists(lib() / "models/z/b/c/x.glb"));
    ASSERT_TRUE(delete_asset("models", "z/b/c/x.glb"));
    // The folders b and c are still inside z; folders without files do not keep it from being
    // deleted.
    EXPECT_EQ(*delete_folder("models", "z"), true);
    EXPECT_EQ(*delete_folder("models", "z"), false);
}

TEST_F(ThreeDLibrary, LinksLeadingOutAreNeverFollowed) {
    const auto outside = dir.path() / "outside";
    fs::create_directories(outside / "inner");
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // the library looks.
    std::ofstream(outside / "inner/keep.glb") << "keep";
    fs::create_directories(lib() / "models");
    fs::create_directory_symlink(outside, lib() / "models/out");
    EXPECT_FALSE(put_asset("models", "out/new.glb", "x"));
    EXPECT_FALSE(fs::exists(outside / "new.glb"));
    EXPECT_FALSE(read_asset("models", "out/inner/keep.glb"));
    // Asks for has_value because a success holding false would mean "nothing there"; a path
    // through the link must be an error.
    EXPECT_FALSE(delete_asset("models", "out/inner/keep.glb").has_value());
    EXPECT_TRUE(fs::exists(outside / "inner/keep.glb"));
    EXPECT_EQ(*delete_folder("models", "out"), true) << "the link goes, not what it points at";
    EXPECT_TRUE(fs::exists(outside / "inner/keep.glb"));
    EXPECT_EQ((*list_library())[0]["folders"], nlohmann::json::array());
}

TEST_F(ThreeDLibrary, TheShelfKeepsFbxAndGlbByName) {
    ASSERT_TRUE(put_shelf_file("walk.FBX", "fbx"));
    ASSERT_TRUE(put_shelf_file("Run.glb", "glb"));
    // walk.FBX was stored first but is listed second: the order comes from the names, not from
    // arrival.
    EXPECT_EQ(list_shelf()->dump(), R"([{"name":"Run.glb","bytes":3},{"name":"walk.FBX","bytes":3}])");
    EXPECT_EQ(refusal(put_shelf_file("clip.obj", "x")), "\"clip.obj\": the shelf keeps .fbx and .glb files");
    // The whole text is judged as one name, since the shelf has no folders; the library instead
    // named the ".." part alone.
    EXPECT_EQ(refusal(put_shelf_file("../x.fbx", "x")),
              "\"../x.fbx\" is not a name the shelf keeps: letters, digits, spaces and . _ - ( ) + , ' &, at most 120");
    EXPECT_EQ(refusal(put_shelf_file("Walk.fbx", "")), "Walk.fbx is empty");
    EXPECT_EQ(*read_shelf_file("walk.FBX"), "fbx");
    EXPECT_EQ(refusal(read_shelf_file("gone.fbx")), "No gone.fbx on the shelf");
    EXPECT_EQ(*delete_shelf_file("walk.FBX"), true);
    EXPECT_EQ(*delete_shelf_file("walk.FBX"), false);
}

}  // namespace
}  // namespace quorvane::server
