// External files, the copy names of open_file_bytes and the downloads' name
// cleaning and numbering.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

#include "quorvane/desktop/files/downloads.hpp"
#include "quorvane/desktop/files/external_files.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace quorvane::desktop {
namespace {

using quorvane::testing::TempDir;

// Covers the three ways files cross between the page and the disk outside a project: reading an
// external file, making a copy to open, and saving a download. External paths are first judged as
// text against the project root and then read. Names for copies and downloads are cleaned by two
// different sets of rules, and a download then gets the first free number. Tests that touch the
// disk work in their own temporary folder, and environment variables are redirected where a
// function picks its folder from them.
TEST(ExternalPath, AbsoluteNoParentStepAndOutsideAnAbsoluteProjectRoot) {
    // An empty root means no project is open, and an empty refusal means the path is accepted.
    struct Case {
        std::string path;
        std::optional<std::string> root;
        std::optional<std::string> refusal;
    };
    const std::string relative = " is not an absolute path — a project file opens through the workspace";
    const std::string up = " walks up with '..' — name the file directly";
    const std::string inside = " is inside the project — it opens through the workspace, not as an external file";
    // Paths are compared by whole components after single dots and doubled slashes are dropped, so
    // "/work/./app" still covers "/work/app", but "/work/app2" and "/work/application" lie outside
    // it. The comparison is case-sensitive, and a relative root refuses nothing. Only a component
    // that is exactly ".." walks up; the dots in "a..txt" belong to the name.
    const std::vector<Case> cases{
        {"notes/a.txt", {}, "'notes/a.txt'" + relative},
        {"./a.txt", {}, "'./a.txt'" + relative},
        {"", {}, "''" + relative},
        {"/data/../a.txt", {}, "'/data/../a.txt'" + up},
        {"/data/./a.txt", {}, std::nullopt},
        {"//data//a.txt", {}, std::nullopt},
        {"/data/a..txt", {}, std::nullopt},
        {"/work/app/src/x.ts", "/work/app/", "'/work/app/src/x.ts'" + inside},
        {"/work/app", "/work/./app", "'/work/app'" + inside},
        {"/work/app2/x.ts", "/work/app/", std::nullopt},
        {"/work/application/notes.txt", "/work/app", std::nullopt},
        {"/work/App/x.ts", "/work/app", std::nullopt},
        {"/work/app/x.ts", "work/app", std::nullopt},
        {"/work/app/x.ts", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(check_external_path(c.path, c.root), c.refusal) << c.path;
}

TEST(ExternalPath, ReadsPlainFilesOnlyAndNamesWhatWentWrong) {
    TempDir dir;
    // The explicit length keeps the final zero byte, which a plain C string would lose.
    const auto binary = dir.write("b.bin", std::string("\xff\xfe\x41\x00", 4)).string();
    const auto empty = dir.write("e.txt", "").string();
    auto answer = read_external_file(binary, std::nullopt);
    ASSERT_TRUE(answer);
    // Binary data isn't forced into JSON text: the content stays empty, while the flag and the
    // true size tell this apart from an empty file. The bytes themselves come from
    // read_external_bytes.
    EXPECT_EQ(std::get<Json>(*answer).dump(), R"({"content":"","path":")" + binary + R"(","binary":true,"size":4})");
    answer = read_external_file(empty, std::nullopt);
    ASSERT_TRUE(answer);
    EXPECT_EQ(std::get<Json>(*answer).dump(), R"({"content":"","path":")" + empty + R"(","binary":false,"size":0})");
    auto bytes = read_external_bytes(binary, std::nullopt);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::get<Bytes>(*bytes), (Bytes{0xff, 0xfe, 0x41, 0x00}));

    const auto folder = dir.path().string();
    EXPECT_EQ(read_external_file(folder, std::nullopt).error().message, "'" + folder + "' is not a file");
    const auto missing = (dir / "missing.txt").string();
    EXPECT_EQ(read_external_file(missing, std::nullopt).error().message,
              missing + ": no such file (No such file or directory)");
    // Here the temporary folder is the project root, so the byte reader is shown to apply the same
    // path check as the text reader.
    EXPECT_EQ(read_external_bytes(binary, dir.path().string()).error().message,
              "'" + binary + "' is inside the project — it opens through the workspace, not as an external file");
}

TEST(OpenFileBytes, TheCopyIsNamedAfterTheLastPieceOfTheName) {
    // Both kinds of slash end a piece, and only the last piece counts. Colons and zero bytes are
    // dropped and outer spaces trimmed; if nothing or only dots remain, the name becomes "file". A
    // trailing slash leaves an empty last piece, so "dir/" doesn't become "dir".
    const std::vector<std::pair<std::string, std::string>> cases{
        {"C:\\Users\\me\\report.pdf", "report.pdf"},
        {"a:b.txt", "ab.txt"},
        {"dir/", "file"},
        {"  ", "file"},
        {"..", "file"},
        {"x/.", "file"},
        {std::string("n\0ul.txt", 8), "nul.txt"},
        {" spaced name.txt ", "spaced name.txt"},
        {"über.txt", "über.txt"},
    };
    for (const auto& [name, copy] : cases) EXPECT_EQ(open_copy_name(name), copy) << name;
}

TEST(OpenFileBytes, BadBase64WritesNothing) {
    TempDir dir;
    // Pointing TMPDIR at the test's folder makes the place where a copy would go observable.
    testing::ScopedEnv tmp("TMPDIR", dir.path().string());
    auto answer = open_file_bytes("a.txt", "QQ");
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().message.starts_with("not base64: ")) << answer.error().message;
    // Not even the folder for copies exists, so the data is decoded before anything is created on
    // disk. "QQ" fails because its padding is missing.
    EXPECT_FALSE(std::filesystem::exists(dir / "quorvane-open"));
}

TEST(Downloads, NamesAreCleanedThenNumberedAndNothingIsOverwritten) {
    // Unlike the copy names, slashes and colons become underscores here and the whole name is
    // kept. Outer whitespace, including the Unicode kinds, is trimmed before leading dots are
    // removed, and not again afterwards: " . x" becomes ". x" and then " x".
    const std::vector<std::pair<std::string, std::string>> names{
        {"a/b\\c.txt", "a_b_c.txt"},
        {"C:notes.txt", "C_notes.txt"},
        {".env", "env"},
        {"...", ""},
        {"   ", ""},
        {" . x", " x"},
        {"\u00a0report.pdf\u3000", "report.pdf"},
    };
    for (const auto& [in, out] : names) EXPECT_EQ(clean_download_name(in), out) << in;

    TempDir dir;
    // Folds success and failure into one string so that each step below is a single comparison.
    // The default data decodes to "ABC".
    auto save = [&](const std::string& name, const std::string& b64 = "QUJD") {
        auto saved = save_named_file(dir.path(), name, b64);
        return saved ? std::get<Json>(*saved).get<std::string>() : "error: " + saved.error().message;
    };
    const auto at = [&](const std::string& name) { return (dir / name).string(); };
    EXPECT_EQ(save("report.pdf"), at("report.pdf"));
    // Numbering starts at 2, as the unnumbered file counts as the first.
    EXPECT_EQ(save("report.pdf"), at("report-2.pdf"));
    std::filesystem::create_directory(dir / "report-3.pdf");  // a folder takes the name too
    EXPECT_EQ(save("report.pdf"), at("report-4.pdf"));
    EXPECT_EQ(save("archive.tar.gz"), at("archive.tar.gz"));
    // The number goes before the last extension only, giving "archive.tar-2.gz"; a name without an
    // extension gets it at the end.
    EXPECT_EQ(save("archive.tar.gz"), at("archive.tar-2.gz"));
    EXPECT_EQ(save("README"), at("README"));
    EXPECT_EQ(save("README"), at("README-2"));
    // Empty data is valid and makes an empty file, while an empty name is an error.
    EXPECT_EQ(save("empty.bin", ""), at("empty.bin"));
    EXPECT_EQ(testing::read_file(dir / "report-2.pdf"), "ABC");
    EXPECT_EQ(testing::read_file(dir / "empty.bin"), "");
    EXPECT_EQ(save("..."), "error: empty filename");
    EXPECT_TRUE(save("x.txt", "QUJ").starts_with("error: bad base64: ")) << save("x.txt", "QUJ");
    EXPECT_TRUE(save("x.txt", "QU\nJD").starts_with("error: bad base64: "));
    // Both failed saves left nothing behind under the requested name.
    EXPECT_FALSE(std::filesystem::exists(dir / "x.txt"));
}

TEST(Downloads, WritersRacingForOneNameEachGetTheirOwnFile) {
    TempDir dir;
    constexpr int kWriters = 8;
    // The slots exist before the threads start and each thread writes only its own, so no lock is
    // needed and the vector doesn't move.
    std::vector<std::string> paths(kWriters);
    std::vector<std::thread> writers;
    for (int i = 0; i < kWriters; ++i)
        writers.emplace_back([&, i] {
            auto saved = save_named_file(dir.path(), "same.txt", "QUJD");
            paths[i] = saved ? std::get<Json>(*saved).get<std::string>() : saved.error().message;
        });
    for (auto& w : writers) w.join();
    // std::unique only finds equal neighbours, so the paths must be sorted first.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(std::unique(paths.begin(), paths.end()), paths.end());
    // A failed save leaves its error message in the slot, which then can't be read back as a file
    // holding "ABC".
    for (const auto& p : paths) EXPECT_EQ(testing::read_file(p), "ABC") << p;
}

TEST(Downloads, TheFolderComesFromXdgDownloadDirThenTheHomeFolder) {
    TempDir dir;
    std::filesystem::create_directories(dir / "home" / "Downloads");
    std::filesystem::create_directories(dir / "xdg");
    testing::ScopedEnv home("HOME", (dir / "home").string());
    // This folder is never created, so the settings of whoever runs the test can't decide the
    // result.
    testing::ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").string());
    {
        testing::ScopedEnv xdg("XDG_DOWNLOAD_DIR", (dir / "xdg").string());
        EXPECT_EQ(downloads_folder().value(), dir / "xdg");
    }
    // A configured folder that doesn't exist is passed over and not created.
    testing::ScopedEnv xdg("XDG_DOWNLOAD_DIR", (dir / "missing").string());
    EXPECT_EQ(downloads_folder().value(), dir / "home" / "Downloads");
    // With Downloads gone as well, the home folder itself is the last choice.
    std::filesystem::remove(dir / "home" / "Downloads");
    EXPECT_EQ(downloads_folder().value(), dir / "home");
}

}  // namespace
}  // namespace quorvane::desktop
