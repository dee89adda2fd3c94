/*
 * Tests the project store from ids and error replies up to whole sessions, using real folders and
 * SQLite files under a temporary HOME. Most fixture tests create a project, store assets by hash,
 * save a session of tabs as JSON and then look at the result through the store's calls, direct SQL
 * and the file system. A save may name just assets that are already stored, and it also closes
 * tabs and runs the clean-up. Tests that depend on age therefore change the stamps by SQL first
 * and save afterwards.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "quorvane/base/hash.hpp"
#include "quorvane/server/common/clock.hpp"
#include "quorvane/server/media_editor/project_routes.hpp"
#include "quorvane/server/media_editor/store.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace quorvane::server {
namespace {

namespace fs = std::filesystem;

TEST(MediaProjectIds, SlugsTimesAndRules) {
    // A fixed time makes the suffix predictable: 1700000000000 in base 36 is loyw3v28.
    const std::int64_t ms = 1'700'000'000'000;
    // Runs of other characters become one hyphen and are dropped at the ends, so "a---b" gives
    // a-b. Letters outside ASCII are not kept: "Été" leaves t, and a Cyrillic name leaves nothing
    // and falls back to "project". Sixty x are cut to 40, which with the hyphen and 8 digits makes
    // 49 characters, well under the limit of 80 checked below.
    const struct {
        std::string name;
        std::string id;
    } cases[] = {
        {"  Holiday Cards 2024! ", "holiday-cards-2024-loyw3v28"},
        {"Été", "t-loyw3v28"},
        {"a---b", "a-b-loyw3v28"},
        {"abc!", "abc-loyw3v28"},
        {"Привет мир", "project-loyw3v28"},
        {std::string(60, 'x'), std::string(40, 'x') + "-loyw3v28"},
    };
    for (const auto& c : cases) EXPECT_EQ(new_media_project_id(c.name, ms), c.id) << c.name;
    EXPECT_EQ(new_media_project_id("a", 0), "a-0");

    const std::string length = "project id must be 1-80 characters";
    const std::string chars = "project id may hold only a-z, 0-9 and '-'";
    // Covers both sides of the length limit, 80 and 81, and the empty id. A hyphen is allowed
    // inside an id but not at its start, and the path forms fail on their dots, slashes or percent
    // signs.
    const struct {
        std::string id;
        std::optional<std::string> error;
    } ids[] = {{"holiday-1", std::nullopt},
               {std::string(80, 'a'), std::nullopt},
               {"", length},
               {std::string(81, 'a'), length},
               {"Holiday", chars},
               {"-a", chars},
               {"..", chars},
               {"a/b", chars},
               {"%2e%2e", chars},
               {"/etc", chars}};
    for (const auto& c : ids) EXPECT_EQ(check_project_id(c.id), c.error) << c.id;

    const std::string good = base::sha256_hex("x");
    EXPECT_TRUE(check_asset_hash(good));
    std::string upper = good;
    // Changes one letter to upper case and keeps the length at 64, so the case of the digit is all
    // that can be refused.
    upper[upper.find_first_of("abcdef")] = 'A';
    // One upper-case digit, 63 digits, 65 digits, and 64 characters that are not hex.
    for (const std::string& bad : {upper, good.substr(1), good + "0", std::string(64, 'g')}) {
        auto checked = check_asset_hash(bad);
        ASSERT_FALSE(checked) << bad;
        EXPECT_EQ(checked.error().message, kAssetHashSentence);
    }
}

TEST(MediaStoreErrors, MapToTheSharedReply) {
    // Missing assets and stale tabs share status 409 and differ in their sentence, where the
    // causes are joined by commas without spaces. An I/O error gets a prefix that names the store,
    // while the not-found and bad-input sentences pass through unchanged.
    const struct {
        Error error;
        int status;
        std::string sentence;
    } cases[] = {
        {media_not_found("No project x"), 404, "No project x"},
        {media_bad("A project's name is 1-120 characters"), 400, "A project's name is 1-120 characters"},
        {media_missing({"a"}), 409, "missing assets: a"},
        {media_missing({"a", "b", "c"}), 409, "missing assets: a,b,c"},
        {media_stale({"t1", "t2"}), 409, "tabs this project does not hold open: t1,t2"},
        {media_io("project db: database is locked"), 500, "Media editor store: project db: database is locked"},
    };
    for (const auto& c : cases) {
        const ApiError api = ApiError::from(c.error, kMediaStoreReplies);
        EXPECT_EQ(api.status(), c.status);
        EXPECT_EQ(api.message(), c.sentence);
    }
}

class MediaStore : public ::testing::Test {
protected:
    // The folder comes before the variable that points at it, because members are initialised in
    // this order. No project is made here: the test of the project list has to start with none.
    quorvane::testing::TempDir home;
    quorvane::testing::ScopedEnv env{"HOME", home.path().string()};

    std::string make_project() {
        auto made = create_media_project("Cards");
        EXPECT_TRUE(made);
        return made->id;
    }
    fs::path folder(const std::string& id) { return *media_project_dir(id); }
    // Each call opens a connection of its own. Opening also upgrades an older file, which the
    // version test relies on.
    base::Connection db(const std::string& id) { return std::move(*media_project_open_db(folder(id))); }
    void exec(const std::string& id, const std::string& sql) { ASSERT_TRUE(db(id).exec(sql)) << sql; }
    // Expects the query to give at least one row and reads its first column. COUNT(*) gives a row
    // even when nothing matches; a plain SELECT on a missing tab does not.
    std::int64_t count(const std::string& id, const std::string& sql) {
        auto c = db(id);
        auto stmt = c.prepare(sql).value();
        EXPECT_TRUE(stmt.step().value());
        return stmt.column<std::int64_t>(0);
    }
    // Stores the bytes under their own hash and returns it for use in tab_json. A failure is
    // recorded, yet the hash is still returned.
    std::string put(const std::string& id, const std::string& bytes, std::string mime = "image/png") {
        const std::string hash = base::sha256_hex(bytes);
        auto stored = put_media_asset(id, hash, mime, bytes);
        EXPECT_TRUE(stored) << (stored ? "" : stored.error().message);
        return hash;
    }
    static SessionWrite session(const std::string& json) { return SessionWrite::read(json).value(); }
    // Builds a 2 by 2 tab with a single pixel layer, whose id matches active_layer_id. The extra
    // text goes in as raw JSON after the layers, so it must start with a comma, as in
    // ,"kept":true.
    static std::string tab_json(const std::string& id, const std::string& pixels, const std::string& extra = "") {
        return R"({"id":")" + id +
               R"(","width":2,"height":2,"active_layer_id":"l","view":{"zoom":1},"layers":[)"
               R"({"id":"l","name":"L","kind":"pixels","x":0,"y":0,"width":2,"height":2,"visible":true,)"
               R"("opacity":1,"blend":"normal","pixels":")" +
               pixels + R"("}])" + extra + "}";
    }
};

TEST_F(MediaStore, NewProjectIsAtTheCurrentVersionAndPrivate) {
    const std::string id = make_project();
    auto c = db(id);
    EXPECT_EQ(read_user_version(c).value(), kProjectDbVersion);
    // Masking with perms::all drops the set-id and sticky bits before the comparison, leaving the
    // folder at 0700 and the database file at 0600.
    EXPECT_EQ(fs::status(folder(id)).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(folder(id) / "project.db").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    for (const char* column : {"parent", "lock_pixels", "lock_position", "label", "smart", "effects"})
        EXPECT_EQ(
            count(id, std::string("SELECT COUNT(*) FROM pragma_table_info('layers') WHERE name = '") + column + "'"), 1)
            << column;
}

TEST_F(MediaStore, VersionFiveFileGainsFilesAndReferences) {
    const std::string id = make_project();
    {
        // Back to the shape of version 5: no kept/open/thumb, no tab_assets, no effects.
        auto c = db(id);
        // The inner block closes this connection before the file is opened again. The version
        // number is set along with the dropped columns, since it is what tells the next opening
        // which steps are due.
        ASSERT_TRUE(
            c.exec("DROP TABLE tab_assets; ALTER TABLE tabs DROP COLUMN kept; ALTER TABLE tabs DROP COLUMN open;"
                   "ALTER TABLE tabs DROP COLUMN thumb; ALTER TABLE layers DROP COLUMN effects;"
                   "INSERT INTO tabs (id, position, width, height, active_layer_id, view, created_at, updated_at) "
                   "VALUES ('old', 0, 1, 1, 'l', 'null', 'x', 'x'); PRAGMA user_version = 5;"));
    }
    // This count opens the file, so the upgrade has already run by the time the version is read.
    EXPECT_EQ(count(id, "PRAGMA user_version"), 7);
    // Packs two flags into one number: 11 is kept = 1 plus open = 1 times ten. Another pair of
    // flags would give 0, 1 or 10. A tab from before these columns thus counts as an open, kept
    // file.
    EXPECT_EQ(count(id, "SELECT kept + open * 10 FROM tabs WHERE id = 'old'"), 11);
    EXPECT_EQ(count(id, "SELECT thumb IS NULL FROM tabs"), 1);
    EXPECT_EQ(count(id, "SELECT COUNT(*) FROM tab_assets"), 0);
    EXPECT_EQ(count(id, "SELECT COUNT(*) FROM pragma_table_info('layers') WHERE name = 'effects'"), 1);
}

TEST_F(MediaStore, AssetPutsCheckNameSizeAndBytesFirst) {
    const std::string id = make_project();
    const std::string bytes = "pixels";
    const std::string hash = base::sha256_hex(bytes);
    // Both the project and the hash are wrong here, and the complaint is about the hash: the bytes
    // are checked before the project is looked up. With the right hash, further down, the missing
    // project is reported.
    EXPECT_EQ(put_media_asset("no-such", base::sha256_hex("other"), "", bytes).error().message,
              "The bytes are not the asset their name says: the SHA-256 differs");
    std::string big(kMediaAssetMaxBytes + 1, 'x');
    EXPECT_EQ(put_media_asset(id, base::sha256_hex(big), "", big).error().message, "An asset is at most 72 MB");
    EXPECT_EQ(put_media_asset(id, hash, "", bytes + "x").error().kind, Error::Kind::InvalidInput);
    EXPECT_EQ(put_media_asset("no-such", hash, "", bytes).error().message, "No project no-such");

    put(id, bytes, "image/png");
    put(id, bytes, "image/webp");  // a second store keeps the first type
    auto asset = read_media_asset(id, hash).value();
    EXPECT_EQ(asset.bytes, bytes);
    EXPECT_EQ(asset.mime, "image/png");
    EXPECT_EQ(fs::status(folder(id) / "assets" / hash).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    put(id, "", "");  // no bytes at all is an asset too

    // Removes the file behind the store's back and leaves its row. A read then answers as if the
    // asset did not exist.
    fs::remove(folder(id) / "assets" / hash);
    EXPECT_EQ(read_media_asset(id, hash).error().message, "No asset " + hash);
    put(id, bytes);  // the row is there, the file comes back
    EXPECT_EQ(read_media_asset(id, hash).value().bytes, bytes);
}

TEST_F(MediaStore, SweepClearsOnlyOldUnreferencedAssets) {
    const std::string id = make_project();
    const std::string kept = put(id, "kept-by-the-save");
    const std::string old = put(id, "eleven-minutes");
    const std::string young = put(id, "five-minutes");
    const std::int64_t now = now_ms();
    // The asset in the keep set is made the oldest, at 20 minutes, so it can survive only by being
    // named. The other two, at 11 and 5 minutes, lie on either side of the age limit.
    exec(id, "UPDATE assets SET created_ms = " + std::to_string(now - 20 * 60'000) + " WHERE hash = '" + kept + "'");
    exec(id, "UPDATE assets SET created_ms = " + std::to_string(now - 11 * 60'000) + " WHERE hash = '" + old + "'");
    exec(id, "UPDATE assets SET created_ms = " + std::to_string(now - 5 * 60'000) + " WHERE hash = '" + young + "'");
    fs::remove(folder(id) / "assets" / old);  // a file already gone still loses its row
    auto c = db(id);
    // Calls the clean-up directly, without a save, and hands it the set of hashes to spare.
    ASSERT_TRUE(sweep_media_assets(folder(id), c, {kept}));
    EXPECT_EQ(count(id, "SELECT COUNT(*) FROM assets"), 3 - 1);
    EXPECT_TRUE(fs::exists(folder(id) / "assets" / kept));
    EXPECT_TRUE(fs::exists(folder(id) / "assets" / young));
    EXPECT_EQ(count(id, "SELECT COUNT(*) FROM assets WHERE hash = '" + old + "'"), 0);
}

TEST_F(MediaStore, SaveClosesFilesDeletesScratchAndKeepsCreation) {
    const std::string id = make_project();
    const std::string a = put(id, "a");
    std::string b = put(id, "b");
    // Two tabs that differ in the "kept" flag: one is a file of the project, the other a scratch
    // tab. The rest of the test follows how they part ways.
    ASSERT_TRUE(save_media_session(id, session(R"({"front":"kept","tabs":[)" + tab_json("kept", a, R"(,"kept":true)") +
                                               "," + tab_json("scratch", b) + "]}")));
    const auto first = load_media_session(id).value();
    ASSERT_EQ(first.tabs.size(), 2u);
    EXPECT_EQ(first.front, "kept");
    EXPECT_EQ(first.tabs[1].id, "scratch");
    EXPECT_EQ(first.tabs[0].view, MediaJson::parse(R"({"zoom":1})"));
    auto c = db(id);
    // Two tabs are open but one is a file, so the summary counts kept tabs, not open ones. The
    // number stays at 1 after the file is closed.
    EXPECT_EQ(media_project_summary(c).value().files, 1);

    // Same tab for a file that is about to close is fine; a closed one is stale.
    ASSERT_TRUE(save_media_session(id, session(R"({"tabs":[]})")));
    EXPECT_EQ(count(id, "SELECT COUNT(*) FROM tabs WHERE open = 1"), 0);
    EXPECT_EQ(count(id, "SELECT open FROM tabs WHERE id = 'kept'"), 0);
    // A closed file keeps its layers and asset references; read_media_file needs the first, and
    // the clean-up goes by the second.
    EXPECT_EQ(count(id, "SELECT COUNT(*) FROM tab_assets WHERE tab_id = 'kept'"), 1);
    EXPECT_EQ(count(id, "SELECT COUNT(*) FROM layers WHERE tab_id = 'kept'"), 1);
    // An "unchanged" entry sends no picture and relies on the stored tab. In a write without a
    // "closed" list that tab must still be open, so both are refused, and causes names the id.
    for (const char* closed : {"kept", "scratch"}) {
        auto stale =
            save_media_session(id, session(R"({"tabs":[{"id":")" + std::string(closed) + R"(","unchanged":true}]})"));
        ASSERT_FALSE(stale);
        EXPECT_EQ(stale.error().kind, Error::Kind::Stale);
        EXPECT_EQ(stale.error().causes, std::vector<std::string>{closed});
    }
    EXPECT_EQ(read_media_file(id, "kept").value().layers.at(0).pixels, a);
    // The scratch row is still in the table at this point, but a tab that was not kept is no file.
    EXPECT_EQ(read_media_file(id, "scratch").error().message, "No file scratch in this project");
    EXPECT_EQ(media_project_summary(c).value().files, 1);

    // The closed scratch tab keeps its picture from the clean-up for a day, then goes with it.
    exec(id, "UPDATE assets SET created_ms = 0");
    ASSERT_TRUE(save_media_session(id, session(R"({"tabs":[]})")));
    EXPECT_EQ(count(id, "SELECT COUNT(*) FROM tab_assets WHERE tab_id = 'scratch'"), 1);
    EXPECT_TRUE(fs::exists(folder(id) / "assets" / b));
    // Takes the scratch tab past its day. The next save removes the tab, its references and,
    // within the same call, the picture that nothing names any more.
    exec(id, "UPDATE tabs SET updated_at = '2001-01-01T00:00:00.000000000+00:00' WHERE id = 'scratch'");
    ASSERT_TRUE(save_media_session(id, session(R"({"tabs":[]})")));
    EXPECT_EQ(count(id, "SELECT COUNT(*) FROM tabs WHERE id = 'scratch'"), 0);
    EXPECT_FALSE(fs::exists(folder(id) / "assets" / b));
    // The picture has just been cleaned up, so it is stored again for the steps below.
    b = put(id, "b");

    // The pixels name an asset that was not stored and the thumb names one that was; just the
    // first may be listed as missing.
    auto missing = save_media_session(
        id, session(R"({"tabs":[)" + tab_json("n", base::sha256_hex("never"), R"(,"thumb":")" + b + "\"") + "]}"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().causes, std::vector<std::string>{base::sha256_hex("never")});

    // Reopening the file as a full tab keeps its first creation stamp.
    std::string before;
    {
        // The block ends the statement and its connection before the next save writes.
        auto c2 = db(id);
        auto s = c2.prepare("SELECT created_at FROM tabs WHERE id = 'kept'").value();
        ASSERT_TRUE(s.step().value());
        before = s.column<std::string>(0);
    }
    ASSERT_TRUE(save_media_session(id, session(R"({"tabs":[)" + tab_json("kept", b, R"(,"kept":true)") + "]}")));
    auto c3 = db(id);
    auto s = c3.prepare("SELECT created_at, updated_at FROM tabs WHERE id = 'kept'").value();
    ASSERT_TRUE(s.step().value());
    EXPECT_EQ(s.column<std::string>(0), before);
    EXPECT_EQ(count(id, "SELECT COUNT(*) FROM tab_assets WHERE tab_id = 'kept' AND hash = '" + b + "'"), 1);
    // The file was reopened with picture b in place of a. One reference in total means the old one
    // was replaced, not added to.
    EXPECT_EQ(count(id, "SELECT COUNT(*) FROM tab_assets WHERE tab_id = 'kept'"), 1);
}

TEST_F(MediaStore, AWriteThatNamesItsClosedTabsLeavesAnotherWindowsTabsOpen) {
    const std::string id = make_project();
    const std::string a = put(id, "a");
    // Window one wrote "mine" and the file "file"; window two then opened "theirs" and the file "book".
    ASSERT_TRUE(save_media_session(id, session(R"({"front":"theirs","tabs":[)" + tab_json("mine", a) + "," +
                                               tab_json("file", a, R"(,"kept":true)") + "," + tab_json("theirs", a) +
                                               "," + tab_json("book", a, R"(,"kept":true)") + "]}")));

    // Window one closes both of its tabs and opens "new"; it never saw the other window's.
    ASSERT_TRUE(save_media_session(
        id, session(R"({"front":"new","tabs":[)" + tab_json("new", a) + R"(],"closed":["mine","file"]})")));
    const auto after = load_media_session(id).value();
    std::vector<std::string> open;
    for (const auto& tab : after.tabs) open.push_back(tab.id);
    // The tabs of the write come first, in the order sent, followed by the open tabs it did not
    // mention, in the order they had.
    EXPECT_EQ(open, (std::vector<std::string>{"new", "theirs", "book"}));
    EXPECT_EQ(after.front, "new");
    EXPECT_EQ(count(id, "SELECT open FROM tabs WHERE id = 'mine'"), 0);
    EXPECT_EQ(count(id, "SELECT open FROM tabs WHERE id = 'file'"), 0);
    // "theirs" was in front before this write, so its mark had to be cleared when "new" took the
    // front.
    EXPECT_EQ(count(id, "SELECT COUNT(*) FROM tabs WHERE front = 1"), 1);

    // Window two still shows both tabs window one closed: naming them opens them again as stored.
    ASSERT_TRUE(save_media_session(id, session(R"({"tabs":[{"id":"mine","unchanged":true},)"
                                               R"({"id":"file","unchanged":true}],"closed":[]})")));
    const auto reopened = load_media_session(id).value();
    open.clear();
    for (const auto& tab : reopened.tabs) open.push_back(tab.id);
    // Both closed tabs are taken back because the write carries a "closed" list, even an empty
    // one. The same kind of entry is stale without that list. They go ahead of the three tabs that
    // were already open.
    EXPECT_EQ(open, (std::vector<std::string>{"mine", "file", "new", "theirs", "book"}));
    EXPECT_EQ(reopened.tabs.at(0).layers.at(0).pixels, a);
    // No row was ever stored for this id, so there is nothing to reopen and it is refused by name.
    auto gone = save_media_session(id, session(R"({"tabs":[{"id":"never","unchanged":true}],"closed":[]})"));
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().causes, std::vector<std::string>{"never"});

    // A write without the list still makes the project's open tabs its own.
    ASSERT_TRUE(save_media_session(id, session(R"({"tabs":[{"id":"new","unchanged":true}]})")));
    // The write named one tab and had no "closed" list, so the other four were closed.
    EXPECT_EQ(count(id, "SELECT COUNT(*) FROM tabs WHERE open = 1"), 1);
    EXPECT_EQ(count(id, "SELECT open FROM tabs WHERE id = 'book'"), 0);

    // The list holds tab ids as strings; a number in it already fails while the JSON is read,
    // before a project is involved.
    auto bad = SessionWrite::read(R"({"tabs":[],"closed":[1]})");
    ASSERT_FALSE(bad);
}

TEST_F(MediaStore, ATouchKeepsAClosedTabADayFromNowAndNothingElse) {
    const std::string id = make_project();
    const std::string a = put(id, "a");
    ASSERT_TRUE(
        save_media_session(id, session(R"({"tabs":[)" + tab_json("open", a) + "," + tab_json("closed", a) + "," +
                                       tab_json("gone", a) + "," + tab_json("file", a, R"(,"kept":true)") + "]}")));
    // One tab stays open, and three are closed by name: two scratch tabs and a file.
    ASSERT_TRUE(save_media_session(
        id, session(R"({"tabs":[{"id":"open","unchanged":true}],"closed":["closed","gone","file"]})")));
    const std::string long_ago = "2000-01-07T17:00:00+00:00";
    exec(id, "UPDATE tabs SET updated_at = '" + long_ago + "'");

    // A window still shows three of them (and one the project never held); none shows "gone".
    ASSERT_TRUE(touch_media_tabs(id, {"open", "closed", "file", "never"}));
    // A touch renews closed scratch tabs alone. The open tab and the file were named too and keep
    // the old stamp, and the unknown id is passed over without an error.
    const struct {
        const char* tab;
        bool touched;
    } cases[] = {{"open", false}, {"closed", true}, {"gone", false}, {"file", false}};
    for (const auto& c : cases)
        EXPECT_EQ(count(id, "SELECT updated_at > '" + long_ago + "' FROM tabs WHERE id = '" + c.tab + "'"), c.touched)
            << c.tab;
    // The next write lets go only of what no window said it shows.
    exec(id, "UPDATE tabs SET updated_at = '" + long_ago + "' WHERE id = 'open'");
    ASSERT_TRUE(save_media_session(id, session(R"({"tabs":[{"id":"open","unchanged":true}],"closed":[]})")));
    // An old stamp does not cost the open tab or the kept file their place; the touched tab stays
    // for its new stamp.
    EXPECT_EQ(count(id, "SELECT COUNT(*) FROM tabs WHERE id != 'gone'"), 3);
    EXPECT_EQ(count(id, "SELECT COUNT(*) FROM tabs WHERE id = 'gone'"), 0);
    EXPECT_FALSE(touch_media_tabs("no-such-project", {"closed"}));
}

TEST_F(MediaStore, DamagedStrictPartRefusesTheLoadAndTheSave) {
    const std::string id = make_project();
    const std::string a = put(id, "a");
    ASSERT_TRUE(save_media_session(id, session(R"({"tabs":[)" + tab_json("t", a, R"(,"kept":true)") + "]}")));
    // Damages two columns at once, though they are not treated alike: the source stops the load,
    // while the selection is tolerated, as the second half shows.
    exec(id, "UPDATE tabs SET source = 'not json', selection = 'also not json'");
    auto loaded = load_media_session(id);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind, Error::Kind::Io);
    EXPECT_NE(loaded.error().message.find("the saved source of a tab would not parse"), std::string::npos);
    // Closing the file needs its content: the save fails and nothing changes.
    EXPECT_FALSE(save_media_session(id, session(R"({"tabs":[]})")));
    // The tab is still open, so the refused save did not leave the closing half done.
    EXPECT_EQ(count(id, "SELECT open FROM tabs WHERE id = 't'"), 1);

    // A lenient part loads as null.
    exec(id, "UPDATE tabs SET source = NULL, view = '{broken'");
    auto lenient = load_media_session(id).value();
    EXPECT_TRUE(lenient.tabs.at(0).view.is_null());
    EXPECT_FALSE(lenient.tabs.at(0).selection);
    // A layer's effects belong to the strict parts, so damage there fails the load again.
    exec(id, "UPDATE layers SET effects = 'nope'");
    EXPECT_FALSE(load_media_session(id));
}

TEST_F(MediaStore, ProjectsAndFiles) {
    EXPECT_TRUE(list_media_projects().value().empty());
    const std::string id = make_project();
    // The project does not exist either, but the name is checked first. Retitling a file, further
    // down, goes the other way round: an unknown project is reported before an empty title.
    EXPECT_EQ(rename_media_project("no-such", " ").error().message, "A project's name is 1-120 characters");
    EXPECT_EQ(rename_media_project("no-such", "x").error().message, "No project no-such");
    EXPECT_EQ(create_media_project(std::string(121, 'x')).error().kind, Error::Kind::InvalidInput);
    std::string accented;
    for (int i = 0; i < 120; ++i) accented += "\xc3\xa9";  // 120 characters, 240 bytes
    EXPECT_EQ(create_media_project(accented).value().name, accented);
    // Neither folder counts as a project: one has a name outside the id rules, the other has no
    // database in it. The two listed are "Cards" and the accented one.
    fs::create_directories(folder(id).parent_path() / "UPPER");
    fs::create_directories(folder(id).parent_path() / "empty");
    EXPECT_EQ(list_media_projects().value().size(), 2u);

    const std::string a = put(id, "a");
    ASSERT_TRUE(save_media_session(id, session(R"({"tabs":[)" + tab_json("f", a, R"(,"kept":true)") + "]}")));
    EXPECT_EQ(retitle_media_file(id, "f", "  Card  ").value().title, "Card");
    EXPECT_EQ(retitle_media_file(id, "f", "").error().message, "A file's name is 1-120 characters");
    EXPECT_EQ(retitle_media_file("no-such", "f", "").error().message, "No project no-such");
    EXPECT_EQ(delete_media_file(id, "f").error().message, "That file is open in a tab: close it first");
    ASSERT_TRUE(save_media_session(id, session(R"({"tabs":[]})")));
    ASSERT_TRUE(delete_media_file(id, "f"));
    EXPECT_EQ(delete_media_file(id, "f").error().message, "No file f in this project");
    EXPECT_EQ(count(id, "SELECT COUNT(*) FROM assets"), 1);  // assets wait for the sweep

    // Deleting a project that is already gone is a successful call that answers false, not an
    // error.
    EXPECT_TRUE(delete_media_project(id).value());
    EXPECT_FALSE(delete_media_project(id).value());
}

TEST_F(MediaStore, AProjectFolderLinkedElsewhereIsNoProject) {
    const std::string id = make_project();
    quorvane::testing::TempDir elsewhere;
    // Swaps the project's folder for a link to the same content. A rename works only within one
    // file system, so both temporary folders have to lie on the same one.
    fs::rename(folder(id), elsewhere.path() / "moved");
    fs::create_directory_symlink(elsewhere.path() / "moved", folder(id));
    EXPECT_EQ(put_media_asset(id, base::sha256_hex("a"), "", "a").error().kind, Error::Kind::NotFound);
    // The link is not followed: the call reports that nothing was deleted, and the database at the
    // other end is still there.
    EXPECT_FALSE(delete_media_project(id).value());
    EXPECT_TRUE(fs::exists(elsewhere.path() / "moved" / "project.db"));
}

}  // namespace
}  // namespace quorvane::server
