/*
 * These cases pin down how a path sent by a client becomes a media file inside the open project,
 * and how a missing project or a bad path becomes a status and sentence. Real folders and symlinks
 * in a temporary directory back the path checks. The helpers for finding a tool and cleaning an
 * import name are checked on plain strings.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "quorvane/server/video/clip_path.hpp"
#include "quorvane/server/video/video_routes.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace quorvane::server {
namespace {

namespace fs = std::filesystem;

TEST(ClipPath, ChecksInOrderAndQuotesThePathAsSent) {
    quorvane::testing::TempDir dir;
    const auto root = dir.path() / "project";
    // A folder with a media name passes the extension check, so just the test for a regular file
    // can refuse it.
    fs::create_directories(root / "sub" / "clips.mp4");
    dir.write("project/sub/clip.mp4", "x");
    dir.write("project/notes.txt", "x");
    dir.write("project/noext", "x");
    dir.write("outside.mp4", "secret");
    // Both links sit inside the project but lead out of it, so comparing path text would accept
    // them; links have to be resolved before the containment check.
    fs::create_symlink(dir.path() / "outside.mp4", root / "link.mp4");
    fs::create_directory_symlink(dir.path(), root / "up");

    struct Case {
        std::string path;
        int status;  // 0: accepted
        std::string sentence;
    };
    const std::vector<Case> cases{
        {"sub/clip.mp4", 0, ""},
        {"sub\\clip.mp4", 0, ""},
        {(root / "sub/clip.mp4").string(), 0, ""},
        {"../outside.mp4", 404, "Path outside project: ../outside.mp4"},
        {(dir.path() / "outside.mp4").string(), 404, "Path outside project: " + (dir.path() / "outside.mp4").string()},
        {"link.mp4", 404, "Path outside project: link.mp4"},
        {"up/outside.mp4", 404, "Path outside project: up/outside.mp4"},
        {"notes.txt", 400, "notes.txt is not a video or audio file the editor plays"},
        {"noext", 400, "noext is not a video or audio file the editor plays"},
        {"sub/clips.mp4", 404, "No file at sub/clips.mp4"},
        {"gone.MP4", 404, "No file at gone.MP4"},
    };
    for (const auto& c : cases) {
        auto got = clip_path_in(root, c.path);
        if (c.status == 0) {
            ASSERT_TRUE(got) << c.path << ": " << got.error().message();
            // Compares file identity, not spelling, since the accepted inputs use slashes,
            // backslashes and an absolute path for one file.
            EXPECT_TRUE(fs::equivalent(*got, root / "sub/clip.mp4"));
        } else {
            ASSERT_FALSE(got) << c.path;
            EXPECT_EQ(got.error().status(), c.status) << c.path;
            EXPECT_EQ(got.error().message(), c.sentence);
        }
    }
    auto none = clip_path_in(std::nullopt, "sub/clip.mp4");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().status(), 400);
    EXPECT_EQ(none.error().message(), "No project is open");
}

TEST(ClipPath, ToolsNotBesideTheServerAreLeftToThePathSearch) {
    EXPECT_EQ(tool_path("no-such-tool-here"), fs::path("no-such-tool-here"));
}

// The text after the last slash or backslash is kept, outer blanks go, then leading dots. Blanks
// are not trimmed again, so ".. x.mp4" keeps its inner space.
TEST(ImportNames, CleanedCharacterForCharacter) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"C:\\clips\\My Clip?.MP4", "My Clip_.MP4"},
        {"a/b/c.mp4", "c.mp4"},
        {"a\\b\\c.mp4", "c.mp4"},
        {"x:*\"<>|\t.mp4", "x_______.mp4"},
        {"Café ünïcödé 日本.mp4", "Café ünïcödé 日本.mp4"},
        {"  ..hidden.mp4 ", "hidden.mp4"},
        {".. x.mp4", " x.mp4"},
        {"dir/", ""},
    };
    for (const auto& [raw, clean] : cases) EXPECT_EQ(clean_import_name(raw), clean) << raw;
}

}  // namespace
}  // namespace quorvane::server
