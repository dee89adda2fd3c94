/*
 * Runs CopyPathTool in a temporary workspace and compares its JSON answer with what is then on
 * disk. A call that can be carried out answers with two lists, copied and failed, so one bad
 * source leaves the others unaffected. Faults in the arguments or the destination make the whole
 * call an error instead. The tests move from plain copies through failures per source, copies onto
 * or into the source itself, and links and pipes, to the errors for a whole call.
 */
#include <quorvane/agent_tools/filesystem/copy_path.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tool_test_support.hpp"

namespace quorvane::agent_tools {
namespace {

namespace stdfs = std::filesystem;

class CopyPath : public test_support::Workspace {
protected:
    // The tool reports absolute paths, so expected values are built from the workspace root.
    std::string at(const std::string& rel) const { return (root() / rel).string(); }
    nlohmann::json failed(const std::string& path, const std::string& error) const {
        return nlohmann::json{{"path", path}, {"error", error}};
    }
    CopyPathTool tool_;
};

// An existing folder as destination receives each source under its own name. A destination that
// does not exist is taken as the new path itself, and its missing parents are created.
TEST_F(CopyPath, CopiesFilesAndFoldersIntoAFolderOrToANewPath) {
    dir_.write("a.txt", "A");
    dir_.write("src/lib.rs", "L");
    dir_.write("src/sub/deep.rs", "D");
    make_dir("dest");

    auto answer = ok(tool_, {{"sources", {"a.txt", "src"}}, {"destination", "dest"}});
    EXPECT_EQ(answer, (nlohmann::json{{"copied",
                                       {{{"from", at("a.txt")}, {"to", at("dest/a.txt")}},
                                        {{"from", at("src")}, {"to", at("dest/src")}}}},
                                      {"failed", nlohmann::json::array()}}));
    EXPECT_EQ(dir_.read("dest/a.txt"), "A");
    EXPECT_EQ(dir_.read("dest/src/sub/deep.rs"), "D");

    answer = ok(tool_, {{"sources", {"a.txt"}}, {"destination", "new/dir/b.txt"}});
    EXPECT_EQ(answer["copied"][0]["to"], at("new/dir/b.txt"));
    EXPECT_EQ(dir_.read("new/dir/b.txt"), "A");
}

// Failures are listed in the order of the sources, and src, which comes last, is still copied
// after five of them.
TEST_F(CopyPath, PerSourceFailuresNeverStopTheOthers) {
    dir_.write("a.txt", "new");
    dir_.write("dest/a.txt", "old");
    dir_.write("src/x.rs", "x");
    quorvane::testing::TempDir outside;
    outside.write("secret", "s");
    // Two links that fail for different reasons: link-out leads outside the workspace and is
    // stopped by the boundary check, while link-in stays inside, passes that check and is then
    // refused for being a link.
    stdfs::create_symlink(outside.path() / "secret", root() / "link-out");
    stdfs::create_symlink(root() / "a.txt", root() / "link-in");

    auto answer =
        ok(tool_, {{"sources", {"../x", "missing", "a.txt", "link-out", "link-in", "src"}}, {"destination", "dest"}});
    // The path in an entry shows how far a source got: one refused at the boundary is listed as
    // the caller wrote it, while one that was resolved is listed by its absolute path.
    EXPECT_EQ(
        answer["failed"],
        (nlohmann::json{
            failed("../x", "Invalid argument: Path escapes the workspace boundary: ../x"),
            failed(at("missing"), "Source does not exist"),
            failed(at("a.txt"), "Target already exists: " + at("dest/a.txt") + " (use overwrite: true to replace)"),
            failed("link-out", "Invalid argument: Path escapes the workspace boundary: link-out"),
            failed(at("link-in"), "symbolic links are not copied"),
        }));
    EXPECT_EQ(answer["copied"], (nlohmann::json{{{"from", at("src")}, {"to", at("dest/src")}}}));
    EXPECT_EQ(dir_.read("dest/a.txt"), "old");

    // The same source that failed above succeeds once overwrite is given.
    answer = ok(tool_, {{"sources", {"a.txt"}}, {"destination", "dest"}, {"overwrite", true}});
    EXPECT_EQ(answer["failed"], nlohmann::json::array());
    EXPECT_EQ(dir_.read("dest/a.txt"), "new");
}

// The target is worked out before it is compared with the source. Copying f.txt to "." gives the
// target f.txt in the root, the same file. Copying src to src finds an existing folder and so aims
// at src/src, inside the source, where a copy could go on finding its own output.
TEST_F(CopyPath, SamePathAndIntoItself) {
    dir_.write("src/a.rs", "a");
    dir_.write("f.txt", "f");
    // With src-alias as destination the target reads src-alias/src, which shares no leading path
    // with src. Only resolving the link shows that it lies inside the source.
    stdfs::create_directory_symlink(root() / "src", root() / "src-alias");
    const std::pair<nlohmann::json, nlohmann::json> cases[] = {
        {{{"sources", {"f.txt"}}, {"destination", "f.txt"}},
         failed(at("f.txt"), "source and target are the same path")},
        {{{"sources", {"f.txt"}}, {"destination", "."}}, failed(at("f.txt"), "source and target are the same path")},
        {{{"sources", {"src"}}, {"destination", "src"}}, failed(at("src"), "cannot copy a directory into itself")},
        {{{"sources", {"src"}}, {"destination", "src/inner/copy"}},
         failed(at("src"), "cannot copy a directory into itself")},
        // Through a link to the same folder: still into itself.
        {{{"sources", {"src"}}, {"destination", "src-alias"}},
         failed(at("src"), "cannot copy a directory into itself")},
    };
    for (const auto& [args, failure] : cases) {
        const auto answer = ok(tool_, args);
        EXPECT_EQ(answer["failed"], nlohmann::json::array({failure})) << args;
        EXPECT_EQ(answer["copied"], nlohmann::json::array()) << args;
    }
}

// Inside a folder, links and special files are skipped and the folder still counts as copied. The
// same pipe named directly as a source is reported as a failure.
TEST_F(CopyPath, LinksAndSpecialFilesInsideAFolderAreLeftOut) {
    quorvane::testing::TempDir outside;
    outside.write("secret", "s");
    dir_.write("src/a.rs", "a");
    stdfs::create_symlink(outside.path() / "secret", root() / "src/leak");
    ASSERT_EQ(::mkfifo((root() / "src/pipe").c_str(), 0600), 0);  // opening it would wait for a writer
    auto answer = ok(tool_, {{"sources", {"src"}}, {"destination", "copy"}});
    EXPECT_EQ(answer["copied"].size(), 1u);
    EXPECT_TRUE(stdfs::exists(root() / "copy/a.rs"));
    // symlink_status looks at the entry itself. A plain exists follows links, so it would miss a
    // copied link whose target is gone.
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(root() / "copy/leak")));
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(root() / "copy/pipe")));

    answer = ok(tool_, {{"sources", {"src/pipe"}}, {"destination", "pipe-copy"}});
    EXPECT_EQ(answer["failed"],
              nlohmann::json::array({failed(at("src/pipe"), "only regular files and folders are copied")}));
}

