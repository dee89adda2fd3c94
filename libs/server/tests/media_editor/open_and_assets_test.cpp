/*
 * Checks the storage side of the media editor: telling a picture's type from its first bytes,
 * handing a staged picture over once through the inbox, and keeping the user's assets in a JSON
 * file. The inbox test counts files on disk as well as answers, because a staged picture owns its
 * file, which must go when the picture is dropped or refused. The asset tests point `HOME` at a
 * fresh temporary folder, so they start with no list and leave the real one alone.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <set>

#include "quorvane/server/media_editor/inbox.hpp"
#include "quorvane/server/media_editor/media_open.hpp"
#include "quorvane/server/media_editor/user_assets.hpp"
#include "quorvane/server/studio_tools/studio_tools.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace quorvane::server {
namespace {

TEST(PictureSniffing, FirstMatchingSignatureWins) {
    // A type needs its full signature: `\x89PNG` is enough, `\x89PN` is not. RIFF is shared with
    // other formats, so bytes 8 to 11 must also read WEBP. The explicit length 12 keeps the zero
    // bytes, at which a plain literal would end.
    const struct {
        std::string bytes;
        std::optional<std::string> type;
    } cases[] = {
        {"\x89PNG", "image/png"},
        {"\x89PN", std::nullopt},
        {"\xFF\xD8\xFF", "image/jpeg"},
        {std::string("RIFF\0\0\0\0WEBP", 12), "image/webp"},
        {std::string("RIFF\0\0\0\0WAVE", 12), std::nullopt},
        {"GIF8whatever", "image/gif"},
        {"BM", "image/bmp"},
        {"hello", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(sniff_picture_type(c.bytes), c.type) << c.bytes;
}

// A picture staged on disk as the open route stages one.
StagedFile staged_picture(const std::filesystem::path& folder, std::string_view bytes) {
    UploadBody body(bytes);
    // The limit for staging is twice that of the inbox, so a picture one byte too large for the
    // inbox still gets staged and it is the inbox that refuses it.
    return std::move(*body.stage(folder, "picture", kInboxMaxBytes * 2, "too large"));
}

std::size_t files_in(const std::filesystem::path& folder) {
    // The `{}` is the end iterator, so the distance is the number of entries in the folder.
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

TEST(PictureInbox, FetchOnceBoundedAndIdsUnique) {
    std::set<std::string> ids;
    for (int i = 0; i < 100; ++i) ids.insert(next_studio_id());
    EXPECT_EQ(ids.size(), 100u);

    const quorvane::testing::TempDir folder;
    const std::string id = next_studio_id();
    ASSERT_TRUE(inbox_put(id, "image/png", staged_picture(folder.path(), "\x89PNG")));
    auto taken = inbox_take(id);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->type, "image/png");
    EXPECT_EQ(taken->file.size(), 4u);
    // Taking removes the entry, so the same id gives nothing the second time.
    EXPECT_FALSE(inbox_take(id));
    // `taken` is the owner of the file; letting go of it deletes the file.
    taken.reset();
    EXPECT_EQ(files_in(folder.path()), 0u) << "a taken picture's file goes with it";

    // The bound refuses the next picture; nothing staged is dropped for it.
    std::vector<std::string> staged;
    // The picture above has been taken, so the whole bound is free and the inbox fills up exactly.
    for (std::size_t i = 0; i < kInboxMaxPictures; ++i) {
        staged.push_back(next_studio_id());
        ASSERT_TRUE(inbox_put(staged.back(), "image/bmp", staged_picture(folder.path(), "BM")));
    }
    EXPECT_FALSE(inbox_put(next_studio_id(), "image/bmp", staged_picture(folder.path(), "BM")));
    EXPECT_EQ(files_in(folder.path()), kInboxMaxPictures) << "a refused picture's file goes at once";
    // Each result is dropped at the end of its check, and its file with it. This also frees the
    // places, so the refusal below can only come from the size.
    for (const auto& s : staged) EXPECT_TRUE(inbox_take(s)) << s;
    const std::string large = next_studio_id();
    EXPECT_FALSE(inbox_put(large, "image/bmp", staged_picture(folder.path(), std::string(kInboxMaxBytes + 1, 'B'))));
    EXPECT_FALSE(inbox_take(large));
    EXPECT_EQ(files_in(folder.path()), 0u);
}

// `env` takes its value from `home`, so it has to be declared second; it is also undone before the
// folder is removed.
class UserAssets : public ::testing::Test {
protected:
    quorvane::testing::TempDir home;
    quorvane::testing::ScopedEnv env{"HOME", home.path().string()};
};

TEST_F(UserAssets, AddsGetDistinctIdsAndTheFileKeepsItsForm) {
    // A file that does not exist yet reads as an empty list, not as an error.
    EXPECT_TRUE(load_user_assets().value().empty());
    std::set<std::string> ids;
    // Twenty adds in quick succession: an id made from a coarse clock alone would repeat and leave
    // the set smaller.
    for (int i = 0; i < 20; ++i) ids.insert(add_user_asset(AssetInput::read(R"({"src":"a.png"})").value()).value().id);
    EXPECT_EQ(ids.size(), 20u);
    auto list = load_user_assets().value();
    ASSERT_EQ(list.size(), 20u);
    // The input names only `src`, so the kind falls back to `image` and the name stays unset.
    EXPECT_EQ(list[0].kind, "image");
    EXPECT_FALSE(list[0].name);
    EXPECT_TRUE(list[0].id.starts_with("asset-"));

    const std::string one = list[0].id;
    EXPECT_TRUE(remove_user_asset(one).value());
    // Removing an unknown id succeeds with false; `.value()` would not hold if it were an error.
    EXPECT_FALSE(remove_user_asset(one).value());
    const auto rest = load_user_assets().value();
    for (const auto& a : rest) ASSERT_TRUE(remove_user_asset(a.id).value());
    // Removing the last asset leaves an empty array in the file and does not delete it.
    EXPECT_EQ(quorvane::testing::read_file(user_assets_file()), "[]");
    // Readable and writable by the owner only. The mask drops the set-id and sticky bits from the
    // comparison.
    EXPECT_EQ(std::filesystem::status(user_assets_file()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(UserAssets, TheFileIsReadStrictly) {
    // Blank text counts as an empty list, and an asset may be an array of its fields in order. The
    // positions point to where reading stopped: column 27 is the brace that closes the object
    // without `created_at`, column 15 the end of the second `"id"`.
    const struct {
        std::string text;
        // The start of the expected message; no value means that the text must load.
        std::optional<std::string> error;
    } cases[] = {
        {"  \n", std::nullopt},
        {R"([{"id":"asset-1","src":"x","created_at":1}])", std::nullopt},
        {R"([["asset-1","video","x",null,2]])", std::nullopt},
        {R"({"id":"asset-1"})", "Parse assets.json: "},
        {R"([{"id":"asset-1","src":"x"}])", "Parse assets.json: [0]: missing field `created_at` at line 1 column 27"},
        {R"([{"id":"asset-1","src":"x","created_at":-1}])", "Parse assets.json: number out of range"},
        {R"([{"id":"a","id":"b","src":"x","created_at":1}])",
         "Parse assets.json: [0]: duplicate field `id` at line 1 column 15"},
    };
    for (const auto& c : cases) {
        home.write(".quorvane/USER/assets.json", c.text);
        auto loaded = load_user_assets();
        if (!c.error) {
            EXPECT_TRUE(loaded) << c.text << ": " << loaded.error().message;
            continue;
        }
        ASSERT_FALSE(loaded) << c.text;
        EXPECT_TRUE(loaded.error().message.starts_with(*c.error)) << loaded.error().message;
        // A damaged list is never overwritten by an add.
        EXPECT_FALSE(add_user_asset(AssetInput{"image", "y", std::nullopt}));
        // The file must still hold the damaged text byte for byte, so that a user can repair it.
        EXPECT_EQ(quorvane::testing::read_file(user_assets_file()), c.text);
    }
}

}  // namespace
}  // namespace quorvane::server
