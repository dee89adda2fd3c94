/*
 * Runs the project walk over small folder trees on disk and compares the paths it yields with the
 * expected ones. Most tests go through walked, which calls walk_project; those for depth, links,
 * overrides and early stopping drive WalkerBuilder directly, which also yields the root as ".".
 * The last tests check the name and prefix rules without a walk. Order is left open by comparing
 * sets or unordered lists, so a new case needs the full set of expected paths but not their
 * sequence.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fs_test_support.hpp"
#include "quorvane/fs/walk.hpp"

namespace quorvane::fs {
namespace {

using quorvane::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using testing_support::IsolatedHome;
using testing_support::make_dir;

// Uses EXPECT and an explicit return, because the ASSERT macros work only in functions that return
// void. A failed walk is reported and gives an empty list.
std::vector<std::string> walked(const std::filesystem::path& root, bool files_only = false) {
    auto entries = walk_project(root);
    EXPECT_TRUE(entries.has_value()) << entries.error().display();
    std::vector<std::string> out;
    if (!entries) return out;
    for (const auto& e : *entries) {
        if (!files_only || !e.is_dir) out.push_back(e.relative_path);
    }
    return out;
}

// GoogleTest builds a new fixture for each test, so files do not carry over. home_ is declared
// first and is therefore in place before dir_ exists and until after it is gone.
class WalkProject : public ::testing::Test {
protected:
    IsolatedHome home_;
    TempDir dir_;
};

// Folders are entries of their own: src is listed next to src/c.RS. The extension keeps its case,
// RS and not rs.
TEST_F(WalkProject, KeepsSourcesAndSkipsDependencyFolders) {
    dir_.write("a.rs", "fn a() {}\n");
    dir_.write("b.txt", "text\n");
    dir_.write("node_modules/x.js", "x\n");
    dir_.write("src/c.RS", "fn c() {}\n");
    EXPECT_THAT(walked(dir_.path()), UnorderedElementsAre("a.rs", "b.txt", "src", "src/c.RS"));

    auto entries = walk_project(dir_.path());
    ASSERT_TRUE(entries);
    for (const auto& e : *entries) {
        // The full path must be the root as passed joined with the relative path, with nothing
        // resolved or rewritten in between.
        EXPECT_EQ(e.path, dir_.path() / e.relative_path);
        if (e.relative_path == "src") {
            EXPECT_TRUE(e.is_dir);
        }
        if (e.relative_path == "src/c.RS") {
            EXPECT_EQ(e.extension, "RS");
        }
    }
}

// The rule "!.well-known/" does more than undo an ignore rule: it also lifts the hidden rule for
// that folder. .hidden has no such rule and stays out, as does .gitignore itself, whose name
// begins with a dot.
TEST_F(WalkProject, GitignoreAppliesOnlyInsideARepository) {
    dir_.write(".gitignore", "dist2/\n!.well-known/\n");
    dir_.write("dist2/a.js", "a\n");
    dir_.write(".well-known/a", "a\n");
    dir_.write(".hidden/b", "b\n");
    // Without a repository the .gitignore is not read: dist2 stays, and
    // .well-known is hidden like any dot folder.
    EXPECT_THAT(walked(dir_.path(), true), UnorderedElementsAre("dist2/a.js"));

    make_dir(dir_ / ".git");
    EXPECT_THAT(walked(dir_.path(), true), UnorderedElementsAre(".well-known/a"));

    // A `.jj` folder marks a repository just as well.
    std::filesystem::remove_all(dir_ / ".git");
    make_dir(dir_ / ".jj");
    EXPECT_THAT(walked(dir_.path(), true), UnorderedElementsAre(".well-known/a"));
}

// Four sources of rules meet here. sub/other.log shows the fall-through: sub/.gitignore says
// nothing about it, so "*.log" of the top folder decides and it is dropped.
TEST_F(WalkProject, IgnoreFilesAndTheirPrecedence) {
    make_dir(dir_ / ".git/info");
    dir_.write(".git/info/exclude", "excluded.txt\nboth.txt\n");
    dir_.write(".gitignore", "*.log\n!keep.log\n");
    dir_.write(".ignore", "from-ignore.txt\n!both.txt\n");
    dir_.write("sub/.gitignore", "!sub-keep.log\nlocal.txt\n");
    for (const char* f : {"a.log", "keep.log", "excluded.txt", "both.txt", "from-ignore.txt", "plain.rs",
                          "sub/sub-keep.log", "sub/other.log", "sub/local.txt", "local.txt"}) {
        dir_.write(f, "x\n");
    }
    // .ignore beats info/exclude (both.txt), the nearest .gitignore beats the
    // top one (sub-keep.log), a folder's .gitignore holds only below it.
    EXPECT_THAT(walked(dir_.path(), true),
                UnorderedElementsAre("keep.log", "both.txt", "plain.rs", "sub/sub-keep.log", "local.txt"));
}

TEST_F(WalkProject, DotIgnoreAppliesWithoutRepository) {
    dir_.write(".ignore", "secret/\n");
    dir_.write("secret/k.txt", "k\n");
    dir_.write("open/k.txt", "k\n");
    EXPECT_THAT(walked(dir_.path(), true), UnorderedElementsAre("open/k.txt"));
}

TEST_F(WalkProject, RulesOfFoldersAboveTheRoot) {
    // outer is the repository; the walk starts two folders down.
    make_dir(dir_ / "outer/.git");
    dir_.write("above.gitignore", "");                  // not an ignore file, just noise
    dir_.write(".gitignore", "from-above-repo.txt\n");  // above the repository: not read
    dir_.write(".ignore", "dot-ignore-above.txt\n");    // .ignore applies from anywhere
    // "inner/gen/" is anchored to outer, not to the folder where the walk starts. It still removes
    // gen/x.rs, so rules from above must be matched against the path below their own folder.
    dir_.write("outer/.gitignore", "inner/gen/\n*.tmp\n");
    const auto root = dir_ / "outer/inner";
    for (const char* f : {"gen/x.rs", "a.tmp", "from-above-repo.txt", "dot-ignore-above.txt", "ok.rs"}) {
        dir_.write(std::string("outer/inner/") + f, "x\n");
    }
    EXPECT_THAT(walked(root, true), UnorderedElementsAre("from-above-repo.txt", "ok.rs"));
}

// The three walks share one tree and differ in the git settings alone. Since the files are read
// again by the next walk, changing them between two calls is enough.
TEST_F(WalkProject, GlobalExcludesFile) {
    make_dir(dir_ / ".git");
    dir_.write("a.bak", "x\n");
    dir_.write("b.orig", "x\n");
    dir_.write("c.rs", "x\n");
    // The default place under XDG_CONFIG_HOME.
    home_.home().write(".config/git/ignore", "*.bak\n");
    EXPECT_THAT(walked(dir_.path(), true), UnorderedElementsAre("b.orig", "c.rs"));
    // core.excludesFile wins over the default place.
    home_.home().write("my-excludes", "*.orig\n");
    // The value also checks the parsing: "~" stands for HOME, and the text after ";" is a comment
    // and not part of the path. With *.orig in force, a.bak returns, so the default file is
    // replaced and not added to.
    home_.home().write(".gitconfig", "[user]\n\tname = x\n[core]\n\texcludesFile = ~/my-excludes ; comment\n");
    EXPECT_THAT(walked(dir_.path(), true), UnorderedElementsAre("a.bak", "c.rs"));
    // Without a repository the global file does not apply.
    std::filesystem::remove_all(dir_ / ".git");
    EXPECT_THAT(walked(dir_.path(), true), UnorderedElementsAre("a.bak", "b.orig", "c.rs"));
}

// In a worktree .git is a file. Its relative gitdir is resolved from the folder holding it, so
// "../real-git" in wt leads to real-git/info/exclude beside wt.
TEST_F(WalkProject, GitFileOfAWorktreePointsAtInfoExclude) {
    make_dir(dir_ / "real-git/info");
    dir_.write("real-git/info/exclude", "wt-excluded.rs\n");
    dir_.write("wt/.git", "gitdir: ../real-git\n");
    dir_.write("wt/wt-excluded.rs", "x\n");
    dir_.write("wt/kept.rs", "x\n");
    EXPECT_THAT(walked(dir_ / "wt", true), UnorderedElementsAre("kept.rs"));
}

// Skipped names apply to files as well, so the file dist is dropped like the folder build. Case
// counts, which is why Node_Modules stays. src is listed although its one child, vendor, is
// skipped.
TEST_F(WalkProject, SkippedNamesAndHiddenEntries) {
    dir_.write("dist", "a file named dist\n");
    dir_.write("build/out.o", "x\n");
    dir_.write("Node_Modules/y.js", "y\n");
    dir_.write(".github/w.yml", "w\n");
    dir_.write(".git/config", "x\n");
    dir_.write("target/debug/x", "x\n");
    dir_.write("src/vendor/v.go", "v\n");
    EXPECT_THAT(walked(dir_.path()), UnorderedElementsAre("Node_Modules", "Node_Modules/y.js", "src"));
}

// Library and temp are dropped inside Game, which has ProjectSettings/ProjectVersion.txt, and kept
// in Other, which does not. The names match in either case: "temp" is dropped too.
TEST_F(WalkProject, UnityGeneratedFolders) {
    dir_.write("Game/ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 2022\n");
    dir_.write("Game/Library/cache.asset", "x\n");
    dir_.write("Game/temp/t.asset", "x\n");
    dir_.write("Game/Assets/a.cs", "x\n");
    dir_.write("Other/Library/lib.rs", "x\n");
    dir_.write("Game/Sub/Logs", "a file named Logs stays\n");
    EXPECT_THAT(walked(dir_.path(), true),
                UnorderedElementsAre("Game/ProjectSettings/ProjectVersion.txt", "Game/Assets/a.cs",
                                     "Other/Library/lib.rs", "Game/Sub/Logs"));
    EXPECT_TRUE(is_unity_project(dir_ / "Game"));
    // No folder is created with this spelling, so on a case-sensitive file system the answer comes
    // from the name and the parent folder, not from the entry itself.
    EXPECT_TRUE(is_unity_generated_dir(dir_ / "Game/LIBRARY"));
    EXPECT_FALSE(is_unity_generated_dir(dir_ / "Other/Library"));
    EXPECT_FALSE(is_unity_generated_dir(dir_ / "Game/Assets"));
}

// A link to a folder counts as a non-folder entry, and link/x.rs must be absent, or the same file
// would be listed twice.
TEST_F(WalkProject, SymbolicLinksAreListedNotFollowed) {
    dir_.write("real/x.rs", "x\n");
    std::filesystem::create_directory_symlink(dir_ / "real", dir_ / "link");
    auto entries = walk_project(dir_.path());
    ASSERT_TRUE(entries);
    std::set<std::string> names;
    for (const auto& e : *entries) {
        names.insert(e.relative_path);
        if (e.relative_path == "link") {
            EXPECT_FALSE(e.is_dir);
        }
    }
    EXPECT_EQ(names, (std::set<std::string>{"real", "real/x.rs", "link"}));
}

// The walker's paths below the root, in walk order ("" entries for errors).
std::vector<std::string> walker_paths(const WalkerBuilder& builder) {
    std::vector<std::string> out;
    builder.walk([&](WalkerItem item) {
        // An item that holds an error adds nothing to the list.
        if (!item) return;
        out.push_back(item->path.lexically_relative(builder.root()).generic_string());
    });
    return out;
}

// The root has depth 0, so a limit of 0 yields just "." and a limit of 1 adds its direct children.
// A folder at the limit is listed but not entered: with 2, a/b appears and a/b/c does not. No
// value means no limit.
TEST_F(WalkProject, WalkerDepthLimit) {
    dir_.write("a/b/c/d.txt", "d\n");
    dir_.write("top.txt", "t\n");
    struct Case {
        std::optional<std::size_t> depth;
        std::set<std::string> expected;
    };
    const Case cases[] = {
        {0, {"."}},
        {1, {".", "a", "top.txt"}},
        {2, {".", "a", "top.txt", "a/b"}},
        {std::nullopt, {".", "a", "top.txt", "a/b", "a/b/c", "a/b/c/d.txt"}},
    };
    for (const auto& c : cases) {
        WalkerBuilder builder(dir_.path());
        builder.max_depth(c.depth);
        const auto paths = walker_paths(builder);
        // 99 merely labels the case without a limit in a failure message.
        EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()), c.expected) << c.depth.value_or(99);
    }
}

// Without following, the three links are listed and none is entered, so nothing appears below link
// or real/up.
TEST_F(WalkProject, WalkerFollowsLinksOnlyWhenAskedAndNeverInALoop) {
    dir_.write("real/x.txt", "x\n");
    std::filesystem::create_directory_symlink(dir_ / "real", dir_ / "link");
    std::filesystem::create_directory_symlink(dir_.path(), dir_ / "real/up");  // back to the root
    std::filesystem::create_symlink(dir_ / "gone", dir_ / "dangling");

    WalkerBuilder plain(dir_.path());
    auto paths = walker_paths(plain);
    EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()),
              (std::set<std::string>{".", "real", "real/x.txt", "real/up", "link", "dangling"}));

    std::map<std::string, std::filesystem::file_type> types;
    WalkerBuilder following(dir_.path());
    following.follow_links(true).walk([&](WalkerItem item) {
        if (item) types[item->path.lexically_relative(dir_.path()).generic_string()] = item->type;
    });
    using T = std::filesystem::file_type;
    // A followed link takes the type of its target, so link is a directory. real/up and link/up
    // lead back to the root, an ancestor of both; they keep the type symlink and are not entered.
    // dangling has no target and stays a symlink as well. Folder real is walked twice, under two
    // names: being visited before does not stop a walk, being an ancestor does.
    EXPECT_EQ(types, (std::map<std::string, T>{{".", T::directory},
                                               {"real", T::directory},
                                               {"real/x.txt", T::regular},
                                               {"real/up", T::symlink},
                                               {"link", T::directory},
                                               {"link/x.txt", T::regular},
                                               {"link/up", T::symlink},
                                               {"dangling", T::symlink}}));
}

// A folder swapped for something else after its holder was listed (here by
// the entry filter, which runs between the listing and the folder's own):
// the walk enters only a real folder in its place, unless links are followed.
TEST_F(WalkProject, WalkerNeverEntersAFolderSwappedAfterItsHolderWasListed) {
    namespace stdfs = std::filesystem;
    TempDir outside;
    outside.write("secret.txt", "s\n");
    enum class Swap { LinkToOutside, File, Removed };
    struct Case {
        const char* name;
        Swap swap;
        bool follow_links;
        std::set<std::string> expected;
        std::vector<FsReason> errors;
    };
    // a/inner is expected in all four cases, because it was accepted as an entry before the swap
    // shows. What differs is what follows: a link or a file in its place is passed over silently,
    // a removed folder gives one ListDir error, and a followed link shows the outside file.
    const Case cases[] = {
        {"link", Swap::LinkToOutside, false, {".", "a", "a/inner", "a/kept.txt"}, {}},
        {"file", Swap::File, false, {".", "a", "a/inner", "a/kept.txt"}, {}},
        {"removed", Swap::Removed, false, {".", "a", "a/inner", "a/kept.txt"}, {FsReason::ListDir}},
        {"followed link", Swap::LinkToOutside, true, {".", "a", "a/inner", "a/inner/secret.txt", "a/kept.txt"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir project;
        project.write("a/kept.txt", "k\n");
        project.write("a/inner/own.txt", "o\n");
        const stdfs::path inner = project / "a/inner";
        WalkerBuilder builder(project.path());
        builder.follow_links(c.follow_links).filter_entry([&](const WalkerEntry& entry) {
            // own.txt serves as the mark that the swap is still to come. Once inner is replaced
            // the file is gone, so a later call for the same path changes nothing. The filter
            // returns true on both ways out and so never hides an entry itself.
            if (entry.path != inner || !entry.is_dir() || !stdfs::exists(inner / "own.txt")) return true;
            stdfs::remove_all(inner);
            if (c.swap == Swap::LinkToOutside) stdfs::create_directory_symlink(outside.path(), inner);
            if (c.swap == Swap::File) project.write("a/inner", "now a file\n");
            return true;
        });
        std::set<std::string> paths;
        std::vector<FsReason> errors;
        builder.walk([&](WalkerItem item) {
            // push_back returns void, so this returns nothing and leaves before item is
            // dereferenced.
            if (!item) return errors.push_back(item.error().reason_as<FsReason>());
            paths.insert(item->path.lexically_relative(project.path()).generic_string());
        });
        EXPECT_EQ(paths, c.expected);
        EXPECT_EQ(errors, c.errors);
    }
}

TEST_F(WalkProject, OverrideGlobsComeBeforeTheIgnoreAndHiddenRules) {
    make_dir(dir_ / ".git");
    dir_.write(".gitignore", "ignored.rs\nskipped/\n");
    dir_.write("main.rs", "m");
    dir_.write("ignored.rs", "i");
    dir_.write(".hidden.rs", "h");
    dir_.write("notes.txt", "n");
    dir_.write("src/lib.rs", "l");
    dir_.write("src/readme.md", "r");
    dir_.write("skipped/inner.rs", "s");
    dir_.write("node_modules/x.rs", "x");
    struct Case {
        std::vector<std::string> globs;
        std::set<std::string> expected;
    };
    // Folders are treated apart from files. src matches no "*.rs" but is still entered, or
    // src/lib.rs would be lost; skipped matches nothing there and stays under its ignore rule. A
    // list with just "!" globs selects nothing and only removes. In the fifth case main.rs matches
    // both globs and the later one drops it. Blank and comment lines count as no glob at all.
    const Case cases[] = {
        {{}, {".", "main.rs", "notes.txt", "src", "src/lib.rs", "src/readme.md"}},
        {{"*.rs"}, {".", "main.rs", "ignored.rs", ".hidden.rs", "src", "src/lib.rs"}},
        {{"src/*.md"}, {".", "src", "src/readme.md"}},
        {{"!*.rs"}, {".", "notes.txt", "src", "src/readme.md"}},
        {{"*.rs", "!main.rs"}, {".", "ignored.rs", ".hidden.rs", "src", "src/lib.rs"}},
        {{"skipped"}, {".", "src", "skipped"}},  // a chosen folder is walked; its files are not chosen
        {{"", "# comment"}, {".", "main.rs", "notes.txt", "src", "src/lib.rs", "src/readme.md"}},
    };
    for (const auto& c : cases) {
        WalkerBuilder builder(dir_.path());
        // configure_walker brings in the project's skip rules, and these hold against the globs:
        // node_modules/x.rs matches "*.rs" yet is not expected.
        configure_walker(builder).overrides(c.globs);
        const auto paths = walker_paths(builder);
        EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()), c.expected) << ::testing::PrintToString(c.globs);
    }
}

// The visitor returns true for items 1 to 3 and false for the fourth. The tree holds 21 entries
// with the root, so a count of exactly 4 shows that no call follows the false.
TEST_F(WalkProject, WalkWhileStopsWhenTheVisitorSaysSo) {
    for (int i = 0; i < 10; ++i) dir_.write("d" + std::to_string(i) + "/f.txt", "x\n");
    int seen = 0;
    WalkerBuilder(dir_.path()).walk_while([&](WalkerItem) { return ++seen < 4; });
    EXPECT_EQ(seen, 4);
}

TEST_F(WalkProject, RootForms) {
    EXPECT_THAT(walked(dir_.path()), ElementsAre());  // empty folder, root not listed

    auto missing = walk_project(dir_ / "nope");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is(FsReason::PathNotFound));
    EXPECT_EQ(missing.error().display(), "Path not found: " + (dir_ / "nope").string());

    dir_.write("p/q/a.rs", "x\n");
    // p/other is created so that the root with ".." in it runs through a folder that exists.
    make_dir(dir_ / "p/other");
    auto dotted = walk_project(dir_ / "p/other/../q");
    ASSERT_TRUE(dotted);
    ASSERT_EQ(dotted->size(), 1u);
    EXPECT_EQ((*dotted)[0].relative_path, "a.rs");
    // The ".." is gone from the entry's path, so entries can be compared with paths built without
    // it.
    EXPECT_EQ((*dotted)[0].path, dir_ / "p/q/a.rs");
}

// The folder without rights costs its own content and nothing else: walk_project still returns a
// value, and open/y.rs is found. The listing is limited to files, so the test leaves open whether
// locked itself is an entry.
TEST_F(WalkProject, UnreadableFolderDoesNotEndTheWalk) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    dir_.write("locked/x.rs", "x\n");
    dir_.write("open/y.rs", "y\n");
    std::filesystem::permissions(dir_ / "locked", std::filesystem::perms::none);
    const auto files = walked(dir_.path(), true);
    // The rights come back before the check, so that the temporary folder can be emptied
    // afterwards whether or not the check holds.
    std::filesystem::permissions(dir_ / "locked", std::filesystem::perms::owner_all);
    EXPECT_THAT(files, UnorderedElementsAre("open/y.rs"));
}

// Unlike walk_project, which returns PathNotFound for a missing root, the builder hands the
// failure to the visitor as an item. It must come exactly once, with the reason Root and the path
// it concerns.
TEST_F(WalkProject, WalkerErrorsSayWhatFailed) {
    std::vector<Error> errors;
    WalkerBuilder builder(dir_ / "missing");
    configure_walker(builder).walk([&](WalkerItem item) {
        if (!item) errors.push_back(item.error());
    });
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].is(FsReason::Root));
    EXPECT_EQ(error_path(errors[0]), dir_ / "missing");
    EXPECT_NE(errors[0].message.find("missing"), std::string::npos);
}

// The last dot counts, so a.tar.gz gives gz. A dot at the start does not begin an extension:
// .gitignore has none, while .a.b has b. "name." gives an empty extension, which differs from
// having none, and bytes that are not UTF-8 give none.
TEST(WalkRules, NameExtension) {
    struct Case {
        const char* name;
        std::optional<std::string> ext;
    };
    for (const auto& c : std::vector<Case>{{"a.rs", "rs"},
                                           {"a.tar.gz", "gz"},
                                           {".gitignore", std::nullopt},
                                           {".a.b", "b"},
                                           {"name.", ""},
                                           {"Makefile", std::nullopt},
                                           {"release.2", "2"},
                                           {"dir/file.RS", "RS"},
                                           {"x.\xFF", std::nullopt}}) {
        EXPECT_EQ(name_extension(c.name), c.ext) << c.name;
    }
}

TEST(WalkRules, StripVerbatimPrefix) {
    struct Case {
        const char* in;
        const char* out;
    };
    for (const auto& c : std::vector<Case>{{"\\\\?\\C:\\w", "C:\\w"},
                                           {"\\\\?\\UNC\\srv\\share\\a", "\\\\srv\\share\\a"},
                                           {"\\\\?\\unc\\srv\\s", "\\\\srv\\s"},
                                           {"\\\\?\\", ""},
                                           {"\\\\?\\UN", "UN"},
                                           {"C:\\x", "C:\\x"},
                                           {"/home/u", "/home/u"}}) {
        EXPECT_EQ(strip_verbatim_prefix(c.in), c.out) << c.in;
    }
    EXPECT_EQ(strip_verbatim_path("/a/b"), std::filesystem::path("/a/b"));
}

// The type of the entry plays no part: the regular file out is skipped like a folder. A name that
// merely begins with a skipped one stays, and so does node_modules followed by an invalid byte, so
// such bytes must not be dropped before the comparison.
TEST(WalkRules, SkipWalkEntryComparesWholeNamesWithCase) {
    using std::filesystem::file_type;
    EXPECT_TRUE(skip_walk_entry({"/p/node_modules", 1, file_type::directory}));
    EXPECT_TRUE(skip_walk_entry({"/p/out", 1, file_type::regular}));
    EXPECT_FALSE(skip_walk_entry({"/p/Node_Modules", 1, file_type::directory}));
    EXPECT_FALSE(skip_walk_entry({"/p/outer", 1, file_type::directory}));
    EXPECT_FALSE(skip_walk_entry({"/p/node_modules\xFF", 1, file_type::directory}));
}

}  // namespace
}  // namespace quorvane::fs
