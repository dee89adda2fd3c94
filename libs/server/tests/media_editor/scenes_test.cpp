/*
 * Runs saving, loading, touching and clean-up of scenes and their assets against a real project
 * database under a temporary HOME. A session is written as JSON text, read into a SceneSession and
 * handed to save_scenes; the outcome is then checked through load_scene_session, the scene file
 * calls and direct SQL. What the steps share is the project's database and its models folder, so
 * their order matters: assets are stored before a scene names them, stamps are pushed back by SQL,
 * and a following save does the clean-up.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "quorvane/base/hash.hpp"
#include "quorvane/server/common/clock.hpp"
#include "quorvane/server/media_editor/scenes.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace quorvane::server {
namespace {

namespace fs = std::filesystem;

class SceneStore : public ::testing::Test {
protected:
    // These three members are initialised in the order they stand here, and that order is needed:
    // the folder must exist before HOME can point at it, and HOME must be set before the project
    // is created. GoogleTest builds a new fixture for each test, so no test sees another's
    // project.
    quorvane::testing::TempDir home;
    quorvane::testing::ScopedEnv env{"HOME", home.path().string()};
    std::string id = create_media_project("Scenes").value().id;

    // A body that does not parse is recorded as a failure, but the caller goes on with an empty
    // session. ASSERT macros cannot be used here because the function returns a value.
    static SceneSession session(const std::string& json) {
        auto read = SceneSession::read(json);
        EXPECT_TRUE(read) << json << ": " << (read ? "" : read.error().message);
        return read.value_or(SceneSession{});
    }
    // Names the bytes by their own SHA-256, as the store demands, and returns that name so a test
    // can paste it into a scene document.
    std::string put(const std::string& bytes) {
        const std::string hash = base::sha256_hex(bytes);
        EXPECT_TRUE(put_scene_asset(id, hash, "model/gltf-binary", bytes));
        return hash;
    }
    // Opens the database anew for each query and reads the first column of the first row as an
    // integer. The query must yield a row: COUNT(*) does so even for no matches, while a plain
    // SELECT on a deleted scene fails the check on step.
    std::int64_t count(const std::string& sql) {
        auto project = media_project_open_scenes_db(id).value();
        auto stmt = project.db.prepare(sql).value();
        EXPECT_TRUE(stmt.step().value());
        return stmt.column<std::int64_t>(0);
    }
    // A failed ASSERT leaves this helper but not the test that called it, so later checks still
    // run on data the statement did not change.
    void exec(const std::string& sql) { ASSERT_TRUE(media_project_open_scenes_db(id).value().db.exec(sql)); }
};

TEST_F(SceneStore, SaveChecksInOrder) {
    // The text alone fills the limit, so the object wrapped around it, {"x":"..."}, ends up 8
    // bytes over.
    const std::string over(kSceneDocMaxBytes, 'x');
    // Messages are compared whole. The title of three spaces counts as empty because titles are
    // trimmed before they are measured, and the malformed thumb gets the sentence about the name's
    // form, not a report of a missing asset.
    const struct {
        std::string body;
        std::string error;
    } cases[] = {
        {R"({"scenes":[{"id":"","doc":{}}]})", "A scene's id is 1-120 characters"},
        {R"({"scenes":[{"id":")" + std::string(121, 's') + R"(","doc":{}}]})", "A scene's id is 1-120 characters"},
        {R"({"scenes":[{"id":"a","doc":{}},{"id":"a","doc":{}}]})", "The scene a is in the session twice"},
        {R"({"scenes":[{"id":"a","doc":[1]}]})", "The scene a is not a JSON object"},
        {R"({"scenes":[{"id":"a","doc":"text"}]})", "The scene a is not a JSON object"},
        {R"({"scenes":[{"id":"a","doc":{"x":")" + over + R"("}}]})", "The scene a is over 8 MB of JSON"},
        {R"({"scenes":[{"id":"a","title":"   ","doc":{}}]})", "A scene's name is 1-120 characters"},
        {R"({"front":"b","scenes":[]})", "The tab in front, b, is not in the session"},
        {R"({"scenes":[{"id":"a","thumb":"nothash","doc":{}}]})",
         "an asset is named by the SHA-256 of its bytes, 64 lowercase hex digits"},
    };
    for (const auto& c : cases) {
        auto saved = save_scenes(id, session(c.body));
        // One body holds more than 8 MB of text, so a failure prints its first 80 bytes.
        ASSERT_FALSE(saved) << c.body.substr(0, 80);
        EXPECT_EQ(saved.error().message, c.error);
    }
    // Exactly the limit is fine: {"x":"..."} is 8 bytes around the text.
    const std::string fits(kSceneDocMaxBytes - 8, 'x');
    EXPECT_TRUE(save_scenes(id, session(R"({"scenes":[{"id":"a","doc":{"x":")" + fits + R"("}}]})")));
    // Each é takes two bytes in UTF-8, so this id is 120 characters but 240 bytes. It passes
    // because the limit counts characters.
    std::string accented;
    for (int i = 0; i < 120; ++i) accented += "\xc3\xa9";
    EXPECT_TRUE(save_scenes(id, session(R"({"scenes":[{"id":")" + accented + R"(","doc":{}}]})")));
}

TEST_F(SceneStore, MissingAssetsAreListedSortedAndReferencesFoundAtDepth) {
    const std::string a = base::sha256_hex("a");
    const std::string b = base::sha256_hex("b");
    // Puts the two hashes in order without relying on which is smaller. The session below names
    // the larger one as its thumb and the smaller one inside the document, so listing the thumb
    // before the document would not match the sorted result.
    const std::string first = a < b ? a : b;
    const std::string second = a < b ? b : a;
    auto missing = save_scenes(
        id, session(R"({"scenes":[{"id":"s","thumb":")" + second + R"(","doc":{"nodes":[{"mesh":{"asset":")" + first +
                    R"("}},{"Asset":"x","asset":7}]}}]})"));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is(MediaReason::Missing));
    // The document also holds "Asset":"x" and "asset":7. Neither shows up here: the key is matched
    // with its case, and a value that is not a string is no reference.
    EXPECT_EQ(missing.error().causes, (std::vector<std::string>{first, second}));

    // With both files stored, the same two references no longer stop the save.
    put("a");
    put("b");
    ASSERT_TRUE(save_scenes(id, session(R"({"front":"s","scenes":[{"id":"s","kept":true,"title":" Room ","thumb":")" +
                                        second + R"(","doc":{"b":1,"a":{"asset":")" + first + R"("}}}]})")));
    auto loaded = load_scene_session(id).value();
    EXPECT_EQ(loaded.front, "s");
    ASSERT_EQ(loaded.scenes.size(), 1u);
    EXPECT_EQ(loaded.scenes[0].title, "Room");
    // The document was sent with b before a and comes back with a first: keys are sorted, so a
    // comparison of the dumped text must use that order.
    EXPECT_EQ(to_json(loaded.scenes[0])["doc"].dump(), R"({"a":{"asset":")" + first + R"("},"b":1})");
    // One row for the thumb and one for the asset nested in the document.
    EXPECT_EQ(count("SELECT COUNT(*) FROM scene_assets WHERE scene_id = 's'"), 2);
}

TEST_F(SceneStore, ClosingKeepsFilesDropsScratchAndKeepsCreation) {
    ASSERT_TRUE(save_scenes(id, session(R"({"scenes":[{"id":"file","kept":true,"doc":{}},{"id":"tmp","doc":{}}]})")));
    // A marker no clock would write, so a later check can tell whether reopening the scene kept
    // the stored creation stamp or made a new one.
    exec("UPDATE scenes SET created_at = 'first'");
    // Without a "closed" list, the session stands for the whole set of open scenes, so an empty
    // one closes both.
    ASSERT_TRUE(save_scenes(id, session(R"({"scenes":[]})")));
    EXPECT_EQ(count("SELECT COUNT(*) FROM scenes WHERE open = 1"), 0);
    EXPECT_EQ(count("SELECT open FROM scenes WHERE id = 'file'"), 0);
    // the draft stays closed for a day, then goes at a later save
    EXPECT_EQ(count("SELECT COUNT(*) FROM scenes WHERE id = 'tmp'"), 1);
    // Pushes the draft's stamp far past the day it is granted; the next save, though it names no
    // scenes, then removes the row.
    exec("UPDATE scenes SET updated_at = '2001-01-01T00:00:00+00:00' WHERE id = 'tmp'");
    ASSERT_TRUE(save_scenes(id, session(R"({"scenes":[]})")));
    // The row left is the kept file. It is closed, which is why the load that follows returns no
    // scenes.
    EXPECT_EQ(count("SELECT COUNT(*) FROM scenes"), 1);
    EXPECT_TRUE(load_scene_session(id).value().scenes.empty());
    EXPECT_EQ(get_scene_file(id, "tmp").error().message, "No scene tmp in this project");
    EXPECT_EQ(retitle_scene_file(id, "file", "  Hall ").value().title, "Hall");

    // Sending the id again opens the stored file rather than making a second one, and an open file
    // cannot be deleted until another save closes it.
    ASSERT_TRUE(save_scenes(id, session(R"({"scenes":[{"id":"file","kept":true,"doc":{"v":2}}]})")));
    EXPECT_EQ(count("SELECT created_at = 'first' FROM scenes WHERE id = 'file'"), 1);
    EXPECT_EQ(delete_scene_file(id, "file").error().message, "That scene is open in a tab: close it first");
    ASSERT_TRUE(save_scenes(id, session(R"({"scenes":[]})")));
    EXPECT_TRUE(delete_scene_file(id, "file"));
    auto project = media_project_open_scenes_db(id).value();
    EXPECT_EQ(list_scene_files(project.db).value().size(), 0u);
}

TEST_F(SceneStore, ATouchKeepsAClosedDraftADayFromNowWithItsFiles) {
    const std::string copy = put("textured copy");
    const std::string doc = R"({"objects":[{"textured":{"asset":")" + copy + R"("}}]})";
    ASSERT_TRUE(save_scenes(id, session(R"({"scenes":[{"id":"open","doc":{}},{"id":"closed","doc":)" + doc +
                                        R"(},{"id":"gone","doc":{}},{"id":"file","kept":true,"doc":{}}]})")));
    // Here the session carries a "closed" list, naming the three scenes this window lets go.
    ASSERT_TRUE(save_scenes(id, session(R"({"scenes":[{"id":"open","doc":{}}],"closed":["closed","gone","file"]})")));
    const std::string long_ago = "2000-01-07T17:00:00+00:00";
    // Ages the scenes past their day and the assets past the clean-up limit. From here on the
    // stored copy survives just because a remaining scene refers to it.
    exec("UPDATE scenes SET updated_at = '" + long_ago + "'; UPDATE assets SET created_ms = 0");

    // A window still shows three of them (and one the project never held); none shows "gone".
    ASSERT_TRUE(touch_scenes(id, {"open", "closed", "file", "never"}));
    // A touch renews the stamp of a closed draft alone. The open scene and the kept file were
    // named too but stay as they were, and the unknown id "never" did not make the call fail.
    const struct {
        const char* scene;
        bool touched;
    } cases[] = {{"open", false}, {"closed", true}, {"gone", false}, {"file", false}};
    for (const auto& c : cases)
        EXPECT_EQ(count("SELECT updated_at > '" + long_ago + "' FROM scenes WHERE id = '" + c.scene + "'"), c.touched)
            << c.scene;
    // The next write lets go only of what no window said it shows, and keeps the files the rest name.
    ASSERT_TRUE(save_scenes(id, session(R"({"scenes":[{"id":"open","doc":{}}],"closed":[]})")));
    // Three rows stay for three reasons: "open" is open, "closed" has a fresh stamp, and "file" is
    // kept although its stamp is old.
    EXPECT_EQ(count("SELECT COUNT(*) FROM scenes WHERE id != 'gone'"), 3);
    EXPECT_EQ(count("SELECT COUNT(*) FROM scenes WHERE id = 'gone'"), 0);
    // The asset's own age would have let the clean-up take it; the touched draft's reference holds
    // it.
    EXPECT_TRUE(read_scene_asset(id, copy));
    EXPECT_FALSE(touch_scenes("no-such-project", {"closed"}));
}

TEST_F(SceneStore, AWriteFromAnOlderCopyIsRefusedAsStale) {
    // A save returns a map from scene id to revision.
    const auto first = save_scenes(id, session(R"({"scenes":[{"id":"s","doc":{"objects":[]}}]})")).value();
    const std::string read = load_scene_session(id).value().scenes.at(0).revision.value();
    // The revision handed back by the save equals the one a load gives, so a window can send it as
    // the "base" of its next write without loading again.
    EXPECT_EQ(first.at("s"), read);

    // One window writes from the copy it read; the other's copy is older now.
    const auto second =
        save_scenes(id, session(R"({"scenes":[{"id":"s","base":")" + read + R"(","doc":{"objects":["chair"]}}]})"))
            .value();
    EXPECT_NE(second.at("s"), read);
    // The rows depend on their order. The refused write leaves the revision in second valid for
    // the row after it. The new scene passes with a made-up base because nothing is stored under
    // its id to compare with.
    const struct {
        const char* what;
        std::string body;
        bool stale;
    } cases[] = {
        {"an older copy", R"({"scenes":[{"id":"s","base":")" + read + R"(","doc":{"objects":[]}}]})", true},
        {"the copy written last", R"({"scenes":[{"id":"s","base":")" + second.at("s") + R"(","doc":{"objects":[]}}]})",
         false},
        {"a new scene", R"({"scenes":[{"id":"n","base":"0000","doc":{}}],"closed":[]})", false},
    };
    for (const auto& c : cases) {
        auto saved = save_scenes(id, session(c.body));
        EXPECT_EQ(!saved, c.stale) << c.what;
        if (!c.stale) continue;
        EXPECT_EQ(saved.error().kind, Error::Kind::Stale) << c.what;
        EXPECT_EQ(saved.error().causes, std::vector<std::string>{"s"}) << c.what;
        // Reached for the stale row alone, before the next row replaces the document: the chair is
        // still there, so the refused write changed nothing.
        EXPECT_EQ(to_json(load_scene_session(id).value().scenes.at(0))["doc"].dump(), R"({"objects":["chair"]})");
    }
}

TEST_F(SceneStore, DamagedDocFailsTheLoadButStaysListed) {
    ASSERT_TRUE(save_scenes(id, session(R"({"scenes":[{"id":"s","kept":true,"doc":{}}]})")));
    exec("UPDATE scenes SET doc = '{oops'");
    auto loaded = load_scene_session(id);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind, Error::Kind::Io);
    EXPECT_NE(loaded.error().message.find("the saved scene s would not parse"), std::string::npos);
    // Reading the single file needs the document to parse, while the list below still counts the
    // scene, so one damaged scene does not hide it from the list.
    EXPECT_FALSE(get_scene_file(id, "s"));
    auto project = media_project_open_scenes_db(id).value();
    EXPECT_EQ(list_scene_files(project.db).value().size(), 1u);
}

TEST_F(SceneStore, SceneAssetsCheckTheirCapAndSweepAfterASave) {
    // One byte over the cap, sent under its correct hash so that size is the sole fault.
    std::string big(kSceneAssetMaxBytes + 1, 'x');
    EXPECT_EQ(put_scene_asset(id, base::sha256_hex(big), "", big).error().message, "A file is at most 160 MB");
    EXPECT_EQ(put_scene_asset(id, base::sha256_hex("other"), "", "x").error().message,
              "The bytes are not the file their name says: the SHA-256 differs");
    EXPECT_EQ(put_scene_asset("no-such", base::sha256_hex("x"), "", "x").error().message, "No project no-such");

    const std::string old_one = put("old");
    const std::string young = put("young");
    const std::string by_file = put("kept by a closed file");
    ASSERT_TRUE(
        save_scenes(id, session(R"({"scenes":[{"id":"f","kept":true,"doc":{"asset":")" + by_file + R"("}}]})")));
    // Closes the kept scene. Its reference to the asset must outlive the closing for the last
    // checks to hold.
    ASSERT_TRUE(save_scenes(id, session(R"({"scenes":[]})")));
    const auto now = now_ms();
    // Backdates two files to 11 minutes and one to 5, on either side of the age at which the
    // clean-up takes an unreferenced file. The saves above ran while the three were new, so they
    // removed none of them.
    exec("UPDATE assets SET created_ms = " + std::to_string(now - 11 * 60'000) + " WHERE hash IN ('" + old_one +
         "', '" + by_file + "')");
    exec("UPDATE assets SET created_ms = " + std::to_string(now - 5 * 60'000) + " WHERE hash = '" + young + "'");
    ASSERT_TRUE(save_scenes(id, session(R"({"scenes":[]})")));
    auto project = media_project_open_scenes_db(id).value();
    EXPECT_FALSE(fs::exists(project.folder / "models" / old_one));
    EXPECT_TRUE(fs::exists(project.folder / "models" / young));
    // As old as the file that was removed, but a closed kept scene still names it.
    EXPECT_TRUE(fs::exists(project.folder / "models" / by_file));
    EXPECT_EQ(read_scene_asset(id, old_one).error().message, "No file " + old_one);
    EXPECT_EQ(read_scene_asset(id, young).value().mime, "model/gltf-binary");
}

}  // namespace
}  // namespace quorvane::server
