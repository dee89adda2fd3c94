/*
 * Checks which paths WatchPathFilter ignores in a temporary project folder, and that its verdicts
 * match what walk_project leaves out. Two tests judge single paths through the fixture's ignored.
 * The caching tests keep one filter alive while ignore files change on disk, since
 * forget_ignore_file is what makes it read them again. The last test builds a tree of competing
 * rules and compares filter and walk path by path.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "fs_test_support.hpp"
#include "quorvane/fs/walk.hpp"
#include "quorvane/fs/watch_filter.hpp"

namespace quorvane::fs {
namespace {

using quorvane::testing::TempDir;
using testing_support::IsolatedHome;
using testing_support::make_dir;

class WatchFilter : public ::testing::Test {
protected:
    // A filter built anew for each call holds no cached rules, so a test can create .git or change
    // an ignore file between two calls and see the effect at once.
    bool ignored(const std::string& rel, bool is_dir = false) {
        WatchPathFilter filter(dir_.path());
        return filter.is_ignored(dir_ / rel, is_dir);
    }
    IsolatedHome home_;
    TempDir dir_;
};

TEST_F(WatchFilter, SkipsWhatTheWalkSkips) {
    // This file is what sets Game apart from Other: with it Game/Library/x.asset is ignored, while
    // Other/Library/x is kept. The judged paths themselves are never created.
    dir_.write("Game/ProjectSettings/ProjectVersion.txt", "v\n");
    struct Case {
        const char* rel;
        bool is_dir;
        bool expected;
    };
    // Game/Library appears twice because the rule covers a folder of that name and its content,
    // not a plain file, whereas out is ignored even as a file. Node_Modules shows that case
    // matters.
    for (const auto& c : {Case{"node_modules/x/y.js", false, true}, Case{"src/.cache/z", false, true},
                          Case{".github/w.yml", false, true}, Case{"src/main.rs", false, false},
                          Case{"Node_Modules/a.js", false, false}, Case{"Game/Library/x.asset", false, true},
                          Case{"Game/Library", false, false}, Case{"Game/Library", true, true},
                          Case{"Other/Library/x", false, false}, Case{"out", false, true}}) {
        EXPECT_EQ(ignored(c.rel, c.is_dir), c.expected) << c.rel;
    }
}

TEST_F(WatchFilter, RootAndOutsidePathsAreNotJudged) {
    WatchPathFilter filter(dir_.path());
    EXPECT_FALSE(filter.is_ignored(dir_.path(), true));
    EXPECT_FALSE(filter.is_ignored(dir_.path().parent_path() / "node_modules/x.js", false));
    // A sibling whose name extends the root's name is outside.
    EXPECT_FALSE(filter.is_ignored(dir_.path().string() + "-old/.hidden", false));
}

TEST_F(WatchFilter, GitignoreNeedsARepositoryAndWhitelistBeatsHidden) {
    dir_.write(".gitignore", "dist2/\n!.well-known/\n");
    EXPECT_FALSE(ignored("dist2/a.js"));
    EXPECT_TRUE(ignored(".well-known/a"));
    // An empty .git folder is enough to bring .gitignore into force. Before it, dist2/ has no
    // effect and .well-known is ignored as hidden; after it, both verdicts turn round.
    make_dir(dir_ / ".git");
    EXPECT_TRUE(ignored("dist2/a.js"));
    EXPECT_FALSE(ignored(".well-known/a"));
}

TEST_F(WatchFilter, ForgettingAnIgnoreFileRereadsItsFolder) {
    make_dir(dir_ / ".git/info");
    dir_.write(".gitignore", "gen/\n");
    WatchPathFilter filter(dir_.path());
    EXPECT_TRUE(filter.is_ignored(dir_ / "gen/a.rs", false));
    EXPECT_FALSE(filter.is_ignored(dir_ / "tmp.rs", false));

    dir_.write(".gitignore", "tmp.rs\n");
    EXPECT_TRUE(filter.is_ignored(dir_ / "gen/a.rs", false)) << "cached rules until told";
    EXPECT_TRUE(filter.forget_ignore_file(dir_ / ".gitignore"));
    EXPECT_FALSE(filter.is_ignored(dir_ / "gen/a.rs", false));
    EXPECT_TRUE(filter.is_ignored(dir_ / "tmp.rs", false));

    dir_.write(".git/info/exclude", "ex.rs\n");
    // The root's rules were last read before exclude was written, so the new pattern has no effect
    // until the filter is told to forget that file.
    EXPECT_FALSE(filter.is_ignored(dir_ / "ex.rs", false));
    EXPECT_TRUE(filter.forget_ignore_file(dir_ / ".git/info/exclude"));
    EXPECT_TRUE(filter.is_ignored(dir_ / "ex.rs", false));

    // True although sub was never created: the result tells whether the path names an ignore file.
    // The name exclude counts under .git/info, but not in sub.
    EXPECT_TRUE(filter.forget_ignore_file(dir_ / "sub/.ignore"));
    EXPECT_FALSE(filter.forget_ignore_file(dir_ / "sub/exclude"));
    EXPECT_FALSE(filter.forget_ignore_file(dir_ / "main.rs"));
}

TEST_F(WatchFilter, CachesOneEntryPerFolder) {
    dir_.write("a/.ignore", "x\n");
    WatchPathFilter filter(dir_.path());
    auto first = filter.matchers_for_dir(dir_ / "a");
    auto again = filter.matchers_for_dir(dir_ / "a");
    EXPECT_EQ(first.get(), again.get());
    EXPECT_EQ(first->ignore_matcher.rule_count(), 1u);
    filter.forget_ignore_file(dir_ / "a/.ignore");
    // first still holds the old entry here, so a newly built one can't reuse its address and a
    // different pointer means a reread.
    EXPECT_NE(filter.matchers_for_dir(dir_ / "a").get(), first.get());
}

// The filter and the walk share their rules: over a tree that exercises
// each of them, the filter ignores exactly the paths the walk leaves out.
TEST_F(WatchFilter, AgreesWithTheWalkOnEveryPath) {
    make_dir(dir_ / ".git/info");
    dir_.write(".git/info/exclude", "*.excl\n");
    dir_.write(".gitignore", "*.log\n!keep.log\ngen/\n!.well-known/\n/anchored.rs\n");
    dir_.write(".ignore", "!re.excl\n");
    home_.home().write(".config/git/ignore", "*.bak\n");
    dir_.write("sub/.gitignore", "!sub.log\ndeep/**/x.rs\n");
    dir_.write("Game/ProjectSettings/ProjectVersion.txt", "v\n");
    const char* files[] = {"a.rs",
                           "a.log",
                           "keep.log",
                           "gen/g.rs",
                           ".well-known/k",
                           ".hidden/h",
                           "anchored.rs",
                           "sub/anchored.rs",
                           "sub/sub.log",
                           "sub/other.log",
                           "sub/deep/x.rs",
                           "sub/deep/m/x.rs",
                           "sub/deep/m/y.rs",
                           "a.excl",
                           "re.excl",
                           "a.bak",
                           "node_modules/n.js",
                           "dist",
                           "Game/Library/l",
                           "Game/Assets/a.cs",
                           "src/build/b.o",
                           "src/lib.rs"};
    for (const char* f : files) dir_.write(f, "x\n");

    auto entries = walk_project(dir_.path());
    ASSERT_TRUE(entries);
    std::set<std::string> walked;
    for (const auto& e : *entries) walked.insert(e.relative_path);

    WatchPathFilter filter(dir_.path());
    // Goes over everything on disk, including .git and the content of ignored folders. Folders are
    // compared too, so the walk has to list those it keeps, such as sub.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
        const auto rel = entry.path().lexically_relative(dir_.path()).string();
        const bool kept = walked.contains(rel);
        EXPECT_EQ(filter.is_ignored(entry.path(), entry.is_directory()), !kept) << rel;
    }
    // The comparison above would also pass if both sides made the same mistake, so these lines pin
    // some results by name.
    EXPECT_TRUE(walked.contains("keep.log"));
    EXPECT_TRUE(walked.contains("re.excl"));
    EXPECT_TRUE(walked.contains("sub/anchored.rs"));
    EXPECT_TRUE(walked.contains("sub/deep/m/y.rs"));
    EXPECT_FALSE(walked.contains("sub/deep/m/x.rs"));
    EXPECT_FALSE(walked.contains("a.bak"));
}

}  // namespace
}  // namespace quorvane::fs
