/*
 * Tests the tools that create one file, a short batch of files, and folders, each in a temporary
 * workspace. The single and batch tools answer with an entry for each file written and turn a
 * failure into an error for the call. The folder tool instead goes through its whole list and
 * sorts the paths into created, existed and failed. The checks look at the disk as well as the
 * answer, since file modes, links and files left behind by a failed batch do not show in the JSON.
 */
#include <quorvane/agent_tools/filesystem/create_file.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tool_test_support.hpp"

namespace quorvane::agent_tools {
namespace {

namespace stdfs = std::filesystem;

class CreateFiles : public test_support::Workspace {
protected:
    std::string at(const std::string& rel) const { return (root() / rel).string(); }
    // The entry expected for a written file; size is in bytes, not characters.
    nlohmann::json created(const std::string& rel, std::uint64_t size) const {
        return {{"created", true}, {"path", at(rel)}, {"size_bytes", size}};
    }
    CreateFileTool file_{nullptr};
    CreateFilesTool files_{nullptr};
    CreateDirsTool dirs_{nullptr};
};

// Content is written unchanged: the CRLF stays and no final newline is added. The first case has 8
// + 2 + 4 + 4 = 18 bytes. It also shows that the missing folder src is created by default.
TEST_F(CreateFiles, CreateFileWritesBytesAsGiven) {
    EXPECT_EQ(ok(file_, {{"path", "src/new.py"}, {"content", "def f():\r\n    pass"}, {"estimated_lines", 2}}),
              created("src/new.py", 18));
    EXPECT_EQ(dir_.read("src/new.py"), "def f():\r\n    pass");
    EXPECT_EQ(ok(file_, {{"path", "empty"}, {"content", ""}}), created("empty", 0));
    // One character, but two bytes in UTF-8.
    EXPECT_EQ(ok(file_, {{"path", "e.txt"}, {"content", "é"}})["size_bytes"], 2);
    struct stat st {};
    ASSERT_EQ(::stat((root() / "e.txt").c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions of a new file.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// Without overwrite, whatever already stands at the path is refused, and a folder gets the same
// message as a file. With overwrite a file is replaced, but a folder is still an error and stays
// in place.
TEST_F(CreateFiles, ExistingTargetsAndMissingParents) {
    dir_.write("a.txt", "old");
    make_dir("folder");
    EXPECT_EQ(error(file_, {{"path", "a.txt"}, {"content", "new"}}),
              "Already exists: File already exists: " + at("a.txt") + " (use overwrite: true to replace)");
    EXPECT_EQ(error(file_, {{"path", "folder"}, {"content", "x"}}),
              "Already exists: File already exists: " + at("folder") + " (use overwrite: true to replace)");
    EXPECT_EQ(ok(file_, {{"path", "a.txt"}, {"content", "new"}, {"overwrite", true}}), created("a.txt", 3));
    EXPECT_EQ(dir_.read("a.txt"), "new");
    EXPECT_TRUE(error(file_, {{"path", "folder"}, {"content", "x"}, {"overwrite", true}}).starts_with("IO error: "));
    EXPECT_TRUE(stdfs::is_directory(root() / "folder"));

    // With create_dirs off, a missing parent is an error, and the folder must not be left behind.
    EXPECT_TRUE(
        error(file_, {{"path", "no/parent.txt"}, {"content", "x"}, {"create_dirs", false}}).starts_with("IO error: "));
    EXPECT_FALSE(stdfs::exists(root() / "no"));
    EXPECT_EQ(error(file_, {{"path", "../x.txt"}, {"content", "x"}}),
              "Invalid argument: Path escapes the workspace boundary: ../x.txt");
    EXPECT_EQ(error(file_, {{"path", "a.txt"}}), "Invalid argument: Invalid parameters: missing field `content`");
}

// Overwriting changes the content and leaves the file's identity alone. A script set to 0755 stays
// executable instead of falling back to the 0644 of a new file.
TEST_F(CreateFiles, OverwriteKeepsTheModeAndWritesThroughAnInsideLink) {
    const auto script = dir_.write("run.sh", "#!/bin/sh\n");
    ::chmod(script.c_str(), 0755);
    ok(file_, {{"path", "run.sh"}, {"content", "#!/bin/sh\necho hi\n"}, {"overwrite", true}});
    struct stat st {};
    ASSERT_EQ(::stat(script.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);

    // The new text has to land in real.txt while alias.txt remains a link. Replacing the entry by
    // a rename would turn the alias into a regular file and leave real.txt with its old text.
    dir_.write("real.txt", "r");
    stdfs::create_symlink("real.txt", root() / "alias.txt");
    ok(file_, {{"path", "alias.txt"}, {"content", "through"}, {"overwrite", true}});
    EXPECT_TRUE(stdfs::is_symlink(root() / "alias.txt"));
    EXPECT_EQ(dir_.read("real.txt"), "through");
}

// The batch limit is checked before anything is written, so three files leave none behind. Within
// the limit the files are written in order, and a failure ends the call without undoing the
// earlier ones.
TEST_F(CreateFiles, BatchOfAtMostTwoStopsAtTheFirstFailure) {
    const nlohmann::json three = {
        {{"path", "1"}, {"content", "a"}}, {{"path", "2"}, {"content", "b"}}, {{"path", "3"}, {"content", "c"}}};
    EXPECT_EQ(error(files_, {{"files", three}}),
              "Invalid argument: write_files accepts at most 2 files per call (got 3). Split the work into multiple "
              "sequential write_files calls.");
    for (const char* name : {"1", "2", "3"}) EXPECT_FALSE(stdfs::exists(root() / name));

    // An empty batch is accepted and gives an empty list.
    EXPECT_EQ(ok(files_, {{"files", nlohmann::json::array()}}), nlohmann::json::array());
    // In the array form the values go by position, path first and then content, so the second
    // element writes "yy" to y.
    EXPECT_EQ(ok(files_, {{"files", {{{"path", "d/x"}, {"content", "x"}}, nlohmann::json::array({"y", "yy"})}}}),
              (nlohmann::json{created("d/x", 1), created("y", 2)}));  // an element may be an array too

    // The second file fails, and the answer is only that error: it does not mention that first was
    // written and remains on disk.
    dir_.write("taken", "old");
    EXPECT_EQ(
        error(files_, {{"files", {{{"path", "first"}, {"content", "1"}}, {{"path", "taken"}, {"content", "2"}}}}}),
        "Already exists: File already exists: " + at("taken") + " (use overwrite: true to replace)");
    EXPECT_EQ(dir_.read("first"), "1");
    EXPECT_EQ(dir_.read("taken"), "old");
    EXPECT_EQ(error(files_, {{"files", {{{"path", "p"}}}}}),
              "Invalid argument: Invalid parameters: missing field `content`");
    EXPECT_EQ(error(files_, {{"files", {"p"}}}),
              "Invalid argument: Invalid parameters: invalid type: string \"p\", expected struct FileSpec");
}

// Paths are handled one after another, so the repeated name appears twice: the first "new" makes
// the folder and the second finds it there. A failure in the middle does not stop the paths after
// it.
TEST_F(CreateFiles, CreateDirsReportsEachPath) {
    dir_.write("file.txt", "x");
    make_dir("old");
    const auto answer = ok(dirs_, {{"paths", {"a/b/c", "old", "file.txt", "../out", "new", "new"}}});
    EXPECT_EQ(answer, (nlohmann::json{{"created", {at("a/b/c"), at("new")}},
                                      {"existed", {at("old"), at("new")}},
                                      {"failed",
                                       {{{"error", "Path exists but is not a directory"}, {"path", at("file.txt")}},
                                        {{"error", "Invalid argument: Path escapes the workspace boundary: ../out"},
                                         {"path", "../out"}}}}}));
    EXPECT_TRUE(stdfs::is_directory(root() / "a/b/c"));

    // Without create_parents only the last folder of a path may be made. As x is missing, x/y
    // fails and x is not created either.
    const auto strict = ok(dirs_, {{"paths", {"x/y"}}, {"create_parents", false}});
    EXPECT_EQ(strict["failed"], (nlohmann::json{{{"error", "No such file or directory"}, {"path", at("x/y")}}}));
    EXPECT_FALSE(stdfs::exists(root() / "x"));
}

}  // namespace
}  // namespace quorvane::agent_tools
