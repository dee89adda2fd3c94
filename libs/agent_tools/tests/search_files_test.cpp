/*
 * Builds small folder trees, runs SearchFilesTool over them and compares the paths it answers. The
 * tests move from the plain walk, where ignore rules, hidden names and skipped folders apply, to
 * patterns that override part of those rules, and then to caps, refusals and symbolic links. Most
 * go through found(), which flattens an answer to path strings; the others read the JSON for its
 * counts, sizes and the truncated flag. Settings that are not arguments, the result limit and link
 * following, are changed on context_ between calls.
 */
#include <quorvane/agent_tools/filesystem/search_files.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "tool_test_support.hpp"

namespace quorvane::agent_tools {
namespace {

namespace stdfs = std::filesystem;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;

class SearchFiles : public test_support::Workspace {
protected:
    // "path" for files, "path/" for folders.
    std::vector<std::string> found(nlohmann::json args) const {
        std::vector<std::string> out;
        const auto answer = ok(tool_, std::move(args));
        for (const auto& m : answer["matches"])
            out.push_back(m["path"].get<std::string>() + (m["is_dir"] == true ? "/" : ""));
        return out;
    }
    // A small repository: sources, an ignored file, hidden files and a skipped folder.
    void make_project() const {
        make_dir(".git");
        dir_.write(".gitignore", "secret.rs\n");
        dir_.write("main.rs", "m");
        dir_.write("secret.rs", "s");
        dir_.write("src/lib.rs", "l");
        dir_.write("src/test_a.py", "t");
        dir_.write(".hidden.rs", "h");
        dir_.write("node_modules/pkg/index.rs", "n");
    }
    SearchFilesTool tool_;
};

// Three files stay out for three reasons: secret.rs is listed in .gitignore, .hidden.rs begins
// with a dot, and index.rs lies below node_modules.
TEST_F(SearchFiles, WithoutAPatternTheWalkRulesHold) {
    make_project();
    EXPECT_THAT(found({{"path", "."}}), UnorderedElementsAre("main.rs", "src/lib.rs", "src/test_a.py"));
    EXPECT_THAT(found({{"path", "."}, {"file_type", "dirs"}}), UnorderedElementsAre("src/"));
    EXPECT_THAT(found({{"path", "."}, {"file_type", "both"}}),
                UnorderedElementsAre("main.rs", "src/", "src/lib.rs", "src/test_a.py"));
    // Patterns follow gitignore syntax, where blank lines and lines starting with # select
    // nothing. Such a pattern must act as if none were given, rather than match no file.
    for (const std::string blank : {"", "   ", "# comment"}) {
        EXPECT_THAT(found({{"path", "."}, {"pattern", blank}}),
                    UnorderedElementsAre("main.rs", "src/lib.rs", "src/test_a.py"));
    }
}

// A matching file is returned even if it is ignored or hidden, but node_modules is still not
// entered, so index.rs does not appear.
TEST_F(SearchFiles, APatternChoosesEvenWhatTheIgnoreRulesSkip) {
    make_project();
    EXPECT_THAT(found({{"path", "."}, {"pattern", "*.rs"}}),
                UnorderedElementsAre("main.rs", "secret.rs", "src/lib.rs", ".hidden.rs"));
    EXPECT_THAT(found({{"path", "."}, {"pattern", "test_*"}}), UnorderedElementsAre("src/test_a.py"));
    // A pattern with a slash is matched against the path from the search root, while test_* above
    // matches a file name at any depth.
    EXPECT_THAT(found({{"path", "."}, {"pattern", "src/*.py"}}), UnorderedElementsAre("src/test_a.py"));
    // Negation takes the .rs files away and leaves the rest to the normal rules, which is why the
    // hidden .gitignore is not answered.
    EXPECT_THAT(found({{"path", "."}, {"pattern", "!*.rs"}}), UnorderedElementsAre("src/test_a.py"));
    // Folders are walked and answered whether or not they match.
    EXPECT_THAT(found({{"path", "."}, {"pattern", "*.rs"}, {"file_type", "both"}}),
                UnorderedElementsAre("main.rs", "secret.rs", "src/", "src/lib.rs", ".hidden.rs"));

    const auto answer = ok(tool_, {{"path", "."}, {"pattern", "*.py"}, {"file_type", "both"}});
    EXPECT_EQ(answer["total_scanned"], 2);  // the folder and the one file that passed
    // Reading by index relies on a folder coming before its contents. A folder has a null size;
    // the file holds one character, hence size 1.
    EXPECT_EQ(answer["matches"][0], (nlohmann::json{{"is_dir", true}, {"path", "src"}, {"size", nullptr}}));
    EXPECT_EQ(answer["matches"][1], (nlohmann::json{{"is_dir", false}, {"path", "src/test_a.py"}, {"size", 1}}));
}

// Only files count by default, so the folders d and d/e take no room. Five files against a cap of
// five are complete; the sixth, added below, is what sets truncated.
TEST_F(SearchFiles, CapsAndDepth) {
    for (int i = 0; i < 5; ++i) dir_.write("f" + std::to_string(i), "x");
    make_dir("d/e");
    auto answer = ok(tool_, {{"path", "."}, {"max_results", 5}});
    EXPECT_EQ(answer["matches"].size(), 5u);
    EXPECT_EQ(answer["truncated"], false);
    dir_.write("d/e/f5", "x");
    answer = ok(tool_, {{"path", "."}, {"max_results", 5}});
    EXPECT_EQ(answer["matches"].size(), 5u);
    EXPECT_EQ(answer["truncated"], true);

    // The context's limit is a ceiling on the argument: 2 wins over the 100 asked for.
    context_.max_results = 2;
    EXPECT_EQ(ok(tool_, {{"path", "."}, {"max_results", 100}})["matches"].size(), 2u);
    context_.max_results = 500;
    // Zero is a real cap, not "no limit": nothing is returned, and truncated says that there was
    // something to return.
    answer = ok(tool_, {{"path", "."}, {"max_results", 0}});
    EXPECT_EQ(answer["matches"].size(), 0u);
    EXPECT_EQ(answer["truncated"], true);

    // Depth 0 covers the search root alone, which is not a match itself, so nothing is scanned or
    // cut. Depth 1 adds its direct children, so d/ is found and d/e is not.
    answer = ok(tool_, {{"path", "."}, {"max_depth", 0}});
    EXPECT_EQ(answer,
              (nlohmann::json{{"matches", nlohmann::json::array()}, {"total_scanned", 0}, {"truncated", false}}));
    EXPECT_EQ(found({{"path", "."}, {"max_depth", 1}, {"file_type", "dirs"}}), std::vector<std::string>{"d/"});
    // Paths are relative to the folder searched, not to the workspace: "e/" rather than "d/e/".
    // The file type is given here as a map with one null member, which reads the same as the
    // string "both".
    EXPECT_THAT(found({{"path", "d"}, {"file_type", {{"both", nullptr}}}}), UnorderedElementsAre("e/", "e/f5"));
}

// The kind of error differs by cause: a file given as path is an invalid argument, a missing path
// is "Not found", and a malformed glob comes back as an internal error. A null file_type is
// refused although the member may be left out.
TEST_F(SearchFiles, Refusals) {
    dir_.write("file.txt", "x");
    const std::string at = (root() / "file.txt").string();
    EXPECT_EQ(error(tool_, {{"path", "file.txt"}}), "Invalid argument: Not a directory: " + at);
    EXPECT_EQ(error(tool_, {{"path", "nope"}}), "Not found: Path not found: " + (root() / "nope").string());
    EXPECT_EQ(error(tool_, {{"path", "."}, {"file_type", "links"}}),
              "Invalid argument: Invalid parameters: unknown variant `links`, expected one of `files`, `dirs`, `both`");
    EXPECT_EQ(error(tool_, {{"path", "."}, {"file_type", nullptr}}),
              "Invalid argument: Invalid parameters: invalid type: null, expected string or map");
    EXPECT_EQ(error(tool_, {{"path", "."}, {"pattern", "[abc"}}), "Internal error: ignore error: invalid glob: [abc");
    EXPECT_EQ(error(tool_, {{"pattern", "*"}}), "Invalid argument: Invalid parameters: missing field `path`");
}

TEST_F(SearchFiles, FollowedLinksNeverLeadOut) {
    // Must live through both searches; once its folder is removed, the link below would point at
    // nothing.
    quorvane::testing::TempDir outside;
    outside.write("secret.rs", "s");
    dir_.write("inner/a.rs", "a");
    stdfs::create_directory_symlink(outside.path(), root() / "elsewhere");
    stdfs::create_directory_symlink(root() / "inner", root() / "again");
    context_.follow_links = true;
    // The link that stays inside the workspace is walked, and its file is reported under the
    // link's own path. The link to the outside folder yields nothing, even though its secret.rs
    // matches the pattern.
    EXPECT_THAT(found({{"path", "."}, {"pattern", "*.rs"}}), UnorderedElementsAre("inner/a.rs", "again/a.rs"));
    context_.follow_links = false;
    // Links that are not followed are listed as plain entries, without the slash of a folder, and
    // nothing below them is reported.
    EXPECT_THAT(found({{"path", "."}, {"file_type", "both"}}),
                UnorderedElementsAre("inner/", "inner/a.rs", "elsewhere", "again"));
}

}  // namespace
}  // namespace quorvane::agent_tools