// These faults concern the call as a whole, so nothing is sorted into copied or failed. A
// destination outside the workspace belongs here, whereas a source outside it is only a failed
// entry.
TEST_F(CopyPath, CallErrors) {
    // Both sources exist, so that the errors below come from the arguments and not from a missing
    // file.
    dir_.write("a", "a");
    dir_.write("b", "b");
    const std::pair<nlohmann::json, std::string> cases[] = {
        {{{"destination", "x"}}, "Invalid argument: Invalid parameters: missing field `sources`"},
        {{{"sources", {"a"}}}, "Invalid argument: Invalid parameters: missing field `destination`"},
        {{{"sources", nlohmann::json::array()}, {"destination", "x"}}, "Invalid argument: sources must not be empty"},
        {{{"sources", {"a", "b"}}, {"destination", "missing"}},
         "Invalid argument: destination must be an existing directory when copying multiple sources"},
        {{{"sources", {"a"}}, {"destination", "/elsewhere"}},
         "Invalid argument: Path escapes the workspace boundary: /elsewhere"},
        {{{"sources", {"a"}}, {"destination", "x"}, {"overwrite", "yes"}},
         "Invalid argument: Invalid parameters: invalid type: string \"yes\", expected a boolean"},
        {nullptr, "Invalid argument: Invalid parameters: invalid type: null, expected struct CopyParams"},
    };
    for (const auto& [args, display] : cases) EXPECT_EQ(error(tool_, args), display) << args;
}

}  // namespace
}  // namespace quorvane::agent_tools
