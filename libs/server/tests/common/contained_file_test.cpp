// A file read once through the root's handle is remembered with its stamp,
// so the next read of it skips the look at where its handle lies. Whatever
// changes after the first read (the file swapped for a link out, its folder
// swapped for one, the file rewritten or replaced, the root replaced) is
// seen by the very next read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "quorvane/server/common/contained_file.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace quorvane::server {
namespace {

namespace fs = std::filesystem;

// The temporary stream is closed at the end of its statement, so the text is on disk before the
// next step. An existing file is truncated in place and remains the same file, unlike the rename
// case below.
void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// The file's text, or "refused: <why>".
std::string read(const fs::path& root, const fs::path& file) {
    auto opened = open_within(root, file);
    // The refusal appears as its enum number, in the very form refused() builds, so one string
    // comparison covers both contents and refusals.
    if (!opened) return "refused: " + std::to_string(static_cast<int>(open_refusal(opened.error())));
    // The opened handle is moved into read_whole. "unreadable" equals none of the expected
    // answers, so a failed read can't pass as a result.
    auto text = read_whole(std::move(*opened));
    return text ? *text : "unreadable";
}

std::string refused(OpenRefusal why) { return "refused: " + std::to_string(static_cast<int>(why)); }

struct Change {
    const char* what;
    // Receives the project root and a folder outside it, and alters the tree between the reads.
    std::function<void(const fs::path& root, const fs::path& away)> make;
    std::string then;  // the second read's answer
};

TEST(CheckedFiles, AChangeAfterTheFirstReadIsSeenByTheNext) {
    const Change changes[] = {
        {"nothing", [](const fs::path&, const fs::path&) {}, "inside"},
        {"the file rewritten",
         [](const fs::path& root, const fs::path&) { write(root / "sub" / "f.txt", "written again"); },
         "written again"},
        {"the file replaced by a rename",
         [](const fs::path& root, const fs::path&) {
             // "insidE" has the same length as "inside", so the size alone cannot give the
             // replacement away.
             write(root / "sub" / "new.txt", "insidE");
             fs::rename(root / "sub" / "new.txt", root / "sub" / "f.txt");
         },
         "insidE"},
        {"the file swapped for a link out",
         [](const fs::path& root, const fs::path& away) {
             // The link's target exists and says "outside", so following it would show up as that
             // text instead of a refusal.
             fs::remove(root / "sub" / "f.txt");
             fs::create_symlink(away / "f.txt", root / "sub" / "f.txt");
         },
         refused(OpenRefusal::Outside)},
        {"its folder swapped for a link out",
         [](const fs::path& root, const fs::path& away) {
             fs::create_symlink(away, root / "link");
             // RENAME_EXCHANGE swaps the two names in one step: "sub" is now the link and "link"
             // the real folder. The path that was read before thus leads to the outside f.txt.
             // ASSERT_EQ leaves just this lambda, and the reads after it still run.
             ASSERT_EQ(
                 ::renameat2(AT_FDCWD, (root / "link").c_str(), AT_FDCWD, (root / "sub").c_str(), RENAME_EXCHANGE), 0);
         },
         refused(OpenRefusal::Outside)},
        {"its folder swapped for a relative link out",
         [](const fs::path& root, const fs::path& away) {
             // A relative link is resolved from the folder that holds it. Both names lie directly
             // in root, so the target remains right after the exchange.
             fs::create_symlink(fs::relative(away, root), root / "link");
             ASSERT_EQ(
                 ::renameat2(AT_FDCWD, (root / "link").c_str(), AT_FDCWD, (root / "sub").c_str(), RENAME_EXCHANGE), 0);
         },
         refused(OpenRefusal::Outside)},
        {"the file moved out and a link left",
         [](const fs::path& root, const fs::path& away) {
             // The very file that was read before is still reached, with its content unchanged,
             // but it now lies outside the root. Recognising the file is therefore not enough;
             // where it lies must count.
             fs::rename(root / "sub" / "f.txt", away / "moved.txt");
             fs::create_symlink(away / "moved.txt", root / "sub" / "f.txt");
         },
         refused(OpenRefusal::Outside)},
        {"the file removed", [](const fs::path& root, const fs::path&) { fs::remove(root / "sub" / "f.txt"); },
         refused(OpenRefusal::NotFound)},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.what);
        quorvane::testing::TempDir root_dir;
        quorvane::testing::TempDir away_dir;
        const fs::path root = fs::canonical(root_dir.path());
        const fs::path away = fs::canonical(away_dir.path());
        write(root / "sub" / "f.txt", "inside");
        write(away / "f.txt", "outside");
        // The first read stores the stamp and the second one relies on it, so the change below
        // meets a file that is already remembered.
        for (int i = 0; i < 2; ++i) EXPECT_EQ(read(root, root / "sub" / "f.txt"), "inside");
        change.make(root, away);
        EXPECT_EQ(read(root, root / "sub" / "f.txt"), change.then);
        // Reads once more, because the answer after the change may itself have been remembered by
        // then.
        EXPECT_EQ(read(root, root / "sub" / "f.txt"), change.then) << "and again";
    }
}

}  // namespace
}  // namespace quorvane::server
